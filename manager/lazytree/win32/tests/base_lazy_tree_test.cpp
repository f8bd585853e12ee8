// The tree control under Wine: its window timers, the dispatchers' defaults
// and the behaviours some of them carry (editing, the popup walk).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "classlib/forms.h"
#include "classlib/imglist.h"
#include "lazytree/base_lazy_tree.h"
#include "lazytree/lazy_tree_error.h"
#include "message_pump.h"
#include "../../tests/tree_invariants.h"

namespace kelm::lazytree {
namespace {

using classlib::EAssertionFailed;
using classlib::EventOf;
using classlib::New;
using classlib::TForm;

// Binds to the tree's events through EventOf and keeps what each handler received in public
// vectors and counters, so a test can assert afterwards which handler ran, how often and with
// what. The plain bool, node and link fields are the answers the handlers give back, and a test
// sets them before each step.
class TRecorder : public TObject {
 public:
  std::vector<PLazyNode> structureNodes;
  // Filled in step with askedColumns, one entry per call of the popup handler in call order, so a
  // case can compare the whole walk at once.
  std::vector<PLazyNode> asked;
  std::vector<TColumnIndex> askedColumns;
  PLazyNode answerAt = nullptr;  // the popup handler answers a menu here
  PLazyNode stopAt = nullptr;    // and stops asking parents here
  TPopupMenu* menu = nullptr;
  // Handed out by CreateEditor. Its shared ownership lets a test read use_count to see whether the
  // tree still holds the editor after an edit ends.
  PLTEditLink link;
  int edited = 0;
  int cancelled = 0;
  int exCalls = 0;
  int plainCalls = 0;

  void Structure(TObject*, PLazyNode n, TChangeReason) { structureNodes.push_back(n); }
  // Both checks also require a non-null node, so a call for no node never answers a menu and never
  // stops the walk, even while answerAt or stopAt is still null.
  void Popup(TBaseLazyTree*, PLazyNode n, TColumnIndex c, const TPoint&, bool& askParent,
             TPopupMenu*& m) {
    asked.push_back(n);
    askedColumns.push_back(c);
    if (n && n == answerAt) m = menu;
    if (n && n == stopAt) askParent = false;
  }
  // Copies the stored link into the out parameter. A null link stands for a handler that answers
  // no editor, which the editing test expects StartEditing to reject with an ELazyTreeError.
  void CreateEditor(TBaseLazyTree*, PLazyNode, TColumnIndex, PLTEditLink& l) { l = link; }
  void Edited(TBaseLazyTree*, PLazyNode, TColumnIndex) { ++edited; }
  bool allowFocus = true;
  int focusAsked = 0;
  // Counts every question so a case can tell "refused" (asked once) apart from "not asked" (zero).
  // It answers allowFocus and ignores which nodes and columns are involved.
  void FocusChanging(TBaseLazyTree*, PLazyNode, PLazyNode, TColumnIndex, TColumnIndex,
                     bool& allowed) {
    ++focusAsked;
    allowed = allowFocus;
  }
  std::vector<std::pair<PLazyNode, TColumnIndex>> focusChanged;
  void FocusChanged(TBaseLazyTree*, PLazyNode n, TColumnIndex c) {
    focusChanged.emplace_back(n, c);
  }
  bool allowCheck = true;
  int checked = 0;
  // Only allows or refuses. The proposed state is left as it came, so the state a check click
  // stores is always the one the test passed.
  void Checking(TBaseLazyTree*, PLazyNode, TCheckState&, bool& allowed) { allowed = allowCheck; }
  void Checked(TBaseLazyTree*, PLazyNode) { ++checked; }
  // Acts only on the content-margin query and shrinks the content by 1 on the left, 2 at the top,
  // 3 on the right and 4 at the bottom. GetCellContentMargin then yields (1,2), (3,4) or their
  // sums (4,6), depending on the kind asked for.
  void Margins(TBaseLazyTree*, TCanvas*, PLazyNode, TColumnIndex, TLTCellPaintMode mode, TRect,
               TRect& content) {
    if (mode != cpmGetContentMargin) return;
    content.left += 1;
    content.top += 2;
    content.right -= 3;
    content.bottom -= 4;
  }
  std::vector<TColumnIndex> resized;
  void Resized(TLTHeader*, TColumnIndex c) { resized.push_back(c); }
  std::vector<std::pair<int, int>> scrolls;
  // Keeps the deltas exactly as reported. The offset test expects dx = new − old; for example, a
  // move from -50 to -80 is recorded as -30.
  void Scrolled(TBaseLazyTree*, int dx, int dy) { scrolls.emplace_back(dx, dy); }
  void Cancelled(TBaseLazyTree*, TColumnIndex) { ++cancelled; }
  bool cellsEmpty = true;
  // Answers the same value for every cell, so one flag decides whether every neighbouring cell
  // counts as empty.
  void CellEmpty(TBaseLazyTree*, PLazyNode, TColumnIndex, bool& empty) { empty = cellsEmpty; }
  // Writes 3, while the plain handler below writes 9. The distinct indices show which of the two
  // answered, and the counters show whether the other one also ran.
  void ImageEx(TBaseLazyTree*, PLazyNode, TLTImageKind, TColumnIndex, bool&, int& i,
               TCustomImageList*&) {
    ++exCalls;
    i = 3;
  }
  void Image(TBaseLazyTree*, PLazyNode, TLTImageKind, TColumnIndex, bool&, int& i) {
    ++plainCalls;
    i = 9;
  }
};

// An editor that answers each question as told.
class TFakeLink : public ILTEditLink {
 public:
  bool prepare = true, start = true, abort = true, commit = true;
  bool StartEdit() override { return start; }
  bool AbortEdit() override { return abort; }
  bool CommitEdit() override { return commit; }
  bool PrepareEditor(TBaseLazyTree*, PLazyNode, TColumnIndex) override { return prepare; }
  TRect GetEditBounds() override { return TRect{}; }
  void ForwardMessage(classlib::TMessage&) override {}
  void SetEditBounds(TRect) override {}
};

// Gives every test a visible tree window parented to a form. The tree is created with the form as
// its owner, so freeing the form in TearDown also frees the tree.
class LazyTreeControl : public ::testing::Test {
 protected:
  // The assertion stops the test before it starts if the tree's window could not be created,
  // because every timer and WM_TIMER step below needs a real handle.
  void SetUp() override {
    form = New<TForm>(nullptr, 0);
    tree = New<TBaseLazyTree>(form);
    tree->SetParent(form);
    ASSERT_NE(tree->Handle(), nullptr);
  }
  // The null check is needed because one test frees the form itself and clears the pointer.
  void TearDown() override {
    if (form) classlib::Free(form);
  }

  // Declared as a member, so it is destroyed only after TearDown has freed the tree. The event
  // bindings that point at it stay valid as long as the tree lives.
  TRecorder rec;
  TForm* form = nullptr;
  TBaseLazyTree* tree = nullptr;
};

// A form scaled from 96 to 144 DPI and back: with toAutoChangeScale the
// node height, the header's height and the columns' widths follow the
// tree's bounds; without it only the bounds do.
TEST_F(LazyTreeControl, ScalingTheFormScalesNodeHeightHeaderAndColumns) {
  // m/d is the ratio ScaleBy applies. The cases run in order on one tree, so each case's expected
  // values start from where the previous case left off.
  struct TCase {
    const char* name;
    bool autoScale;
    int m, d;
    int width, nodeHeight, headerHeight;
    std::vector<int> columns;
  };
  // Scaling by 144/96 gives 200→300, 18→27, 17→25.5 rounded to 26, and columns 100→150 and
  // 200→300. Scaling by 96/144 brings back 300→200, 27→18, and 26 rounded to 17. Without the
  // option, only the width reaches 300.
  const std::vector<TCase> cases = {
      {"96 to 144 DPI", true, 144, 96, 300, 27, 26, {150, 300}},
      {"back to 96 DPI", true, 96, 144, 200, 18, 17, {100, 200}},
      {"without toAutoChangeScale", false, 144, 96, 300, 18, 17, {100, 200}},
      {"an equal scale", true, 96, 96, 200, 18, 17, {100, 200}},
  };
  TLTHeader* header = tree->HeaderObject();
  header->Columns()->Add()->SetWidth(100);
  header->Columns()->Add()->SetWidth(200);
  // Makes the header visible so that its height is part of the geometry being scaled.
  header->SetOptions(header->Options() + TLTHeaderOptions{hoVisible});
  tree->SetBounds(0, 0, 200, 150);
  tree->AddChild(nullptr);
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Re-read on every pass, so toggling toAutoChangeScale leaves the other auto options as they
    // were.
    TLTAutoOptions options = tree->TreeOptions()->AutoOptions();
    if (tc.autoScale) {
      options.Include(toAutoChangeScale);
    } else {
      options.Exclude(toAutoChangeScale);
    }
    tree->TreeOptions()->SetAutoOptions(options);
    form->ScaleBy(tc.m, tc.d);
    EXPECT_EQ(tree->Width(), tc.width);
    EXPECT_EQ(tree->DefaultNodeHeight(), static_cast<uint32_t>(tc.nodeHeight));
    EXPECT_EQ(header->Height(), tc.headerHeight);
    EXPECT_EQ(header->Columns()->Items(0)->Width(), tc.columns[0]);
    EXPECT_EQ(header->Columns()->Items(1)->Width(), tc.columns[1]);
    // Back to the start for the next case.
    if (!tc.autoScale) form->ScaleBy(tc.d, tc.m);
  }
}

// Two additions while the change delay has not expired must produce one notice, delivered only
// when the structure-change timer message arrives.
TEST_F(LazyTreeControl, DelayedStructureChangeFiresOnceOnItsWindowTimer) {
  tree->OnStructureChange = EventOf<&TRecorder::Structure>(&rec);
  tree->ChangeDelay = 60000;  // never expires by itself during the test
  tree->AddChild(nullptr);
  tree->AddChild(nullptr);
  // Nothing has been reported yet: the notice waits for the timer.
  EXPECT_TRUE(rec.structureNodes.empty());
  EXPECT_TRUE(tree->TimerRunning(StructureChangeTimer));
  // Sends the tick directly instead of waiting for it, so the delayed notice fires at once and the
  // test stays deterministic. The single recorded node shows that both additions were merged into
  // one notice.
  SendMessageW(tree->Handle(), WM_TIMER, StructureChangeTimer, 0);
  EXPECT_EQ(rec.structureNodes.size(), 1u);
  EXPECT_FALSE(tree->TimerRunning(StructureChangeTimer));
  SendMessageW(tree->Handle(), WM_TIMER, StructureChangeTimer, 0);  // a tick already queued
  EXPECT_EQ(rec.structureNodes.size(), 1u);
  EXPECT_FALSE(tree->States().Contains(tsStructureChangePending));
}

// With no event handlers assigned, each dispatcher falls back to a fixed answer. Questions answer
// permissive true, drag and paint hooks answer false, and factories answer none.
TEST_F(LazyTreeControl, DispatchersAnswerTheirDefaultsWithoutHandlers) {
  PLazyNode node = tree->AddChild(nullptr);
  // Out parameters that some dispatchers may write. They are kept as locals so their values can be
  // checked after the calls.
  TCheckState check = csCheckedNormal;
  TPoint p{1, 2};
  TPoint track{0, 0};
  WORD key = VK_DOWN;
  TShiftState shift;
  uint32_t effect = 0;
  FORMATETC format{};
  STGMEDIUM medium{};
  struct TCase {
    const char* name;
    bool answer;
    bool expected;
  };
  // Each dispatcher is called while the array is built, in the order listed, before any result is
  // compared.
  const TCase cases[] = {
      {"DoChecking", tree->DoChecking(node, check), true},
      {"DoCollapsing", tree->DoCollapsing(node), true},
      {"DoExpanding", tree->DoExpanding(node), true},
      {"DoHeaderDragging", tree->DoHeaderDragging(0), true},
      {"DoKeyAction", tree->DoKeyAction(key, shift), true},
      {"DoNodeCopying", tree->DoNodeCopying(node, nullptr), true},
      {"DoNodeMoving", tree->DoNodeMoving(node, nullptr), true},
      {"DoNodeHeightDblClickResize", tree->DoNodeHeightDblClickResize(node, 0, shift, p), true},
      {"DoNodeHeightTracking", tree->DoNodeHeightTracking(node, 0, shift, track, p), true},
      {"DoFocusChanging same column", tree->DoFocusChanging(nullptr, node, 0, 0), true},
      {"DoDragAllowed", tree->DoDragAllowed(node, 0), false},
      {"DoDragOver",
       tree->DoDragOver(nullptr, shift, classlib::TDragState::dsDragMove, p, dmOnNode, effect),
       false},
      {"DoBeforeItemPaint", tree->DoBeforeItemPaint(nullptr, node, TRect{}), false},
      {"DoPaintBackground", tree->DoPaintBackground(nullptr, TRect{}), false},
      {"DoRenderOLEData is E_FAIL", tree->DoRenderOLEData(format, medium, true) == E_FAIL, true},
      {"DoCompareNodes is 0", tree->DoCompareNodes(node, node, 0) == 0, true},
      {"DoIncrementalSearch is 0", tree->DoIncrementalSearch(node, u"x") == 0, true},
      {"DoCreateEditor is none", tree->DoCreateEditor(node, 0) == nullptr, true},
      {"DoCreateDataObject is none", tree->DoCreateDataObject() == nullptr, true},
      {"DoGetPopupMenu is none", tree->DoGetPopupMenu(node, 0, p) == nullptr, true},
      {"GetNodeWidth is 0", tree->GetNodeWidth(node, 0, nullptr) == 0, true},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.answer, c.expected) << c.name;
  // With read-only set, a check is refused even without a handler, and the proposed state passed
  // by reference is left unchanged.
  tree->Options.ReadOnly = true;
  EXPECT_FALSE(tree->DoChecking(node, check)) << "refused under read-only";
  EXPECT_EQ(check, csCheckedNormal);
}

TEST_F(LazyTreeControl, ExtendedImageEventWinsOverThePlainOne) {
  PLazyNode node = tree->AddChild(nullptr);
  bool ghosted = false;
  int index = -1;
  tree->OnGetImageIndex = EventOf<&TRecorder::Image>(&rec);
  // Only the plain handler is set, so it answers 9.
  tree->DoGetImageIndex(node, ikNormal, 0, ghosted, index);
  EXPECT_EQ(index, 9);
  tree->OnGetImageIndexEx = EventOf<&TRecorder::ImageEx>(&rec);
  // Once the extended handler is also set, it alone answers 3. The plain counter staying at 1
  // shows that the plain handler was not called a second time.
  tree->DoGetImageIndex(node, ikNormal, 0, ghosted, index);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(rec.exCalls, 1);
  EXPECT_EQ(rec.plainCalls, 1);
}

// Builds the chain top → mid → leaf. The walk asks the node and then its parents, and it stops at
// the top level, so the hidden root is never asked.
TEST_F(LazyTreeControl, PopupWalkAsksAncestorsButNeverTheRoot) {
  PLazyNode top = tree->AddChild(nullptr);
  PLazyNode mid = tree->AddChild(top);
  PLazyNode leaf = tree->AddChild(mid);
  tree->OnGetPopupMenu = EventOf<&TRecorder::Popup>(&rec);
  // Owned by the form, so it is freed together with the fixture.
  TPopupMenu* menu = New<TPopupMenu>(form);
  rec.menu = menu;
  struct TCase {
    PLazyNode answerAt, stopAt;
    std::vector<PLazyNode> asked;
    bool answered;
  };
  // Each case resets which node answers and which node clears AskParent. The asked list records
  // the exact walk that results.
  const TCase cases[] = {
      {nullptr, nullptr, {leaf, mid, top}, false},  // nobody answers: up to the top level only
      {mid, nullptr, {leaf, mid}, true},            // an answer ends the walk
      {nullptr, leaf, {leaf}, false},               // AskParent cleared
  };
  for (const TCase& c : cases) {
    rec.asked.clear();
    rec.answerAt = c.answerAt;
    rec.stopAt = c.stopAt;
    TPopupMenu* got = tree->DoGetPopupMenu(leaf, 2, TPoint{0, 0});
    EXPECT_EQ(rec.asked, c.asked);
    EXPECT_EQ(got, c.answered ? menu : nullptr);
  }
  rec.asked.clear();
  rec.askedColumns.clear();
  // Asked for no node, the handler is called once with a null node and NoColumn, even though
  // column 2 was passed.
  tree->DoGetPopupMenu(nullptr, 2, TPoint{0, 0});
  EXPECT_EQ(rec.asked, std::vector<PLazyNode>{nullptr});
  EXPECT_EQ(rec.askedColumns, std::vector<TColumnIndex>{NoColumn});
}

// The tree and its header may name one image list or menu; one side
// letting go leaves the other told when the component is freed, so it
// never holds a freed one (a later paint or right click would use it).
TEST_F(LazyTreeControl, ASharedListOrMenuFreedAfterOneSideLetGoIsForgottenByTheOther) {
  TLTHeader* header = tree->HeaderObject();
  struct TCase {
    const char* what;
    std::function<void(classlib::TComponent*)> treeSide;  // names it, or none
    std::function<classlib::TComponent*()> treeHolds;
    std::function<void(classlib::TComponent*)> headerSide;
    std::function<classlib::TComponent*()> headerHolds;
    bool menu;
  };
  // Plain downcasts, so one component pointer in the case table can feed any typed setter.
  const auto list = [](classlib::TComponent* c) { return static_cast<TCustomImageList*>(c); };
  const auto popup = [](classlib::TComponent* c) { return static_cast<TPopupMenu*>(c); };
  // The header has a single image list, so all three image cases pair their tree setter with this
  // one header setter.
  const auto headerImages = [&](classlib::TComponent* c) { header->SetImages(c); };
  const auto headerHoldsImages = [&] { return header->Images(); };
  const TCase cases[] = {
      {"images", [&](classlib::TComponent* c) { tree->SetImages(list(c)); },
       [&]() -> classlib::TComponent* { return tree->Images; }, headerImages, headerHoldsImages,
       false},
      {"state images", [&](classlib::TComponent* c) { tree->SetStateImages(list(c)); },
       [&]() -> classlib::TComponent* { return tree->StateImages; }, headerImages,
       headerHoldsImages, false},
      {"check images", [&](classlib::TComponent* c) { tree->SetCustomCheckImages(list(c)); },
       [&]() -> classlib::TComponent* { return tree->CustomCheckImages(); }, headerImages,
       headerHoldsImages, false},
      {"menu", [&](classlib::TComponent* c) { tree->SetPopupMenu(popup(c)); },
       [&]() -> classlib::TComponent* { return tree->PopupMenu(); },
       [&](classlib::TComponent* c) { header->SetPopupMenu(popup(c)); },
       [&]() -> classlib::TComponent* { return header->PopupMenu(); }, true},
  };
  for (const TCase& c : cases)
    for (const bool treeLetsGo : {true, false}) {
      SCOPED_TRACE(std::string(c.what) +
                   (treeLetsGo ? ", the tree lets go" : ", the header lets go"));
      // Owned by nobody: a component the form owns would be announced to
      // the tree through their owner whatever the notices.
      classlib::TComponent* shared =
          c.menu ? static_cast<classlib::TComponent*>(New<TPopupMenu>(nullptr))
                 : New<TCustomImageList>(nullptr);
      // Both sides name the same component. Then one side clears its reference, and the component
      // is freed.
      c.treeSide(shared);
      c.headerSide(shared);
      (treeLetsGo ? c.treeSide : c.headerSide)(nullptr);
      classlib::Free(shared);
      // Both sides must read none after the free, including the side that never let go itself.
      EXPECT_EQ(c.treeHolds(), nullptr);
      EXPECT_EQ(c.headerHolds(), nullptr);
    }
}

// A start counts only if the link first agrees to prepare and then agrees to start. Ending or
// cancelling fails, and the edit stays active, whenever the link refuses to commit or abort.
TEST_F(LazyTreeControl, EditLinkRefusingAndAgreeing) {
  PLazyNode node = tree->AddChild(nullptr);
  // StartEditing needs a focused node to edit.
  tree->SetFocusedNodeDirect(node);
  tree->OnCreateEditor = EventOf<&TRecorder::CreateEditor>(&rec);
  tree->OnEdited = EventOf<&TRecorder::Edited>(&rec);
  tree->OnEditCancelled = EventOf<&TRecorder::Cancelled>(&rec);
  auto link = std::make_shared<TFakeLink>();
  rec.link = link;
  struct TCase {
    bool prepare, start;
    bool editing;
  };
  // The cases are: prepare refused, then start refused, then both agreed. Only the last one leaves
  // the tree editing and holding the link.
  for (TCase c : {TCase{false, true, false}, TCase{true, false, false}, TCase{true, true, true}}) {
    link->prepare = c.prepare;
    link->start = c.start;
    tree->StartEditing();
    EXPECT_EQ(tree->States().Contains(tsEditing), c.editing) << c.prepare << c.start;
    EXPECT_EQ(tree->EditLink() != nullptr, c.editing) << "released when the edit did not start";
  }
  // A refused commit makes EndEditing return false and keeps the edit running.
  link->commit = false;
  EXPECT_FALSE(tree->EndEditing());
  EXPECT_TRUE(tree->States().Contains(tsEditing));
  link->abort = false;
  EXPECT_FALSE(tree->CancelEditing());
  // The commit now succeeds, so OnEdited fires once and the tree drops its reference to the link.
  link->commit = true;
  EXPECT_TRUE(tree->EndEditing());
  EXPECT_EQ(rec.edited, 1);
  EXPECT_EQ(tree->EditLink(), nullptr);
  // At this point the link is held only by the local variable and rec.link.
  EXPECT_EQ(link.use_count(), 2) << "only the test holds it";

  // A new edit that is then cancelled with abort allowed fires OnEditCancelled once and clears the
  // editing state.
  link->abort = true;
  tree->StartEditing();
  EXPECT_TRUE(tree->CancelEditing());
  EXPECT_EQ(rec.cancelled, 1);
  EXPECT_FALSE(tree->States().Contains(tsEditing));

  // The error carries help context 2000 and a fixed message, and the tree must not be left in the
  // editing state.
  rec.link = nullptr;  // a handler that answers no editor
  try {
    tree->StartEditing();
    ADD_FAILURE() << "no error";
  } catch (const ELazyTreeError& e) {
    EXPECT_EQ(e.HelpContext(), 2000);
    EXPECT_EQ(e.Message(), u"Edit link must not be nil.");
  }
  EXPECT_FALSE(tree->States().Contains(tsEditing));
}

// FocusNode(target, ask) consults the handler only when ask is true and the target differs from
// the current focus. The root node counts as no focus at all.
TEST_F(LazyTreeControl, FocusMovesOnlyWhenAllowedAndTheRootCountsAsNone) {
  PLazyNode a = tree->AddChild(nullptr);
  PLazyNode b = tree->AddChild(nullptr);
  tree->OnFocusChanging = EventOf<&TRecorder::FocusChanging>(&rec);
  struct TCase {
    PLazyNode target;
    bool ask, allow;
    PLazyNode focused;
    int asked;
  };
  // The cases run in order from no focus. a is allowed; b is refused, so a stays; b is taken
  // without asking; b again asks nothing because it is already focused; none is allowed.
  const TCase cases[] = {
      {a, true, true, a, 1},    // asked and allowed
      {b, true, false, a, 1},   // refused
      {b, false, false, b, 0},  // not asked
      {b, true, true, b, 0},    // unchanged: nothing to ask
      {nullptr, true, true, nullptr, 1},
  };
  for (const TCase& c : cases) {
    rec.focusAsked = 0;
    rec.allowFocus = c.allow;
    tree->FocusNode(c.target, c.ask);
    EXPECT_EQ(tree->FocusedNode(), c.focused);
    EXPECT_EQ(rec.focusAsked, c.asked);
  }
  tree->FocusNode(a, false);
  // Focusing the root leaves both the focused node and the range anchor at none.
  tree->FocusNode(tree->RootNode(), false);
  EXPECT_EQ(tree->FocusedNode(), nullptr);
  EXPECT_EQ(tree->RangeAnchor(), nullptr);

  // A running edit that will not end keeps the focus where it is.
  tree->FocusNode(a, false);
  auto link = std::make_shared<TFakeLink>();
  rec.link = link;
  tree->OnCreateEditor = EventOf<&TRecorder::CreateEditor>(&rec);
  tree->StartEditing();
  ASSERT_TRUE(tree->States().Contains(tsEditing));
  // With an edit running that refuses to commit, moving the focus fails. The focus moves only
  // after the commit succeeds, and that also ends the edit.
  link->commit = false;
  tree->FocusNode(b, false);
  EXPECT_EQ(tree->FocusedNode(), a);
  link->commit = true;
  tree->FocusNode(b, false);
  EXPECT_EQ(tree->FocusedNode(), b);
  EXPECT_FALSE(tree->States().Contains(tsEditing));
}

// The owner's focus setter: FocusNode asking first, then OnFocusChanged
// for a real move only (FocusNode alone reports nothing).
TEST_F(LazyTreeControl, TheFocusSetterReportsRealMovesOnly) {
  PLazyNode a = tree->AddChild(nullptr);
  PLazyNode b = tree->AddChild(nullptr);
  tree->OnFocusChanging = EventOf<&TRecorder::FocusChanging>(&rec);
  tree->OnFocusChanged = EventOf<&TRecorder::FocusChanged>(&rec);
  using TReports = std::vector<std::pair<PLazyNode, TColumnIndex>>;
  struct TCase {
    const char* name;
    PLazyNode target;
    bool allow;
    PLazyNode focused;
    TReports reported;
  };
  // The cases are sequential: a is focused, a again reports nothing, b is refused, and the root
  // reports the move to none.
  const TCase cases[] = {
      {"moved", a, true, a, {{a, NoColumn}}},
      {"unchanged", a, true, a, {}},
      {"refused", b, false, a, {}},
      {"the root is none", tree->RootNode(), true, nullptr, {{nullptr, NoColumn}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    rec.focusChanged.clear();
    rec.allowFocus = c.allow;
    tree->SetFocusedNode(c.target);
    EXPECT_EQ(tree->FocusedNode(), c.focused);
    EXPECT_EQ(rec.focusChanged, c.reported);
  }
  rec.focusChanged.clear();
  tree->FocusNode(b, false);
  EXPECT_TRUE(rec.focusChanged.empty()) << "FocusNode itself reports nothing";
}

// Node and column move together: a column that cannot take the focus
// keeps the focused one, a refused node keeps both, a change of either is
// reported once, and a running edit ends.
TEST_F(LazyTreeControl, FocusedNodeAndColumnMoveTogetherOrNotAtAll) {
  PLazyNode a = tree->AddChild(nullptr);
  PLazyNode b = tree->AddChild(nullptr);
  TLTHeader* header = tree->HeaderObject();
  for (int i = 0; i < 3; ++i) header->Columns()->Add()->SetWidth(50);
  TLazyTreeColumn* closed = header->Columns()->Items(2);
  closed->SetOptions(closed->Options() - TLTColumnOptions{coAllowFocus});
  tree->FocusNode(a, false);
  tree->SetFocusedColumn(0);
  tree->OnFocusChanging = EventOf<&TRecorder::FocusChanging>(&rec);
  tree->OnFocusChanged = EventOf<&TRecorder::FocusChanged>(&rec);
  using TReports = std::vector<std::pair<PLazyNode, TColumnIndex>>;
  struct TCase {
    const char* name;
    PLazyNode node;
    TColumnIndex column;
    bool allow;
    PLazyNode focused;
    TColumnIndex focusedColumn;
    TReports reported;
  };
  // The cases chain from one to the next. In the "column alone" case allow is false, yet the
  // column still moves from 1 to 0 while the node stays a. This shows the refusal does not block a
  // move of the column only.
  const TCase cases[] = {
      {"both move", b, 1, true, b, 1, {{b, 1}}},
      {"a closed column: nothing moves", b, 2, true, b, 1, {}},
      {"the node alone", a, 2, true, a, 1, {{a, 1}}},
      {"refused: the column goes back", b, 0, false, a, 1, {}},
      {"the column alone", a, 0, false, a, 0, {{a, 0}}},
      {"no node", nullptr, 1, true, nullptr, 1, {{nullptr, 1}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    rec.focusChanged.clear();
    rec.allowFocus = c.allow;
    tree->SetFocusedNodeAndColumn(c.node, c.column);
    EXPECT_EQ(tree->FocusedNode(), c.focused);
    EXPECT_EQ(tree->FocusedColumn(), c.focusedColumn);
    EXPECT_EQ(rec.focusChanged, c.reported);
  }
  auto link = std::make_shared<TFakeLink>();
  rec.link = link;
  rec.allowFocus = true;
  tree->OnCreateEditor = EventOf<&TRecorder::CreateEditor>(&rec);
  tree->OnEdited = EventOf<&TRecorder::Edited>(&rec);
  // Focus starts at a in column 1 because of the previous case. Moving to column 0 on the same
  // node ends the running edit through a successful commit, so OnEdited fires once.
  tree->FocusNode(a, false);
  tree->StartEditing();
  ASSERT_TRUE(tree->IsEditing());
  tree->SetFocusedNodeAndColumn(a, 0);
  EXPECT_FALSE(tree->IsEditing()) << "the edit ends";
  EXPECT_EQ(rec.edited, 1);
}

// The owner's selected state: without toMultiSelect the old selection
// goes first, the first selected node anchors ranges (a sibling constraint
// measures from it), the last one going puts the anchor on the focused
// node, and a focused column that is none or hidden moves to the main
// column, else to the first shown one that may take the focus.
TEST_F(LazyTreeControl, TheSelectedSetterClearsAnchorsAndPlacesTheFocusedColumn) {
  PLazyNode a = tree->AddChild(nullptr);
  PLazyNode b = tree->AddChild(nullptr);
  PLazyNode c = tree->AddChild(nullptr);
  PLazyNode child = tree->AddChild(a);
  auto selected = [&] { return tree->GetSortedSelection(false); };
  TCustomLazyTreeOptions* options = tree->TreeOptions();
  options->SetSelectionOptions(options->SelectionOptions() +
                               TLTSelectionOptions{toSiblingSelectConstraint});
  // The focused node is a's child. It becomes the anchor once the selection is empty.
  tree->FocusNode(child, false);
  tree->SetSelected(a, true);
  EXPECT_EQ(selected(), std::vector<PLazyNode>{a});
  EXPECT_EQ(tree->RangeAnchor(), a);
  tree->SetSelected(b, true);
  EXPECT_EQ(selected(), std::vector<PLazyNode>{b}) << "single selection: a goes, b is taken";
  EXPECT_EQ(tree->RangeAnchor(), b);

  // Switching to multiple selection clears it: b is the first again.
  options->SetSelectionOptions(options->SelectionOptions() + TLTSelectionOptions{toMultiSelect});
  tree->SetSelected(b, true);
  tree->SetSelected(c, true);
  EXPECT_EQ(selected(), (std::vector<PLazyNode>{b, c}));
  EXPECT_EQ(tree->RangeAnchor(), b);
  tree->SetSelected(child, true);
  EXPECT_EQ(selected(), (std::vector<PLazyNode>{b, c})) << "not a sibling of the anchor";
  // Selecting the root or none changes nothing, and while SelectionLocked is set, neither
  // selecting nor deselecting has any effect.
  for (PLazyNode n : {tree->RootNode(), static_cast<PLazyNode>(nullptr)})
    tree->SetSelected(n, true);
  tree->SelectionLocked = true;
  tree->SetSelected(a, true);
  tree->SetSelected(b, false);
  tree->SelectionLocked = false;
  EXPECT_EQ(selected(), (std::vector<PLazyNode>{b, c})) << "root, none and a locked selection";
  // c is still selected, so the anchor stays on b.
  tree->SetSelected(b, false);
  EXPECT_EQ(tree->RangeAnchor(), b);
  tree->SetSelected(c, false);
  EXPECT_TRUE(selected().empty());
  EXPECT_EQ(tree->RangeAnchor(), child) << "nothing left: the focused node";
  EXPECT_EQ(tree->FocusedColumn(), NoColumn) << "no column to move to";

  // Each case builds a new tree with four 50-pixel columns, main column 1 and focus in column 3.
  // It then hides or closes columns, and selecting a new node moves the focused column to the
  // expected place.
  struct TCase {
    const char* name;
    std::vector<TColumnIndex> hidden, closed;  // after column 3 took the focus
    TColumnIndex expected;
  } cases[] = {
      {"a shown one stays", {}, {}, 3},
      {"a hidden one: the main column", {3}, {}, 1},
      {"the main column hidden too: the first shown", {3, 1}, {}, 0},
      {"the first may take no focus: the next that may", {3, 1}, {0}, 2},
      {"none may: it stays", {3, 1}, {0, 2}, 3},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto* t = New<TBaseLazyTree>(form);
    t->SetParent(form);
    TLTHeader* header = t->HeaderObject();
    for (int i = 0; i < 4; ++i) header->Columns()->Add()->SetWidth(50);
    header->SetMainColumn(1);
    t->SetFocusedColumn(3);
    ASSERT_EQ(t->FocusedColumn(), 3);
    for (TColumnIndex i : tc.hidden) {
      TLazyTreeColumn* column = header->Columns()->Items(i);
      column->SetOptions(column->Options() - TLTColumnOptions{coVisible});
    }
    for (TColumnIndex i : tc.closed) {
      TLazyTreeColumn* column = header->Columns()->Items(i);
      column->SetOptions(column->Options() - TLTColumnOptions{coAllowFocus});
    }
    // Selecting a node is what places the focused column, so the check follows this call.
    t->SetSelected(t->AddChild(nullptr), true);
    EXPECT_EQ(t->FocusedColumn(), tc.expected);
    classlib::Free(t);
  }
}

// The node starts unchecked. A refused click stores nothing. An allowed click stores the new state
// and reports it once. A click that would not change anything reports nothing. Under read-only,
// the click is ignored.
TEST_F(LazyTreeControl, CheckClickAsksStoresAndTells) {
  PLazyNode node = tree->AddChild(nullptr);
  tree->OnChecking = EventOf<&TRecorder::Checking>(&rec);
  tree->OnChecked = EventOf<&TRecorder::Checked>(&rec);
  rec.allowCheck = false;
  tree->ApplyCheckClick(node, csCheckedNormal);
  EXPECT_EQ(node->CheckState, csUncheckedNormal);
  rec.allowCheck = true;
  tree->ApplyCheckClick(node, csCheckedNormal);
  tree->ApplyCheckClick(node, csCheckedNormal);  // unchanged: no second notice
  EXPECT_EQ(node->CheckState, csCheckedNormal);
  EXPECT_EQ(rec.checked, 1);
  tree->Options.ReadOnly = true;
  tree->ApplyCheckClick(node, csUncheckedNormal);
  EXPECT_EQ(node->CheckState, csCheckedNormal);
}

// Offsets are zero or negative. They are limited to ClientWidth − RangeX and ClientHeight −
// RangeY, and only a change in the offset fires OnScroll.
TEST_F(LazyTreeControl, OffsetsClampToTheRangesAndOnlyRealMovesScroll) {
  tree->SetBounds(0, 0, 200, 100);
  tree->OnScroll = EventOf<&TRecorder::Scrolled>(&rec);
  // Ranges of 500 by 1000 pixels: one shown column, fifty 20-pixel rows.
  tree->SetDefaultNodeHeight(20);
  TLTHeader* header = tree->HeaderObject();
  header->Columns()->Add()->SetWidth(500);
  header->SetOptions(header->Options() + TLTHeaderOptions{hoVisible});
  for (int i = 0; i < 50; ++i) tree->AddChild(nullptr);
  ASSERT_EQ(tree->RangeX, 500);
  ASSERT_EQ(tree->RangeY, 1000);
  // These are the lowest allowed offsets. They are negative because both ranges exceed the 200 by
  // 100 client area.
  const int maxX = tree->ClientWidth() - 500;
  const int maxY = tree->ClientHeight() - 1000;
  struct TCase {
    TPoint to;
    bool moved;
    int x, y;
  };
  // The cases are sequential. The third case moves from (-50,-60) to the lower limit, and the
  // fourth case moves back to 0.
  const TCase cases[] = {
      {{-50, -60}, true, -50, -60},
      {{-50, -60}, false, -50, -60},         // equal: no notice
      {{-10000, -10000}, true, maxX, maxY},  // beyond the ranges: clamped
      {{40, 40}, true, 0, 0},                // never above 0
  };
  int notices = 0;
  for (const TCase& c : cases) {
    EXPECT_EQ(tree->SetOffsetXY(c.to), c.moved);
    EXPECT_EQ(tree->OffsetX(), c.x);
    EXPECT_EQ(tree->OffsetY(), c.y);
    notices += c.moved ? 1 : 0;
  }
  ASSERT_EQ(static_cast<int>(rec.scrolls.size()), notices);
  // The second recorded notice is the clamped move, whose delta is new − old = (maxX + 50, maxY +
  // 60).
  EXPECT_EQ(rec.scrolls[1], std::make_pair(maxX + 50, maxY + 60));  // the clamped move
  tree->SetOffsetXY(TPoint{-5, -5});
  // Clear also resets both offsets to 0.
  tree->Clear();
  EXPECT_EQ(tree->OffsetX(), 0);
  EXPECT_EQ(tree->OffsetY(), 0);
}

// A tree whose scrolling part answers fixed directions and rectangles.
class TScriptedTree : public TBaseLazyTree {
 public:
  using TBaseLazyTree::TBaseLazyTree;
  uint8_t directions = 0;

 protected:
  uint8_t ScrollDirectionsAt(int, int) override { return directions; }
  TRect GetDisplayRect(PLazyNode, TColumnIndex, bool, bool, bool) override {
    return TRect{10, 20, 110, 40};
  }
};

TEST_F(LazyTreeControl, AutoScrollStartsAndStopsItsTimer) {
  auto* scripted = New<TScriptedTree>(form);
  scripted->SetParent(form);
  // Forces the window to be created, so that the scroll timer can be started on it.
  scripted->Handle();
  struct TCase {
    uint8_t directions;
    TLazyTreeStates before;
    bool timer;
    bool pending;
  };
  // The cases run in order. Down starts the timer and sets the pending state. Up while pending
  // leaves both unchanged. Zero directions stop them. With wheel panning active, the directions
  // are stored but no timer is started.
  const TCase cases[] = {
      {TBaseLazyTree::sdDown, {}, true, true},                  // starts after the delay
      {TBaseLazyTree::sdUp, {}, true, true},                    // already pending: unchanged
      {0, {}, false, false},                                    // nothing left: stops
      {TBaseLazyTree::sdLeft, {tsWheelPanning}, false, false},  // panning owns the view
  };
  for (const TCase& c : cases) {
    scripted->DoStateChange(c.before);
    scripted->directions = c.directions;
    scripted->UpdateAutoScroll(5, 5);
    EXPECT_EQ(scripted->ScrollDirections(), c.directions);
    EXPECT_EQ(scripted->TimerRunning(ScrollTimer), c.timer);
    EXPECT_EQ(scripted->States().Contains(tsScrollPending), c.pending);
  }
}

TEST_F(LazyTreeControl, ContentMarginsComeFromTheCellPaintQuery) {
  auto* scripted = New<TScriptedTree>(form);
  scripted->SetParent(form);
  PLazyNode node = scripted->AddChild(nullptr);
  // With no cell-paint handler, the margin is 0.
  EXPECT_EQ(scripted->GetCellContentMargin(node, 0, 0).x, 0) << "no handler: no margin";
  scripted->OnBeforeCellPaint = EventOf<&TRecorder::Margins>(&rec);
  struct TCase {
    int kind;
    LONG x, y;
  };
  // Kind 0 asks for both sides summed (1+3, 2+4). Kind 1 asks for left and top (1, 2). Kind 2 asks
  // for right and bottom (3, 4).
  for (TCase c : {TCase{0, 4, 6}, TCase{1, 1, 2}, TCase{2, 3, 4}}) {
    const TPoint margin = scripted->GetCellContentMargin(node, 0, c.kind);
    EXPECT_EQ(margin.x, c.x) << c.kind;
    EXPECT_EQ(margin.y, c.y) << c.kind;
  }
}

TEST_F(LazyTreeControl, ColumnResizeRemeasuresWrappedNodesOnly) {
  tree->OnColumnResize = EventOf<&TRecorder::Resized>(&rec);
  struct TCase {
    uint16_t states;
    bool stillMeasured;
  };
  // Only a node that is both initialised and multiline loses nsHeightMeasured. Having only one of
  // the two flags keeps the node's measured height.
  const TCase cases[] = {
      {nsInitialized | nsMultiline | nsHeightMeasured, false},
      {nsInitialized | nsHeightMeasured, true},
      {nsMultiline | nsHeightMeasured, true},  // never initialised
  };
  std::vector<PLazyNode> nodes;
  for (const TCase& c : cases) {
    PLazyNode n = tree->AddChild(nullptr);
    n->Include(c.states);
    nodes.push_back(n);
  }
  // The resize notice is passed on with its column index, even though this tree has no columns.
  tree->DoColumnResize(1);
  for (size_t i = 0; i < nodes.size(); ++i)
    EXPECT_EQ(nodes[i]->Has(nsHeightMeasured), cases[i].stillMeasured) << i;
  EXPECT_EQ(rec.resized, std::vector<TColumnIndex>{1});
}

TEST_F(LazyTreeControl, HintAnimationKeepsChosenKinds) {
  for (THintAnimationType kind : {hatNone, hatSlide, hatFade}) {
    tree->HintAnimation = kind;
    EXPECT_EQ(tree->GetHintAnimation(), kind);  // every x86-64 processor has MMX
  }
  // hatSystemDefault is replaced by a concrete kind when it is read.
  tree->HintAnimation = hatSystemDefault;
  EXPECT_NE(tree->GetHintAnimation(), hatSystemDefault) << "resolved from the system settings";
}

// Expanding the drop target shows its two children. Its TotalHeight becomes three rows: the node
// itself plus two children of the same height.
TEST_F(LazyTreeControl, DropTargetWithChildrenIsExpanded) {
  PLazyNode target = tree->AddChild(nullptr);
  tree->AddChild(target);
  tree->AddChild(target);
  const uint32_t visible = tree->VisibleNodeCount();
  tree->SetDropTargetNode(target);
  tree->ExpandDropTarget();
  EXPECT_TRUE(target->Has(nsExpanded));
  EXPECT_EQ(tree->VisibleNodeCount(), visible + 2);
  EXPECT_EQ(target->TotalHeight, 3u * target->NodeHeight);
  // A second call leaves an expanded target expanded rather than toggling it.
  tree->ExpandDropTarget();  // already open: stays open
  EXPECT_TRUE(target->Has(nsExpanded));
}

// The control with its window: delayed notices on real timers, expansion
// through the drop target, updates with the redraw switch; the store's
// aggregates hold after every step.
TEST_F(LazyTreeControl, InvariantsHoldWithTheWindowAttached) {
  tree->OnStructureChange = EventOf<&TRecorder::Structure>(&rec);
  tree->ChangeDelay = 60000;
  // The fixed seed makes the 400 random steps repeat the same way on every run.
  std::mt19937 rng(5);
  // TotalCount includes the hidden root, hence the − 1. The pick walks k nodes in tree order
  // without initialising them, and returns none when the tree is empty, so actions then apply at
  // the top level.
  auto pick = [&]() -> PLazyNode {
    const uint32_t total = tree->RootNode()->TotalCount - 1;
    if (total == 0) return nullptr;
    uint32_t k = rng() % total;
    PLazyNode n = tree->GetFirstNoInit();
    while (k-- > 0 && n) n = tree->GetNextNoInit(n);
    return n;
  };
  // Passed as the invariant check's third argument. It becomes false once DeleteNode(…, false) has
  // been given a real node, and it is reset after Clear.
  bool consecutive = true;
  for (int step = 0; step < 400; ++step) {  // bounded
    PLazyNode node = pick();
    // Adding has two of the nine outcomes, so the tree tends to grow. The cap of 300 nodes below
    // keeps each check cheap.
    switch (rng() % 9) {
      case 0:
      case 1:
        tree->AddChild(node);
        break;
      case 2:
        tree->SetChildCount(node, rng() % 4);
        break;
      case 3:
        tree->DeleteNode(node, true);
        break;
      case 4:
        tree->DeleteNode(node, false);
        consecutive = consecutive && node == nullptr;
        break;
      case 5:
        tree->SetDropTargetNode(node);
        tree->ExpandDropTarget();
        break;
      case 6:
        // Nesting of BeginUpdate is capped at two levels, and EndUpdate is called only while a
        // level is open, so the count never goes negative.
        if (tree->UpdateCount() < 2) tree->BeginUpdate();
        break;
      case 7:
        if (tree->UpdateCount() > 0) tree->EndUpdate();
        break;
      default:
        SendMessageW(tree->Handle(), WM_TIMER, StructureChangeTimer, 0);
        break;
    }
    // The check returns an empty string when every aggregate holds. Otherwise it returns a
    // description, which is reported with the step number.
    const std::string error =
        test::CheckTreeInvariants(*tree, static_cast<TObject*>(tree), consecutive);
    ASSERT_EQ(error, "") << "step " << step;
    if (tree->RootNode()->TotalCount > 300) {
      tree->Clear();
      consecutive = true;
    }
  }
  while (tree->UpdateCount() > 0) tree->EndUpdate();
  SendMessageW(tree->Handle(), WM_TIMER, StructureChangeTimer, 0);
  EXPECT_FALSE(tree->States().Contains(tsStructureChangePending));
  EXPECT_FALSE(rec.structureNodes.empty());
}

// With 2001 children the background fill builds a position cache of two entries. The last of these
// is the last child.
TEST_F(LazyTreeControl, TheValidationThreadReportsThroughTheWindow) {
  tree->BeginUpdate();
  tree->SetChildCount(nullptr, 2001);
  tree->EndUpdate();
  // The thread's state messages arrive through the window procedure.
  ASSERT_TRUE(test::PumpUntil([&] { return tree->States().Contains(tsUseCache); }, 20000));
  ASSERT_EQ(tree->PositionCache().size(), 2u);
  EXPECT_EQ(tree->PositionCache()[1].Node, tree->GetLastChildNoInit(nullptr));
  EXPECT_FALSE(tree->States().Contains(tsValidating));
  int top = 0;
  // Rows are 18 pixels high, so row 2000, the last one, spans 36000 to 36017. Its last pixel must
  // give that node and a top of 36000.
  EXPECT_EQ(tree->GetNodeAt(0, 18 * 2000 + 17, false, top), tree->GetLastChildNoInit(nullptr));
  EXPECT_EQ(top, 18 * 2000);
  // A change halts, the thread fills again and reports again.
  tree->DeleteNode(tree->GetFirstChildNoInit(nullptr));
  EXPECT_FALSE(tree->States().Contains(tsUseCache));
  ASSERT_TRUE(test::PumpUntil(
      [&] { return !tree->States().Contains(tsValidating) && tree->VisibleNodeCount() == 2000; },
      20000));
  EXPECT_FALSE(tree->States().Contains(tsUseCache)) << "2000 visible nodes: no entries";
}

// Frees the tree while its fill is still queued. The worker instance must be gone afterwards.
TEST_F(LazyTreeControl, ATreeDestroyedWhileItsFillIsQueued) {
  tree->BeginUpdate();
  tree->SetChildCount(nullptr, 200000);
  tree->EndUpdate();
  // Freed without pumping: the halt serves the thread's messages itself.
  classlib::Free(form);
  // Cleared so that TearDown does not free the form a second time.
  form = nullptr;
  EXPECT_EQ(TWorkerThread::Instance(), nullptr) << "the last tree ended the thread";
}

TEST_F(LazyTreeControl, FocusNodeUnderAutoExpand) {
  // Three top-level nodes each have one child, and kid[1] has a child of its own, so it can be
  // expanded too.
  PLazyNode top[3];
  PLazyNode kid[3];
  for (int i = 0; i < 3; ++i) {
    top[i] = tree->AddChild(nullptr);
    kid[i] = tree->AddChild(top[i]);
  }
  tree->AddChild(kid[1]);
  struct TCase {
    const char* name;
    bool autoExpand;
    PLazyNode focus;
    // The cases are sequential. Focusing top[1] collapses top[0]. Focusing kid[1] expands it and
    // keeps top[1] open. Focusing top[2] without the option changes nothing. The last case leaves
    // top[1] open, because the previous focus, top[2], was already collapsed.
    std::vector<bool> expanded;  // top[0..2], kid[1]
  } cases[] = {
      {"focus expands", true, top[0], {true, false, false, false}},
      {"a sibling collapses the old one", true, top[1], {false, true, false, false}},
      {"a child leaves its expanded parent", true, kid[1], {false, true, false, true}},
      {"without the option nothing toggles", false, top[2], {false, true, false, true}},
      {"a collapsed old sibling stays as it is", true, top[0], {true, true, false, true}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree->Options.AutoExpand = c.autoExpand;
    tree->FocusNode(c.focus, false);
    EXPECT_EQ(tree->FocusedNode(), c.focus);
    const std::vector<bool> got{top[0]->Has(nsExpanded), top[1]->Has(nsExpanded),
                                top[2]->Has(nsExpanded), kid[1]->Has(nsExpanded)};
    EXPECT_EQ(got, c.expanded);
    ASSERT_EQ(test::CheckTreeInvariants(*tree, static_cast<TObject*>(tree), true), "");
  }
}

// Every node's text is as wide as told.
class TMeasuredTree : public TBaseLazyTree {
 public:
  using TBaseLazyTree::TBaseLazyTree;
  int textWidth = 30;
  int GetNodeWidth(PLazyNode, TColumnIndex, TCanvas*) override { return textWidth; }
};

// Two top-level nodes, the first expanded with one child; 18-pixel rows.
class CellGeometry : public LazyTreeControl {
 protected:
  // After a is toggled, the rows are a at 0–18, a1 at 18–36 and b at 36–54.
  void SetUp() override {
    LazyTreeControl::SetUp();
    measured = New<TMeasuredTree>(form);
    measured->SetParent(form);
    measured->SetBounds(0, 0, 300, 200);
    a = measured->AddChild(nullptr);
    a1 = measured->AddChild(a);
    b = measured->AddChild(nullptr);
    measured->ToggleNode(a);
    // 1 when toShowRoot draws a level for the top nodes, and 0 otherwise. It takes part in every
    // indentation sum below.
    showRoot = measured->TreeOptions()->PaintOptions().Contains(toShowRoot) ? 1 : 0;
  }
  // Column 0 spans 0–100 and column 1 spans 100–250.
  void AddColumns() {
    TLazyTreeColumns* columns = measured->HeaderObject()->Columns();
    columns->Add()->SetWidth(100);
    columns->Add()->SetWidth(150);
  }
  TMeasuredTree* measured = nullptr;
  PLazyNode a = nullptr;
  PLazyNode a1 = nullptr;
  PLazyNode b = nullptr;
  int showRoot = 0;
};

TEST_F(CellGeometry, DisplayRectTable) {
  AddColumns();
  TLazyTreeColumns* columns = measured->HeaderObject()->Columns();
  const int client = measured->ClientWidth();
  // a1 is on level 1: a 4-pixel margin plus 18 pixels for each level drawn above its text.
  const int lead1 = 4 + 18 * (1 + showRoot);  // a1: margin and its levels
  struct TCase {
    const char* name;
    TColumnIndex column;
    TAlignment alignment;  // of column 1
    int textWidth;
    bool textOnly, unclipped;
    TRect expected;
  } cases[] = {
      {"the whole row", NoColumn, TAlignment::taLeftJustify, 30, false, false,
       TRect{0, 18, client, 36}},
      {"the text after the indentation", NoColumn, TAlignment::taLeftJustify, 30, true, false,
       TRect{lead1, 18, lead1 + 30, 36}},
      {"a cell ends a pixel short of the next", 1, TAlignment::taLeftJustify, 30, false, false,
       TRect{100, 18, 249, 36}},
      {"another column has no indentation", 1, TAlignment::taLeftJustify, 30, true, false,
       TRect{104, 18, 134, 36}},
      {"right-aligned", 1, TAlignment::taRightJustify, 30, true, false, TRect{219, 18, 249, 36}},
      {"centred", 1, TAlignment::taCenter, 30, true, false, TRect{161, 18, 191, 36}},
      {"wider than the cell: the cell", 1, TAlignment::taRightJustify, 300, true, false,
       TRect{104, 18, 249, 36}},
      {"unclipped from the reading start", 1, TAlignment::taRightJustify, 300, true, true,
       TRect{104, 18, 403, 36}},
      {"unclipped, left-aligned ends a pixel short", 1, TAlignment::taLeftJustify, 30, true, true,
       TRect{104, 18, 133, 36}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    columns->Items(1)->SetAlignment(c.alignment);
    measured->textWidth = c.textWidth;
    const TRect r = measured->GetDisplayRect(a1, c.column, c.textOnly, c.unclipped);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
}

TEST_F(CellGeometry, DisplayRectFollowsTheOffsetsAndHiddenNodesHaveNone) {
  // A range of 1000 pixels each way: space below the rows, a wide text.
  measured->SetBottomSpace(1000 - 3 * 18);
  measured->textWidth = 1000 - 4 - 18 * (1 + showRoot);
  measured->HandleNeeded();
  measured->UpdateScrollBars(false);
  ASSERT_EQ(measured->RangeX, 1000);
  ASSERT_EQ(measured->RangeY, 1000);
  // b's top moves from 36 to 26, and the row runs from -7 to 993.
  measured->SetOffsetXY(TPoint{-7, -10});
  TRect r = measured->GetDisplayRect(b, NoColumn, false);
  EXPECT_EQ(r.top, 36 - 10);
  EXPECT_EQ(r.left, -7);
  EXPECT_EQ(r.right, 1000 - 7) << "the row spans the horizontal range";
  // Collapsing a hides a1, so its rectangle is empty. The root and none both trip an assertion.
  measured->ToggleNode(a);
  r = measured->GetDisplayRect(a1, NoColumn, true);
  EXPECT_TRUE(r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) << "a1 is not shown";
  EXPECT_THROW(measured->GetDisplayRect(measured->RootNode(), NoColumn, false), EAssertionFailed);
  EXPECT_THROW(measured->GetDisplayRect(nullptr, NoColumn, false), EAssertionFailed);
}

TEST_F(CellGeometry, UnclippedTextGrowsALowRectangleToTheFont) {
  // The content margin query takes 2 pixels off the top and 4 off the
  // bottom: 12 of the row's 18 remain.
  measured->OnBeforeCellPaint = EventOf<&TRecorder::Margins>(&rec);
  measured->Font()->SetHeight(-40);
  // The row keeps 20..32 after the margins (12 of 18 pixels). Unclipped text with the large font
  // grows by 3 on each side, to 17..35.
  const TRect r = measured->GetDisplayRect(a1, NoColumn, true, true, true);
  EXPECT_EQ(r.top, 18 + 2 - 3) << "half of 18 - 12 on each side";
  EXPECT_EQ(r.bottom, 36 - 4 + 3);
  const TRect clipped = measured->GetDisplayRect(a1, NoColumn, true, false, true);
  EXPECT_EQ(clipped.top, 18 + 2) << "only unclipped text grows";
}

// In tree coordinates, a's and b's text spans aLeft..aLeft+30 and a1's spans a1Left..a1Left+30. A
// band selects a node whose text it touches, or any row it crosses when simple drawing is on.
TEST_F(CellGeometry, RubberBandMeetsTheContentOfTheMainColumn) {
  // Text 30 wide: a (level 0) from 4 + 18 showRoot, a1 one indent further.
  const int aLeft = 4 + 18 * showRoot;
  const int a1Left = aLeft + 18;
  measured->DoStateChange({tsDrawSelecting});
  measured->ViewOptions.MultiSelect = true;
  struct TCase {
    const char* name;
    TBandRect band;
    bool simple;
    std::vector<PLazyNode> expected;
  } cases[] = {
      {"right of a's text, over a1's", {aLeft + 31, 0, a1Left + 20, 54}, false, {a1}},
      {"over both", {a1Left, 0, a1Left + 5, 54}, false, {a, a1, b}},
      {"left of every text", {0, 0, aLeft - 1, 54}, false, {}},
      {"simple drawing: rows only", {0, 0, aLeft - 1, 54}, true, {a, a1, b}},
  };
  // The band is in tree coordinates, and so is the main column it meets:
  // scrolling sideways changes nothing.
  AddColumns();
  // Widens the range so that an offset of -50 is accepted rather than clamped to 0.
  measured->RangeX = 1000;
  for (int offsetX : {0, -50}) {
    measured->SetOffsetXY(TPoint{offsetX, 0});
    ASSERT_EQ(measured->OffsetX(), offsetX);
    for (auto& c : cases) {
      SCOPED_TRACE(c.name);
      measured->ClearSelection();
      measured->ViewOptions.SimpleDrawSelection = c.simple;
      // An empty previous band means the whole new band is treated as newly covered.
      measured->HandleDrawSelection(TBandRect{}, c.band, false);
      std::vector<PLazyNode> selected;
      for (PLazyNode n : {a, a1, b})
        if (n->Has(nsSelected)) selected.push_back(n);
      EXPECT_EQ(selected, c.expected) << "scrolled " << offsetX;
    }
  }
}

TEST_F(CellGeometry, RubberBandSpansOnOverEmptyCells) {
  // Right-aligned in the 100-pixel main column: a's text lies at 70..100,
  // or at 220..250 when it spans the empty cell of the next column.
  AddColumns();
  TLazyTreeColumns* columns = measured->HeaderObject()->Columns();
  columns->Items(0)->SetAlignment(TAlignment::taRightJustify);
  measured->OnGetCellIsEmpty = EventOf<&TRecorder::CellEmpty>(&rec);
  measured->DoStateChange({tsDrawSelecting});
  measured->ViewOptions.MultiSelect = true;
  TCustomLazyTreeOptions* options = measured->TreeOptions();
  // It meets a's row only. It lies inside a's text only if that text has moved to 220..250 by
  // spanning the empty column.
  const TBandRect band{225, 0, 240, 10};  // a's row only
  struct TCase {
    const char* name;
    bool autoSpan, empty, selected;
  } cases[] = {
      {"without spanning", false, true, false},
      {"spanning the empty cell", true, true, true},
      {"the next cell holds something", true, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    measured->ClearSelection();
    options->SetAutoOptions(c.autoSpan
                                ? options->AutoOptions() + TLTAutoOptions{toAutoSpanColumns}
                                : options->AutoOptions() - TLTAutoOptions{toAutoSpanColumns});
    rec.cellsEmpty = c.empty;
    measured->HandleDrawSelection(TBandRect{}, band, false);
    EXPECT_EQ(a->Has(nsSelected), c.selected);
  }
}

}  // namespace
}  // namespace kelm::lazytree
