// Named resource objects and the links of brushes, paths and bitmaps.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "classlib/streams.h"
#include "classlib/variant.h"
#include "recording_filter.h"
#include "scene_fakes.h"
#include "scene/sg_classes.h"
#include "scene/sg_resources.h"

namespace kelm::scene {
namespace {

using classlib::GetObjectProp;
using classlib::SetObjectProp;

// The three values that link to a named resource object, each reached
// through an object of its own kind that holds one.
struct LinkKind {
  const char* name;
  classlib::TClass objectClass;
  // The object's own value, and the part of it that carries the link (a
  // brush's, made a resource brush first).
  std::function<classlib::TPersistent*(TsgObject*)> held, link;
  // What use of a link looks the name up with; the shared value found.
  std::function<classlib::TPersistent*(classlib::TPersistent*)> resolve;
  bool unlinkingKeepsTheName;
};

const LinkKind kLinkKinds[] = {
    {"brush", TsgBrushObject::StaticClass(),
     [](TsgObject* o) -> classlib::TPersistent* {
       return static_cast<TsgBrushObject*>(o)->Brush();
     },
     [](TsgObject* o) -> classlib::TPersistent* {
       TsgBrush* brush = static_cast<TsgBrushObject*>(o)->Brush();
       brush->SetStyle(sgBrushResource);
       return brush->Resource();
     },
     [](classlib::TPersistent* v) -> classlib::TPersistent* {
       return static_cast<TsgBrushResource*>(v)->GetBrush();
     },
     true},
    {"path", TsgPathObject::StaticClass(),
     [](TsgObject* o) -> classlib::TPersistent* { return static_cast<TsgPathObject*>(o)->Path(); },
     [](TsgObject* o) -> classlib::TPersistent* { return static_cast<TsgPathObject*>(o)->Path(); },
     [](classlib::TPersistent* v) -> classlib::TPersistent* {
       return static_cast<TsgPathData*>(v)->GetResourcePath();
     },
     false},
    {"bitmap", TsgBitmapObject::StaticClass(),
     [](TsgObject* o) -> classlib::TPersistent* {
       return static_cast<TsgBitmapObject*>(o)->Bitmap();
     },
     [](TsgObject* o) -> classlib::TPersistent* {
       return static_cast<TsgBitmapObject*>(o)->Bitmap();
     },
     [](classlib::TPersistent* v) -> classlib::TPersistent* {
       return static_cast<TsgBitmap*>(v)->GetResourceBitmap();
     },
     false},
};

TsgObject* MakeObject(classlib::TClass cls) {
  return static_cast<TsgObject*>(cls->Create(nullptr));
}

// SetName fills the resource name only while it is still empty, so the second call leaves "Accent"
// in place. FindGlobalResource matches the name without regard to case.
TEST(Resources, NamingSetsTheResourceNameOnce) {
  auto* obj = classlib::New<TsgBrushObject>(nullptr);
  obj->SetName("Accent");
  EXPECT_EQ(obj->ResourceName(), "Accent");
  EXPECT_EQ(FindGlobalResource("accent"), obj);
  obj->SetName("Other");
  EXPECT_EQ(obj->ResourceName(), "Accent");
  // A new brush object defaults to a solid brush of 0xFFFFFFFF, and a new bitmap object to a
  // bitmap one pixel wide.
  EXPECT_EQ(obj->Brush()->Style(), sgBrushSolid);
  EXPECT_EQ(obj->Brush()->SolidColor(), 0xFFFFFFFFu);
  classlib::Free(obj);
  auto* bmp = classlib::New<TsgBitmapObject>(nullptr);
  EXPECT_EQ(bmp->Bitmap()->Width(), 1);
  classlib::Free(bmp);
}

TEST(Resources, FreeingClearsLinksAndTheNameFindsANewerOne) {
  auto* first = classlib::New<TsgBrushObject>(nullptr);
  first->SetResourceName("Fill1");
  first->Brush()->SetSolidColor(0xFF0000FFu);
  auto* firstPath = classlib::New<TsgPathObject>(nullptr);
  firstPath->SetResourceName("Shape1");
  firstPath->Path()->SetData("M 0 0 L 1 1");
  auto* firstBitmap = classlib::New<TsgBitmapObject>(nullptr);
  firstBitmap->SetResourceName("Pic1");

  // The brush keeps its own colour, 0xFF123456, which GetSolidColor falls back to once the named
  // object is gone.
  TsgBrush brush(sgBrushResource, 0xFF123456u);
  brush.Resource()->SetResourceName("Fill1");
  TsgPathData path;
  path.SetResourceName("Shape1");
  TsgBitmap bitmap;
  bitmap.SetResourceName("Pic1");
  // While linked, the brush reports the resource's colour, 0xFF0000FF, and not its own.
  EXPECT_EQ(brush.GetSolidColor(), 0xFF0000FFu);
  EXPECT_EQ(brush.Resource()->Resource(), first);
  EXPECT_EQ(path.GetResourcePath(), firstPath->Path());
  EXPECT_EQ(bitmap.GetResourceBitmap(), firstBitmap->Bitmap());

  // Freeing each named object clears every link to it, and lookups then give nullptr or the
  // value's own colour.
  classlib::Free(first);
  classlib::Free(firstPath);
  classlib::Free(firstBitmap);
  EXPECT_EQ(brush.Resource()->Resource(), nullptr);
  EXPECT_EQ(path.Resource(), nullptr);
  EXPECT_EQ(bitmap.Resource(), nullptr);
  EXPECT_EQ(brush.GetSolidColor(), 0xFF123456u);
  EXPECT_EQ(path.GetResourcePath(), nullptr);
  EXPECT_EQ(bitmap.GetResourceBitmap(), nullptr);

  // The values still hold their names, so a newer object registered under "Fill1" or "Shape1" is
  // found on the next use with no relinking step.
  auto* second = classlib::New<TsgBrushObject>(nullptr);
  second->SetResourceName("Fill1");
  second->Brush()->SetSolidColor(0xFF00FF00u);
  auto* secondPath = classlib::New<TsgPathObject>(nullptr);
  secondPath->SetResourceName("Shape1");
  EXPECT_EQ(brush.GetSolidColor(), 0xFF00FF00u);
  EXPECT_EQ(path.GetResourcePath(), secondPath->Path());
  // Freeing the values first unlinks them from the objects.
  EXPECT_EQ(second->NotifyClientCount(), 1);
  // Clearing a path's link drops the object's client count to 0 and, for a path, empties the
  // stored name as well.
  path.SetResource(nullptr);
  EXPECT_EQ(secondPath->NotifyClientCount(), 0);
  EXPECT_EQ(path.ResourceName(), "");
  classlib::Free(second);
  classlib::Free(secondPath);
}

// a and b name each other, so resolving a leads to b and back to a. The lookup stops there and
// returns a's own colour, 0xFFAA0000, instead of looping.
TEST(Resources, SolidColorStopsOnACycle) {
  auto* a = classlib::New<TsgBrushObject>(nullptr);
  auto* b = classlib::New<TsgBrushObject>(nullptr);
  a->SetResourceName("RingA");
  b->SetResourceName("RingB");
  a->Brush()->SetStyle(sgBrushResource);
  a->Brush()->SetSolidColor(0xFFAA0000u);
  a->Brush()->Resource()->SetResourceName("RingB");
  b->Brush()->SetStyle(sgBrushResource);
  b->Brush()->Resource()->SetResourceName("RingA");
  EXPECT_EQ(a->Brush()->GetSolidColor(), 0xFFAA0000u);
  // A brush naming its own object.
  b->Brush()->Resource()->SetResource(nullptr);
  // After the link is cleared, b names itself. The result is again its own colour.
  b->Brush()->Resource()->SetResourceName("RingB");
  b->Brush()->SetSolidColor(0xFF00BB00u);
  EXPECT_EQ(b->Brush()->GetSolidColor(), 0xFF00BB00u);
  classlib::Free(a);
  classlib::Free(b);
}

TEST(Resources, AssignFromAResolvingSourceCopiesTheLink) {
  auto* shape = classlib::New<TsgPathObject>(nullptr);
  shape->SetResourceName("Star");
  shape->Path()->SetData("M 0 0 L 5 0 L 5 5 Z");
  TsgPathData source, target;
  source.SetResourceName("Star");
  target.SetData("M 9 9");
  // Assign copies the link and the name, not the points. The target keeps its single point from "M
  // 9 9", while reads through GetResourcePath reach the star.
  target.Assign(&source);
  EXPECT_EQ(target.Resource(), shape);
  EXPECT_EQ(target.ResourceName(), "Star");
  EXPECT_EQ(target.Count(), 1);  // its own points stay; the shared ones are used

  auto* pic = classlib::New<TsgBitmapObject>(nullptr);
  pic->SetResourceName("Logo");
  TsgBitmap from, to(3, 3);
  from.SetResourceName("Logo");
  to.Assign(&from);
  EXPECT_EQ(to.Resource(), pic);
  // The copy follows later changes of the resource.
  pic->Bitmap()->SetSize(7, 2);
  // to resolves to pic's bitmap, so the width of 7 set on pic is what it reports.
  EXPECT_EQ(to.GetResourceBitmap()->Width(), 7);
  classlib::Free(shape);
  classlib::Free(pic);
  // Freeing the named objects also clears the links that Assign copied.
  EXPECT_EQ(target.Resource(), nullptr);
  EXPECT_EQ(to.Resource(), nullptr);
}

// For each of the three kinds, the Resource property is published, is typed as the kind's own
// object class, links and unlinks by object, and is marked not stored, so only ResourceName
// reaches the written text.
TEST(ResourceLinks, ThePublishedLinkSetsAndClearsAndIsNeverStored) {
  RegisterSceneCoreClasses();
  test::TRecordingFilter::Install();  // the bitmap objects' pixels are written
  for (const LinkKind& k : kLinkKinds) {
    SCOPED_TRACE(k.name);
    const std::string name = std::string("Linked_") + k.name;
    // The names here are plain ASCII, so widening each byte gives the same text that GetStrProp
    // returns.
    const std::u16string wideName(name.begin(), name.end());
    TsgObject* shared = MakeObject(k.objectClass);
    shared->SetResourceName(name);
    TsgObject* user = MakeObject(k.objectClass);
    // user is a second object of the same kind. Its link part is what the property is set on, and
    // the saved text of user is checked below.
    classlib::TPersistent* value = k.link(user);

    const classlib::TPropInfo* prop = classlib::GetPropInfo(value, "Resource");
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(prop->Kind(), classlib::TTypeKind::Class);
    EXPECT_EQ(prop->PropType->ClassType(), k.objectClass);
    SetObjectProp(value, "Resource", shared);
    EXPECT_EQ(GetObjectProp(value, "Resource"), shared);
    EXPECT_EQ(classlib::GetStrProp(value, "ResourceName"), wideName);
    // Through the link, the value resolves to the very value the shared object holds.
    EXPECT_EQ(k.resolve(value), k.held(shared));
    EXPECT_FALSE(prop->IsStored(value));
    // The writer keeps the name, from which a reader finds the link again.
    const std::string text = test::SavedText(user);
    EXPECT_NE(text.find("ResourceName = '" + name + "'"), std::string::npos) << text;
    EXPECT_EQ(text.find("Resource = "), std::string::npos) << text;

    SetObjectProp(value, "Resource", nullptr);
    // Unlinking through the property also removes the value from the shared object's clients.
    EXPECT_EQ(shared->NotifyClientCount(), 0);
    // Only the brush kind keeps ResourceName after unlinking; path and bitmap empty it.
    EXPECT_EQ(classlib::GetStrProp(value, "ResourceName"),
              k.unlinkingKeepsTheName ? wideName : u"");
    // A link set through the property is cleared when the object goes.
    SetObjectProp(value, "Resource", shared);
    classlib::Free(shared);
    // The property reads nullptr right after the object is freed, with no call on the value in
    // between.
    EXPECT_EQ(GetObjectProp(value, "Resource"), nullptr);
    classlib::Free(user);
  }
}

// A form names each shared value; use links it, the written form keeps
// only the names, and a copy read back links to the newest objects.
TEST(ResourceLinks, AFormThatNamesAResourceIsLinkedOnUse) {
  RegisterSceneCoreClasses();
  test::TRecordingFilter::Install();
  const char* const form =
      "object Book: TsgObject\n"
      "  object Accent: TsgBrushObject\n"
      "    ResourceName = 'FormAccent'\n"
      "  end\n"
      "  object AccentUser: TsgBrushObject\n"
      "    Brush.Style = sgBrushResource\n"
      "    Brush.Resource.ResourceName = 'FormAccent'\n"
      "  end\n"
      "  object Star: TsgPathObject\n"
      "    ResourceName = 'FormStar'\n"
      "  end\n"
      "  object StarUser: TsgPathObject\n"
      "    Path.ResourceName = 'FormStar'\n"
      "  end\n"
      "  object Logo: TsgBitmapObject\n"
      "    ResourceName = 'FormLogo'\n"
      "  end\n"
      "  object LogoUser: TsgBitmapObject\n"
      "    Bitmap.ResourceName = 'FormLogo'\n"
      "  end\n"
      "end\n";
  classlib::TStringStream in(form);
  classlib::TComponent* book = LoadObjectFromTextStream(nullptr, in);
  ASSERT_NE(book, nullptr);
  auto* root = static_cast<TsgObject*>(book);
  ASSERT_EQ(root->GetChildrenCount(), 6);
  // The form lists each kind as a shared object followed by its user, in kLinkKinds order. So kind
  // i is child 2*i and its user is child 2*i+1.
  auto checkLinks = [](TsgObject* r) {
    for (size_t i = 0; i < std::size(kLinkKinds); ++i) {
      const LinkKind& k = kLinkKinds[i];
      SCOPED_TRACE(k.name);
      TsgObject* shared = r->GetChild(static_cast<int>(2 * i));
      classlib::TPersistent* value = k.link(r->GetChild(static_cast<int>(2 * i + 1)));
      EXPECT_EQ(k.resolve(value), k.held(shared));
      EXPECT_EQ(GetObjectProp(value, "Resource"), shared);
    }
  };
  checkLinks(root);
  const std::string text = test::SavedText(book);
  EXPECT_EQ(text.find("Resource = "), std::string::npos) << text;
  classlib::TStringStream again(text);
  // book is still alive while the copy loads, so two objects hold each name. checkLinks then
  // expects every link in the copy to reach the copy's own children.
  classlib::TComponent* copy = LoadObjectFromTextStream(nullptr, again);
  ASSERT_NE(copy, nullptr);
  checkLinks(static_cast<TsgObject*>(copy));
  classlib::Free(copy);
  classlib::Free(book);
}

}  // namespace
}  // namespace kelm::scene
