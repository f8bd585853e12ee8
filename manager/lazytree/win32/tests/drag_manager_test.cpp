// OLE drag and drop through the tree's drag manager: the drop source's
// answers, the drop target's registration with the window, and drops of a
// second tree's nodes through IDropTarget as OLE makes them.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "classlib/forms.h"
#include "classlib/streams.h"
#include "lazytree/drag_image.h"
#include "lazytree/drag_manager.h"
#include "lazytree/lazy_string_tree.h"
#include "lazytree/tree_clipboard.h"
#include "lazytree/tree_transfer.h"
#include "message_pump.h"
#include "screen_mouse.h"

namespace kelm::lazytree {
namespace {

using classlib::EventOf;
using classlib::New;
using classlib::TForm;

// The cases trace the answers the manager gives. Escape cancels, even with no button down. Left
// and right pressed together cancel. Left alone or right alone keeps the drag going, whatever
// modifier is held. With neither left nor right down the drag drops, and a middle button or
// Control does not count as a held button.
TEST(DragManager, QueryContinueDragAndFeedback) {
  // The manager is built with no tree, as one whose tree is gone. The reference taken here is the
  // test's own and is given back by the Release at the end.
  auto* manager = new TLTDragManager(nullptr);
  manager->AddRef();
  struct Case {
    BOOL escape;
    DWORD keys;
    HRESULT answer;
  } cases[] = {
      {TRUE, MK_LBUTTON, DRAGDROP_S_CANCEL},
      {FALSE, MK_LBUTTON | MK_RBUTTON, DRAGDROP_S_CANCEL},
      {FALSE, MK_LBUTTON, S_OK},
      {FALSE, MK_RBUTTON | MK_SHIFT, S_OK},
      {FALSE, 0, DRAGDROP_S_DROP},
      {FALSE, MK_MBUTTON | MK_CONTROL, DRAGDROP_S_DROP},
      {TRUE, 0, DRAGDROP_S_CANCEL},
  };
  for (const Case& c : cases)
    EXPECT_EQ(manager->QueryContinueDrag(c.escape, c.keys), c.answer) << c.escape << " " << c.keys;
  // For a move effect the manager leaves the cursor to OLE's default cursors.
  EXPECT_EQ(manager->GiveFeedback(DROPEFFECT_MOVE), DRAGDROP_S_USEDEFAULTCURSORS);
  // A manager whose tree is gone answers, and forwards nothing.
  DWORD effect = DROPEFFECT_COPY;
  // With no tree, DragOver answers E_UNEXPECTED rather than forwarding the call. DragLeave still
  // succeeds, and the target is not marked active.
  EXPECT_EQ(manager->DragOver(0, POINTL{0, 0}, &effect), E_UNEXPECTED);
  EXPECT_EQ(manager->DragLeave(), S_OK);
  EXPECT_FALSE(manager->TargetActive());
  manager->Release();
}

// What the target tree's handlers do: accept (when asked to), and place
// the dropped "Lazy Tree Data" at the drop target by the drop mode.
class TDropHandlers : public TObject {
 public:
  // Whether DragOver accepts the drag; the drop is refused unless it is true.
  bool accept = true;
  // Counts DragDrop calls. Each test case resets it, so a case sees only its own drop.
  int dropped = 0;
  // The drop mode and drop target node from the last DragDrop, recorded before any data is read.
  TDropMode mode = dmNowhere;
  PLazyNode target = nullptr;
  // Only reports acceptance; the drop mode and effect are left as the tree set them.
  void DragOver(TBaseLazyTree*, TObject*, TShiftState, TDragState, TPoint, TDropMode, uint32_t&,
                bool& accepted) {
    accepted = accept;
  }
  // Reads the "Lazy Tree Data" format as an HGLOBAL block, decodes it into a stream and inserts
  // copies of the streamed nodes at the drop target node. The node is placed relative to the
  // target according to the drop mode.
  void DragDrop(TBaseLazyTree* sender, TObject*, IDataObject* data, const TFormatArray&,
                TShiftState, TPoint, uint32_t&, TDropMode dropMode) {
    ++dropped;
    mode = dropMode;
    target = sender->DropTargetNode();
    // lindex -1 asks for the whole content, and TYMED_HGLOBAL for a global memory block.
    FORMATETC format{static_cast<CLIPFORMAT>(TreeClipboardFormats().LazyTreeData), nullptr,
                     DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    // If there is no data object, or the format is not offered, only the count, mode and target
    // have been recorded, and the tree is left unchanged.
    if (!data || FAILED(data->GetData(&format, &medium))) return;
    // GlobalLock may give null. Each later step checks block so that a failed lock skips decoding
    // and unlocking.
    const auto* block = static_cast<const uint8_t*>(GlobalLock(medium.hGlobal));
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    classlib::TMemoryStream in;
    // The decoded bytes point into the locked block, so they are copied into the stream before the
    // block is unlocked and the medium released.
    if (block && DecodeTreeDataBlock(block, GlobalSize(medium.hGlobal), bytes, length))
      in.Write(bytes, length);
    if (block) GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    // An empty stream, or a drop with no target node, inserts nothing.
    if (in.Size() == 0 || !target) return;
    // dmAbove inserts before the target and dmBelow after it. Any other mode, dmOnNode in these
    // tests, adds the nodes as the target's last child.
    const TLTNodeAttachMode attach = dropMode == dmAbove   ? amInsertBefore
                                     : dropMode == dmBelow ? amInsertAfter
                                                           : amAddChildLast;
    // Write left the position at the end of the stream, so it is rewound before the nodes are read
    // back.
    in.SetPosition(0);
    // crNodeCopied makes the inserted nodes copies, so the source tree keeps its own nodes.
    sender->InsertStreamedNodes(in, target, attach, crNodeCopied);
  }
};

// Gives every node the text "n", so each node has a label whose display rect the tests aim at.
class TDropTexts : public TObject {
 public:
  void GetText(TBaseLazyTree*, PLazyNode, TColumnIndex, TLTTextType, std::u16string& s) {
    s = u"n";
  }
};

// Two 300x200 trees side by side on one borderless form, each with three root nodes. The right
// tree, trees[1], is the drop target.
class DragManagerTree : public ::testing::Test {
 protected:
  void SetUp() override {
    form = New<TForm>(nullptr, 0);
    form->SetBorderStyle(classlib::TFormBorderStyle::bsNone);
    form->SetBounds(0, 0, 600, 300);
    for (int i = 0; i < 2; ++i) {
      trees[i] = New<TLazyStringTree>(form);
      trees[i]->SetParent(form);
      trees[i]->SetBorderStyle(classlib::TBorderStyle::bsNone);
      // With i * 300 as the left edge, the second tree covers x 300 to 600 of the form.
      trees[i]->SetBounds(i * 300, 0, 300, 200);
      trees[i]->OnGetText = EventOf<&TDropTexts::GetText>(&texts);
      // nodes[i] keeps the three root nodes in order, so nodes[i][1] is the middle row.
      for (int n = 0; n < 3; ++n) nodes[i].push_back(trees[i]->AddChild(nullptr));
    }
    TCustomLazyTreeOptions* options = trees[1]->TreeOptions();
    // Adds toShowDropmark to the target's paint options, keeping the options already set.
    options->SetPaintOptions(options->PaintOptions() + TLTPaintOptions{toShowDropmark});
    // Only OnDragDrop is bound here. OnDragOver is bound by each test that wants the drop
    // accepted, and the refusal test depends on it staying unbound.
    trees[1]->OnDragDrop = EventOf<&TDropHandlers::DragDrop>(&handlers);
    form->Show();
    // Lets the form and trees finish showing before a test computes screen points from their
    // handles.
    test::PumpPending();
  }
  void TearDown() override { classlib::Free(form); }

  // A screen point of the target tree's client area.
  POINTL At(int x, int y) {
    POINT p{x, y};
    ClientToScreen(trees[1]->Handle(), &p);
    return POINTL{p.x, p.y};
  }
  // QueryInterface adds a reference, which the caller must Release.
  IDropTarget* Target() {
    IDropTarget* target = nullptr;
    EXPECT_EQ(
        trees[1]->DragManager()->QueryInterface(IID_IDropTarget, reinterpret_cast<void**>(&target)),
        S_OK);
    return target;
  }
  // Drags the source tree's selection over the target as OLE would and
  // drops it at (x, y); answers Drop's result.
  HRESULT DropAt(int x, int y, DWORD& effect) {
    trees[0]->ClipboardFormats()->Add("Lazy Tree Data");
    // Exactly one node, the source's middle node, is selected, so a successful drop adds one node.
    trees[0]->SelectRange(nodes[0][1], nodes[0][1], false);
    auto* data = new TLTDataObject(trees[0], false);
    data->AddRef();
    IDropTarget* target = Target();
    // The effect is reset before each call because each call overwrites it with the effect it
    // chose.
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(target->DragEnter(data, MK_LBUTTON, At(x, y), &effect), S_OK);
    EXPECT_EQ(trees[1]->DragManager()->SourceTree(), trees[0]);
    EXPECT_TRUE(trees[1]->DragManager()->TargetActive());
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(target->DragOver(MK_LBUTTON, At(x, y), &effect), S_OK);
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    // The effect Drop chooses is left in the caller's effect for the test to check.
    const HRESULT result = target->Drop(data, 0, At(x, y), &effect);
    EXPECT_FALSE(trees[1]->DragManager()->TargetActive());
    EXPECT_EQ(trees[1]->DropTargetNode(), nullptr);
    target->Release();
    data->Release();
    return result;
  }

  TForm* form = nullptr;
  TLazyStringTree* trees[2] = {};
  std::vector<PLazyNode> nodes[2];
  TDropHandlers handlers;
  TDropTexts texts;
};

TEST_F(DragManagerTree, ADropLandsAboveBelowOrOnTheTargetByDropMode) {
  trees[1]->OnDragOver = EventOf<&TDropHandlers::DragOver>(&handlers);
  // Row heights give the middle node's row the range from row to 2*row, for example 18 to 36 when
  // row is 18.
  const int row = static_cast<int>(trees[1]->DefaultNodeHeight());
  PLazyNode middle = nodes[1][1];
  struct Case {
    int x, y;
    TDropMode mode;
  } cases[] = {
      {250, row + 3, dmAbove},      // right of the label, upper half
      {250, 2 * row - 3, dmBelow},  // lower half
      {trees[1]->GetDisplayRect(middle, NoColumn, true).left + 3, row + row / 2, dmOnNode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    // TotalCount includes the root node, so three root nodes give 4.
    const uint32_t before = trees[1]->RootNode()->TotalCount;
    handlers.dropped = 0;
    DWORD effect = 0;
    EXPECT_EQ(DropAt(c.x, c.y, effect), S_OK);
    // Both copy and move are offered, and nodes from another tree are copied.
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY)) << "another tree's nodes are copied by default";
    ASSERT_EQ(handlers.dropped, 1);
    EXPECT_EQ(handlers.mode, c.mode);
    EXPECT_EQ(handlers.target, middle);
    EXPECT_EQ(trees[1]->RootNode()->TotalCount, before + 1);
    // Where the new node should be for each mode: the middle node's previous sibling, its next
    // sibling or its last child.
    PLazyNode added = c.mode == dmAbove   ? middle->PrevSibling
                      : c.mode == dmBelow ? middle->NextSibling
                                          : middle->LastChild;
    ASSERT_NE(added, nullptr);
    // The new node must not be one of the old neighbours; otherwise the sibling found would be an
    // existing node.
    EXPECT_NE(added, nodes[1][0]);
    EXPECT_NE(added, nodes[1][2]);
    // Put back for the next case.
    trees[1]->DeleteNode(added);
  }
  // Three source nodes plus the root: the copies removed nothing from the source.
  EXPECT_EQ(trees[0]->RootNode()->TotalCount, 4u) << "a copy leaves the source whole";
}

TEST_F(DragManagerTree, ADragRestingOnACollapsedNodeExpandsIt) {
  trees[1]->OnDragOver = EventOf<&TDropHandlers::DragOver>(&handlers);
  PLazyNode middle = nodes[1][1];
  // Gives the middle node a child so that it has something to expand.
  trees[1]->AddChild(middle);
  ASSERT_FALSE(middle->Has(nsExpanded));
  trees[1]->AutoExpandDelay = 30;
  trees[0]->ClipboardFormats()->Add("Lazy Tree Data");
  auto* data = new TLTDataObject(trees[0], false);
  data->AddRef();
  IDropTarget* target = Target();
  DWORD effect = DROPEFFECT_COPY;
  const int row = static_cast<int>(trees[1]->DefaultNodeHeight());
  const int label = trees[1]->GetDisplayRect(middle, NoColumn, true).left + 3;
  // DragEnter aims at the middle node's label, which makes it the drop target.
  ASSERT_EQ(target->DragEnter(data, MK_LBUTTON, At(label, row + row / 2), &effect), S_OK);
  EXPECT_EQ(trees[1]->DropTargetNode(), middle);
  // Expansion does not happen in DragEnter itself. It happens while messages are pumped, after
  // AutoExpandDelay.
  EXPECT_TRUE(test::PumpUntil([&] { return middle->Has(nsExpanded); }));
  // Leaving clears the drop target node, as the next check shows.
  EXPECT_EQ(target->DragLeave(), S_OK);
  EXPECT_EQ(trees[1]->DropTargetNode(), nullptr);
  target->Release();
  data->Release();
}

TEST_F(DragManagerTree, WithoutOnDragOverTheDropIsRefused) {
  DWORD effect = 0;
  const uint32_t before = trees[1]->RootNode()->TotalCount;
  // y 3 lies in the first row. With no OnDragOver handler the drop is refused: Drop answers
  // E_FAIL, the effect is DROPEFFECT_NONE, and DragDrop is never called.
  EXPECT_EQ(DropAt(250, 3, effect), E_FAIL);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
  EXPECT_EQ(handlers.dropped, 0);
  EXPECT_EQ(trees[1]->RootNode()->TotalCount, before);
}

TEST_F(DragManagerTree, TheWindowIsRegisteredOnCreationAndRevokedWhenTheTreeGoes) {
  EXPECT_TRUE(trees[1]->DropTargetRegistered());
  IDropTarget* target = Target();
  // OLE itself refuses a second registration, which shows the window is registered with OLE and
  // not only flagged in the tree.
  EXPECT_EQ(RegisterDragDrop(trees[1]->Handle(), target), DRAGDROP_E_ALREADYREGISTERED);
  // The option off revokes, on registers again.
  TCustomLazyTreeOptions* options = trees[1]->TreeOptions();
  // Removing toAcceptOLEDrop revokes the registration. That is why a manual RegisterDragDrop can
  // succeed just below.
  options->SetMiscOptions(options->MiscOptions() - TLTMiscOptions{toAcceptOLEDrop});
  EXPECT_FALSE(trees[1]->DropTargetRegistered());
  ASSERT_EQ(RegisterDragDrop(trees[1]->Handle(), target), S_OK);
  // The manual registration is revoked again before the option is turned back on, so the tree's
  // own registration can succeed.
  EXPECT_EQ(RevokeDragDrop(trees[1]->Handle()), S_OK);
  options->SetMiscOptions(options->MiscOptions() + TLTMiscOptions{toAcceptOLEDrop});
  EXPECT_TRUE(trees[1]->DropTargetRegistered());
  EXPECT_EQ(RegisterDragDrop(trees[1]->Handle(), target), DRAGDROP_E_ALREADYREGISTERED);
  // Freed, the tree revokes: OLE lets the manager go and only our
  // reference is left.
  auto* manager = static_cast<TLTDragManager*>(target);
  classlib::Free(trees[1]);
  trees[1] = nullptr;
  // Only the reference from Target() remains, and the manager reports no active target after its
  // tree is freed.
  EXPECT_EQ(manager->RefCount(), 1u);
  EXPECT_FALSE(manager->TargetActive());
  target->Release();
}

// Drags that start in a tree, the system's drag loop replaced by a script:
// what the tree holds while the loop runs, and what it gives back.
class TScriptedSourceTree : public TLazyStringTree {
 public:
  using TLazyStringTree::TLazyStringTree;
  // Script run in place of the system's drag loop. It receives the allowed effects and may set the
  // effect the drag ends with.
  std::function<void(uint32_t allowed, uint32_t& effect)> loop;
  // When true, the base class's loop runs instead of the script.
  bool realLoop = false;  // the system's drag loop
  // The fields from here on are snapshots taken when RunDragAndDrop is entered and are read after
  // BeginDrag returns.
  int loops = 0;
  uint32_t allowed = 0;
  bool draggingInLoop = false;
  bool queriedInLoop = false;  // the dragging query, through the control
  size_t carried = 0;
  TDropMode dropModeInLoop = dmNowhere;
  POINT pictureAt{-1, -1};
  bool systemPicture = false;
  TLTDataObject* dragData = nullptr;  // the drag's data object, one reference ours
  // Takes the snapshots, then either runs the real loop or the script. A scripted loop always
  // answers DRAGDROP_S_DROP, with effect as the script left it or untouched.
  HRESULT RunDragAndDrop(uint32_t allowedEffects, IDataObject* data, uint32_t& effect) override {
    ++loops;
    allowed = allowedEffects;
    draggingInLoop = States().Contains(tsOLEDragging);
    queriedInLoop = static_cast<const classlib::TControl*>(this)->Dragging();
    carried = DragSelection().size();
    dropModeInLoop = LastDropMode;
    systemPicture = DragImage().SystemImageInUse();
    pictureAt = DragImage().ImagePosition();
    if (realLoop) return TLazyStringTree::RunDragAndDrop(allowedEffects, data, effect);
    if (loop) loop(allowedEffects, effect);
    return DRAGDROP_S_DROP;
  }
  // Each drag gets a new data object. The previous object loses this class's reference, and the
  // new one keeps a reference of its own so that DataReferences can count after the drag.
  IDataObject* DoCreateDataObject() override {
    if (dragData) dragData->Release();
    dragData = new TLTDataObject(this, false);
    dragData->AddRef();
    return dragData;
  }
  // Release returns the count after decrementing, so AddRef followed by Release returns the count
  // as it stood. dragData must not be null here.
  ULONG DataReferences() {
    dragData->AddRef();
    return dragData->Release();
  }
  // Gives up this class's reference to the data object before the base tree is torn down.
  void BeforeDestruction() override {
    if (dragData) dragData->Release();
    dragData = nullptr;
    TLazyStringTree::BeforeDestruction();
  }
};

// Counts the source's OnStartDrag and OnEndDrag calls. When startedEvent is set, it also signals
// that event so another thread knows a drag began.
class TSourceEvents : public TObject {
 public:
  int started = 0, ended = 0;
  HANDLE startedEvent = nullptr;
  void Start(TObject*, classlib::TDragObject*&) {
    ++started;
    if (startedEvent) SetEvent(startedEvent);
  }
  void End(TObject*, TObject*, int, int) { ++ended; }
};

// The scripted source tree is on the left and a plain tree on the right, each with three root
// nodes. No drop handlers are bound here.
class DragSourceTree : public ::testing::Test {
 protected:
  void SetUp() override {
    form = New<TForm>(nullptr, 0);
    form->SetBorderStyle(classlib::TFormBorderStyle::bsNone);
    form->SetBounds(0, 0, 600, 300);
    source = New<TScriptedSourceTree>(form);
    target = New<TLazyStringTree>(form);
    TLazyStringTree* both[] = {source, target};
    for (int i = 0; i < 2; ++i) {
      both[i]->SetParent(form);
      both[i]->SetBorderStyle(classlib::TBorderStyle::bsNone);
      both[i]->SetBounds(i * 300, 0, 300, 200);
      both[i]->OnGetText = EventOf<&TDropTexts::GetText>(&texts);
      for (int n = 0; n < 3; ++n) nodes[i].push_back(both[i]->AddChild(nullptr));
    }
    source->OnStartDrag = EventOf<&TSourceEvents::Start>(&events);
    source->OnEndDrag = EventOf<&TSourceEvents::End>(&events);
    form->Show();
    test::PumpPending();
  }
  void TearDown() override { classlib::Free(form); }

  TForm* form = nullptr;
  TScriptedSourceTree* source = nullptr;
  TLazyStringTree* target = nullptr;
  std::vector<PLazyNode> nodes[2];
  TSourceEvents events;
  TDropTexts texts;
};

// DragOperations map to OLE effects one by one. An empty set offers all three effects.
TEST_F(DragSourceTree, TheLoopGetsTheAllowedEffectsAndTheSelection) {
  struct Case {
    TLTDragOperations operations;
    uint32_t allowed;
  } cases[] = {
      {{doCopy, doMove}, DROPEFFECT_COPY | DROPEFFECT_MOVE},
      {{doCopy}, DROPEFFECT_COPY},
      {{doLink}, DROPEFFECT_LINK},
      {{}, DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK},
  };
  source->SelectRange(nodes[0][0], nodes[0][1], false);
  for (const Case& c : cases) {
    source->DragOperations = c.operations;
    // BeginDrag(true) starts the drag at once, so each case runs the loop exactly once.
    source->BeginDrag(true);
    EXPECT_EQ(source->allowed, c.allowed);
  }
  EXPECT_EQ(source->loops, 4);
  EXPECT_TRUE(source->draggingInLoop);
  EXPECT_EQ(source->carried, 2u);
  // Shows the drop mode the tree held while its own loop ran.
  EXPECT_EQ(source->dropModeInLoop, dmOnNode);
  EXPECT_EQ(events.started, 4);
  EXPECT_EQ(events.ended, 4);
  // Afterwards nothing of the drag is left, and the copy kept every node.
  EXPECT_FALSE(source->States().Contains(tsOLEDragging));
  EXPECT_TRUE(source->DragSelection().empty());
  // Only the test class's reference remains.
  EXPECT_EQ(source->DataReferences(), 1u) << "the drag let its data object go";
  // No effect was set, so nothing was deleted: three nodes and the root.
  EXPECT_EQ(source->RootNode()->TotalCount, 4u);
}

// The dragging query, asked through the class library's control as its
// own code asks it, answers for the tree's OLE drag: pending and running.
TEST_F(DragSourceTree, TheDraggingQueryAnswersForAPendingAndARunningOleDrag) {
  // The query is asked through the class library's const control pointer rather than through the
  // tree.
  const classlib::TControl* control = source;
  EXPECT_FALSE(control->Dragging());
  // BeginDrag(false) leaves a pending drag, waiting for the mouse to move.
  source->BeginDrag(false);
  EXPECT_TRUE(control->Dragging()) << "a drag waiting for the mouse to move";
  // Clearing tsOLEDragPending alone turns the answer to false, which shows that the query reads
  // that state.
  source->DoStateChange({}, {tsOLEDragPending});
  EXPECT_FALSE(control->Dragging());
  source->SelectRange(nodes[0][0], nodes[0][0], false);
  source->BeginDrag(true);
  EXPECT_TRUE(source->queriedInLoop) << "inside the drag loop";
  EXPECT_FALSE(control->Dragging()) << "after it";
}

TEST_F(DragSourceTree, ThePictureIsCentredOnThePressAndCutAtTheTreesCorner) {
  source->SelectRange(nodes[0][0], nodes[0][0], false);
  // 60 by 40 gives a half-size of 30 by 20, the offsets expected below.
  source->DragWidth = 60;
  source->DragHeight = 40;
  POINT corner{0, 0};
  ClientToScreen(source->Handle(), &corner);
  // No press yet: the picture centres on the client's corner, reaching
  // half its size above and left of it.
  source->BeginDrag(true);
  // Wine's shell refuses the picture, so the tree's own picture is used. The position checks
  // depend on that.
  ASSERT_FALSE(source->systemPicture) << "Wine's shell refuses the picture; ours is used";
  EXPECT_EQ(source->pictureAt.x, corner.x - 30);
  EXPECT_EQ(source->pictureAt.y, corner.y - 20);
  // Without a picture wanted none is made.
  source->DragImageKind = diNoImage;
  source->pictureAt = POINT{-1, -1};
  source->DragWidth = 80;
  source->BeginDrag(true);
  EXPECT_EQ(source->pictureAt.x, corner.x - 30) << "the last picture's place, none made anew";
}

// Worked cases, with three source nodes and the first two selected. A copy leaves 3. A move with
// the option deletes both and leaves 1; without the option it leaves 3. Moving the second node
// into the target during the loop leaves 1 in the source and 4 in the target. Freeing the first
// during the loop still leaves 1.
TEST_F(DragSourceTree, AMoveDeletesOnlyWhatIsStillTheSourcesWithTheOption) {
  struct Case {
    const char* name;
    uint32_t effect;
    bool autoDelete;
    bool movedAway;  // the drop moved the second node into the other tree
    bool freed;      // the drop deleted the first node
    uint32_t sourceLeft, targetLeft;
  } cases[] = {
      {"copy", DROPEFFECT_COPY, true, false, false, 3, 3},
      {"move", DROPEFFECT_MOVE, true, false, false, 1, 3},
      {"move without the option", DROPEFFECT_MOVE, false, false, false, 3, 3},
      {"moved away", DROPEFFECT_MOVE, true, true, false, 1, 4},
      {"freed", DROPEFFECT_MOVE, true, false, true, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    while (source->RootNode()->ChildCount < 3) source->AddChild(nullptr);
    while (target->RootNode()->ChildCount > 3) target->DeleteNode(target->RootNode()->LastChild);
    PLazyNode first = source->RootNode()->FirstChild;
    PLazyNode second = first->NextSibling;
    source->ClearSelection();
    source->SelectRange(first, second, false);
    TCustomLazyTreeOptions* options = source->TreeOptions();
    options->SetAutoOptions(c.autoDelete
                                ? options->AutoOptions() + TLTAutoOptions{toAutoDeleteMovedNodes}
                                : options->AutoOptions() - TLTAutoOptions{toAutoDeleteMovedNodes});
    // The script runs inside BeginDrag and captures the case by reference. Its changes happen
    // while the drag is still running.
    source->loop = [&](uint32_t, uint32_t& effect) {
      if (c.movedAway) source->MoveNode(second, target->RootNode(), amAddChildLast, false);
      if (c.freed) source->DeleteNode(first);
      effect = c.effect;
    };
    source->BeginDrag(true);
    EXPECT_EQ(source->RootNode()->ChildCount, c.sourceLeft);
    EXPECT_EQ(target->RootNode()->ChildCount, c.targetLeft);
    // The target's total equals its children plus the root, so the node moved into it brought no
    // children and nothing else was added.
    EXPECT_EQ(target->RootNode()->TotalCount, c.targetLeft + 1);
  }
}

// What an owner's drop does with the entry paste uses: the dropped nodes
// go after the drop target, moved when optimized (from this tree or
// another of the process), else read in as new nodes.
class TInsertingDrop : public TObject {
 public:
  bool optimized = true;
  int inserted = 0;
  void DragOver(TBaseLazyTree*, TObject*, TShiftState, TDragState, TPoint, TDropMode, uint32_t&,
                bool& accepted) {
    accepted = true;
  }
  void DragDrop(TBaseLazyTree* sender, TObject*, IDataObject* data, const TFormatArray&,
                TShiftState, TPoint, uint32_t&, TDropMode) {
    // SourceTreeOf finds the tree the data object came from. The data is inserted after the drop
    // target node, moved or copied as optimized says. Only a successful insert is counted.
    if (sender->InsertTransferredData(TBaseLazyTree::SourceTreeOf(data), data,
                                      sender->DropTargetNode(), amInsertAfter, optimized))
      ++inserted;
  }
};

// A move inside one tree keeps the moved node even where moved nodes are
// deleted after the drag: it is placed, not gone.
TEST_F(DragSourceTree, AnOwnersDropPlacesTheDraggedNodes) {
  // Within the tree the move keeps 3 nodes, the dragged one now last. Across trees the default
  // effect is a copy: optimized, the node itself moves (2 and 4); not optimized, new nodes are
  // read in (3 and 4).
  struct Case {
    const char* name;
    bool intoSource, optimized;
    DWORD effect;  // the default for the drop
    uint32_t sourceLeft, targetLeft;
  } cases[] = {
      {"moved within the tree", true, true, DROPEFFECT_MOVE, 3, 3},
      {"moved to another tree", false, true, DROPEFFECT_COPY, 2, 4},
      {"copied to another tree", false, false, DROPEFFECT_COPY, 3, 4},
  };
  source->ClipboardFormats()->Add("Lazy Tree Data");
  TCustomLazyTreeOptions* options = source->TreeOptions();
  // Moved nodes are set to be deleted, which is what the within-tree case checks against.
  options->SetAutoOptions(options->AutoOptions() + TLTAutoOptions{toAutoDeleteMovedNodes});
  TInsertingDrop drop;
  // Both trees get the handlers, so either can receive the drop.
  for (TLazyStringTree* t : {static_cast<TLazyStringTree*>(source), target}) {
    t->OnDragOver = EventOf<&TInsertingDrop::DragOver>(&drop);
    t->OnDragDrop = EventOf<&TInsertingDrop::DragDrop>(&drop);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    while (source->RootNode()->ChildCount < 3) source->AddChild(nullptr);
    while (target->RootNode()->ChildCount > 3) target->DeleteNode(target->RootNode()->LastChild);
    TLazyStringTree* into = c.intoSource ? static_cast<TLazyStringTree*>(source) : target;
    PLazyNode dragged = source->RootNode()->FirstChild;
    // Dropping after the last child means the within-tree move must place the first node last.
    PLazyNode dropOn = into->RootNode()->LastChild;
    source->ClearSelection();
    source->SelectRange(dragged, dragged, false);
    drop.optimized = c.optimized;
    drop.inserted = 0;
    DWORD dropped = DROPEFFECT_NONE;
    // The script plays OLE's role, calling the receiving tree's IDropTarget with the source's own
    // data object at its last node's label.
    source->loop = [&](uint32_t allowed, uint32_t& effect) {
      IDropTarget* over = nullptr;
      ASSERT_EQ(
          into->DragManager()->QueryInterface(IID_IDropTarget, reinterpret_cast<void**>(&over)),
          S_OK);
      const TRect label = into->GetDisplayRect(dropOn, NoColumn, true);
      POINT at{label.left + 2, (label.top + label.bottom) / 2};
      ClientToScreen(into->Handle(), &at);
      DWORD e = allowed;
      EXPECT_EQ(over->DragEnter(source->dragData, MK_LBUTTON, POINTL{at.x, at.y}, &e), S_OK);
      e = allowed;
      EXPECT_EQ(over->DragOver(MK_LBUTTON, POINTL{at.x, at.y}, &e), S_OK);
      e = allowed;
      EXPECT_EQ(over->Drop(source->dragData, 0, POINTL{at.x, at.y}, &e), S_OK);
      over->Release();
      // The drop's effect becomes the loop's result. The source decides from it whether moved
      // nodes are deleted.
      dropped = e;
      effect = e;
    };
    source->BeginDrag(true);
    EXPECT_EQ(dropped, c.effect);
    EXPECT_EQ(drop.inserted, 1);
    EXPECT_EQ(source->RootNode()->ChildCount, c.sourceLeft);
    EXPECT_EQ(target->RootNode()->ChildCount, c.targetLeft);
    EXPECT_EQ(into->RootNode()->LastChild == dragged, c.intoSource && c.optimized)
        << "after the drop target, the node itself when moved within the tree";
  }
}

// The throwing script makes BeginDrag throw. The drag's states, selection, picture and data
// reference must still be given back.
TEST_F(DragSourceTree, AFailingLoopGivesBackTheStatesAndTheData) {
  source->SelectRange(nodes[0][2], nodes[0][2], false);
  source->loop = [](uint32_t, uint32_t&) { throw std::runtime_error("loop failed"); };
  EXPECT_THROW(source->BeginDrag(true), std::runtime_error);
  EXPECT_FALSE(source->States().Contains(tsOLEDragging));
  EXPECT_TRUE(source->DragSelection().empty());
  EXPECT_FALSE(source->DragImage().Visible());
  EXPECT_EQ(source->DataReferences(), 1u);
  // The next drag runs as usual.
  source->loop = nullptr;
  source->BeginDrag(true);
  // loops is incremented before the script runs, so the throwing drag counts too: 2.
  EXPECT_EQ(source->loops, 2);
  // Neither drag set an effect, so no node was deleted.
  EXPECT_EQ(source->RootNode()->TotalCount, 4u);
}

// Drives the real mouse at screen point (x, y), with the given flags passed through to
// ScreenMouse.
void SourceMouse(int x, int y, DWORD flags = 0) { test_input::ScreenMouse(x, y, flags); }

TEST_F(DragSourceTree, APressedNodeIsDraggedOnlyPastTheThreshold) {
  // The threshold is shared screen state, so it is saved here and put back at the end.
  const int threshold = classlib::Screen->DragThreshold();
  // With a threshold of 4, moves of 3, 5 and 8 pixels fall below, past and far past it.
  classlib::Screen->SetDragThreshold(4);
  struct Case {
    classlib::TDragMode mode;
    int move;
    bool pending, dragged;
  } cases[] = {
      {classlib::TDragMode::dmAutomatic, 3, true, false},
      {classlib::TDragMode::dmAutomatic, 5, false, true},
      {classlib::TDragMode::dmManual, 8, false, false},  // no OnDragAllowed: no drag
  };
  const int row = static_cast<int>(source->DefaultNodeHeight());
  const int x = source->GetDisplayRect(nodes[0][1], NoColumn, true).left + 3;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move);
    // A row of its own for each case: no press makes a double click.
    PLazyNode pressed = nodes[0][index];
    const int y = index++ * row + row / 2;
    source->SetDragMode(c.mode);
    source->loops = 0;
    events.ended = 0;
    // The form is borderless at (0, 0) and the source is its left tree, so client points are also
    // screen points.
    SourceMouse(x, y);
    SourceMouse(x, y, MOUSEEVENTF_LEFTDOWN);
    // Waits until the tree has handled the press.
    ASSERT_TRUE(test::PumpUntil([&] { return source->States().Contains(tsLeftButtonDown); }));
    // Only automatic drag mode leaves a drag pending on a press.
    EXPECT_EQ(source->States().Contains(tsOLEDragPending),
              c.mode == classlib::TDragMode::dmAutomatic);
    SourceMouse(x + c.move, y);
    if (c.dragged) {
      ASSERT_TRUE(test::PumpUntil([&] { return source->loops == 1; }));
      EXPECT_EQ(source->carried, 1u) << "the pressed node";
      EXPECT_EQ(events.ended, 1);
      // The drag loop kept the release; the tree was told of it.
      EXPECT_FALSE(source->States().Contains(tsLeftButtonDown));
    } else {
      // Focus moving to the pressed node shows that the press was handled without a drag. Below
      // the threshold the drag is still pending.
      ASSERT_TRUE(test::PumpUntil([&] { return source->FocusedNode() == pressed; }));
      EXPECT_EQ(source->States().Contains(tsOLEDragPending), c.pending);
      EXPECT_EQ(source->loops, 0);
    }
    // Releasing the button ends a pending drag, whether or not a drag ran.
    SourceMouse(x + c.move, y, MOUSEEVENTF_LEFTUP);
    ASSERT_TRUE(test::PumpUntil([&] { return !source->States().Contains(tsLeftButtonDown); }));
    EXPECT_FALSE(source->States().Contains(tsOLEDragPending)) << "a release ends a pending drag";
    EXPECT_EQ(source->loops, c.dragged ? 1 : 0);
  }
  classlib::Screen->SetDragThreshold(threshold);
}

// The class library's own drags over a tree (CM_DRAG): the dragged control
// is the source the handlers see, the drop target follows the point, and
// a dock drag is none of the tree's business.
class TNativeDrops : public TObject {
 public:
  // The drag states seen by Over, in order.
  std::vector<TDragState> states;
  TObject* overSource = nullptr;
  TObject* dropSource = nullptr;
  // Starts non-null, so the null check after the drop shows the handler wrote it.
  IDataObject* dropData = reinterpret_cast<IDataObject*>(1);
  TDropMode dropMode = dmNowhere;
  int drops = 0;
  void Over(TBaseLazyTree*, TObject* source, TShiftState, TDragState state, TPoint, TDropMode,
            uint32_t&, bool& accepted) {
    states.push_back(state);
    overSource = source;
    accepted = true;
  }
  void Drop(TBaseLazyTree*, TObject* source, IDataObject* data, const TFormatArray&, TShiftState,
            TPoint, uint32_t&, TDropMode mode) {
    ++drops;
    dropSource = source;
    dropData = data;
    dropMode = mode;
  }
};

// Sends the class library's CM_DRAG messages straight to the target tree, with a drag record whose
// source object carries the source tree as its control.
TEST_F(DragSourceTree, TheClassLibrarysDragsReachTheHandlers) {
  TNativeDrops drops;
  target->OnDragOver = EventOf<&TNativeDrops::Over>(&drops);
  target->OnDragDrop = EventOf<&TNativeDrops::Drop>(&drops);
  const int row = static_cast<int>(target->DefaultNodeHeight());
  PLazyNode middle = nodes[1][1];
  POINT label{target->GetDisplayRect(middle, NoColumn, true).left + 3, row + row / 2};
  ClientToScreen(target->Handle(), &label);
  classlib::TDragObject object;
  object.Control = source;
  classlib::TDragRec rec;
  // The screen point of the middle node's label, which becomes the drop target.
  rec.Pos = TPoint{label.x, label.y};
  rec.Source = &object;
  auto send = [&](classlib::TDragMessage message) {
    return target->Perform(classlib::CM_DRAG, message, reinterpret_cast<LPARAM>(&rec));
  };
  // An answer of 1 means the drag was accepted.
  EXPECT_EQ(send(classlib::dmDragEnter), 1);
  EXPECT_TRUE(target->States().Contains(tsNativeDragging));
  EXPECT_EQ(send(classlib::dmDragMove), 1);
  EXPECT_EQ(target->DropTargetNode(), middle);
  EXPECT_EQ(drops.overSource, source) << "the dragged control, not its drag object";
  // dmFindTarget answers with the target tree itself.
  EXPECT_EQ(send(classlib::dmFindTarget), reinterpret_cast<LRESULT>(target));
  send(classlib::dmDragDrop);
  EXPECT_EQ(drops.drops, 1);
  EXPECT_EQ(drops.dropSource, source);
  EXPECT_EQ(drops.dropData, nullptr) << "no data object in a class-library drag";
  EXPECT_EQ(drops.dropMode, dmOnNode);
  EXPECT_EQ(target->DropTargetNode(), nullptr);
  EXPECT_FALSE(target->States().Contains(tsNativeDragging));
  // Entering and leaving again: the target is forgotten.
  send(classlib::dmDragEnter);
  send(classlib::dmDragLeave);
  EXPECT_EQ(target->DropTargetNode(), nullptr);
  EXPECT_FALSE(target->States().Contains(tsNativeDragging));
  // dmDragDrop goes to the drop handler, not Over, so it adds no state here.
  const std::vector<TDragState> expected{TDragState::dsDragEnter, TDragState::dsDragMove,
                                         TDragState::dsDragEnter, TDragState::dsDragLeave};
  EXPECT_EQ(drops.states, expected);
  // A dock drag goes to the default handling: the tree's handler hears
  // nothing and nothing is accepted.
  classlib::TDragDockObject dock;
  dock.Control = source;
  rec.Source = &dock;
  drops.states.clear();
  // A dock drag is left to the default handling: the answer is 0 and Over is never called.
  EXPECT_EQ(send(classlib::dmDragEnter), 0);
  EXPECT_TRUE(drops.states.empty());
}

TEST_F(DragSourceTree, ADragNearAnEdgeScrollsOneStepAtOnce) {
  // Forty rows are more than the tree's 200-pixel height shows, so there is room to scroll.
  target->SetRootNodeCount(40);
  TCustomLazyTreeOptions* options = target->TreeOptions();
  options->SetAutoOptions(options->AutoOptions() + TLTAutoOptions{toAutoScroll});
  // A zero delay lets a single DragOver scroll at once.
  target->AutoScrollDelay = 0;
  target->ScrollBarOptions()->VerticalIncrement = 7;
  test::PumpPending();
  IDropTarget* drop = nullptr;
  ASSERT_EQ(target->DragManager()->QueryInterface(IID_IDropTarget, reinterpret_cast<void**>(&drop)),
            S_OK);
  auto* data = new TLTDataObject(source, false);
  data->AddRef();
  auto at = [&](int y) {
    POINT p{150, y};
    ClientToScreen(target->Handle(), &p);
    return POINTL{p.x, p.y};
  };
  // Two pixels inside the bottom edge, where a drag scrolls.
  const int bottom = target->ClientHeight() - 2;
  struct Case {
    int y;
    int offset;  // the vertical offset after one move there
  } cases[] = {
      {2, 0},                  // at the top edge with nothing above: no step
      {100, 0},                // the middle: no step
      {bottom, -7},            // the bottom edge: one increment
      {bottom, -14}, {2, -7},  // back up by one
  };
  DWORD effect = DROPEFFECT_COPY;
  // Entering in the middle means DragEnter itself does not scroll.
  ASSERT_EQ(drop->DragEnter(data, MK_LBUTTON, at(100), &effect), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    effect = DROPEFFECT_COPY;
    EXPECT_EQ(drop->DragOver(MK_LBUTTON, at(c.y), &effect), S_OK);
    // The offset goes negative as the content moves up. Each edge move steps it by the increment
    // of 7: 0, 0, -7, -14, then back to -7.
    EXPECT_EQ(target->OffsetY(), c.offset);
  }
  EXPECT_EQ(drop->DragLeave(), S_OK);
  drop->Release();
  data->Release();
}

// The target's drop handlers, telling the input thread when a drag moved
// over the node it aims at.
class TSignalledDrops : public TDropHandlers {
 public:
  HANDLE overNode = nullptr;
  PLazyNode aim = nullptr;
  void Over(TBaseLazyTree* sender, TObject* source, TShiftState shift, TDragState state, TPoint p,
            TDropMode dropMode, uint32_t& effect, bool& accepted) {
    // Acceptance and recording come from the base handler.
    DragOver(sender, source, shift, state, p, dropMode, effect, accepted);
    // Signals only when the aimed node is the drop target with the drop mode on it.
    if (sender->DropTargetNode() == aim && dropMode == dmOnNode) SetEvent(overNode);
  }
};

TEST_F(DragSourceTree, ARealDragCopiesOrMovesANodeIntoTheOtherTree) {
  // The base RunDragAndDrop runs the system's loop, which holds this thread until the drag ends.
  // The mouse is therefore driven from a second thread.
  source->realLoop = true;
  source->SetDragMode(classlib::TDragMode::dmAutomatic);
  source->ClipboardFormats()->Add("Lazy Tree Data");
  TSignalledDrops drops;
  drops.aim = nodes[1][1];
  // The second argument is FALSE, which makes these auto-reset events: each wait consumes one
  // signal.
  drops.overNode = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  events.startedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  target->OnDragOver = EventOf<&TSignalledDrops::Over>(&drops);
  target->OnDragDrop = EventOf<&TDropHandlers::DragDrop>(&drops);
  const int row = static_cast<int>(source->DefaultNodeHeight());
  // Moving when only a move is allowed (keys pressed by another thread are
  // read by the loop when it gets to them, too late to test reliably).
  struct Case {
    TLTDragOperations operations;
    uint32_t sourceLeft;
  } cases[] = {{{doCopy, doMove}, 3}, {{doMove}, 2}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sourceLeft);
    source->DragOperations = c.operations;
    PLazyNode pressed = source->RootNode()->FirstChild;
    const int x = source->GetDisplayRect(pressed, NoColumn, true).left + 3;
    // The press moves down 3 pixels per case, so the second press is not taken as a double click.
    const int y = row / 2 + (index++) * 3;  // never a double click
    POINT aim{target->GetDisplayRect(drops.aim, NoColumn, true).left + 3, row + row / 2};
    ClientToScreen(target->Handle(), &aim);
    const int endedBefore = events.ended;
    const uint32_t childrenBefore = drops.aim->ChildCount;
    // The drag loop holds this thread: a second one moves and releases.
    std::atomic<bool> reachedTarget{false};
    // If no drag starts within 20 seconds, the thread still releases the button so the press does
    // not stay down.
    std::thread mover([&] {
      if (WaitForSingleObject(events.startedEvent, 20000) != WAIT_OBJECT_0) {
        SourceMouse(aim.x, aim.y, MOUSEEVENTF_LEFTUP);
        return;
      }
      // Wine's loop polls: the mouse is nudged until the target saw it.
      for (int i = 0; i < 200 && !reachedTarget; ++i) {
        // Each nudge alternates x by one pixel, so every call is a real move. There are up to 200
        // tries, each waiting 100 ms.
        SourceMouse(aim.x + (i & 1), aim.y);
        reachedTarget = WaitForSingleObject(drops.overNode, 100) == WAIT_OBJECT_0;
      }
      // The release over the aimed node drops the dragged node there.
      SourceMouse(aim.x, aim.y, MOUSEEVENTF_LEFTUP);
    });
    SourceMouse(x, y);
    SourceMouse(x, y, MOUSEEVENTF_LEFTDOWN);
    // A 12-pixel move, meant to pass the drag threshold and start the automatic drag.
    SourceMouse(x + 12, y);
    // OnEndDrag shows the loop has finished. The thread is joined before anything is asserted, so
    // it never outlives the locals it captured by reference.
    const bool ended = test::PumpUntil([&] { return events.ended > endedBefore; }, 30000);
    mover.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(reachedTarget);
    // The drop handler added the node as the aimed node's last child.
    EXPECT_EQ(drops.aim->ChildCount, childrenBefore + 1) << "dropped on the aimed node";
    EXPECT_EQ(source->RootNode()->ChildCount, c.sourceLeft);
    EXPECT_FALSE(source->States().Contains(tsOLEDragging));
    EXPECT_FALSE(source->DragImage().Visible());
    EXPECT_FALSE(target->States().Contains(tsOLEDragging));
  }
  // Removes the OnDragOver binding to the local handler object before that object goes out of
  // scope.
  target->OnDragOver = nullptr;
  CloseHandle(drops.overNode);
  CloseHandle(events.startedEvent);
  // Start no longer signals the handle that was just closed.
  events.startedEvent = nullptr;
}

}  // namespace
}  // namespace kelm::lazytree
