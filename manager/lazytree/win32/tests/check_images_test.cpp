// The process-wide check image lists (drawn by tools/checkimages and loaded
// from the program's bitmaps, or drawn by the system's frame controls), their
// reload after a system colour change, and check boxes painted in rows.
// Class names differ from other test files': the Windows builds may merge
// handler thunks of same-named classes in unnamed namespaces.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "classlib/forms.h"
#include "classlib/resources.h"
#include "lazytree/check_images.h"
#include "lazytree/lazy_string_tree.h"
#include "print_probe.h"

namespace kelm::lazytree {
namespace {

using classlib::New;
using classlib::TCustomImageList;
using classlib::TForm;

// The tree's background colour, distinct from the check images, so pixels that an image leaves out
// can be recognised.
constexpr COLORREF kCheckTree = RGB(250, 250, 240);
constexpr int kCheckRow = 20;

// Compares two images of the same list pixel by pixel, alpha included, and stops at the first
// difference.
bool SameImage(TCustomImageList* list, int a, int b) {
  for (int y = 0; y < list->Height(); ++y)
    for (int x = 0; x < list->Width(); ++x)
      if (list->PixelOf(a, x, y) != list->PixelOf(b, x, y)) return false;
  return true;
}

// Counts the pixels of one image whose alpha (the top byte) is nonzero.
int OpaquePixels(TCustomImageList* list, int index) {
  int n = 0;
  for (int y = 0; y < list->Height(); ++y)
    for (int x = 0; x < list->Width(); ++x) n += (list->PixelOf(index, x, y) >> 24) != 0 ? 1 : 0;
  return n;
}

class CheckImageSets : public ::testing::Test {
 protected:
  void SetUp() override {
    form = New<TForm>(nullptr, 0);
    form->SetBounds(0, 0, 300, 200);
    tree = New<TLazyStringTree>(form);
    tree->SetParent(form);
  }
  void TearDown() override { classlib::Free(form); }
  TForm* form = nullptr;
  TLazyStringTree* tree = nullptr;
};

// Each strip list must hold 25 images of 16 x 16: image 0 empty and images 1..24 all nonempty and
// pairwise different. The tree must map each check kind to its list.
TEST_F(CheckImageSets, EveryListHoldsItsImagesAndEachKindFindsItsOwn) {
  struct TCase {
    TCheckImageSet set;
    TBaseLazyTree::TCheckImageKind kind;
  };
  const TCase strips[] = {{cisLightCheck, TBaseLazyTree::ckLightCheck},
                          {cisDarkCheck, TBaseLazyTree::ckDarkCheck},
                          {cisLightTick, TBaseLazyTree::ckLightTick},
                          {cisDarkTick, TBaseLazyTree::ckDarkTick},
                          {cisFlat, TBaseLazyTree::ckFlat},
                          {cisXP, TBaseLazyTree::ckXP}};
  for (const TCase& c : strips) {
    SCOPED_TRACE(static_cast<int>(c.set));
    TCustomImageList* list = CheckImageSet(c.set);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(tree->CheckImageListFor(c.kind), list);
    EXPECT_EQ(list->Count(), 25);
    EXPECT_EQ(list->Width(), 16);
    EXPECT_EQ(list->Height(), 16);
    EXPECT_EQ(OpaquePixels(list, 0), 0) << "image 0 is empty";
    // Every state looks different: hot, pressed and disabled included.
    for (int a = 1; a <= 24; ++a) {
      EXPECT_GT(OpaquePixels(list, a), 0) << a;
      for (int b = a + 1; b <= 24; ++b) EXPECT_FALSE(SameImage(list, a, b)) << a << " " << b;
    }
  }
  TCustomImageList* utilities = CheckImageSet(cisUtilities);
  ASSERT_NE(utilities, nullptr);
  EXPECT_EQ(utilities->Count(), 9);
  // The utilities list has 9 images, each with something drawn.
  for (int i = 0; i < 9; ++i) EXPECT_GT(OpaquePixels(utilities, i), 0) << i;

  for (TCheckImageSet set : {cisSystemDefault, cisSystemFlat}) {
    SCOPED_TRACE(static_cast<int>(set));
    TCustomImageList* list = CheckImageSet(set);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Count(), 25);
    // The system-drawn lists are sized from the system's menu check metric plus 3 pixels, not a
    // fixed 16.
    EXPECT_EQ(list->Width(), GetSystemMetrics(SM_CXMENUCHECK) + 3);
    EXPECT_EQ(OpaquePixels(list, 0), 0);
    EXPECT_FALSE(SameImage(list, 9, 13)) << "unchecked and checked box";
    EXPECT_FALSE(SameImage(list, 1, 9)) << "radio button and check box";
    EXPECT_GT(OpaquePixels(list, 21), 0) << "the copied button";
  }
  EXPECT_NE(CheckImageSet(cisSystemDefault), CheckImageSet(cisSystemFlat));
  EXPECT_EQ(tree->CheckImageListFor(TBaseLazyTree::ckSystemFlat), CheckImageSet(cisSystemFlat));
  EXPECT_EQ(tree->CheckImageListFor(TBaseLazyTree::ckCustom), nullptr);
  // A new tree's CheckImages is the system default list.
  EXPECT_EQ(tree->CheckImages, CheckImageSet(cisSystemDefault)) << "the default kind's list";
}

TEST_F(CheckImageSets, AMissingStripFailsTheAssertionAndLeavesTheListAlone) {
  auto* list = New<classlib::TImageList>(form);
  list->AddImages(nullptr);
  try {
    // A resource name that does not exist must raise the assertion with the name quoted in the
    // message.
    LoadCheckImageList(list, u"LT_NO_SUCH_STRIP", true);
    ADD_FAILURE() << "not refused";
  } catch (const classlib::EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"Internal image \"LT_NO_SUCH_STRIP\" is missing or corrupt."),
              std::u16string::npos);
  }
  // The failed load adds nothing to the list.
  EXPECT_EQ(list->Count(), 0);
}

TEST_F(CheckImageSets, TheUnitInstallsTheProgramsSplitCursorsOnTheScreen) {
  // LoadCursorW returns the shared handle of a resource, so equality with Screen's entries shows
  // that the unit installed these very cursors.
  const HCURSOR header = LoadCursorW(classlib::HInstance(), L"LT_HEADERSPLIT");
  const HCURSOR vertical = LoadCursorW(classlib::HInstance(), L"LT_VERTSPLIT");
  ASSERT_NE(header, nullptr);
  ASSERT_NE(vertical, nullptr);
  EXPECT_NE(header, vertical);
  EXPECT_EQ(classlib::Screen->Cursors(crHeaderSplit), header);
  EXPECT_EQ(classlib::Screen->Cursors(crVertSplit), vertical);
  EXPECT_NE(classlib::Screen->Cursors(crVertSplit), classlib::Screen->Cursors(classlib::crDefault));
}

// A light check box's inside is white in the strip: it shows the window
// colour of the moment, also after the system's colours change.
TEST_F(CheckImageSets, LightCheckBoxesTakeTheNewWindowColourAfterASystemColourChange) {
  TCustomImageList* light = CheckImageSet(cisLightCheck);
  TCustomImageList* xp = CheckImageSet(cisXP);
  ASSERT_NE(light, nullptr);
  const COLORREF before = GetSysColor(COLOR_WINDOW);
  // The temporary window colour always differs from the current one, so the change is visible
  // whatever colour the system has.
  const COLORREF changed = before == RGB(10, 200, 30) ? RGB(200, 10, 30) : RGB(10, 200, 30);
  // Pixels are 0xAARRGGBB, while COLORREF keeps red in the low byte; this lambda reorders the
  // channels and drops alpha.
  auto rgb = [](uint32_t pixel) {
    return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
  };
  const int inside = 6;  // inside the unchecked box, image 9
  EXPECT_EQ(rgb(light->PixelOf(9, inside, inside)), before);
  // The XP-look pixel is kept so it can be checked later to show it is not remapped.
  const uint32_t xpInside = xp->PixelOf(9, inside, inside);

  const int element = COLOR_WINDOW;
  // SetSysColors changes the colour for the whole system. It is restored right after the reads,
  // before any expectation runs.
  ASSERT_TRUE(SetSysColors(1, &element, &changed));
  // SendMessageW returns only after the tree has handled the message, so the pixels read next
  // already reflect the reload.
  SendMessageW(tree->Handle(), WM_SYSCOLORCHANGE, 0, 0);
  const uint32_t after = light->PixelOf(9, inside, inside);
  const uint32_t xpAfter = xp->PixelOf(9, inside, inside);
  SetSysColors(1, &element, &before);
  SendMessageW(tree->Handle(), WM_SYSCOLORCHANGE, 0, 0);

  EXPECT_EQ(rgb(after), changed);
  EXPECT_EQ(after >> 24, 0xFFu) << "still opaque";
  EXPECT_EQ(light->Count(), 25);
  EXPECT_EQ(xpAfter, xpInside) << "the XP look is not remapped";
  EXPECT_EQ(rgb(light->PixelOf(9, inside, inside)), before) << "and back";
}

// Check boxes in rows: a tree of three 20-pixel root rows, unchecked,
// checked and without a check box, printed through WM_PRINTCLIENT.
class CheckPainting : public ::testing::Test {
 protected:
  void SetUp() override {
    form = New<TForm>(nullptr, 0);
    form->SetBounds(0, 0, 400, 300);
    tree = New<TLazyStringTree>(form);
    tree->SetParent(form);
    // Without a border, client and printed coordinates match the tree's own coordinates.
    tree->SetBorderStyle(classlib::TBorderStyle::bsNone);
    tree->SetBounds(0, 0, kWidth, kHeight);
    tree->SetColor(kCheckTree);
    tree->SetDefaultNodeHeightValue(kCheckRow);
    tree->SetDefaultText(u"");  // rows without text
    tree->TreeOptions()->SetPaintOptions(TLTPaintOptions{toShowRoot});
    tree->TreeOptions()->SetMiscOptions(TLTMiscOptions{toCheckSupport});
    tree->SetCheckImageKind(TBaseLazyTree::ckLightCheck);
    // Three root nodes: the first two get check boxes and the second is checked; the third has no
    // check box.
    for (int i = 0; i < 3; ++i) nodes.push_back(tree->AddChild(nullptr));
    for (int i = 0; i < 2; ++i) nodes[i]->CheckType = ctCheckBox;
    nodes[1]->CheckState = csCheckedNormal;
    // The form is shown so that the tree has a window handle to print.
    form->Show();
  }
  void TearDown() override { classlib::Free(form); }

  // Captures the tree's client area as kWidth x kHeight pixels through the print probe.
  void Print() { pixels = probe::PrintWindowPixels(tree->Handle(), kWidth, kHeight); }
  COLORREF At(int x, int y) const { return probe::PixelColor(pixels, kWidth, x, y); }
  // Mismatches between the printed square at (left, top) and a list image
  // (its left-out pixels show the tree's colour).
  int Mismatches(TCustomImageList* list, int index, int left, int top) const {
    int n = 0;
    for (int y = 0; y < list->Height(); ++y)
      for (int x = 0; x < list->Width(); ++x) {
        const uint32_t p = list->PixelOf(index, x, y);
        // Fully transparent image pixels are expected to show the tree background, so kCheckTree
        // stands in for them.
        const COLORREF expected =
            (p >> 24) != 0 ? RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF) : kCheckTree;
        n += At(left + x, top + y) == expected ? 0 : 1;
      }
    return n;
  }

  static constexpr int kWidth = 200;
  static constexpr int kHeight = 100;
  TForm* form = nullptr;
  TLazyStringTree* tree = nullptr;
  std::vector<PLazyNode> nodes;
  std::vector<uint32_t> pixels;
};

TEST_F(CheckPainting, EachCheckStateShowsItsImageAfterTheIndentAndTheContentMovesPastIt) {
  TCustomImageList* list = tree->CheckImages;
  ASSERT_EQ(list, CheckImageSet(cisLightCheck));
  Print();
  // Margin 4 and one level of 18 (the root shown).
  const int left = static_cast<int>(tree->Margin) + static_cast<int>(tree->Indent);
  struct TCase {
    int row;
    int index;
  };
  for (const TCase& c : {TCase{0, 9}, TCase{1, 13}}) {
    SCOPED_TRACE(c.row);
    // The box is centred on the row's alignment point: top = row * 20 + vAlign - height / 2.
    const int vAlign =
        ComputeVAlign(TBaseLazyTree::naProportional, nodes[c.row]->Align, kCheckRow, 0, 0);
    const int top = c.row * kCheckRow + vAlign - list->Height() / 2;
    EXPECT_EQ(Mismatches(list, c.index, left, top), 0);
    // The content starts past the image and a 2-pixel gap: 4 + 18 + 16 + 2 = 40 for a 16-pixel
    // list.
    EXPECT_EQ(tree->GetDisplayRect(nodes[c.row], NoColumn, true).left, left + list->Width() + 2);
  }
  // No check box: nothing drawn there, the content not moved.
  for (int y = 2 * kCheckRow; y < 3 * kCheckRow; ++y)
    for (int x = left; x < left + list->Width(); ++x)
      ASSERT_EQ(At(x, y), kCheckTree) << x << "," << y;
  EXPECT_EQ(tree->GetDisplayRect(nodes[2], NoColumn, true).left, left);

  // A disabled node shows the disabled checked image.
  nodes[1]->Include(nsDisabled);
  Print();
  const int vAlign = ComputeVAlign(TBaseLazyTree::naProportional, nodes[1]->Align, kCheckRow, 0, 0);
  EXPECT_EQ(Mismatches(list, 16, left, kCheckRow + vAlign - list->Height() / 2), 0);
}

}  // namespace
}  // namespace kelm::lazytree
