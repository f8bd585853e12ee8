// OLE drag and drop through the tree's drag manager: the drop source's
// answers, the drop target's registration with the window, and drops of a
// second tree's nodes through IDropTarget as OLE makes them.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "classlib/forms.h"
#include "classlib/streams.h"
#include "lazytree/drag_manager.h"
#include "lazytree/lazy_string_tree.h"
#include "lazytree/tree_clipboard.h"
#include "lazytree/tree_transfer.h"
#include "message_pump.h"

namespace kelm::lazytree {
namespace {

using classlib::EventOf;
using classlib::New;
using classlib::TForm;

TEST(DragManager, QueryContinueDragAndFeedback) {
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
  EXPECT_EQ(manager->GiveFeedback(DROPEFFECT_MOVE), DRAGDROP_S_USEDEFAULTCURSORS);
  // A manager whose tree is gone answers, and forwards nothing.
  DWORD effect = DROPEFFECT_COPY;
  EXPECT_EQ(manager->DragOver(0, POINTL{0, 0}, &effect), E_UNEXPECTED);
  EXPECT_EQ(manager->DragLeave(), S_OK);
  EXPECT_FALSE(manager->TargetActive());
  manager->Release();
}

// What the target tree's handlers do: accept (when asked to), and place
// the dropped "Lazy Tree Data" at the drop target by the drop mode.
class TDropHandlers : public TObject {
 public:
  bool accept = true;
  int dropped = 0;
  TDropMode mode = dmNowhere;
  PLazyNode target = nullptr;
  void DragOver(TBaseLazyTree*, TObject*, TShiftState, TDragState, TPoint, TDropMode, uint32_t&,
                bool& accepted) {
    accepted = accept;
  }
  void DragDrop(TBaseLazyTree* sender, TObject*, IDataObject* data, const TFormatArray&,
                TShiftState, TPoint, uint32_t&, TDropMode dropMode) {
    ++dropped;
    mode = dropMode;
    target = sender->DropTargetNode();
    FORMATETC format{static_cast<CLIPFORMAT>(TreeClipboardFormats().LazyTreeData), nullptr,
                     DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (!data || FAILED(data->GetData(&format, &medium))) return;
    const auto* block = static_cast<const uint8_t*>(GlobalLock(medium.hGlobal));
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    classlib::TMemoryStream in;
    if (block && DecodeTreeDataBlock(block, GlobalSize(medium.hGlobal), bytes, length))
      in.Write(bytes, length);
    if (block) GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    if (in.Size() == 0 || !target) return;
    const TLTNodeAttachMode attach = dropMode == dmAbove   ? amInsertBefore
                                     : dropMode == dmBelow ? amInsertAfter
                                                           : amAddChildLast;
    in.SetPosition(0);
    sender->InsertStreamedNodes(in, target, attach, crNodeCopied);
  }
};

class TDropTexts : public TObject {
 public:
  void GetText(TBaseLazyTree*, PLazyNode, TColumnIndex, TLTTextType, std::u16string& s) {
    s = u"n";
  }
};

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
      trees[i]->SetBounds(i * 300, 0, 300, 200);
      trees[i]->OnGetText = EventOf<&TDropTexts::GetText>(&texts);
      for (int n = 0; n < 3; ++n) nodes[i].push_back(trees[i]->AddChild(nullptr));
    }
    TCustomLazyTreeOptions* options = trees[1]->TreeOptions();
    options->SetPaintOptions(options->PaintOptions() + TLTPaintOptions{toShowDropmark});
    trees[1]->OnDragDrop = EventOf<&TDropHandlers::DragDrop>(&handlers);
    form->Show();
    test::PumpPending();
  }
  void TearDown() override { classlib::Free(form); }

  // A screen point of the target tree's client area.
  POINTL At(int x, int y) {
    POINT p{x, y};
    ClientToScreen(trees[1]->Handle(), &p);
    return POINTL{p.x, p.y};
  }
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
    trees[0]->SelectRange(nodes[0][1], nodes[0][1], false);
    auto* data = new TLTDataObject(trees[0], false);
    data->AddRef();
    IDropTarget* target = Target();
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(target->DragEnter(data, MK_LBUTTON, At(x, y), &effect), S_OK);
    EXPECT_EQ(trees[1]->DragManager()->SourceTree(), trees[0]);
    EXPECT_TRUE(trees[1]->DragManager()->TargetActive());
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(target->DragOver(MK_LBUTTON, At(x, y), &effect), S_OK);
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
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
    const uint32_t before = trees[1]->RootNode()->TotalCount;
    handlers.dropped = 0;
    DWORD effect = 0;
    EXPECT_EQ(DropAt(c.x, c.y, effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY)) << "another tree's nodes are copied by default";
    ASSERT_EQ(handlers.dropped, 1);
    EXPECT_EQ(handlers.mode, c.mode);
    EXPECT_EQ(handlers.target, middle);
    EXPECT_EQ(trees[1]->RootNode()->TotalCount, before + 1);
    PLazyNode added = c.mode == dmAbove   ? middle->PrevSibling
                      : c.mode == dmBelow ? middle->NextSibling
                                          : middle->LastChild;
    ASSERT_NE(added, nullptr);
    EXPECT_NE(added, nodes[1][0]);
    EXPECT_NE(added, nodes[1][2]);
    // Put back for the next case.
    trees[1]->DeleteNode(added);
  }
  EXPECT_EQ(trees[0]->RootNode()->TotalCount, 4u) << "a copy leaves the source whole";
}

TEST_F(DragManagerTree, ADragRestingOnACollapsedNodeExpandsIt) {
  trees[1]->OnDragOver = EventOf<&TDropHandlers::DragOver>(&handlers);
  PLazyNode middle = nodes[1][1];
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
  ASSERT_EQ(target->DragEnter(data, MK_LBUTTON, At(label, row + row / 2), &effect), S_OK);
  EXPECT_EQ(trees[1]->DropTargetNode(), middle);
  EXPECT_TRUE(test::PumpUntil([&] { return middle->Has(nsExpanded); }));
  EXPECT_EQ(target->DragLeave(), S_OK);
  EXPECT_EQ(trees[1]->DropTargetNode(), nullptr);
  target->Release();
  data->Release();
}

TEST_F(DragManagerTree, WithoutOnDragOverTheDropIsRefused) {
  DWORD effect = 0;
  const uint32_t before = trees[1]->RootNode()->TotalCount;
  EXPECT_EQ(DropAt(250, 3, effect), E_FAIL);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
  EXPECT_EQ(handlers.dropped, 0);
  EXPECT_EQ(trees[1]->RootNode()->TotalCount, before);
}

TEST_F(DragManagerTree, TheWindowIsRegisteredOnCreationAndRevokedWhenTheTreeGoes) {
  EXPECT_TRUE(trees[1]->DropTargetRegistered());
  IDropTarget* target = Target();
  EXPECT_EQ(RegisterDragDrop(trees[1]->Handle(), target), DRAGDROP_E_ALREADYREGISTERED);
  // The option off revokes, on registers again.
  TCustomLazyTreeOptions* options = trees[1]->TreeOptions();
  options->SetMiscOptions(options->MiscOptions() - TLTMiscOptions{toAcceptOLEDrop});
  EXPECT_FALSE(trees[1]->DropTargetRegistered());
  ASSERT_EQ(RegisterDragDrop(trees[1]->Handle(), target), S_OK);
  EXPECT_EQ(RevokeDragDrop(trees[1]->Handle()), S_OK);
  options->SetMiscOptions(options->MiscOptions() + TLTMiscOptions{toAcceptOLEDrop});
  EXPECT_TRUE(trees[1]->DropTargetRegistered());
  EXPECT_EQ(RegisterDragDrop(trees[1]->Handle(), target), DRAGDROP_E_ALREADYREGISTERED);
  // Freed, the tree revokes: OLE lets the manager go and only our
  // reference is left.
  auto* manager = static_cast<TLTDragManager*>(target);
  classlib::Free(trees[1]);
  trees[1] = nullptr;
  EXPECT_EQ(manager->RefCount(), 1u);
  EXPECT_FALSE(manager->TargetActive());
  target->Release();
}

}  // namespace
}  // namespace kelm::lazytree
