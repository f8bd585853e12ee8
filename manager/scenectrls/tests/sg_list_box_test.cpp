// List and combo boxes on a fake scene with the default styles: the row
// and column layouts, ItemIndex across removals and out-of-range values,
// the keys (End in a list shorter than a row), multiple selection and its
// bands, Unicode case-insensitive sorting, drops from outside, alternating
// rows, the combo box's drop-down height, its choice and its painted item
// (no repaint requests), and the string lists' rebuilds; the image lists
// (file names, their own item height, pictures let go of and dragged) and
// an item passing a design click to its combo box.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "classlib/classdef.h"
#include "classlib/streams.h"
#include "classlib/sysutils.h"
#include "scene/sg_bitmap.h"
#include "scene/sg_classes.h"
#include "scene/sg_primitives.h"
#include "scenectrls/sg_list_box.h"
#include "scenectrls/sg_memo.h"
#include "scenectrls/sg_registration.h"
#include "ctrl_scene.h"

namespace kelm::scenectrls {
namespace {

using classlib::New;
using scene::TsgRect;
using test::CtrlScene;

using test::Counter;

const scene::TShiftState kNone{};
const scene::TShiftState kLeftButton{classlib::ssLeft};

class ListBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseDefaultStyleBook();
    ctrl.SetBook(test::FixtureBook(""));
  }
  void TearDown() override { test::DropDefaultStyleBook(); }
  // A list of items 20 high named by their index.
  template <class T = TsgListBox>
  T* List(int n, float w = 164, float h = 300) {
    T* box = ctrl.Add<T>(10, 10, w, h);
    box->Animated = false;
    box->BeginUpdate();
    for (int i = 0; i < n; ++i) Add(box, std::u16string(1, static_cast<char16_t>(u'a' + i)));
    box->EndUpdate();
    box->Realign();
    return box;
  }
  static TsgListBoxItem* Add(scene::TsgObject* box, const std::u16string& text) {
    auto* item = New<TsgListBoxItem>(nullptr);
    item->SetHeight(20);
    item->SetTextProp(text);
    box->AddObject(item);
    return item;
  }
  // A point inside item i, in the box's coordinates.
  static scene::TsgPoint At(TsgListBox* box, int i) {
    TsgListBoxItem* item = box->ItemByIndex(i);
    return box->AbsoluteToLocal(item->LocalToAbsolute({3, item->Height() / 2}));
  }
  static void Click(TsgListBox* box, int i, scene::TShiftState shift = kLeftButton) {
    const scene::TsgPoint p = At(box, i);
    box->MouseDown(scene::TMouseButton::mbLeft, shift, p.X, p.Y);
    box->MouseUp(scene::TMouseButton::mbLeft, kNone, p.X, p.Y);
  }
  static void Key(TsgListBox* box, uint16_t key, char16_t ch = 0) { box->KeyDown(key, ch, kNone); }
  // Before the scene: a box freed with it may still report.
  Counter changes;
  CtrlScene ctrl;
};

TEST_F(ListBoxes, RowsAndColumnsInsideTheContentPart) {
  TsgListBox* box = List(5);
  ASSERT_NE(box->ContentLayout(), nullptr) << "the default list style did not apply";
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(box->ItemByIndex(i)->Position()->Y(), 20.0f * static_cast<float>(i));
    EXPECT_FLOAT_EQ(box->ItemByIndex(i)->Position()->X(), 0);
    EXPECT_FLOAT_EQ(box->ItemByIndex(i)->Width(), box->ContentLayout()->Width());
  }
  EXPECT_FLOAT_EQ(box->Content()->Height(), 100);
  // Columns from ItemWidth: three of 50 in 160.
  ASSERT_FLOAT_EQ(box->ContentLayout()->Width(), 160);
  box->SetItemWidth(50);
  EXPECT_EQ(box->Columns(), 3);
  EXPECT_FLOAT_EQ(box->Content()->Width(), 150);
  EXPECT_FLOAT_EQ(box->ItemByIndex(4)->Position()->X(), 50);
  EXPECT_FLOAT_EQ(box->ItemByIndex(4)->Position()->Y(), 20);
  // A row is as high as its highest item.
  box->ItemByIndex(1)->SetHeight(30);
  box->Realign();
  EXPECT_FLOAT_EQ(box->ItemByIndex(0)->Height(), 30);
  EXPECT_FLOAT_EQ(box->ItemByIndex(3)->Position()->Y(), 30);
}

TEST_F(ListBoxes, HorizontalItemsLieInContentCoordinates) {
  TsgListBox* box = List(40, 164, 80);
  box->SetItemHeight(20);
  box->SetListStyle(sgListHorizontal);
  const int perColumn = box->Columns();
  ASSERT_GE(perColumn, 2);
  EXPECT_FLOAT_EQ(box->ItemByIndex(perColumn)->Position()->Y(), 0);
  EXPECT_GT(box->ItemByIndex(perColumn)->Position()->X(), 0);
  const float x = box->ItemByIndex(39)->Position()->X();
  // Scrolling moves the content, not the items.
  if (TsgScrollBar* v = box->VScrollBar()) v->SetValue(10);
  box->Realign();
  EXPECT_FLOAT_EQ(box->ItemByIndex(39)->Position()->X(), x);
}

TEST_F(ListBoxes, RemovingItemsKeepsTheCurrentOne) {
  TsgListBox* box = List(5);
  box->SetItemIndex(3);
  TsgListBoxItem* current = box->Selected();
  box->OnChange = classlib::EventOf<&Counter::Hit>(&changes);
  classlib::Free(box->ItemByIndex(1));
  EXPECT_EQ(box->ItemIndex(), 2);
  EXPECT_EQ(box->Selected(), current);
  EXPECT_TRUE(current->IsSelected());
  EXPECT_EQ(changes.Count, 0);
  classlib::Free(current);
  EXPECT_EQ(box->ItemIndex(), -1);
  EXPECT_EQ(box->Selected(), nullptr);
  // Out of range: no item, nothing selected.
  for (int bad : {4, 99, -5}) {
    box->SetItemIndex(bad);
    EXPECT_EQ(box->ItemIndex(), -1);
    EXPECT_EQ(box->ItemByIndex(bad), nullptr);
  }
  for (int i = 0; i < box->Count(); ++i) EXPECT_FALSE(box->ItemByIndex(i)->IsSelected());
}

TEST_F(ListBoxes, KeysMoveByRowsAndColumns) {
  TsgListBox* box = List(10);
  box->SetColumns(3);
  struct Step {
    uint16_t key;
    int want;
  };
  const Step steps[] = {{36, 0}, {39, 1}, {40, 4}, {40, 7}, {40, 9}, {38, 6}, {37, 5},
                        {35, 7}, {38, 4}, {38, 1}, {38, 0}, {37, 0}, {36, 0}};
  for (const Step& s : steps) {
    uint16_t key = s.key;
    char16_t ch = 0;
    box->KeyDown(key, ch, kNone);
    EXPECT_EQ(box->ItemIndex(), s.want) << s.key;
    EXPECT_EQ(key, 0);
  }
  // First letters, lower-cased.
  Key(box, 0, u'E');
  EXPECT_EQ(box->ItemIndex(), 4);
  // End in a list shorter than a row: the first item.
  TsgListBox* small = List(2);
  small->SetColumns(3);
  Key(small, 35);
  EXPECT_EQ(small->ItemIndex(), 0);
  ASSERT_NE(small->Selected(), nullptr);
}

TEST_F(ListBoxes, ReleasesReachOnKeyUpAndMoveNothing) {
  // The list answers releases itself, passing them on: the keys that step
  // on a press step no further when let go.
  static_assert(std::is_same_v<decltype(&TsgListBox::KeyUp),
                               void (TsgListBox::*)(uint16_t&, char16_t&, scene::TShiftState)>);
  TsgListBox* box = List(10);
  box->SetColumns(3);
  box->SetItemIndex(4);
  box->OnChange = classlib::EventOf<&Counter::Hit>(&changes);
  test::KeysSeen seen;
  box->OnKeyUp = classlib::EventOf<&test::KeysSeen::Hit>(&seen);
  std::vector<std::pair<uint16_t, char16_t>> sent;
  for (uint16_t k : {35, 36, 37, 38, 39, 40, 13, 0}) {
    uint16_t key = k;
    char16_t ch = k == 0 ? u'a' : char16_t{0};
    sent.emplace_back(key, ch);
    box->KeyUp(key, ch, kNone);
    EXPECT_EQ(key, k);
    EXPECT_EQ(box->ItemIndex(), 4) << k;
  }
  EXPECT_EQ(seen.Keys, sent);
  EXPECT_EQ(changes.Count, 0);
}

TEST_F(ListBoxes, ShiftClickSelectsARangeDrawnAsOneBand) {
  TsgListBox* box = List(8);
  box->SetMultiSelect(true);
  box->SetFocus();
  box->EnterFocus();
  Click(box, 2);
  Click(box, 7, scene::TShiftState{classlib::ssLeft, classlib::ssCtrl});
  Click(box, 5, scene::TShiftState{classlib::ssLeft, classlib::ssShift});
  for (int i = 0; i < 8; ++i) EXPECT_EQ(box->ItemByIndex(i)->IsSelected(), i >= 2 && i <= 5) << i;
  EXPECT_EQ(box->ItemIndex(), 5);
  auto shown = [&] {
    std::vector<scene::TsgVisualObject*> v;
    for (scene::TsgVisualObject* s : box->SelectionVisuals())
      if (s->Visible()) v.push_back(s);
    return v;
  };
  std::vector<scene::TsgVisualObject*> bands = shown();
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_FLOAT_EQ(bands[0]->Height(), 80);
  // Two runs: two bands, the first clone reused.
  scene::TsgVisualObject* first = bands[0];
  box->ItemByIndex(3)->SetIsSelected(false);
  bands = shown();
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0], first);
  EXPECT_FLOAT_EQ(bands[0]->Height(), 20);
  EXPECT_FLOAT_EQ(bands[1]->Height(), 40);
  // Unfocused: hidden.
  box->KillFocus();
  EXPECT_TRUE(shown().empty());
}

// Handlers of the list's events: a reversed order and a count of drag
// notices.
struct ItemHandlers : classlib::TObject {
  void Reverse(TsgListBoxItem* a, TsgListBoxItem* b, int& result) {
    result = classlib::UnicodeCompareText(b->Text(), a->Text());
  }
  void Notice(TsgListBoxItem*, TsgListBoxItem*, bool) { ++Notices; }
  int Notices = 0;
};

TEST_F(ListBoxes, SortingIgnoresCaseAcrossScriptsAndFollowsTheCurrentItem) {
  TsgListBox* box = List(0);
  for (const char16_t* s : {u"Zeta", u"\u03a9mega", u"alpha", u"\u03c9a", u"Beta"}) Add(box, s);
  box->SetItemIndex(0);
  TsgListBoxItem* zeta = box->Selected();
  box->SetSorted(true);
  const std::vector<std::u16string> want = {u"alpha", u"Beta", u"Zeta", u"\u03c9a", u"\u03a9mega"};
  ASSERT_EQ(box->Count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(box->ItemByIndex(i)->Text(), want[i]) << i;
  EXPECT_EQ(box->Selected(), zeta);
  EXPECT_EQ(box->ItemIndex(), 2);
  int selected = 0;
  for (int i = 0; i < 5; ++i) selected += box->ItemByIndex(i)->IsSelected();
  EXPECT_EQ(selected, 1);
  // OnCompare decides when set.
  ItemHandlers handlers;
  box->OnCompare = classlib::EventOf<&ItemHandlers::Reverse>(&handlers);
  box->Realign();
  EXPECT_EQ(box->ItemByIndex(0)->Text(), u"\u03a9mega");
  EXPECT_EQ(box->Selected(), zeta);
}

TEST_F(ListBoxes, DropsExchangeOnlyItemsOfThisList) {
  TsgListBox* box = List(4);
  TsgListBox* other = List(2);
  box->SetItemIndex(0);
  ItemHandlers handlers;
  const int& notices = handlers.Notices;
  box->OnDragChange = classlib::EventOf<&ItemHandlers::Notice>(&handlers);
  auto drop = [&](classlib::TObject* source, int onto) {
    scene::TsgDragObject data;
    data.Source = source;
    const scene::TsgPoint p = box->LocalToAbsolute(At(box, onto));
    bool accept = false;
    box->DragOver(data, p, accept);
    box->DragDrop(data, p);
    return accept;
  };
  TsgListBoxItem* foreign = other->ItemByIndex(0);
  drop(foreign, 2);
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(box->ItemByIndex(2)->Text(), u"c");
  EXPECT_EQ(other->ItemByIndex(0), foreign);
  drop(box, 2);
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(box->DragOverItem(), nullptr);
  // Its own current item onto the third: they trade places, the index
  // follows the item.
  TsgListBoxItem* a = box->ItemByIndex(0);
  EXPECT_TRUE(drop(a, 2));
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(box->ItemByIndex(2), a);
  EXPECT_EQ(box->ItemByIndex(0)->Text(), u"c");
  EXPECT_EQ(box->ItemIndex(), 2);
  EXPECT_FLOAT_EQ(a->Position()->Y(), 40);
}

TEST_F(ListBoxes, PressingTheCurrentItemStartsItsDrag) {
  TsgListBox* box = List(3);
  box->SetItemIndex(1);
  Click(box, 2);
  EXPECT_EQ(box->ItemIndex(), 2);
  EXPECT_EQ(ctrl.Scene->CountLog("BeginDragDrop"), 0);
  Click(box, 2);
  EXPECT_EQ(ctrl.Scene->CountLog("BeginDragDrop"), 0);
  box->SetAllowDrag(true);
  EXPECT_TRUE(box->DragDisableHighlight);
  // With a canvas class the box's picture is made (and freed: the leak
  // checker watches).
  scene::SetDefaultCanvasClass(
      [](int w, int h) -> scene::TsgCanvas* { return New<test::TRecordingCanvas>(w, h); });
  scene::TsgBitmap* probe = box->RenderToBitmap();
  ASSERT_NE(probe, nullptr) << "no picture: the drag would carry none";
  classlib::Free(probe);
  // The press that starts it lets go of the scene's mouse: the drag has it,
  // and no release will come back here.
  const scene::TsgPoint p = At(box, 2);
  box->MouseDown(scene::TMouseButton::mbLeft, kLeftButton, p.X, p.Y);
  EXPECT_EQ(ctrl.Scene->Captured, nullptr);
  scene::SetDefaultCanvasClass(nullptr);
  EXPECT_EQ(ctrl.Scene->CountLog("BeginDragDrop"), 1);
  EXPECT_EQ(box->ItemIndex(), 2);
  // A plain press still holds it.
  box->SetAllowDrag(false);
  box->MouseDown(scene::TMouseButton::mbLeft, kLeftButton, p.X, p.Y);
  EXPECT_EQ(ctrl.Scene->Captured, box);
  box->MouseUp(scene::TMouseButton::mbLeft, kNone, p.X, p.Y);
  EXPECT_EQ(ctrl.Scene->Captured, nullptr);
}

TEST_F(ListBoxes, ItemsShowTheirFrameInTheDesignerUnlessLocked) {
  TsgListBox* box = List(1);
  TsgListBoxItem* item = box->ItemByIndex(0);
  auto calls = [&] {
    ctrl.Canvas->Calls.clear();
    item->Paint();
    return ctrl.Canvas->Calls.size();
  };
  const size_t running = calls();
  ctrl.Scene->DesignTime = true;
  const size_t designing = calls();
  EXPECT_GT(designing, running);
  item->SetLocked(true);
  EXPECT_EQ(calls(), running);
  ctrl.Scene->DesignTime = false;
}

TEST_F(ListBoxes, AlternatingRowsFillEveryOddRow) {
  TsgListBox* box = List(5);
  scene::TsgVisualObject* part = box->ContentLayout();
  ASSERT_TRUE(part->OnBeforePaint);
  auto fills = [&] {
    ctrl.Canvas->Calls.clear();
    part->OnBeforePaint(part, ctrl.Canvas, part->GetLocalRect());
    std::vector<std::string> r;
    for (const std::string& c : ctrl.Canvas->Calls)
      if (c.rfind("FillRect", 0) == 0) r.push_back(c);
    return r;
  };
  EXPECT_TRUE(fills().empty());
  box->SetAlternatingRowBackground(true);
  const std::vector<std::string> rows = fills();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].find("#20000000"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find(",20,"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find(",60,"), std::string::npos) << rows[1];
}

TEST_F(ListBoxes, ComboBoxDropsDownItsListAndChooses) {
  auto* combo = ctrl.Add<TsgComboBox>(10, 10, 120, 22);
  combo->SetItemHeight(19);
  for (const char16_t* s : {u"one", u"two", u"three"}) Add(combo, s);
  ASSERT_EQ(combo->Count(), 3);
  // The items are written as the combo box's children.
  EXPECT_EQ(combo->ListBox()->ItemByIndex(0)->GetParentComponent(), combo);
  std::vector<classlib::TComponent*> written;
  combo->GetChildren([&](classlib::TComponent* c) { written.push_back(c); }, nullptr);
  EXPECT_EQ(written.size(), 3u);
  combo->MouseDown(scene::TMouseButton::mbLeft, kLeftButton, 5, 5);
  ASSERT_TRUE(DropDowns()->IsOpen(combo->DropDownPopup()));
  EXPECT_FLOAT_EQ(combo->DropDownPopup()->Height(), 61);
  combo->OnChange = classlib::EventOf<&Counter::Hit>(&changes);
  TsgComboListBox* list = combo->ListBox();
  list->Realign();
  const scene::TsgPoint p = At(list, 1);
  list->MouseDown(scene::TMouseButton::mbLeft, kLeftButton, p.X, p.Y);
  list->MouseUp(scene::TMouseButton::mbLeft, kNone, p.X, p.Y);
  EXPECT_EQ(combo->ItemIndex(), 1);
  EXPECT_FALSE(DropDowns()->IsOpen(combo->DropDownPopup()));
  EXPECT_GE(changes.Count, 1);
  EXPECT_EQ(changes.Last, combo);
  // Keys and the wheel, never past the ends.
  uint16_t key = 35;
  char16_t ch = 0;
  combo->KeyDown(key, ch, kNone);
  EXPECT_EQ(combo->ItemIndex(), 2);
  bool handled = false;
  combo->MouseWheel(kNone, -120, handled);
  EXPECT_EQ(combo->ItemIndex(), 2);
  EXPECT_TRUE(handled);
  combo->MouseWheel(kNone, 120, handled);
  EXPECT_EQ(combo->ItemIndex(), 1);
}

TEST_F(ListBoxes, AComboBoxsItemsAndIndexSurviveAStream) {
  RegisterSceneControlClasses();
  auto* combo = ctrl.Add<TsgComboBox>(10, 10, 120, 22);
  for (const char16_t* s : {u"one", u"two", u"three"}) Add(combo, s);
  combo->SetItemIndex(2);
  classlib::TMemoryStream m;
  scene::SaveObjectToStream(combo, m);
  m.SetPosition(0);
  auto* back = dynamic_cast<TsgComboBox*>(scene::LoadObjectFromStream(nullptr, m));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->Count(), 3);
  EXPECT_EQ(back->ListBox()->ItemByIndex(0)->GetParentComponent(), back);
  EXPECT_EQ(back->ListBox()->ItemByIndex(2)->Text(), u"three");
  EXPECT_EQ(back->ItemIndex(), 2);
  classlib::Free(back);
}

// A recording canvas that also notes where each text lands on the scene:
// its rectangle through the matrix in force, and that matrix's scale.
class TTextPlaces : public test::TRecordingCanvas {
 public:
  TTextPlaces() : TRecordingCanvas(400, 300) {}
  std::vector<TsgRect> Places;
  std::vector<scene::TsgPoint> Scales;
  void FillText(const TsgRect& r, const std::u16string& text, bool wordWrap, float opacity,
                scene::TsgTextAlign align, scene::TsgTextAlign vAlign) override {
    TRecordingCanvas::FillText(r, text, wordWrap, opacity, align, vAlign);
    const scene::TsgMatrix& m = Matrix();
    auto map = [&m](float x, float y) {
      return scene::TsgPoint{x * m.m11 + y * m.m21 + m.m31, x * m.m12 + y * m.m22 + m.m32};
    };
    const scene::TsgPoint a = map(r.Left, r.Top), b = map(r.Right, r.Bottom);
    Places.push_back(
        {std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X), std::max(a.Y, b.Y)});
    Scales.push_back({m.m11, m.m22});
  }
};

template <class T>
void CheckComboPaintsItsItemInside(test::CtrlScene& ctrl) {
  auto* combo = ctrl.Add<T>(40, 50, 120, 22);
  for (const char16_t* s : {u"one", u"two"}) {
    auto* item = New<TsgListBoxItem>(nullptr);
    item->SetHeight(20);
    item->SetTextProp(s);
    combo->AddObject(item);
  }
  combo->SetItemIndex(1);
  auto* part = dynamic_cast<scene::TsgContent*>(combo->FindResource("Content"));
  ASSERT_NE(part, nullptr);
  ASSERT_TRUE(part->OnPaint);
  TsgListBoxItem* item = combo->ListBox()->Selected();
  ASSERT_NE(item, nullptr);
  const float w = item->Width(), h = item->Height();
  ctrl.Scene->UpdateRects.clear();
  TTextPlaces canvas;
  // As the scene paints the part: its own rectangle, its matrix set.
  canvas.SetMatrix(part->GetAbsoluteMatrix());
  part->OnPaint(part, &canvas, part->GetLocalRect());
  EXPECT_TRUE(ctrl.Scene->UpdateRects.empty());
  // The item's text lands inside the part, which lies inside the combo box.
  ASSERT_FALSE(canvas.Places.empty());
  const TsgRect box = part->GetAbsoluteRect();
  EXPECT_GE(box.Left, 40);
  EXPECT_LE(box.Right, 160);
  for (const TsgRect& r : canvas.Places) {
    EXPECT_GE(r.Left, box.Left) << scene::sgRectToStr(r) << " in " << scene::sgRectToStr(box);
    EXPECT_GE(r.Top, box.Top) << scene::sgRectToStr(r) << " in " << scene::sgRectToStr(box);
    EXPECT_LE(r.Right, box.Right) << scene::sgRectToStr(r) << " in " << scene::sgRectToStr(box);
    EXPECT_LE(r.Bottom, box.Bottom) << scene::sgRectToStr(r) << " in " << scene::sgRectToStr(box);
  }
  // Laid out at the part's size, not laid out at the list's and stretched
  // to the part.
  for (const scene::TsgPoint& scale : canvas.Scales) {
    EXPECT_FLOAT_EQ(scale.X, 1);
    EXPECT_FLOAT_EQ(scale.Y, 1);
  }
  EXPECT_FLOAT_EQ(item->Width(), w);
  EXPECT_FLOAT_EQ(item->Height(), h);
  EXPECT_EQ(item->Parent(), combo->ListBox()->Content());
  EXPECT_FALSE(ctrl.Scene->DisableUpdate);
}

TEST_F(ListBoxes, ComboBoxPaintsItsItemInsideItselfWithoutRepaintRequests) {
  {
    SCOPED_TRACE("TsgComboBox");
    CheckComboPaintsItsItemInside<TsgComboBox>(ctrl);
  }
  {
    SCOPED_TRACE("TsgHudComboBox");
    CheckComboPaintsItsItemInside<TsgHudComboBox>(ctrl);
  }
}

TEST_F(ListBoxes, StringListsRebuildOncePerUpdateAndSortOnlyWhenSorted) {
  auto* box = ctrl.Add<TsgStringListBox>(10, 10, 164, 300);
  box->BeginUpdate();
  for (const char16_t* s : {u"pear", u"Apple", u"fig"}) box->Items()->Add(s);
  EXPECT_EQ(box->Count(), 0);
  box->EndUpdate();
  ASSERT_EQ(box->Count(), 3);
  EXPECT_EQ(box->ItemByIndex(0)->Text(), u"pear");
  EXPECT_FLOAT_EQ(box->ItemByIndex(2)->Position()->Y(), 38);
  box->SetItemIndex(2);
  // A realign that sorts nothing rebuilds nothing.
  TsgListBoxItem* fig = box->ItemByIndex(2);
  box->Realign();
  EXPECT_EQ(box->ItemByIndex(2), fig);
  box->SetSorted(true);
  EXPECT_EQ(box->Items()->Get(0), u"Apple");
  EXPECT_EQ(box->ItemByIndex(0)->Text(), u"Apple");
  EXPECT_EQ(box->ItemByIndex(2)->Text(), u"pear");
  EXPECT_EQ(box->GetData().ToString(), u"fig");
  TsgListBoxItem* first = box->ItemByIndex(0);
  box->Realign();
  EXPECT_EQ(box->ItemByIndex(0), first);
  // A deletion rebuilds over the items there are: the texts move up, the
  // last item goes, and one item shows the kept index.
  box->Items()->Delete(0);
  ASSERT_EQ(box->Count(), 2);
  EXPECT_EQ(box->ItemByIndex(0)->Text(), u"fig");
  EXPECT_EQ(box->ItemByIndex(1)->Text(), u"pear");
  EXPECT_EQ(box->ItemIndex(), 1);
  EXPECT_FALSE(box->ItemByIndex(0)->IsSelected());
  EXPECT_TRUE(box->ItemByIndex(1)->IsSelected());

  auto* combo = ctrl.Add<TsgStringComboBox>(10, 10, 120, 22);
  combo->Items()->Add(u"x");
  combo->Items()->Add(u"y");
  combo->SetItemIndex(1);
  combo->Items()->Delete(1);
  EXPECT_EQ(combo->ItemIndex(), 0);
  EXPECT_FLOAT_EQ(combo->ListBox()->ItemByIndex(0)->Height(), 19);
}

// ---- image lists
TEST_F(ListBoxes, ImageItemsShowTheFileNameOfTheirTagTextOnlyWhenAsked) {
  auto* box = ctrl.Add<TsgImageListBox>(10, 10, 164, 300);
  auto addItem = [&](const std::u16string& path) {
    auto* item = New<TsgImageListBoxItem>(nullptr);
    item->SetTagText(path);
    box->AddObject(item);
    item->ApplyResource();
    return item;
  };
  auto part = [](TsgImageListBoxItem* item, const char* name) {
    return dynamic_cast<scene::TsgVisualObject*>(item->FindResource(name));
  };
  struct Case {
    std::u16string path, shown;
  };
  const Case cases[] = {{u"C:\\pictures\\sea.png", u"sea.png"},
                        {u"/home/x/hill.bmp", u"hill.bmp"},
                        {u"D:sky.png", u"sky.png"},
                        {u"plain.png", u"plain.png"},
                        {u"C:\\pictures\\", u""}};
  TsgImageListBoxItem* first = nullptr;
  for (const Case& c : cases) {
    TsgImageListBoxItem* item = addItem(c.path);
    if (!first) first = item;
    auto* text = dynamic_cast<scene::TsgText*>(part(item, "text"));
    ASSERT_NE(text, nullptr) << "the default item style has no text part";
    EXPECT_EQ(text->Text(), c.shown);
    ASSERT_NE(part(item, "textborder"), nullptr);
    EXPECT_FALSE(part(item, "textborder")->Visible());
  }
  // The setter only stores: the items read it when their style is applied.
  box->SetShowFileName(true);
  EXPECT_FALSE(part(first, "textborder")->Visible());
  EXPECT_TRUE(part(addItem(u"x.png"), "textborder")->Visible());
}

TEST_F(ListBoxes, ImageListsHoldTheirOwnItemHeight) {
  auto* fresh = New<TsgImageListBox>(nullptr);
  EXPECT_FLOAT_EQ(fresh->OwnItemHeight(), 100);  // its width at creation
  classlib::Free(fresh);
  auto* horz = New<TsgHorzImageListBox>(nullptr);
  EXPECT_FLOAT_EQ(horz->OwnItemHeight(), 0);
  EXPECT_FLOAT_EQ(horz->ItemWidth(), 110);  // its height + 10
  EXPECT_EQ(horz->ListStyle(), sgListHorizontal);
  EXPECT_TRUE(classlib::SameText(horz->Resource(), "listboxstyle"));
  classlib::Free(horz);

  TsgImageListBox* box = List<TsgImageListBox>(3);
  ASSERT_NE(box->ContentLayout(), nullptr);
  box->OnChange = classlib::EventOf<&Counter::Hit>(&changes);
  box->SetItemHeight(50);
  EXPECT_FLOAT_EQ(box->OwnItemHeight(), 50);
  // Given to the items, which the layout stacks; the list's own stays 0.
  EXPECT_FLOAT_EQ(box->ItemHeight(), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(box->ItemByIndex(i)->Height(), 50) << i;
    EXPECT_FLOAT_EQ(box->ItemByIndex(i)->Position()->Y(), 50.0f * static_cast<float>(i)) << i;
  }
  EXPECT_FLOAT_EQ(box->Content()->Height(), 150);
  EXPECT_EQ(changes.Count, 0);
  // Written and read back as the list's own.
  RegisterSceneControlClasses();
  box->SetShowFileName(true);
  box->UseThumbnails = false;
  classlib::TMemoryStream m;
  scene::SaveObjectToStream(box, m);
  m.SetPosition(0);
  auto* back = dynamic_cast<TsgImageListBox*>(scene::LoadObjectFromStream(nullptr, m));
  ASSERT_NE(back, nullptr);
  EXPECT_FLOAT_EQ(back->OwnItemHeight(), 50);
  EXPECT_FLOAT_EQ(back->ItemHeight(), 0);
  EXPECT_TRUE(back->ShowFileName());
  EXPECT_FALSE(back->UseThumbnails);
  classlib::Free(back);
}

TEST_F(ListBoxes, ImageListsLetGoOfPicturesAndDragTheCurrentOne) {
  auto* box = ctrl.Add<TsgImageListBox>(10, 10, 164, 300);
  auto* sea = New<scene::TsgImage>(nullptr);
  sea->SetName("sea");
  sea->Bitmap()->SetSize(8, 8);
  auto* blank = New<scene::TsgImage>(nullptr);  // no pixels
  std::vector<TsgImageListBoxItem*> items;
  for (scene::TsgImage* image : {sea, blank, static_cast<scene::TsgImage*>(nullptr)}) {
    auto* item = New<TsgImageListBoxItem>(nullptr);
    item->SetTagObject(image);
    item->SetTag(7);
    box->AddObject(item);
    items.push_back(item);
  }
  EXPECT_EQ(items[0]->Image(), sea);
  // Nothing current, a picture with no pixels, none at all: no drag.
  for (int index : {-1, 1, 2}) {
    box->SetItemIndex(index);
    box->BeginAutoDrag();
  }
  EXPECT_EQ(ctrl.Scene->CountLog("BeginDragDrop"), 0);
  box->SetItemIndex(0);
  ctrl.Scene->Captured = box;  // as the press before it left it
  box->BeginAutoDrag();
  EXPECT_EQ(ctrl.Scene->CountLog("BeginDragDrop sea"), 1);
  EXPECT_EQ(ctrl.Scene->Captured, nullptr);
  // A picture freed elsewhere leaves no reference behind.
  classlib::Free(blank);
  EXPECT_EQ(items[1]->TagObject(), nullptr);
  // Clearing frees the items, never their pictures (the leak and
  // use-after-free checkers watch).
  box->Clear();
  EXPECT_EQ(box->Count(), 0);
  EXPECT_EQ(sea->Bitmap()->Width(), 8);
  classlib::Free(sea);
}

// ---- the designer
TEST_F(ListBoxes, AnItemChosenInAShownDropDownPassesADesignClick) {
  auto* combo = ctrl.Add<TsgComboBox>(10, 10, 120, 22);
  combo->SetItemHeight(19);
  for (const char16_t* s : {u"one", u"two", u"three"}) Add(combo, s);
  TsgListBoxItem* two = combo->ListBox()->ItemByIndex(1);
  scene::TsgControl* drop = combo->DropDownPopup();
  ctrl.Scene->DesignTime = true;
  ASSERT_TRUE(drop->DesignHide());
  // Hidden: the item's hooks leave the combo box alone.
  two->DesignInsert();
  EXPECT_TRUE(drop->DesignHide());
  // The box's design click shows it below the box, DropDownCount rows high.
  combo->DesignClick();
  EXPECT_FALSE(drop->DesignHide());
  EXPECT_FALSE(drop->Locked());
  EXPECT_FLOAT_EQ(drop->Position()->Y(), 22);
  EXPECT_FLOAT_EQ(drop->Height(), 19 * 8);
  // Chosen there (either hook): hidden and locked again, as a run-time
  // click on an item closes the drop-down; a hook finding it hidden leaves
  // it so.
  using Hook = void (TsgListBoxItem::*)();
  for (Hook hook : {&TsgListBoxItem::DesignInsert, &TsgListBoxItem::DesignSelect}) {
    if (drop->DesignHide()) combo->DesignClick();
    ASSERT_FALSE(drop->DesignHide());
    (two->*hook)();
    EXPECT_TRUE(drop->DesignHide());
    EXPECT_TRUE(drop->Locked());
    (two->*hook)();
    EXPECT_TRUE(drop->DesignHide());
  }
  // An item of a plain list has no combo box to tell.
  TsgListBox* box = List(2);
  box->ItemByIndex(0)->DesignInsert();
  box->ItemByIndex(0)->DesignSelect();
  EXPECT_TRUE(drop->DesignHide());
  ctrl.Scene->DesignTime = false;
}

// ---- stored forms
// A form whose published methods its stored lists bind by name: shorter
// texts first, and a log of drag notices.
class TListForm : public test::TStoredForm {
  CL_DECLARE_CLASS(TListForm, test::TStoredForm)
 public:
  explicit TListForm(classlib::TComponent* AOwner) : TStoredForm(AOwner) {}
  void ByLength(TsgListBoxItem* a, TsgListBoxItem* b, int& result) {
    result = static_cast<int>(a->Text().size()) - static_cast<int>(b->Text().size());
  }
  void Dragged(TsgListBoxItem* source, TsgListBoxItem* dest, bool allow) {
    Log.push_back(classlib::WideToUtf8(source->Text()) + " onto " +
                  classlib::WideToUtf8(dest->Text()) + (allow ? "" : " refused"));
  }
  std::vector<std::string> Log;
};

CL_CLASS(TListForm) {
  c.Method<&TListForm::ByLength>("ByLength");
  c.Method<&TListForm::Dragged>("Dragged");
}

TEST_F(ListBoxes, AStoredListSortsAndReportsDropsThroughItsFormsHandlers) {
  test::Owned<TListForm> form(New<TListForm>(nullptr));
  form->ReadText(
      "object F: TListForm\n"
      "  object Names: TsgListBox\n    Sorted = True\n    OnCompare = ByLength\n  end\n"
      "  object Moves: TsgListBox\n    OnDragChange = Dragged\n  end\n"
      "end\n");
  auto* names = form->Find<TsgListBox>("Names");
  auto* moves = form->Find<TsgListBox>("Moves");
  ASSERT_NE(names, nullptr);
  ASSERT_NE(moves, nullptr);
  const std::string text = form->WriteText();
  EXPECT_NE(text.find("OnCompare = ByLength"), std::string::npos) << text;
  EXPECT_NE(text.find("OnDragChange = Dragged"), std::string::npos) << text;
  for (TsgListBox* box : {names, moves}) {
    box->SetBounds(10, 10, 164, 300);
    ctrl.Root->AddObject(box);
    box->ApplyResource();
    box->Animated = false;
  }
  // By length, which no order of the letters gives.
  for (const char16_t* t : {u"aaa", u"m", u"zz"}) Add(names, t);
  names->Realign();
  ASSERT_EQ(names->Count(), 3);
  EXPECT_EQ(names->ItemByIndex(0)->Text(), u"m");
  EXPECT_EQ(names->ItemByIndex(1)->Text(), u"zz");
  EXPECT_EQ(names->ItemByIndex(2)->Text(), u"aaa");
  // The current item dropped onto the third: the form hears of it before
  // the two trade places.
  for (const char16_t* t : {u"a", u"b", u"c", u"d"}) Add(moves, t);
  moves->Realign();
  moves->SetItemIndex(0);
  TsgListBoxItem* a = moves->ItemByIndex(0);
  scene::TsgDragObject data;
  data.Source = a;
  const scene::TsgPoint p = moves->LocalToAbsolute(At(moves, 2));
  bool accept = false;
  moves->DragOver(data, p, accept);
  EXPECT_TRUE(accept);
  moves->DragDrop(data, p);
  EXPECT_EQ(form->Log, std::vector<std::string>{"a onto c"});
  EXPECT_EQ(moves->ItemByIndex(2), a);
}

// A style whose part "focus" shows when the focus effect runs.
const char kFocusStyle[] =
    "  object TsgVisualObject\n    ResourceName = 'focusstyle'\n    HitTest = False\n"
    "    object TsgRectangle\n      ResourceName = 'focus'\n      HitTest = False\n"
    "      Opacity = 0\n      object TsgFloatAnimation\n        Duration = 0\n"
    "        Trigger = 'IsFocused=true'\n        StopValue = 1\n"
    "        PropertyName = 'Opacity'\n      end\n    end\n  end\n";

TEST_F(ListBoxes, StoredListsComboBoxesAndMemosCanSwitchOffTheFocusEffect) {
  ctrl.SetBook(test::FixtureBook(kFocusStyle));
  for (const std::string cls : {"TsgListBox", "TsgComboBox", "TsgMemo"}) {
    for (const bool disabled : {false, true}) {
      SCOPED_TRACE(cls + (disabled ? " without" : " with") + " the effect");
      test::Owned<test::TStoredForm> form(New<test::TStoredForm>(nullptr));
      form->ReadText("object F: TStoredForm\n  object Box: " + cls +
                     "\n    Resource = 'focusstyle'\n" +
                     (disabled ? "    DisableFocusEffect = True\n" : "") + "  end\nend\n");
      auto* box = form->Find<scene::TsgControl>("Box");
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->DisableFocusEffect, disabled);
      const std::string text = form->WriteText();
      EXPECT_EQ(text.find("DisableFocusEffect = True") != std::string::npos, disabled) << text;
      ctrl.Root->AddObject(box);
      box->ApplyResource();
      ASSERT_FLOAT_EQ(test::PartOpacity(box, "focus"), 0);
      box->EnterFocus();
      EXPECT_TRUE(box->IsFocused());
      EXPECT_FLOAT_EQ(test::PartOpacity(box, "focus"), disabled ? 0 : 1);
    }
  }
}

}  // namespace
}  // namespace kelm::scenectrls
