// Controls: style lookup and application, bindings, actions, help and tab
// orders; style books refilling and restyling their scenes; the default
// style read once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "classlib/classdef.h"
#include "classlib/streams.h"
#include "classlib/textform.h"
#include "scene/sg_classes.h"
#include "scene/sg_control.h"
#include "scene/sg_primitives.h"
#include "scene/sg_resources.h"
#include "scene/sg_style.h"
#include "recording_canvas.h"
#include "scene_fakes.h"
#include "test_label.h"
#include "visual_probe.h"

namespace kelm::scene {

// A control that notes its style hooks and the triggers it raises.
class TsgTestButton : public TsgControl {
  CL_DECLARE_CLASS(TsgTestButton, TsgControl)
 public:
  explicit TsgTestButton(classlib::TComponent* AOwner) : TsgControl(AOwner) {}
  // Only records the tag, and the base hook is not called; the tests still see the old clone
  // freed, so the freeing follows this hook.
  void FreeStyle() override {
    // The tag of the style being released, and whether it was still in place.
    TsgVisualObject* s = StyleObject();
    // An entry of 1 in the ChangingResource test shows the old clone is still child 0 of the
    // control when the hook runs.
    Freed.push_back(s && s->Parent() == this && s->GetIndex() == 0 ? s->Tag() : -1);
  }
  void ApplyStyle() override {
    // Counts each application; the tests expect exactly one per style change and none for a paint
    // with nothing pending.
    ++Applied;
    TsgControl::ApplyStyle();
  }
  void StartTriggerAnimation(classlib::TObject* instance, const std::string& trigger) override {
    // Records the trigger name before the base starts it, so a test can check which triggers a
    // restyle raised.
    Triggers.push_back(trigger);
    TsgControl::StartTriggerAnimation(instance, trigger);
  }
  void SetData(const classlib::TVariant& value) override {
    // Records the bound value in its text form; a binding source pushes its name here, so the
    // first entry reads "src".
    Data.push_back(classlib::WideToUtf8(value.ToString()));
  }
  // Tags of the released styles in the order they were released, -1 where the style was no longer
  // child 0.
  std::vector<int> Freed;
  std::vector<std::string> Triggers;
  std::vector<std::string> Data;
  int Applied = 0;
};
// No published properties; registering the class lets stream text and metaclass creation make it
// by name.
CL_CLASS(TsgTestButton) {}

// Derived without a style of its own: falls back one class level.
class TsgTestFancyButton : public TsgTestButton {
  CL_DECLARE_CLASS(TsgTestFancyButton, TsgTestButton)
 public:
  explicit TsgTestFancyButton(classlib::TComponent* AOwner) : TsgTestButton(AOwner) {}
};
CL_CLASS(TsgTestFancyButton) {}

// Two levels below the styled class: no fallback reaches that far.
class TsgTestFancierButton : public TsgTestFancyButton {
  CL_DECLARE_CLASS(TsgTestFancierButton, TsgTestFancyButton)
 public:
  explicit TsgTestFancierButton(classlib::TComponent* AOwner) : TsgTestFancyButton(AOwner) {}
};
CL_CLASS(TsgTestFancierButton) {}

// Applies its style while it is still being read.
class TsgEagerButton : public TsgTestButton {
  CL_DECLARE_CLASS(TsgEagerButton, TsgTestButton)
 public:
  explicit TsgEagerButton(classlib::TComponent* AOwner) : TsgTestButton(AOwner) {}
  // The getter always reports false; the property exists for its setter, which the stream calls
  // while the control is still loading.
  bool StyleNow() const { return false; }
  void SetStyleNow(bool v) {
    // Applies the style in the middle of reading, before Loaded, which is the case the
    // scene-update test checks.
    if (v) ApplyResource();
  }
  void ApplyStyle() override {
    // Captures, at the moment of applying, whether the control was loading with its scene's
    // updates held; the test expects true here and the hold released after reading.
    HeldWhileApplying = IsLoading() && Scene() && Scene()->GetDisableUpdate();
    TsgTestButton::ApplyStyle();
  }
  bool HeldWhileApplying = false;
};
CL_CLASS(TsgEagerButton) {
  // Publishes StyleNow as a Bool property, so the text "StyleNow = True" reaches SetStyleNow
  // during reading.
  c.Bool("StyleNow", &TsgEagerButton::StyleNow, &TsgEagerButton::SetStyleNow);
}

namespace {

using classlib::New;
using test::FakeScene;

// Counts the events it receives.
class ClickSink : public classlib::TObject {
 public:
  // Used as the handler for OnApplyResource and for an action's OnExecute; Clicks counts calls of
  // either.
  void Clicked(classlib::TObject*) { ++Clicks; }
  // Does nothing; it gives the action tests a handler that compares unequal to the action's own.
  void Other(classlib::TObject*) {}
  int Clicks = 0;
};

// Counts the non-null slots of the global object table; comparing counts before and after a step
// shows whether objects were left behind or freed.
int LiveObjects() {
  int n = 0;
  for (int i = 0; i < GlobalObjectCount(); ++i) n += GlobalObject(i) != nullptr;
  return n;
}

// One style: a visual part found by name, marked by its Tag; HitTest off so
// that triggers pass into it.
std::string Style(const std::string& name, int tag) {
  // Style("A", 1) gives a four-line block indented two spaces, so it nests one level under the
  // root that Book writes.
  return "  object TsgVisualObject\n    ResourceName = '" + name +
         "'\n    Tag = " + std::to_string(tag) + "\n    HitTest = False\n  end\n";
}
// Book("") is a TsgBackground root with no styles, which is not the same as an empty text.
std::string Book(const std::string& styles) { return "object TsgBackground\n" + styles + "end\n"; }

// Text of the default style; empty means the program has none.
std::string g_defaultText;
// Counts calls of DefaultFromText, so a test can see how often the default was read.
int g_defaultReads = 0;
// Installed with SetDefaultStyleSource; a null result stands for a missing default, and the call
// still counts as a read.
std::unique_ptr<classlib::TStream> DefaultFromText() {
  ++g_defaultReads;
  if (g_defaultText.empty()) return nullptr;
  classlib::TStringStream text(g_defaultText);
  auto binary = std::make_unique<classlib::TMemoryStream>();
  // Converts the text form to the binary form, then rewinds so that the reader starts at the first
  // byte.
  classlib::ObjectTextToBinary(text, *binary);
  binary->SetPosition(0);
  return binary;
}

// Loads the text into a string list and hands it to the book, which parses it into its tree; an
// empty text leaves the book with no root.
void SetBookText(TsgResources* book, const std::string& text) {
  classlib::TStringList lines;
  lines.SetText(text);
  book->SetResource(&lines);
}

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Classes must be registered before any stream text names them, or reading fails on an unknown
    // class.
    RegisterSceneCoreClasses();
    classlib::RegisterClasses({TsgTestButton::StaticClass(), TsgTestFancyButton::StaticClass(),
                               TsgTestFancierButton::StaticClass(), TsgEagerButton::StaticClass()});
    // The default style is kept globally once read; resetting it here keeps one test's cached
    // default out of the next.
    ResetDefaultStyle();
    g_defaultText.clear();
    g_defaultReads = 0;
    SetDefaultStyleSource(&DefaultFromText);
    scene = New<FakeScene>(nullptr);
    book = New<TsgResources>(nullptr);
    // The scene points at the book, and the book lists the scene; a refill restyles only the
    // scenes in that list.
    scene->Style = book;
    book->AddScene(scene);
    // Every control made with Make sits under this root unless a parent is given.
    root = New<TsgVisualObject>(nullptr);
    scene->AddObject(root);
  }
  void TearDown() override {
    // Children first: the root goes before the scene that holds it, and the book last.
    classlib::Free(root);
    classlib::Free(scene);
    classlib::Free(book);
    ResetDefaultStyle();
    // Cleared after the reset, so nothing later reads the test's text through a stale source.
    SetDefaultStyleSource(nullptr);
  }
  template <class C>
  C* Make(TsgObject* parent = nullptr) {
    auto* c = New<C>(nullptr);
    c->SetParent(parent ? parent : root);
    return c;
  }
  // 0 means no style; every style in these tests carries a nonzero tag, so 0 never hides a real
  // one.
  static int StyleTag(TsgControl* c) { return c->StyleObject() ? c->StyleObject()->Tag() : 0; }

  FakeScene* scene = nullptr;
  TsgResources* book = nullptr;
  TsgVisualObject* root = nullptr;
};

TEST_F(Controls, StyleLookupFollowsBookDefaultAndOneParentClass) {
  // Names are the class name without "Tsg" plus "style", matched regardless of case: TsgTestButton
  // looks up "TestButtonstyle", and "ROUND" finds "Round".
  const struct {
    const char* what;
    std::string book, def;
    classlib::TClass cls;
    std::string resource;
    int tag;  // of the applied style; 0: none
  } cases[] = {
      {"class name in the book", Book(Style("TestButtonstyle", 1)),
       Book(Style("TestButtonstyle", 2)), TsgTestButton::StaticClass(), "", 1},
      {"class name only in the default", Book(Style("Other", 1)), Book(Style("testbuttonstyle", 2)),
       TsgTestButton::StaticClass(), "", 2},
      {"named style in the book beats the default's",
       Book(Style("Round", 3) + Style("TestButtonstyle", 1)),
       Book(Style("Round", 4) + Style("TestButtonstyle", 2)), TsgTestButton::StaticClass(), "Round",
       3},
      {"named style only in the default", Book(Style("TestButtonstyle", 1)),
       Book(Style("Round", 4)), TsgTestButton::StaticClass(), "ROUND", 4},
      {"named style missing: none", Book(Style("TestButtonstyle", 1)),
       Book(Style("TestButtonstyle", 2)), TsgTestButton::StaticClass(), "Nowhere", 0},
      {"derived class falls back to its parent class in the default", "",
       Book(Style("TestButtonstyle", 2)), TsgTestFancyButton::StaticClass(), "", 2},
      {"the book is not searched for the parent class", Book(Style("TestButtonstyle", 1)), "",
       TsgTestFancyButton::StaticClass(), "", 0},
      {"only one level", "", Book(Style("TestButtonstyle", 2)), TsgTestFancierButton::StaticClass(),
       "", 0},
      {"own style before the parent's", "",
       Book(Style("TestButtonstyle", 2) + Style("TestFancyButtonstyle", 5)),
       TsgTestFancyButton::StaticClass(), "", 5},
      {"brush resource falls through to the class name",
       "object TsgBackground\n  object TsgBrushObject\n    ResourceName = 'Round'\n  end\n" +
           Style("TestButtonstyle", 1) + "end\n",
       "", TsgTestButton::StaticClass(), "Round", 1},
      {"no book, no default", "", "", TsgTestButton::StaticClass(), "", 0},
  };
  // Order tried by the cases: a named resource in the book, then in the default, then the class
  // name in the book, then in the default, and for the parent class only in the default.
  for (const auto& c : cases) {
    // Forces the default to be read again, so each case's def text takes effect.
    ResetDefaultStyle();
    g_defaultText = c.def;
    SetBookText(book, c.book);
    // Created through the metaclass, so each case can pick the class while the rest of the loop
    // stays the same.
    auto* ctl = static_cast<TsgControl*>(c.cls->Create(nullptr));
    ctl->SetParent(root);
    ctl->SetResource(c.resource);  // applies at once
    EXPECT_EQ(StyleTag(ctl), c.tag) << c.what;
    classlib::Free(ctl);
  }
}

// With no book holding the name, a loose object in the scene whose ResourceName matches is used as
// the style.
TEST_F(Controls, NamedGlobalResourceIsFoundWhenBooksHaveNone) {
  auto* part = Make<TsgVisualObject>();
  part->SetResourceName("Loose");
  part->SetTag(9);
  auto* ctl = Make<TsgTestButton>();
  ctl->SetResource("Loose");
  EXPECT_EQ(StyleTag(ctl), 9);
  EXPECT_NE(ctl->StyleObject(), part);  // a clone
}

// The applied style is a copy of the book's entry, placed first among the children, stretched over
// the contents, owned by the control and neither stored nor editable.
TEST_F(Controls, AppliedStyleIsAFirstLockedUnstoredContentsClone) {
  SetBookText(book, Book("  object TsgVisualObject\n    ResourceName = 'TestButtonstyle'\n"
                         "    Tag = 1\n    DesignHide = True\n    object TsgVisualObject\n"
                         "      ResourceName = 'text'\n    end\n  end\n"));
  auto* ctl = Make<TsgTestButton>();
  // A child of the control's own, made before the style, to show that the clone is put in front of
  // it.
  auto* own = Make<TsgVisualObject>(ctl);
  ClickSink sink;
  // Fires once per application; applied below reads its count.
  ctl->OnApplyResource = classlib::EventOf<&ClickSink::Clicked>(&sink);
  const int& applied = sink.Clicks;
  EXPECT_EQ(ctl->StyleObject(), nullptr);  // lazily: not before the first paint
  // Applies the pending style; this is the first point at which the control asks for one.
  ctl->BeforePaint();
  TsgVisualObject* style = ctl->StyleObject();
  ASSERT_NE(style, nullptr);
  // Index 0 goes to the clone although own was added first; own moves to index 1.
  EXPECT_EQ(ctl->GetChild(0), style);
  EXPECT_EQ(ctl->GetChild(1), own);
  EXPECT_EQ(style->GetIndex(), 0);
  EXPECT_EQ(own->GetIndex(), 1);
  EXPECT_EQ(style->Align(), vaContents);
  // DesignHide is set in the book but cleared on the clone, and its ResourceName is emptied, so
  // the clone is not found as a style itself.
  EXPECT_FALSE(style->DesignHide());
  EXPECT_EQ(style->ResourceName(), "");
  EXPECT_EQ(style->Owner(), ctl);
  // Lookup of a part reaches into the clone and ignores case: "TEXT" finds the part named "text".
  TsgObject* text = ctl->FindResource("TEXT");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Parent(), style);
  // Both the clone and its nested part are left out of storage and locked, so saving the control
  // writes neither.
  for (TsgObject* o : {static_cast<TsgObject*>(style), text}) {
    EXPECT_FALSE(o->Stored());
    EXPECT_TRUE(o->Visual()->Locked());
  }
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(ctl->Applied, 1);
  // The style is no longer pending after it was applied; that is why the second paint reuses the
  // same clone.
  EXPECT_FALSE(ctl->NeedStyle());
  ctl->BeforePaint();  // nothing pending: the same clone
  EXPECT_EQ(ctl->StyleObject(), style);
  EXPECT_EQ(applied, 1);
}

// A style's parts keep their stored opacity in the control's clone: a part
// hidden until a trigger shows it (a focus ring at 0) must stay hidden.
TEST_F(Controls, TheClonedStyleKeepsEachPartsOpacityAndStroke) {
  SetBookText(book, Book("  object TsgVisualObject\n    ResourceName = 'TestButtonstyle'\n"
                         "    object TsgVisualObject\n      Opacity = 0\n    end\n"
                         "    object TsgVisualObject\n      Opacity = 0.5\n    end\n"
                         "    object TsgVisualObject\n    end\n"
                         "    object TsgRectangle\n      StrokeThickness = 0\n    end\n  end\n"));
  auto* ctl = Make<TsgTestButton>();
  ctl->BeforePaint();
  TsgVisualObject* style = ctl->StyleObject();
  ASSERT_NE(style, nullptr);
  ASSERT_EQ(style->GetChildrenCount(), 4);
  // The third part sets no Opacity, so it keeps 1.0, while the first two keep their stored 0 and
  // 0.5.
  const float want[] = {0.0f, 0.5f, 1.0f};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(style->GetChild(i)->Visual()->Opacity(), want[i]) << "part " << i;
  // A stroke of 0 (no outline) is not the constructor's 1 in the copy.
  auto* shape = dynamic_cast<TsgShape*>(style->GetChild(3));
  ASSERT_NE(shape, nullptr);
  // The copy carries the stored 0 over rather than keeping the value that a new shape starts with.
  EXPECT_EQ(shape->StrokeThickness(), 0.0f);
}

// A control whose own ResourceName matches the requested resource (ignoring case: "self" and
// "Self") gets no style, not even its class style "TestButtonstyle".
TEST_F(Controls, ResourceOfItsOwnStyleAppliesNothing) {
  SetBookText(book, Book(Style("Self", 1) + Style("TestButtonstyle", 2)));
  auto* ctl = Make<TsgTestButton>();
  ctl->SetResourceName("self");
  ctl->SetResource("Self");
  EXPECT_EQ(ctl->StyleObject(), nullptr);
}

TEST_F(Controls, ChangingResourceReplacesTheStyleAfterFreeStyle) {
  SetBookText(book, Book(Style("A", 1) + Style("B", 2)));
  auto* ctl = Make<TsgTestButton>();
  ctl->SetResource("A");
  TsgVisualObject* first = ctl->StyleObject();
  ASSERT_NE(first, nullptr);
  // Taken with one clone alive, so an equal count after the change means the old clone went as the
  // new one came.
  const int live = LiveObjects();
  ctl->SetResource("B");
  EXPECT_EQ(StyleTag(ctl), 2);
  EXPECT_EQ(ctl->Freed, std::vector<int>{1});  // the old clone, still in place
  EXPECT_EQ(LiveObjects(), live);              // and freed afterwards
  // The only child is the new clone; the old one was removed, not left beside it.
  EXPECT_EQ(ctl->GetChildrenCount(), 1);
  // While updating, the change waits for the next chance.
  ctl->BeginUpdate();
  // Inside BeginUpdate the resource is only marked; the control keeps B's tag 2 until a paint
  // follows EndUpdate.
  ctl->SetResource("A");
  EXPECT_EQ(StyleTag(ctl), 2);
  ctl->EndUpdate();
  // This paint replaces B with A, which adds the 2 to Freed.
  ctl->BeforePaint();
  EXPECT_EQ(StyleTag(ctl), 1);
  // A style freed from outside is forgotten, not freed again.
  ctl->DeleteChildren();
  EXPECT_EQ(ctl->StyleObject(), nullptr);
  ctl->UpdateStyle();
  EXPECT_EQ(StyleTag(ctl), 1);
  // No third entry: with its style already gone, UpdateStyle did not call FreeStyle again.
  EXPECT_EQ(ctl->Freed, (std::vector<int>{1, 2}));
}

TEST_F(Controls, ReappliedStyleShowsTheFocusAgain) {
  SetBookText(book, Book(Style("TestButtonstyle", 1)));
  auto* ctl = Make<TsgTestButton>();
  // Without CanFocused the control would not take the focus, and the re-raised trigger would not
  // be seen.
  ctl->CanFocused = true;
  ctl->SetFocus();
  ctl->EnterFocus();  // applies the style first, then raises the focus
  ASSERT_TRUE(ctl->IsFocused());
  EXPECT_EQ(StyleTag(ctl), 1);
  ctl->Triggers.clear();
  scene->UpdateRects.clear();
  // Re-applying the style to a focused control raises IsFocused again and marks an area of the
  // scene for repainting.
  ctl->UpdateStyle();
  EXPECT_EQ(ctl->Triggers, std::vector<std::string>{"IsFocused"});
  EXPECT_FALSE(scene->UpdateRects.empty());
  // Not focused, or with the focus effect off: no trigger.
  ctl->DisableFocusEffect = true;
  ctl->Triggers.clear();
  ctl->UpdateStyle();
  EXPECT_TRUE(ctl->Triggers.empty());
}

TEST_F(Controls, TargetsFollowTheirSourceAndLeaveWhenFreed) {
  auto* source = Make<TsgTestButton>();
  source->SetName("src");
  auto* a = Make<TsgTestButton>();
  auto* b = Make<TsgTestButton>();
  a->SetBindingSource(source);
  // Joining a source pushes the source's value to the new target at once; here that value is the
  // source's name.
  EXPECT_EQ(a->Data, std::vector<std::string>{"src"});  // pushed on joining
  // After this, a has two entries and b one: a new target makes the source notify all its targets,
  // old ones included.
  b->SetBindingSource(source);
  b->SetBindingSource(source);  // unchanged: nothing
  ASSERT_EQ(source->BindingTargets(), (std::vector<TsgControl*>{a, b}));
  EXPECT_EQ(a->Data.size(), 2u);  // every target hears of a new one
  EXPECT_EQ(b->Data.size(), 1u);
  // Notifies each target once, so both counts grow by one.
  source->NotifyBindingTargets();
  EXPECT_EQ(a->Data.size(), 3u);
  EXPECT_EQ(b->Data.size(), 2u);

  // A freed target is removed from its source's list without any call from the test.
  classlib::Free(a);
  EXPECT_EQ(source->BindingTargets(), std::vector<TsgControl*>{b});
  b->SetBindingSource(nullptr);
  EXPECT_TRUE(source->BindingTargets().empty());
  // Unbinding also drops the free notification the target held on its source.
  EXPECT_EQ(b->NotifyClientCount(), 0);

  // A freed source leaves no target pointing at it.
  b->SetBindingSource(source);
  // Binding registers one free notification on the source, which is what clears the pointer when
  // the source goes.
  EXPECT_EQ(b->NotifyClientCount(), 1);
  classlib::Free(source);
  EXPECT_EQ(b->BindingSource(), nullptr);
  EXPECT_EQ(b->NotifyClientCount(), 0);
}

// ---- actions through a recording bridge
class TFakeAction : public classlib::TComponent {
  CL_DECLARE_CLASS(TFakeAction, TComponent)
 public:
  explicit TFakeAction(classlib::TComponent* AOwner) : TComponent(AOwner) {}
  // The state that ReadCustomAction hands to the control.
  TsgActionState State;
  // When false, the bridge reports that it cannot read the action, and the control copies nothing.
  bool Custom = true;
};
CL_CLASS(TFakeAction) {}

class TFakeLink : public classlib::TObject {
  CL_DECLARE_CLASS(TFakeLink, TObject)
 public:
  TFakeLink() = default;
  TsgControl* Client = nullptr;
  classlib::TComponent* Action = nullptr;
};
CL_CLASS(TFakeLink) {}

class FakeBridge : public IsgActionBridge {
 public:
  FakeBridge() = default;
  virtual ~FakeBridge() = default;
  FakeBridge(const FakeBridge&) = delete;
  FakeBridge& operator=(const FakeBridge&) = delete;
  classlib::TObject* CreateLink(TsgControl* control) override {
    // Creates a link object that remembers its control; the control gets back only a plain object
    // and reaches the action through the bridge.
    auto* link = New<TFakeLink>();
    link->Client = control;
    return link;
  }
  void SetLinkAction(classlib::TObject* link, classlib::TComponent* action) override {
    static_cast<TFakeLink*>(link)->Action = action;
  }
  classlib::TComponent* LinkAction(classlib::TObject* link) override {
    return static_cast<TFakeLink*>(link)->Action;
  }
  // Counts link updates; the tests expect one per UpdateAction call.
  void UpdateLink(classlib::TObject*) override { ++Updates; }
  bool ReadCustomAction(classlib::TComponent* action, TsgActionState& state) override {
    auto* a = static_cast<TFakeAction*>(action);
    if (!a->Custom) return false;
    state = a->State;
    return true;
  }
  // Lets a test decide whether help comes from the linked action.
  bool IsHelpLinked(classlib::TObject*) override { return HelpLinked; }
  int Updates = 0;
  bool HelpLinked = false;
};

class ControlActions : public Controls {
 protected:
  void SetUp() override {
    Controls::SetUp();
    // Installed before any action is set, because links are made through the bridge.
    SetActionBridge(&bridge);
    action = New<TFakeAction>(nullptr);
    action->State.Caption = u"Go";
    action->State.Hint = u"Go now";
    action->State.Enabled = false;
    action->State.Visible = false;
    action->State.OnExecute = classlib::EventOf<&ClickSink::Clicked>(&sink);
  }
  void TearDown() override {
    classlib::Free(action);
    Controls::TearDown();
    // Cleared after the base teardown, so controls freed with the root still find the bridge.
    SetActionBridge(nullptr);
  }
  FakeBridge bridge;
  ClickSink sink;
  TFakeAction* action = nullptr;
};

// With check false everything is copied; with check true only values still at their defaults are
// replaced, and a text equal to the control's Name counts as a default.
TEST_F(ControlActions, CheckDefaultsKeepsWhatWasSetExplicitly) {
  const auto other = classlib::EventOf<&ClickSink::Other>(&sink);
  const struct {
    const char* what;
    bool check;
    std::u16string text, hint;
    bool enabled, visible, ownClick;
    // expected
    std::u16string text2, hint2;
    bool enabled2, visible2, actionClick;
  } cases[] = {
      {"plain change copies everything", false, u"Mine", u"Mine", true, true, true, u"Go",
       u"Go now", false, false, true},
      {"explicit values are kept", true, u"Mine", u"Mine", false, false, true, u"Mine", u"Mine",
       false, false, false},
      {"defaults are taken", true, u"", u"", true, true, false, u"Go", u"Go now", false, false,
       true},
      {"a text equal to the Name counts as default", true, u"lbl", u"", true, true, false, u"Go",
       u"Go now", false, false, true},
  };
  for (const auto& c : cases) {
    auto* ctl = Make<TsgTestLabel>();
    ctl->SetName("lbl");
    ctl->Text = c.text;
    ctl->SetHint(c.hint);
    ctl->SetEnabled(c.enabled);
    ctl->SetVisible(c.visible);
    // A handler of the control's own that differs from the action's, so the last check can tell
    // which one ended up in OnClick.
    if (c.ownClick) ctl->OnClick = other;
    // In the third case check is true and Enabled and Visible start at true, so they count as
    // defaults and take the action's false.
    ctl->ActionChange(action, c.check);
    EXPECT_EQ(ctl->Text, c.text2) << c.what;
    EXPECT_EQ(ctl->Hint(), c.hint2) << c.what;
    EXPECT_EQ(ctl->Enabled(), c.enabled2) << c.what;
    EXPECT_EQ(ctl->Visible(), c.visible2) << c.what;
    EXPECT_EQ(ctl->OnClick == action->State.OnExecute, c.actionClick) << c.what;
    classlib::Free(ctl);
  }
}

TEST_F(ControlActions, LinkFollowsTheActionUntilItIsFreed) {
  auto* ctl = Make<TsgTestLabel>();
  // Setting the action copies its state at once, so the caption appears as the text.
  ctl->SetAction(action);
  EXPECT_EQ(ctl->GetAction(), action);
  EXPECT_EQ(ctl->Text, u"Go");  // copied at once
  // Goes through the bridge's UpdateLink, counted once here.
  ctl->UpdateAction();
  EXPECT_EQ(bridge.Updates, 1);
  // Only custom actions are copied.
  action->Custom = false;
  action->State.Caption = u"Later";
  ctl->ActionChange(action, false);
  EXPECT_EQ(ctl->Text, u"Go");
  // Help supplied by a linked action is not stored.
  ctl->SetHelpContext(12);
  bridge.HelpLinked = true;
  EXPECT_FALSE(ctl->HelpStored());
  // Freeing the action clears both the action and the link on the control, and the help it had set
  // is then stored again.
  classlib::Free(action);
  action = nullptr;
  EXPECT_EQ(ctl->GetAction(), nullptr);
  EXPECT_EQ(ctl->ActionLink(), nullptr);
  EXPECT_TRUE(ctl->HelpStored());
}

// A host whose active control is chosen by the test.
class ActiveScene : public FakeScene {
 public:
  explicit ActiveScene(classlib::TComponent* AOwner) : FakeScene(AOwner) {}
  // The scene names its active control directly, so the test decides which control Loaded should
  // focus.
  TsgControl* GetActiveControl() override { return Active; }
  TsgControl* Active = nullptr;
};

TEST_F(Controls, TheScenesActiveControlTakesTheFocusWhenLoaded) {
  auto* host = New<ActiveScene>(nullptr);
  auto* panel = New<TsgVisualObject>(nullptr);
  host->AddObject(panel);
  auto* active = New<TsgTestButton>(nullptr);
  auto* other = New<TsgTestButton>(nullptr);
  for (TsgTestButton* c : {active, other}) {
    c->CanFocused = true;
    c->SetParent(panel);
  }
  host->Active = active;
  // other is not the active control, so loading it focuses nothing.
  other->Loaded();
  EXPECT_EQ(host->Focused, nullptr);
  active->Loaded();
  EXPECT_EQ(host->Focused, active);
  classlib::Free(panel);
  classlib::Free(host);
}

TEST_F(Controls, HelpSettersSwitchTheHelpType) {
  auto* ctl = Make<TsgTestButton>();
  // A new control starts with context help; each setter switches the type to its own kind.
  EXPECT_EQ(ctl->HelpType(), classlib::THelpType::htContext);
  ctl->SetHelpKeyword("intro");
  EXPECT_EQ(ctl->HelpType(), classlib::THelpType::htKeyword);
  ctl->SetHelpContext(3);
  EXPECT_EQ(ctl->HelpType(), classlib::THelpType::htContext);
}

// ---- tab orders
TEST_F(Controls, TabOrderMovesWithinTheParentsListClamped) {
  auto* panel = Make<TsgVisualObject>();
  std::vector<TsgTestButton*> c = {Make<TsgTestButton>(panel), Make<TsgTestButton>(panel),
                                   Make<TsgTestButton>(panel)};
  const struct {
    int index, value;
    std::vector<int> order;  // of the original positions
  } cases[] = {{0, 2, {1, 2, 0}}, {2, -5, {2, 0, 1}}, {0, 99, {1, 2, 0}}, {1, 1, {0, 1, 2}}};
  for (const auto& t : cases) {
    c[static_cast<size_t>(t.index)]->SetTabOrder(t.value);
    std::vector<int> order;
    for (TsgVisualObject* e : panel->TabList())
      order.push_back(static_cast<int>(std::find(c.begin(), c.end(), e) - c.begin()));
    EXPECT_EQ(order, t.order) << t.index << " to " << t.value;
    // Back to 0, 1, 2.
    for (int i = 0; i < 3; ++i) c[static_cast<size_t>(i)]->SetTabOrder(i);
  }
  auto* loose = New<TsgTestButton>(nullptr);
  // A control without a parent has no tab order and reports -1.
  EXPECT_EQ(loose->GetTabOrder(), -1);
  loose->SetTabOrder(3);  // nowhere to move: nothing
  EXPECT_EQ(loose->GetTabOrder(), -1);
  classlib::Free(loose);
}

TEST_F(Controls, GetTabListAppendsInTabOrderAndNestsWhenRecursive) {
  auto* form = Make<TsgTestButton>();
  auto* a = Make<TsgTestButton>(form);
  auto* b = Make<TsgTestButton>(form);
  auto* a1 = Make<TsgTestButton>(a);
  auto* a2 = Make<TsgTestButton>(a);
  auto* b1 = Make<TsgTestButton>(b);
  // b moves before a, and a2 before a1.
  b->SetTabOrder(0);
  a2->SetTabOrder(0);
  auto* before = Make<TsgTestButton>();
  const struct {
    bool recursive;
    std::vector<TsgVisualObject*> expected;
  } cases[] = {{false, {before, b, a}}, {true, {before, b, b1, a, a2, a1}}};
  for (const auto& t : cases) {
    // The list starts with before, which stays at the front because GetTabList appends to the
    // list.
    std::vector<TsgVisualObject*> list{before};  // appended to, not replaced
    form->GetTabList(list, t.recursive);
    EXPECT_EQ(list, t.expected) << t.recursive;
  }
  std::vector<TsgVisualObject*> none;
  // A control with no children adds nothing to the list.
  b1->GetTabList(none, true);
  EXPECT_TRUE(none.empty());
}

TEST_F(Controls, PendingTabOrdersApplyAfterLoading) {
  const struct {
    std::vector<int> pending;  // per child in stream order; -1: none
    std::vector<int> order;    // tags in the resulting tab list
  } cases[] = {
      {{-1, -1, -1}, {1, 2, 3}}, {{2, 1, 0}, {3, 2, 1}},
      {{1, -1, -1}, {2, 1, 3}},  {{0, 0, -1}, {2, 1, 3}},  // a later entry with the same value wins
      {{7, 1, -1}, {1, 2, 3}},                             // out of range: ignored
  };
  for (const auto& t : cases) {
    // The scene is the outer object, and its one root P holds the buttons in stream order; the
    // tags number them from 1.
    std::string text = "object S: FakeScene\n  object P: TsgVisualObject\n";
    for (size_t i = 0; i < t.pending.size(); ++i) {
      text += "    object TsgTestButton\n      Tag = " + std::to_string(i + 1) + "\n";
      if (t.pending[i] >= 0) text += "      TabOrder = " + std::to_string(t.pending[i]) + "\n";
      text += "    end\n";
    }
    text += "  end\nend\n";
    auto* host = New<FakeScene>(nullptr);
    classlib::TStringStream in(text);
    classlib::TMemoryStream binary;
    classlib::ObjectTextToBinary(in, binary);
    binary.SetPosition(0);
    // Reads the tree into the existing host instead of creating a new scene.
    ReadObjectFromStream(host, binary);
    ASSERT_EQ(host->Roots.size(), 1u);
    std::vector<int> order;
    for (TsgVisualObject* e : host->Roots[0]->Visual()->TabList()) order.push_back(e->Tag());
    EXPECT_EQ(order, t.order) << text;
    // The root is freed before the host that lists it.
    classlib::Free(host->Roots[0]);
    classlib::Free(host);
  }
}

TEST_F(Controls, SceneUpdatesAreHeldWhileALoadingControlIsStyled) {
  SetBookText(book, Book(Style("EagerButtonstyle", 4)));
  auto* host = New<FakeScene>(nullptr);
  // This scene gets the book without being added to it, so only the lookup during reading uses the
  // book.
  host->Style = book;
  classlib::TStringStream in(
      "object S: FakeScene\n  object P: TsgVisualObject\n    object TsgEagerButton\n"
      "      StyleNow = True\n    end\n  end\nend\n");
  classlib::TMemoryStream binary;
  classlib::ObjectTextToBinary(in, binary);
  binary.SetPosition(0);
  ReadObjectFromStream(host, binary);
  ASSERT_EQ(host->Roots.size(), 1u);
  auto* ctl = dynamic_cast<TsgEagerButton*>(host->Roots[0]->GetChild(0));
  ASSERT_NE(ctl, nullptr);
  EXPECT_EQ(StyleTag(ctl), 4);
  EXPECT_TRUE(ctl->HeldWhileApplying);
  // The hold on updates taken while the loading control was styled is released once reading ends.
  EXPECT_FALSE(host->DisableUpdate);  // given back
  classlib::Free(host->Roots[0]);
  classlib::Free(host);
}

// ---- style books
TEST_F(Controls, BookRefillRestylesEveryScene) {
  auto* scene2 = New<FakeScene>(nullptr);
  scene2->Style = book;
  book->AddScene(scene2);
  // A scene added twice is listed once, which is why each refill below logs a single UpdateStyle
  // per scene.
  book->AddScene(scene2);  // once only
  auto* one = Make<TsgTestButton>();
  auto* two = New<TsgTestButton>(nullptr);
  scene2->AddObject(two);
  // The fallback whenever a refill leaves no "TestButtonstyle" in the book.
  g_defaultText = Book(Style("TestButtonstyle", 50));
  const struct {
    const char* what;
    std::string text;
    int tag;
    bool root;
  } cases[] = {
      {"first fill", Book(Style("TestButtonstyle", 1)), 1, true},
      {"refill", Book(Style("TestButtonstyle", 2)), 2, true},
      {"no such style: the default's", Book(Style("Other", 3)), 50, true},
      {"malformed text: no root", "object TsgBackground\n  Tag = \n", 50, false},
      {"unregistered class: no root", Book("  object TNoSuch\n  end\n"), 50, false},
      {"not a scene object: no root", "object X: TsgResources\nend\n", 50, false},
      {"again", Book(Style("TestButtonstyle", 4)), 4, true},
      {"empty text: no root", "", 50, false},
  };
  const int live = LiveObjects();
  for (const auto& c : cases) {
    scene->Log.clear();
    scene2->Log.clear();
    SetBookText(book, c.text);
    // A failed load leaves the book with no root at all rather than the previous tree.
    EXPECT_EQ(book->Root() != nullptr, c.root) << c.what;
    // Every refill restyles each listed scene once, whether the load succeeded or not.
    EXPECT_EQ(scene->CountLog("UpdateStyle"), 1) << c.what;
    EXPECT_EQ(scene2->CountLog("UpdateStyle"), 1) << c.what;
    EXPECT_EQ(StyleTag(one), c.tag) << c.what;
    EXPECT_EQ(StyleTag(two), c.tag) << c.what;
    // Each control's clone and the default tree; nothing of a failed load.
    if (!c.root) {
      // Four objects: the two controls' clones plus the default tree of a root and its one style.
      EXPECT_EQ(LiveObjects(), live + 4) << c.what;
    }
  }
  // The book's list shrinks to the fixture's scene alone.
  book->RemoveScene(scene2);
  EXPECT_EQ(book->Scenes().size(), 1u);
  classlib::Free(two);
  classlib::Free(scene2);
}

TEST_F(Controls, BookStoresItsTreeAsBinaryNotAsText) {
  SetBookText(book, Book("  object TsgVisualObject\n    ResourceName = 'TestButtonstyle'\n"
                         "    Tag = 6\n    DesignHide = True\n  end\n"));
  // The book shows its styles in the designer.
  ASSERT_NE(book->Root(), nullptr);
  // The book's own tree keeps DesignHide off even where the text sets it, so its styles stay
  // visible in the designer.
  EXPECT_FALSE(book->Root()->FindResource("TestButtonstyle")->Visual()->DesignHide());
  classlib::TMemoryStream stored;
  SaveObjectToStream(book, stored);
  classlib::TMemoryStream text;
  stored.SetPosition(0);
  classlib::ObjectBinaryToText(stored, text);
  const std::string form(reinterpret_cast<const char*>(text.Memory()),
                         static_cast<size_t>(text.Size()));
  // The tree is saved as a binary property named ResourcesBin, and no text Resource property
  // appears.
  EXPECT_NE(form.find("ResourcesBin"), std::string::npos) << form;
  EXPECT_EQ(form.find("Resource ="), std::string::npos) << form;

  stored.SetPosition(0);
  // Loading the saved stream rebuilds the tree, and the style is found again, ignoring case, with
  // its tag.
  auto* copy = dynamic_cast<TsgResources*>(LoadObjectFromStream(nullptr, stored));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->Root(), nullptr);
  TsgObject* style = copy->Root()->FindResource("testbuttonstyle");
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->Tag(), 6);
  classlib::Free(copy);

  // Without a tree nothing is written.
  SetBookText(book, "");
  classlib::TMemoryStream empty;
  SaveObjectToStream(book, empty);
  classlib::TMemoryStream emptyText;
  empty.SetPosition(0);
  classlib::ObjectBinaryToText(empty, emptyText);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(emptyText.Memory()),
                        static_cast<size_t>(emptyText.Size()))
                .find("ResourcesBin"),
            std::string::npos);
}

std::u16string g_programFolder;
std::u16string ProgramFolder() { return g_programFolder; }

TEST_F(Controls, StyleFileBesideTheProgramWinsOverTheWorkingFolder) {
  namespace fs = std::filesystem;
  const fs::path saved = fs::current_path();
  // The process id keeps the temporary folder apart from other runs.
  const fs::path base = fs::temp_directory_path() / ("sgstyle_" + std::to_string(::getpid()));
  fs::create_directories(base / "prog");
  fs::create_directories(base / "work");
  fs::current_path(base / "work");
  // The folder ends with a slash, so the file name can be appended to it directly.
  g_programFolder = classlib::Utf8ToWide((base / "prog").string() + "/");
  SetProgramFolderSource(&ProgramFolder);
  auto write = [](const fs::path& p, int tag) {
    std::ofstream(p) << Book(Style("TestButtonstyle", tag));
  };
  auto* ctl = Make<TsgTestButton>();
  const struct {
    const char* what;
    bool beside, working;
    int tag;
  } cases[] = {
      {"both: beside the program", true, true, 1},
      {"working folder only", false, true, 2},
      {"neither: the book stays", false, false, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::remove(base / "prog" / "style.txt");
    fs::remove(base / "work" / "style.txt");
    if (c.beside) write(base / "prog" / "style.txt", 1);
    if (c.working) write(base / "work" / "style.txt", 2);
    // Clearing the name first makes setting the same name again load the file anew in each case.
    book->SetFileName(u"");
    book->SetFileName(u"style.txt");
    // In the third case neither file exists, and the book keeps the tree loaded in the case before
    // it, so the tag stays 2.
    EXPECT_EQ(StyleTag(ctl), c.tag) << c.what << ++n;
  }
  // Restores the program folder source and the working folder before the folder is deleted.
  SetProgramFolderSource(nullptr);
  fs::current_path(saved);
  fs::remove_all(base);
}

TEST_F(Controls, DefaultStyleIsReadOnceEvenWhenMissing) {
  g_defaultText = Book(Style("TestButtonstyle", 2));
  auto* a = Make<TsgTestButton>();
  auto* b = Make<TsgTestButton>();
  a->BeforePaint();
  b->BeforePaint();
  EXPECT_EQ(StyleTag(a), 2);
  EXPECT_EQ(StyleTag(b), 2);
  // Two controls styled from the default cause one read only.
  EXPECT_EQ(g_defaultReads, 1);

  ResetDefaultStyle();
  g_defaultReads = 0;
  g_defaultText.clear();  // the program has no default style
  a->UpdateStyle();
  b->UpdateStyle();
  // A missing default is also read once: the null result is remembered rather than asked for
  // again.
  EXPECT_EQ(g_defaultReads, 1);
  EXPECT_EQ(LoadedDefaultStyle(), nullptr);
  // When a restyle finds nothing, the control keeps the style it already has.
  EXPECT_EQ(StyleTag(a), 2);  // nothing found: the applied style stays
}

// ---- the two plain classes
TEST_F(Controls, BackgroundWithAFillOrOnATransparentWindowLeavesItsStyleOut) {
  // Registers TProbe, which writes "Paint " and its name into the canvas log when painted.
  test::RegisterVisualTestClasses();
  auto* canvas = New<test::TRecordingCanvas>(100, 100);
  scene->Canvas = canvas;
  // The class style of TsgBackground is named "backgroundstyle".
  SetBookText(book, Book("  object TProbe\n    ResourceName = 'backgroundstyle'\n  end\n"));
  const struct {
    const char* what;
    TsgBrushStyle fill;
    bool transparentWindow, sceneRoot;
    bool filled, stylePainted;
  } cases[] = {
      {"no fill: the style paints", sgBrushNone, false, false, false, true},
      {"a fill: the background alone", sgBrushSolid, false, false, true, false},
      {"a fill as the scene's root", sgBrushSolid, false, true, true, false},
      {"transparent window, the scene's root", sgBrushNone, true, true, false, false},
      {"transparent window, below the root", sgBrushNone, true, false, false, true},
  };
  for (const auto& c : cases) {
    auto* bg = New<TsgBackground>(nullptr);
    if (c.sceneRoot)
      scene->AddObject(bg);
    else
      bg->SetParent(root);
    bg->SetBounds(0, 0, 40, 30);
    bg->SetOpacity(0.5f);
    // A child of the background's own, which must paint in every case.
    test::Probe("own", bg, 0, 0, 10, 10);
    bg->Fill()->SetStyle(c.fill);
    scene->Transparency = c.transparentWindow;
    // The style is applied in every case, even where it is then left out of painting.
    bg->BeforePaint();
    ASSERT_NE(bg->StyleObject(), nullptr) << c.what;
    // Marks the whole canvas as needing paint, so that nothing is skipped for lying outside the
    // update area.
    scene->UpdateRects = {{0, 0, 100, 100}};
    canvas->Calls.clear();
    bg->Paint();
    bg->PaintChildren();
    const auto has = [&](const std::string& prefix) {
      return std::any_of(canvas->Calls.begin(), canvas->Calls.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    // The background fills its own bounds only when its Fill has a style; with no fill the style
    // does the painting.
    EXPECT_EQ(has("FillRect #FFE0E0E0 (0,0,40,30)"), c.filled) << c.what;
    // The style's probe has no name: its line is "Paint ".
    EXPECT_EQ(std::count(canvas->Calls.begin(), canvas->Calls.end(), "Paint ") > 0, c.stylePainted)
        << c.what;
    EXPECT_TRUE(has("Paint own")) << c.what;
    // The style is left out only during the paint and is visible again afterwards.
    EXPECT_TRUE(bg->StyleObject()->Visible()) << c.what;  // shown again
    if (c.sceneRoot) scene->RemoveObject(bg);
    classlib::Free(bg);
  }
  scene->Canvas = nullptr;
  classlib::Free(canvas);
}

TEST_F(Controls, ContentChildrenAreWrittenAsTheControls) {
  auto* ctl = Make<TsgTestButton>();
  auto* content = Make<TsgContent>(ctl);
  // A content object written into a control names the control as its writing parent, and a loose
  // one names itself.
  EXPECT_TRUE(content->IsContentObject());
  EXPECT_EQ(content->ChildWritingParent(), ctl);
  auto* loose = New<TsgContent>(nullptr);
  EXPECT_EQ(loose->ChildWritingParent(), loose);
  classlib::Free(loose);
}

}  // namespace
}  // namespace kelm::scene
