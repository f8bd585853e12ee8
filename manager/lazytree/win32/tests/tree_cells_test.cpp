// A row's parts where they are painted and where the hit test finds them:
// a draw tree records every button, check box, picture and label it
// paints; for each option set, level and picture combination, points on
// each recorded part (its edges and its middle) must hit that part.
// Class names differ from other test files': the Windows builds may merge
// handler thunks of same-named classes in unnamed namespaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/forms.h"
#include "lazytree/base_lazy_tree.h"
#include "lazytree/lazy_string_tree.h"

namespace kelm::lazytree {
namespace {

using classlib::EventOf;
using classlib::New;
using classlib::TForm;

using B = TBaseLazyTree;

// One part as painted, in client coordinates (nothing is scrolled).
struct TPaintedPart {
  PLazyNode Node = nullptr;
  TColumnIndex Column = NoColumn;
  uint32_t Hit = 0;  // the hit position the part answers to
  TRect Rect{};
  // Of a label: its content rectangle, where the hit test reads the sides.
  TRect Content{};
};

// A draw tree that paints nothing itself: it records what it was asked
// to paint.
class TRecordingCellTree : public TCustomLazyDrawTree {
 public:
  using TCustomLazyDrawTree::AddToSelection;
  using TCustomLazyDrawTree::RemoveFromSelection;
  using TCustomLazyDrawTree::TCustomLazyDrawTree;
  std::vector<TPaintedPart> parts;
  std::vector<TRect> selections;  // in the row's bitmap

 protected:
  // The row about to be painted: its parts go to its place in the client
  // area (the whole client area is painted, so the row's bitmap starts at
  // the client's left edge).
  bool DoBeforeItemPaint(TCanvas* canvas, PLazyNode node, TRect itemRect) override {
    row = node;
    rowTop = GetDisplayRect(node, NoColumn, false).top;
    return TCustomLazyDrawTree::DoBeforeItemPaint(canvas, node, itemRect);
  }
  void DrawNodeButton(HDC, int x, int y, bool, bool) override {
    Record(B::HitOnButton, NoColumn, TRect{x, y, x + ButtonWidth, y + ButtonWidth});
  }
  void DrawCheckImage(TCanvas*, PLazyNode, int x, int y, int, bool) override {
    Record(B::HitOnCheckBox, NoColumn,
           TRect{x, y, x + CheckImages->Width(), y + CheckImages->Height()});
  }
  void DrawNodeImage(TCanvas*, PLazyNode, TCustomImageList* images, TColumnIndex column, int, int x,
                     int y, bool, bool withOverlay) override {
    Record(withOverlay ? B::HitOnNormalImage : B::HitOnStateImage, column,
           TRect{x, y, x + images->Width(), y + images->Height()});
  }
  void PaintCellSelection(TCanvas*, TRect inner) override { selections.push_back(inner); }
  // The label where a text painter puts it: by the cell's screen
  // alignment in the content rectangle, the whole of it when too narrow.
  void DoPaintNode(const TLTPaintInfo& info) override {
    const TRect c = info.ContentRect;
    const int w = info.NodeWidth;
    TRect label = c;
    if (w < c.right - c.left) {
      if (info.Alignment == TAlignment::taRightJustify) {
        label.left = c.right - w;
      } else if (info.Alignment == TAlignment::taCenter) {
        const int sum = c.left + c.right - w;
        label.left = sum >= 0 ? sum / 2 : -((-sum + 1) / 2);
        label.right = label.left + w;
      } else {
        label.right = c.left + w;
      }
    }
    Record(B::HitOnLabel, info.Column, label);
    parts.back().Content = c;
  }

 private:
  PLazyNode row = nullptr;
  int rowTop = 0;
  void Record(uint32_t hit, TColumnIndex column, TRect r) {
    parts.push_back(TPaintedPart{
        row, column, hit, TRect{r.left, r.top + rowTop, r.right, r.bottom + rowTop}, {}});
  }
};

// What the owner answers.
class TCellOwner : public TObject {
 public:
  enum TPictures { pNone, pImage, pStateAndImage, pSelectedWithout, pSelectedLarger };
  TPictures pictures = pNone;
  classlib::TImageList* large = nullptr;
  void Width(TCustomLazyDrawTree*, TCanvas*, PLazyNode, TColumnIndex, int& width) { width = 40; }
  void WideWidth(TCustomLazyDrawTree*, TCanvas*, PLazyNode, TColumnIndex, int& width) {
    width = 1000;
  }
  void Image(TBaseLazyTree*, PLazyNode, TLTImageKind kind, TColumnIndex, bool&, int& index,
             TCustomImageList*& list) {
    switch (kind) {
      case ikNormal:
        if (pictures != pNone) index = 0;
        break;
      case ikSelected:
        if (pictures == pSelectedLarger) list = large;
        if (pictures != pNone && pictures != pSelectedWithout) index = 0;
        break;
      case ikState:
        if (pictures == pStateAndImage) index = 1;
        break;
      default:
        break;
    }
  }
};

const char* const kPictureNames[] = {"no pictures", "image", "state and image",
                                     "selected: no selected image",
                                     "selected: larger selected image"};

// root (expanded) / nested (collapsed, one child): 20-pixel rows, indent
// 18, margin 4, check boxes 13, state images 12, images 16, the larger
// selected images 24, labels 40.
class CellHits : public ::testing::Test {
 protected:
  void SetUp() override {
    form = New<TForm>(nullptr, 0);
    form->SetBounds(0, 0, 500, 300);
    tree = New<TRecordingCellTree>(form);
    tree->SetParent(form);
    tree->SetBorderStyle(classlib::TBorderStyle::bsNone);
    tree->SetBounds(0, 0, 400, 200);
    tree->SetDefaultNodeHeight(20);
    checks = List(13);
    states = List(12);
    pictures = List(16);
    owner.large = List(24);
    tree->StateImages = states;
    tree->Images = pictures;
    tree->OnQueryNodeWidth = EventOf<&TCellOwner::Width>(&owner);
    tree->OnGetImageIndexEx = EventOf<&TCellOwner::Image>(&owner);
    root = tree->AddChild(nullptr);
    nested = tree->AddChild(root);
    tree->AddChild(nested);
    root->CheckType = ctCheckBox;
    nested->CheckType = ctCheckBox;
    tree->SetExpanded(root, true);
    form->Show();
    ASSERT_NE(tree->Handle(), nullptr);
  }
  void TearDown() override { classlib::Free(form); }
  classlib::TImageList* List(int size) {
    auto* list = New<classlib::TImageList>(form);
    list->SetWidth(size);
    list->SetHeight(size);
    return list;
  }
  void Options(TLTPaintOptions paint, TLTMiscOptions misc) {
    tree->TreeOptions()->SetPaintOptions(paint);
    tree->TreeOptions()->SetMiscOptions(misc);
    tree->CheckImages = checks;
  }
  void Columns(bool on, bool rightToLeft) {
    TLTHeader* header = tree->HeaderObject();
    header->Columns()->Clear();
    if (on) {
      for (int width : {200, 150}) {
        TLazyTreeColumn* c = header->Columns()->Add();
        c->SetWidth(width);
        c->SetBiDiMode(rightToLeft ? TBiDiMode::bdRightToLeft : TBiDiMode::bdLeftToRight);
      }
      header->SetMainColumn(0);
    }
    header->SetOptions(on ? header->Options() + TLTHeaderOptions{hoVisible}
                          : header->Options() - TLTHeaderOptions{hoVisible});
    tree->UpdateScrollBars(true);
  }
  // The window painted for real, recording the parts.
  void PaintRows() {
    tree->parts.clear();
    tree->selections.clear();
    InvalidateRect(tree->Handle(), nullptr, FALSE);
    UpdateWindow(tree->Handle());
  }
  // The painted rectangles of one kind of part of a node.
  std::vector<TRect> Painted(PLazyNode node, uint32_t hit) {
    std::vector<TRect> found;
    for (const TPaintedPart& p : tree->parts)
      if (p.Node == node && p.Hit == hit) found.push_back(p.Rect);
    return found;
  }
  B::THitInfo Hit(int x, int y) {
    B::THitInfo info;
    tree->GetHitTestInfoAt(x, y, true, info);
    return info;
  }
  // Every painted part's first, middle and last pixel columns hit it.
  void ExpectPartsHit(const std::string& name) {
    for (const TPaintedPart& p : tree->parts) {
      const int y = (p.Rect.top + p.Rect.bottom) / 2;
      for (int x : {static_cast<int>(p.Rect.left), static_cast<int>(p.Rect.left + p.Rect.right) / 2,
                    static_cast<int>(p.Rect.right) - 1}) {
        const B::THitInfo info = Hit(x, y);
        ASSERT_EQ(info.HitNode, p.Node) << name << " x " << x << " y " << y;
        ASSERT_EQ(info.HitPositions & p.Hit, p.Hit)
            << name << " part " << p.Hit << " [" << p.Rect.left << "," << p.Rect.right << ") x "
            << x << " y " << y << " got " << info.HitPositions;
        if (p.Column != NoColumn) {
          ASSERT_EQ(info.HitColumn, p.Column) << name << " x " << x;
        }
      }
      // Just outside: the button's own step, the label's sides.
      if (p.Hit == B::HitOnButton) {
        for (int x : {static_cast<int>(p.Rect.left) - 1, static_cast<int>(p.Rect.right)})
          ASSERT_EQ(Hit(x, y).HitPositions & (B::HitOnButton | B::HitOnButtonArea),
                    uint32_t(B::HitOnButtonArea))
              << name << " beside the button x " << x;
      }
      if (p.Hit == B::HitOnLabel) {
        if (p.Rect.right < p.Content.right) {
          ASSERT_TRUE(Hit(p.Rect.right, y).HitPositions & B::HitRightOfLabel)
              << name << " right of the label";
        }
        if (p.Rect.left > p.Content.left) {
          ASSERT_TRUE(Hit(p.Rect.left - 1, y).HitPositions & B::HitLeftOfLabel)
              << name << " left of the label";
        }
      }
    }
  }

  TForm* form = nullptr;
  TRecordingCellTree* tree = nullptr;
  classlib::TImageList* checks = nullptr;
  classlib::TImageList* states = nullptr;
  classlib::TImageList* pictures = nullptr;
  TCellOwner owner;
  PLazyNode root = nullptr;
  PLazyNode nested = nullptr;
};

// Buttons, tree lines, check boxes, fixed indentation, right to left,
// columns with grid lines; the root shown or not (a top-level node with
// and without an indentation step, a nested one); every picture
// combination; each alignment.
TEST_F(CellHits, EveryPaintedPartIsWhereTheHitTestFindsIt) {
  int painted = 0;
  for (int set = 0; set < 64; ++set) {
    const bool buttons = (set & 1) != 0;
    const bool lines = (set & 2) != 0;
    const bool checkBoxes = (set & 4) != 0;
    const bool fixed = (set & 8) != 0;
    const bool rtl = (set & 16) != 0;
    const bool columns = (set & 32) != 0;
    tree->SetBiDiMode(rtl ? classlib::TBiDiMode::bdRightToLeft
                          : classlib::TBiDiMode::bdLeftToRight);
    Columns(columns, rtl);
    for (bool showRoot : {true, false})
      for (int pictureSet = 0; pictureSet < 5; ++pictureSet)
        for (TAlignment alignment :
             {TAlignment::taLeftJustify, TAlignment::taRightJustify, TAlignment::taCenter}) {
          TLTPaintOptions paint{toThemeAware};
          if (buttons) paint = paint + TLTPaintOptions{toShowButtons};
          if (lines) paint = paint + TLTPaintOptions{toShowTreeLines};
          if (fixed) paint = paint + TLTPaintOptions{toFixedIndent};
          if (showRoot) paint = paint + TLTPaintOptions{toShowRoot};
          if (columns) paint = paint + TLTPaintOptions{toShowVertGridLines, toShowHorzGridLines};
          TLTMiscOptions misc{};
          if (checkBoxes) misc = misc + TLTMiscOptions{toCheckSupport};
          Options(paint, misc);
          owner.pictures = static_cast<TCellOwner::TPictures>(pictureSet);
          const bool selected = owner.pictures == TCellOwner::pSelectedWithout ||
                                owner.pictures == TCellOwner::pSelectedLarger;
          tree->ClearSelection();
          if (selected) {
            tree->AddToSelection(root);
            tree->AddToSelection(nested);
          }
          tree->Alignment = alignment;
          if (columns)
            for (int c = 0; c < 2; ++c)
              tree->HeaderObject()->Columns()->Items(c)->SetAlignment(alignment);
          PaintRows();
          const std::string name =
              std::string(buttons ? "buttons " : "") + (lines ? "lines " : "") +
              (checkBoxes ? "checks " : "") + (fixed ? "fixed " : "") + (rtl ? "rtl " : "") +
              (columns ? "columns " : "") + (showRoot ? "root shown, " : "root hidden, ") +
              kPictureNames[pictureSet] + ", alignment " +
              std::to_string(static_cast<int>(alignment));
          ASSERT_NO_FATAL_FAILURE(ExpectPartsHit(name));
          painted += static_cast<int>(tree->parts.size());
        }
  }
  EXPECT_GT(painted, 10000) << "the parts were painted and recorded";
}

// Where painting and the hit test once disagreed, each now reads the
// layout: the cases below pin the settled answer.

TEST_F(CellHits, ASelectedNodeIsMeasuredByTheImageItShows) {
  // Selected, the nested node shows no image: the hit test, the text's
  // rectangle and the column's width leave the image's room out.
  Options(TLTPaintOptions{toShowRoot}, TLTMiscOptions{});
  owner.pictures = TCellOwner::pSelectedWithout;
  tree->AddToSelection(nested);
  PaintRows();
  EXPECT_TRUE(Painted(nested, B::HitOnNormalImage).empty());
  EXPECT_EQ(Painted(root, B::HitOnNormalImage).size(), 1u);
  // Level 1 with the root shown: indentation 36, margin 4, the label at 40.
  EXPECT_EQ(Hit(42, 30).HitPositions, uint32_t(B::HitOnItem | B::HitOnLabel));
  EXPECT_EQ(tree->GetDisplayRect(nested, NoColumn, true).left, 40);
  Columns(true, false);
  // The root: 18 + 4 + its image 18 + 40; the nested node: 36 + 4 + 40.
  EXPECT_EQ(tree->GetMaxColumnWidth(0, false), 80);
  tree->RemoveFromSelection(nested);
  EXPECT_EQ(tree->GetMaxColumnWidth(0, false), 98) << "unselected it shows its image";
}

TEST_F(CellHits, AnOwnersListGivesThePicturesSize) {
  // The selected image comes from the owner's 24-pixel list: painted at
  // its size, and hit over all of it.
  Options(TLTPaintOptions{toShowRoot}, TLTMiscOptions{});
  owner.pictures = TCellOwner::pSelectedLarger;
  tree->AddToSelection(root);
  PaintRows();
  const std::vector<TRect> image = Painted(root, B::HitOnNormalImage);
  ASSERT_EQ(image.size(), 1u);
  EXPECT_EQ(image[0].left, 22);
  EXPECT_EQ(image[0].right, 46);
  EXPECT_EQ(Hit(44, 10).HitPositions, uint32_t(B::HitOnItem | B::HitOnNormalImage));
  EXPECT_EQ(tree->GetDisplayRect(root, NoColumn, true).left, 48);
}

TEST_F(CellHits, FixedIndentationIsOneStepWhereverItIsRead) {
  Options(TLTPaintOptions{toShowRoot, toFixedIndent}, TLTMiscOptions{});
  owner.pictures = TCellOwner::pImage;
  PaintRows();
  // The nested node at level 1: one step of 18, the margin, the image.
  const std::vector<TRect> image = Painted(nested, B::HitOnNormalImage);
  ASSERT_EQ(image.size(), 1u);
  EXPECT_EQ(image[0].left, 22);
  EXPECT_EQ(Hit(23, 30).HitPositions, uint32_t(B::HitOnItem | B::HitOnNormalImage));
  EXPECT_EQ(tree->GetDisplayRect(nested, NoColumn, true).left, 40);
}

TEST_F(CellHits, TheButtonIsHitWhereItIsDrawnAndOnlyWhenDrawn) {
  struct TCase {
    const char* name;
    TLTPaintOptions paint;
    bool hideChildren;
    int x, y;
    uint32_t expected;
  } cases[] = {
      // Indent 18, button 9: drawn at [4,13) of its step.
      {"its left edge",
       {toShowRoot, toShowButtons},
       false,
       4,
       10,
       B::HitOnItem | B::HitOnButtonArea | B::HitOnButton},
      {"right of it in its step",
       {toShowRoot, toShowButtons},
       false,
       15,
       10,
       B::HitOnItem | B::HitOnButtonArea},
      {"a nested node's, one step on",
       {toShowRoot, toShowButtons},
       false,
       22,
       30,
       B::HitOnItem | B::HitOnButtonArea | B::HitOnButton},
      {"all children hidden under toAutoHideButtons",
       {toShowRoot, toShowButtons},
       true,
       26,
       30,
       B::HitOnItem},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Options(c.paint, TLTMiscOptions{});
    TLTAutoOptions autoOptions = tree->TreeOptions()->AutoOptions();
    tree->TreeOptions()->SetAutoOptions(c.hideChildren
                                            ? autoOptions + TLTAutoOptions{toAutoHideButtons}
                                            : autoOptions - TLTAutoOptions{toAutoHideButtons});
    if (c.hideChildren) {
      nested->Include(nsAllChildrenHidden);
    } else {
      nested->Exclude(nsAllChildrenHidden);
    }
    PaintRows();
    EXPECT_EQ(Painted(nested, B::HitOnButton).size(), c.hideChildren ? 0u : 1u);
    EXPECT_EQ(Hit(c.x, c.y).HitPositions, c.expected);
  }
}

TEST_F(CellHits, ATopLevelRowWithoutIndentationHasNoButton) {
  // The root hidden: a top-level node has no indentation step, so no
  // room for a button over its margin and pictures.
  Options(TLTPaintOptions{toShowButtons}, TLTMiscOptions{toCheckSupport});
  PaintRows();
  EXPECT_TRUE(Painted(root, B::HitOnButton).empty());
  EXPECT_EQ(Painted(nested, B::HitOnButton).size(), 1u);
  EXPECT_EQ(Hit(6, 10).HitPositions, uint32_t(B::HitOnItem | B::HitOnCheckBox));
}

TEST_F(CellHits, AGridLineTakesTheLastPixelFromARightAlignedLabel) {
  Columns(true, false);
  TLTHeader* header = tree->HeaderObject();
  header->SetOptions(header->Options() - TLTHeaderOptions{hoAutoResize});
  Options(TLTPaintOptions{toShowRoot, toShowVertGridLines}, TLTMiscOptions{});
  tree->HeaderObject()->Columns()->Items(1)->SetAlignment(TAlignment::taRightJustify);
  PaintRows();
  // Column 1 spans [200,350); its grid line is x 349; the label before it.
  std::vector<TRect> labels;
  for (const TPaintedPart& p : tree->parts)
    if (p.Node == root && p.Hit == B::HitOnLabel && p.Column == 1) labels.push_back(p.Rect);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].left, 309);
  EXPECT_EQ(Hit(309, 10).HitPositions, uint32_t(B::HitOnItem | B::HitOnLabel));
  EXPECT_EQ(Hit(349, 10).HitPositions, uint32_t(B::HitOnItem | B::HitRightOfLabel));
}

TEST_F(CellHits, AWideCentredLabelKeepsItsSelectionOffThePictures) {
  // A label wider than its content is the whole content: the selection
  // starts after the image, as the hit test's label does.
  Columns(true, false);
  Options(TLTPaintOptions{toShowRoot}, TLTMiscOptions{});
  owner.pictures = TCellOwner::pImage;
  tree->HeaderObject()->Columns()->Items(0)->SetAlignment(TAlignment::taCenter);
  tree->OnQueryNodeWidth = EventOf<&TCellOwner::WideWidth>(&owner);
  tree->AddToSelection(root);
  tree->FocusNode(root, false);
  tree->SetFocusedColumn(0);
  PaintRows();
  ASSERT_FALSE(tree->selections.empty());
  EXPECT_EQ(tree->selections.front().left, 40) << "18 + 4 + 16 + 2";
  EXPECT_EQ(Hit(39, 10).HitPositions, uint32_t(B::HitOnItem | B::HitOnNormalImage));
  EXPECT_EQ(Hit(40, 10).HitPositions, uint32_t(B::HitOnItem | B::HitOnLabel));
}

TEST_F(CellHits, ColumnsNarrowerThanAMirroredViewArePaintedFlushRight) {
  tree->SetBiDiMode(classlib::TBiDiMode::bdRightToLeft);
  Columns(true, true);
  Options(TLTPaintOptions{toShowRoot}, TLTMiscOptions{});
  PaintRows();
  // Columns of 200 and 150 in a 400-pixel client: 50 to their left. Main
  // column [50,250) read from its right: indentation 18, margin 4.
  std::vector<TRect> labels;
  for (const TPaintedPart& p : tree->parts)
    if (p.Node == root && p.Hit == B::HitOnLabel && p.Column == 0) labels.push_back(p.Rect);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].right, 250 - 22);
  EXPECT_EQ(Hit(250 - 23, 10).HitPositions, uint32_t(B::HitOnItem | B::HitOnLabel));
}

}  // namespace
}  // namespace kelm::lazytree
