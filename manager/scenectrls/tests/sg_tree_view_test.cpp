// The tree view on a fake scene with the default styles: rows indented by
// level, item heights, the flat list under the keys, bands merged over
// adjacent rows and reused, selecting a hidden item, free notifications,
// nothing laid out while updating, the mouse's selections and drops
// (never onto the dragged item or below it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/classdef.h"
#include "scene/sg_classes.h"
#include "scenectrls/sg_registration.h"
#include "scenectrls/sg_tree_view.h"
#include "ctrl_scene.h"

namespace kelm::scenectrls {
namespace {

using classlib::New;
using scene::TsgPoint;
using test::Counter;
using test::CtrlScene;

const scene::TShiftState kCtrlClick{classlib::ssLeft, classlib::ssCtrl};
const scene::TShiftState kShiftClick{classlib::ssLeft, classlib::ssShift};

class TreeViews : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseDefaultStyleBook();
    ctrl.SetBook(test::FixtureBook(""));
  }
  void TearDown() override { test::DropDefaultStyleBook(); }
  TsgTreeView* Tree(float h = 300) {
    TsgTreeView* tree = ctrl.Add<TsgTreeView>(10, 10, 200, h);
    tree->Animated = false;
    return tree;
  }
  static TsgTreeViewItem* Add(scene::TsgObject* parent, const std::u16string& text) {
    auto* item = New<TsgTreeViewItem>(nullptr);
    item->SetTextProp(text);
    parent->AddObject(item);
    // Styles apply at the first paint; the tests want the parts now.
    item->ApplyResource();
    return item;
  }
  // A tree of a (a1 (a1x), a2), b, c; all collapsed.
  struct Fixture {
    TsgTreeView* tree;
    TsgTreeViewItem *a, *a1, *a1x, *a2, *b, *c;
  };
  Fixture Build(float h = 300) {
    Fixture f{};
    f.tree = Tree(h);
    f.a = Add(f.tree, u"a");
    f.a1 = Add(f.a, u"a1");
    f.a1x = Add(f.a1, u"a1x");
    f.a2 = Add(f.a, u"a2");
    f.b = Add(f.tree, u"b");
    f.c = Add(f.tree, u"c");
    return f;
  }
  // A point inside item, in the tree's coordinates.
  static TsgPoint At(TsgTreeView* tree, TsgTreeViewItem* item) {
    return tree->AbsoluteToLocal(item->LocalToAbsolute({30, item->Height() / 2}));
  }
  static void Click(TsgTreeView* tree, TsgTreeViewItem* item,
                    scene::TShiftState shift = test::kLeft) {
    const TsgPoint p = At(tree, item);
    tree->MouseDown(scene::TMouseButton::mbLeft, shift, p.X, p.Y);
    tree->MouseUp(scene::TMouseButton::mbLeft, test::kNone, p.X, p.Y);
  }
  static void Key(TsgTreeView* tree, uint16_t key) {
    char16_t ch = 0;
    tree->KeyDown(key, ch, test::kNone);
  }
  static float X(TsgTreeView* tree, TsgTreeViewItem* item) {
    return tree->Content()->AbsoluteToLocal(item->LocalToAbsolute({0, 0})).X;
  }
  static float Y(TsgTreeView* tree, TsgTreeViewItem* item) {
    return tree->Content()->AbsoluteToLocal(item->LocalToAbsolute({0, 0})).Y;
  }
  static std::vector<scene::TsgVisualObject*> ShownBands(TsgTreeView* tree) {
    std::vector<scene::TsgVisualObject*> v;
    for (scene::TsgVisualObject* s : tree->SelectionClones())
      if (s->Visible()) v.push_back(s);
    return v;
  }
  // Before the scene: a tree freed with it may still report.
  Counter changes;
  CtrlScene ctrl;
};

TEST_F(TreeViews, RowsIndentBy19PerLevelAndShowOnlyExpandedChildren) {
  Fixture f = Build();
  ASSERT_NE(f.tree->ContentLayout(), nullptr) << "the default tree style did not apply";
  EXPECT_EQ(f.tree->FlatCount(), 3);
  EXPECT_FALSE(f.a1->Visible());
  ASSERT_NE(f.a->ExpandButton(), nullptr);
  EXPECT_TRUE(f.a->ExpandButton()->Visible());
  EXPECT_FALSE(f.b->ExpandButton()->Visible());
  EXPECT_FLOAT_EQ(Y(f.tree, f.b), 19);
  f.a->SetIsExpanded(true);
  f.a1->SetIsExpanded(true);
  ASSERT_EQ(f.tree->FlatCount(), 6);
  const std::vector<TsgTreeViewItem*> order = {f.a, f.a1, f.a1x, f.a2, f.b, f.c};
  const float width = f.tree->ContentLayout()->Width();
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(f.tree->FlatItems[i], order[i]) << i;
    EXPECT_EQ(order[i]->FlatIndex, static_cast<int>(i));
    EXPECT_FLOAT_EQ(Y(f.tree, order[i]), 19.0f * static_cast<float>(i)) << i;
    EXPECT_FLOAT_EQ(order[i]->Width(), width - 19.0f * static_cast<float>(order[i]->Level()));
  }
  EXPECT_FLOAT_EQ(X(f.tree, f.a1) - X(f.tree, f.a), 19);
  EXPECT_FLOAT_EQ(X(f.tree, f.a1x) - X(f.tree, f.a), 38);
  EXPECT_EQ(f.a1x->Level(), 2);
  // Collapsing hides every descendant, the grandchild too.
  f.a->SetIsExpanded(false);
  EXPECT_EQ(f.tree->FlatCount(), 3);
  for (TsgTreeViewItem* hidden : {f.a1, f.a1x, f.a2}) {
    EXPECT_FALSE(hidden->Visible());
    EXPECT_FLOAT_EQ(hidden->Opacity(), 0);
  }
  EXPECT_FLOAT_EQ(f.tree->Content()->Height(), 57);
}

TEST_F(TreeViews, ItemHeightSetsEveryRowOrLeavesTheItemsOwn) {
  struct Case {
    float itemHeight, ownHeight, row;
  };
  for (const Case& c : {Case{0, 19, 19}, Case{0, 30, 30}, Case{24, 19, 24}}) {
    TsgTreeView* tree = Tree();
    tree->SetItemHeight(c.itemHeight);
    for (const char16_t* s : {u"x", u"y", u"z"}) Add(tree, s)->SetHeight(c.ownHeight);
    tree->Realign();
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(tree->Items(i)->Height(), c.row) << c.itemHeight;
      EXPECT_FLOAT_EQ(Y(tree, tree->Items(i)), c.row * static_cast<float>(i)) << c.itemHeight;
    }
    classlib::Free(tree);
  }
}

TEST_F(TreeViews, KeysMoveAlongTheFlatList) {
  Fixture f = Build();
  f.a->SetIsExpanded(true);
  // Without a selected item no key acts.
  Key(f.tree, 40);
  EXPECT_EQ(f.tree->Selected(), nullptr);
  f.tree->SetSelected(f.a);
  struct Step {
    uint16_t key;
    TsgTreeViewItem* want;
  };
  for (const Step& s : {Step{40, f.a1}, Step{40, f.a2}, Step{38, f.a1}, Step{35, f.c},
                        Step{40, f.c}, Step{36, f.a}, Step{38, f.a}}) {
    uint16_t key = s.key;
    char16_t ch = 0;
    f.tree->KeyDown(key, ch, test::kNone);
    EXPECT_EQ(key, 0) << s.key << " was not consumed";
    EXPECT_EQ(f.tree->Selected(), s.want) << s.key;
    EXPECT_TRUE(s.want->IsSelected());
  }
  int selected = 0;
  for (TsgTreeViewItem* item : f.tree->FlatItems) selected += item->IsSelected();
  EXPECT_EQ(selected, 1) << "a single-selection tree keeps one item selected";
  // Numeric-pad minus and plus; on a leaf plus only sets the flag.
  Key(f.tree, 109);
  EXPECT_FALSE(f.a->IsExpanded());
  EXPECT_EQ(f.tree->FlatCount(), 3);
  Key(f.tree, 107);
  EXPECT_TRUE(f.a->IsExpanded());
  f.tree->SetSelected(f.b);
  Key(f.tree, 107);
  EXPECT_TRUE(f.b->IsExpanded());
  EXPECT_FALSE(f.b->ExpandButton()->Visible());
  uint16_t other = 65;
  char16_t ch = 0;
  f.tree->KeyDown(other, ch, test::kNone);
  EXPECT_EQ(other, 65) << "an unhandled key passes on";
}

TEST_F(TreeViews, AdjacentSelectedRowsShareOneBandAndClonesAreReused) {
  Fixture f = Build();
  f.tree->MultiSelect = true;
  f.tree->SetFocus();
  f.tree->EnterFocus();
  f.a->SetIsExpanded(true);
  for (TsgTreeViewItem* item : {f.a, f.a1, f.a2}) item->SetIsSelected(true);
  std::vector<scene::TsgVisualObject*> bands = ShownBands(f.tree);
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_FLOAT_EQ(bands[0]->Height(), 57);
  scene::TsgVisualObject* first = bands[0];
  // A gap makes two; the first clone is reused and no more are made than
  // bands were ever needed.
  f.a1->SetIsSelected(false);
  f.c->SetIsSelected(true);
  bands = ShownBands(f.tree);
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_EQ(bands[0], first);
  for (scene::TsgVisualObject* band : bands) EXPECT_FLOAT_EQ(band->Height(), 19);
  f.a2->SetIsSelected(false);
  EXPECT_EQ(ShownBands(f.tree).size(), 2u);
  EXPECT_EQ(f.tree->SelectionClones().size(), 3u);
  // Hidden while unfocused, back with the focus.
  f.tree->SetSelected(f.c);
  f.tree->KillFocus();
  EXPECT_TRUE(ShownBands(f.tree).empty());
  f.tree->EnterFocus();
  EXPECT_EQ(ShownBands(f.tree).size(), 2u);
}

TEST_F(TreeViews, SelectingAHiddenItemExpandsItsAncestorsAndScrollsOnce) {
  Fixture f = Build(60);
  for (int i = 0; i < 10; ++i) Add(f.a1, u"more");
  f.tree->OnChange = classlib::EventOf<&Counter::Hit>(&changes);
  TsgTreeViewItem* deep = f.a1->ChildItem(9);
  ASSERT_NE(deep, nullptr);
  ASSERT_FALSE(deep->Visible());
  f.tree->SetSelected(deep);
  EXPECT_EQ(changes.Count, 1);
  EXPECT_TRUE(f.a->IsExpanded());
  EXPECT_TRUE(f.a1->IsExpanded());
  EXPECT_TRUE(deep->IsSelected());
  ASSERT_NE(f.tree->VScrollBar(), nullptr);
  EXPECT_GT(f.tree->VScrollBar()->Value(), 0);
  // Inside the view now.
  scene::TsgVisualObject* view = f.tree->ContentLayout();
  const float top = view->AbsoluteToLocal(deep->LocalToAbsolute({0, 0})).Y;
  EXPECT_GE(top, 0);
  EXPECT_LE(top + deep->Height(), view->Height() + 0.01f);
  // The same item again: nothing; none: deselects and still reports.
  f.tree->SetSelected(deep);
  EXPECT_EQ(changes.Count, 1);
  f.tree->SetSelected(nullptr);
  EXPECT_EQ(changes.Count, 2);
  EXPECT_FALSE(deep->IsSelected());
}

TEST_F(TreeViews, FreedItemsLeaveNoReferenceBehind) {
  Fixture f = Build();
  f.a->SetIsExpanded(true);
  f.tree->SetSelected(f.a1x);
  scene::TsgDragObject data;
  data.Source = f.c;
  bool accept = false;
  f.tree->DragOver(data, f.tree->LocalToAbsolute(At(f.tree, f.b)), accept);
  ASSERT_EQ(f.tree->DragOverItem(), f.b);
  // Freeing a parent frees the selected grandchild with it.
  classlib::Free(f.a1);
  EXPECT_EQ(f.tree->Selected(), nullptr);
  classlib::Free(f.b);
  EXPECT_EQ(f.tree->DragOverItem(), nullptr);
  EXPECT_EQ(f.tree->FlatCount(), 3);  // a, a2, c
  Key(f.tree, 40);
  EXPECT_EQ(f.tree->Selected(), nullptr);
}

TEST_F(TreeViews, NothingIsRebuiltBetweenBeginAndEndUpdate) {
  Fixture f = Build();
  f.tree->BeginUpdate();
  TsgTreeViewItem* d = Add(f.tree, u"d");
  f.a->SetIsExpanded(true);
  EXPECT_EQ(f.tree->FlatCount(), 3);
  EXPECT_EQ(d->FlatIndex, -1);
  EXPECT_FLOAT_EQ(d->Position()->Y(), 5000) << "laid out while updating";
  f.tree->EndUpdate();
  // a, a1, a2, b, c, d.
  EXPECT_EQ(f.tree->FlatCount(), 6);
  EXPECT_EQ(d->FlatIndex, 5);
  EXPECT_FLOAT_EQ(Y(f.tree, d), 5 * 19);
  // Clear frees every item and forgets the selection.
  f.tree->SetSelected(f.a2);
  f.tree->Clear();
  EXPECT_EQ(f.tree->ItemCount(), 0);
  EXPECT_EQ(f.tree->FlatCount(), 0);
  EXPECT_EQ(f.tree->Selected(), nullptr);
}

TEST_F(TreeViews, ItemsFreedWhileUpdatingLeaveTheFlatList) {
  // Freed last first: each deselection updates the bands over the rows
  // still listed, never over one already gone (the sanitizer watches).
  Fixture f = Build();
  f.tree->MultiSelect = true;
  f.tree->SetFocus();
  f.tree->EnterFocus();
  f.a->SetIsExpanded(true);
  for (TsgTreeViewItem* item : {f.a2, f.b, f.c}) item->SetIsSelected(true);
  f.tree->BeginUpdate();
  classlib::Free(f.c);
  classlib::Free(f.a2);
  EXPECT_EQ(f.tree->FlatCount(), 3);  // a, a1, b
  Key(f.tree, 35);
  f.tree->EndUpdate();
  f.tree->Clear();
  EXPECT_EQ(f.tree->FlatCount(), 0);
}

TEST_F(TreeViews, ClicksSelectAloneToggleWithCtrlAndRangeWithShift) {
  Fixture f = Build();
  f.a->SetIsExpanded(true);
  f.tree->MultiSelect = true;
  // Shift with nothing selected: the clicked item alone.
  Click(f.tree, f.a2, kShiftClick);
  EXPECT_EQ(f.tree->Selected(), f.a2);
  for (TsgTreeViewItem* item : f.tree->FlatItems) EXPECT_EQ(item->IsSelected(), item == f.a2);
  Click(f.tree, f.c, kShiftClick);
  for (TsgTreeViewItem* item : f.tree->FlatItems)
    EXPECT_EQ(item->IsSelected(), item->FlatIndex >= f.a2->FlatIndex) << item->FlatIndex;
  Click(f.tree, f.b, kCtrlClick);
  EXPECT_FALSE(f.b->IsSelected());
  EXPECT_TRUE(f.c->IsSelected());
  Click(f.tree, f.a1);
  for (TsgTreeViewItem* item : f.tree->FlatItems) EXPECT_EQ(item->IsSelected(), item == f.a1);
  EXPECT_EQ(f.tree->MouseItem(), nullptr);
  EXPECT_FALSE(f.tree->MousePressed());
  // The expand button toggles its item.
  f.a->ExpandButton()->OnClick(f.a->ExpandButton());
  EXPECT_FALSE(f.a->IsExpanded());
}

// Records each drag notice's source and destination.
struct DragNotices : classlib::TObject {
  void Notice(TsgTreeViewItem* source, TsgTreeViewItem* dest, bool) {
    Notices.emplace_back(source, dest);
  }
  std::vector<std::pair<TsgTreeViewItem*, TsgTreeViewItem*>> Notices;
};

TEST_F(TreeViews, DropsReparentButNeverOntoTheDraggedItemOrBelowIt) {
  Fixture f = Build();
  f.a->SetIsExpanded(true);
  f.a1->SetIsExpanded(true);
  DragNotices recorder;
  std::vector<std::pair<TsgTreeViewItem*, TsgTreeViewItem*>>& notices = recorder.Notices;
  f.tree->OnDragChange = classlib::EventOf<&DragNotices::Notice>(&recorder);
  auto drop = [&](TsgTreeViewItem* source, TsgTreeViewItem* onto) {
    scene::TsgDragObject data;
    data.Source = source;
    const TsgPoint p = onto ? f.tree->LocalToAbsolute(At(f.tree, onto))
                            : f.tree->LocalToAbsolute({100, f.tree->Height() - 25});
    bool accept = false;
    f.tree->DragOver(data, p, accept);
    f.tree->DragDrop(data, p);
    EXPECT_EQ(f.tree->DragOverItem(), nullptr);
    return accept;
  };
  // Onto itself, its child and its grandchild: refused and ignored.
  for (TsgTreeViewItem* onto : {f.a, f.a1, f.a1x}) {
    EXPECT_FALSE(drop(f.a, onto));
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(f.a->Parent(), f.tree->Content());
    EXPECT_EQ(f.tree->FlatCount(), 6);
  }
  // c onto b: b expands and takes it.
  EXPECT_TRUE(drop(f.c, f.b));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], std::make_pair(f.c, f.b));
  EXPECT_EQ(f.c->Parent(), f.b);
  EXPECT_TRUE(f.b->IsExpanded());
  EXPECT_EQ(f.c->Level(), 1);
  EXPECT_FLOAT_EQ(X(f.tree, f.c) - X(f.tree, f.b), 19);
  // a1 onto empty space: to the top level, last.
  drop(f.a1, nullptr);
  EXPECT_EQ(f.a1->Parent(), f.tree->Content());
  EXPECT_EQ(f.tree->Items(f.tree->ItemCount() - 1), f.a1);
  EXPECT_EQ(notices.back(), std::make_pair(f.a1, static_cast<TsgTreeViewItem*>(nullptr)));
  // From outside the scene: told, nothing moves.
  const int flat = f.tree->FlatCount();
  drop(nullptr, f.a);
  EXPECT_EQ(f.tree->FlatCount(), flat);
  EXPECT_EQ(notices.back(), std::make_pair(static_cast<TsgTreeViewItem*>(nullptr), f.a));
}

TEST_F(TreeViews, SortedOrdersTopLevelItemsOnly) {
  TsgTreeView* tree = Tree();
  TsgTreeViewItem* zeta = Add(tree, u"Zeta");
  Add(zeta, u"y");
  Add(zeta, u"x");
  Add(tree, u"alpha");
  Add(tree, u"Beta");
  tree->SetSorted(true);
  EXPECT_EQ(tree->Items(0)->Text(), u"alpha");
  EXPECT_EQ(tree->Items(1)->Text(), u"Beta");
  EXPECT_EQ(tree->Items(2), zeta);
  EXPECT_EQ(zeta->ChildItem(0)->Text(), u"y");
}

// A form whose published methods its stored tree binds by name: shorter
// texts first, and a log of drag notices.
class TTreeForm : public test::TStoredForm {
  CL_DECLARE_CLASS(TTreeForm, test::TStoredForm)
 public:
  explicit TTreeForm(classlib::TComponent* AOwner) : TStoredForm(AOwner) {}
  void ByLength(TsgTreeViewItem* a, TsgTreeViewItem* b, int& result) {
    result = static_cast<int>(a->Text().size()) - static_cast<int>(b->Text().size());
  }
  void Dragged(TsgTreeViewItem* source, TsgTreeViewItem* dest, bool allow) {
    Log.push_back(classlib::WideToUtf8(source->Text()) + " onto " +
                  (dest ? classlib::WideToUtf8(dest->Text()) : std::string("the top")) +
                  (allow ? "" : " refused"));
  }
  std::vector<std::string> Log;
};

CL_CLASS(TTreeForm) {
  c.Method<&TTreeForm::ByLength>("ByLength");
  c.Method<&TTreeForm::Dragged>("Dragged");
}

TEST_F(TreeViews, AStoredTreeSortsAndReportsDropsThroughItsFormsHandlers) {
  test::Owned<TTreeForm> form(New<TTreeForm>(nullptr));
  form->ReadText(
      "object F: TTreeForm\n  object Tree: TsgTreeView\n    Sorted = True\n"
      "    OnCompare = ByLength\n    OnDragChange = Dragged\n  end\nend\n");
  auto* tree = form->Find<TsgTreeView>("Tree");
  ASSERT_NE(tree, nullptr);
  const std::string text = form->WriteText();
  EXPECT_NE(text.find("OnCompare = ByLength"), std::string::npos) << text;
  EXPECT_NE(text.find("OnDragChange = Dragged"), std::string::npos) << text;
  tree->SetBounds(10, 10, 200, 300);
  ctrl.Root->AddObject(tree);
  tree->ApplyResource();
  tree->Animated = false;
  // By length, which no order of the letters gives.
  TsgTreeViewItem* aaa = Add(tree, u"aaa");
  Add(tree, u"m");
  TsgTreeViewItem* zz = Add(tree, u"zz");
  tree->Realign();
  ASSERT_EQ(tree->ItemCount(), 3);
  EXPECT_EQ(tree->Items(0)->Text(), u"m");
  EXPECT_EQ(tree->Items(1), zz);
  EXPECT_EQ(tree->Items(2), aaa);
  // aaa dropped onto zz: the form hears of it, then aaa moves under zz.
  scene::TsgDragObject data;
  data.Source = aaa;
  const TsgPoint p = tree->LocalToAbsolute(At(tree, zz));
  bool accept = false;
  tree->DragOver(data, p, accept);
  EXPECT_TRUE(accept);
  tree->DragDrop(data, p);
  EXPECT_EQ(form->Log, std::vector<std::string>{"aaa onto zz"});
  EXPECT_EQ(aaa->Parent(), zz);
}

}  // namespace
}  // namespace kelm::scenectrls
