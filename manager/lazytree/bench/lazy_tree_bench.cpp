// Node creation and clearing of the lazy tree against the system's tree view
// (hidden, redraw off), measured side by side in one run:
//   top:    N top-level inserts (AddChild inside an update / TVM_INSERTITEM)
//   nested: N inserts spread over 100 top-level parents
//   clear:  deleting everything (Clear / TVM_DELETEITEM of the root)
//   at:     GetNodeAt per call at 100k and 1M visible nodes (cache filled)
//   jumps:  1,000 jumps to a random place in the list, learning the top row
//           there: ours finds the node at a random pixel offset (GetNodeAt
//           through the position cache); a shown tree view with redraw on
//           makes a random item its first visible one (TVM_SELECTITEM
//           TVGN_FIRSTVISIBLE, which scrolls it) and reports its first
//           visible item. The row prints how many jumps really moved the
//           view (a hidden view, or a scroll position past the 16 bits of
//           SB_THUMBPOSITION, barely moves and measures nothing).
//   toggle: expanding and collapsing a node with 100k children
//   seldel: selecting 100k siblings and deleting the selection
//   page:   a shown 800 x 600 string tree (texts from OnGetText, lines,
//           buttons on every fourth node) against a shown system tree view
//           with the same font, styles and callback texts: 200 pages down
//           (SB_PAGEDOWN, then UpdateWindow), then 200 random jumps, each
//           painted (ours: a random offset once the position cache is
//           filled; the view: a random first visible item); time per page,
//           and our 1M page over our 10k page. A last run paints the
//           manager's four columns with every tenth row selected (blended).
// The tree view's pages and jumps stop at 200 or after 20 s each (the time
// per page is then over fewer steps, printed); a size is left out when its
// fill would take more than two minutes, judged from the previous size.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <vector>

#include <string>

#include "classlib/forms.h"
#include "lazytree/base_lazy_tree.h"
#include "lazytree/lazy_string_tree.h"

namespace {

using kelm::lazytree::PLazyNode;
using kelm::lazytree::TBaseLazyTree;

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct TTimes {
  double top = 0, nested = 0, clearTop = 0, clearNested = 0;
};

constexpr int kParents = 100;

TTimes RunTree(TBaseLazyTree* tree, int n) {
  TTimes t;
  double start = Now();
  tree->BeginUpdate();
  for (int i = 0; i < n; ++i) tree->AddChild(nullptr);
  tree->EndUpdate();
  t.top = Now() - start;
  start = Now();
  tree->Clear();
  t.clearTop = Now() - start;

  start = Now();
  tree->BeginUpdate();
  std::vector<PLazyNode> parents;
  parents.reserve(kParents);
  for (int i = 0; i < kParents; ++i) parents.push_back(tree->AddChild(nullptr));
  for (int i = 0; i < n; ++i) tree->AddChild(parents[static_cast<size_t>(i % kParents)]);
  tree->EndUpdate();
  t.nested = Now() - start;
  start = Now();
  tree->Clear();
  t.clearNested = Now() - start;
  return t;
}

HTREEITEM Insert(HWND view, HTREEITEM parent) {
  TVINSERTSTRUCTW item{};
  item.hParent = parent;
  item.hInsertAfter = TVI_LAST;
  item.item.mask = TVIF_TEXT;
  item.item.pszText = const_cast<wchar_t*>(L"");
  return reinterpret_cast<HTREEITEM>(
      SendMessageW(view, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

TTimes RunView(HWND view, int n) {
  TTimes t;
  double start = Now();
  for (int i = 0; i < n; ++i) Insert(view, TVI_ROOT);
  t.top = Now() - start;
  start = Now();
  SendMessageW(view, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  t.clearTop = Now() - start;

  start = Now();
  std::vector<HTREEITEM> parents;
  parents.reserve(kParents);
  for (int i = 0; i < kParents; ++i) parents.push_back(Insert(view, TVI_ROOT));
  for (int i = 0; i < n; ++i) Insert(view, parents[static_cast<size_t>(i % kParents)]);
  t.nested = Now() - start;
  start = Now();
  SendMessageW(view, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  t.clearNested = Now() - start;
  return t;
}

// Address space in use: the heap's growth shows here also under Wine,
// whose process counters stay still.
double UsedBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  GlobalMemoryStatusEx(&status);
  return static_cast<double>(status.ullTotalVirtual - status.ullAvailVirtual);
}

void PrintRow(const char* what, int n, double ours, double view, bool viewRan) {
  if (viewRan) {
    std::printf("%-7s N=%-8d ours %9.2f ms  tree view %9.2f ms  tree view / ours %7.2f\n", what, n,
                ours * 1e3, view * 1e3, ours > 0 ? view / ours : 0.0);
  } else {
    std::printf("%-7s N=%-8d ours %9.2f ms  tree view (not run: too slow)\n", what, n, ours * 1e3);
  }
}

// Serves the validation thread's messages until the cache is usable.
void WaitForCache(TBaseLazyTree* tree) {
  const double deadline = Now() + 60;
  while (!tree->States().Contains(kelm::lazytree::tsUseCache) && Now() < deadline) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

void RunViewParts(TBaseLazyTree* tree, HWND view) {
  const int kJumps = 1000;
  for (int n : {100000, 1000000}) {
    tree->BeginUpdate();
    tree->SetChildCount(nullptr, static_cast<uint32_t>(n));
    tree->EndUpdate();
    WaitForCache(tree);
    const int height = static_cast<int>(tree->RootNode()->TotalHeight);
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    double start = Now();
    int found = 0;
    for (int i = 0; i < 100000; ++i) {
      int top = 0;
      found += tree->GetNodeAt(0, static_cast<int>(next() % static_cast<uint32_t>(height)), false,
                               top) != nullptr;
    }
    const double perCall = (Now() - start) / 100000;
    std::printf("at      N=%-8d ours %9.3f us per call (%d found)\n", n, perCall * 1e6, found);
    start = Now();
    for (int i = 0; i < kJumps; ++i) {
      int top = 0;
      tree->GetNodeAt(0, static_cast<int>(next() % static_cast<uint32_t>(height)), false, top);
    }
    const double ours = Now() - start;
    double theirs = 0;
    const bool viewRan = n <= 100000;
    int moved = 0;
    if (viewRan) {
      HWND shown =
          CreateWindowExW(0, WC_TREEVIEWW, L"", WS_POPUP | WS_VISIBLE | TVS_HASBUTTONS, 0, 0, 200,
                          100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
      SendMessageW(shown, WM_SETREDRAW, FALSE, 0);
      std::vector<HTREEITEM> items;
      items.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) items.push_back(Insert(shown, TVI_ROOT));
      SendMessageW(shown, WM_SETREDRAW, TRUE, 0);
      LRESULT first = SendMessageW(shown, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0);
      start = Now();
      for (int i = 0; i < kJumps; ++i) {
        HTREEITEM to = items[next() % static_cast<uint32_t>(n)];
        SendMessageW(shown, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(to));
        const LRESULT now = SendMessageW(shown, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0);
        moved += now != first;
        first = now;
      }
      theirs = Now() - start;
      DestroyWindow(shown);
    }
    PrintRow("jumps", n, ours, theirs, viewRan);
    if (viewRan)
      std::printf("        the tree view's top row moved in %d of %d jumps\n", moved, kJumps);
    tree->Clear();
  }

  const int kChildren = 100000;
  PLazyNode parent = tree->AddChild(nullptr);
  tree->SetChildCount(parent, kChildren);
  HTREEITEM viewParent = Insert(view, TVI_ROOT);
  for (int i = 0; i < kChildren; ++i) Insert(view, viewParent);
  double start = Now();
  tree->ToggleNode(parent);
  tree->ToggleNode(parent);
  const double ours = Now() - start;
  start = Now();
  SendMessageW(view, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(viewParent));
  SendMessageW(view, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(viewParent));
  PrintRow("toggle", kChildren, ours, Now() - start, true);
  tree->Clear();
  SendMessageW(view, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));

  // The tree view has no multiple selection: its side deletes item by item.
  tree->ViewOptions.MultiSelect = true;
  tree->BeginUpdate();
  tree->SetChildCount(nullptr, kChildren);
  tree->EndUpdate();
  std::vector<HTREEITEM> items;
  items.reserve(kChildren);
  for (int i = 0; i < kChildren; ++i) items.push_back(Insert(view, TVI_ROOT));
  start = Now();
  tree->SelectAll(false);
  tree->BeginUpdate();
  // From the back: no following siblings to renumber.
  const std::vector<PLazyNode> selected = tree->GetSortedSelection(true);
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) tree->DeleteNode(*it);
  tree->EndUpdate();
  const double oursDelete = Now() - start;
  start = Now();
  for (HTREEITEM item : items)
    SendMessageW(view, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item));
  PrintRow("seldel", kChildren, oursDelete, Now() - start, true);
}

// ---- painting pages

class TPageTexts : public classlib::TObject {
 public:
  void GetText(TBaseLazyTree*, PLazyNode node, kelm::lazytree::TColumnIndex column,
               kelm::lazytree::TLTTextType, std::u16string& s) {
    s = u"Snapshot " + classlib::IntToStr(static_cast<int>(node->Index)) + u" column " +
        classlib::IntToStr(column);
  }
  void InitNode(classlib::TObject*, PLazyNode, PLazyNode node,
                kelm::lazytree::TLazyNodeInitStates& states) {
    if (node->Index % 4 == 0) states.Include(kelm::lazytree::ivsHasChildren);
  }
};

// The system tree view's parent answers its callback texts.
LRESULT CALLBACK ViewParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    auto* info = reinterpret_cast<NMTVDISPINFOW*>(lParam);
    if (info->hdr.code == TVN_GETDISPINFOW && (info->item.mask & TVIF_TEXT)) {
      static wchar_t text[64];
      std::swprintf(text, 64, L"Snapshot %d column -1", static_cast<int>(info->item.lParam));
      info->item.pszText = text;
    }
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

struct TPageTimes {
  double page = 0, jump = 0;
  double fill = 0;           // the tree view's inserts (s)
  int pages = 0, jumps = 0;  // how many the tree view's time budget allowed
};

// The tree view's steps per row end at 200 or after this many seconds:
// its time per page is then measured over fewer pages (printed).
constexpr double kViewStepBudget = 20.0;
// A size is left out when the previous fill, ten times over, would pass
// this.
constexpr double kViewFillBudget = 120.0;

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

TPageTimes PageOurs(kelm::lazytree::TLazyStringTree* tree, int n) {
  tree->BeginUpdate();
  tree->SetChildCount(nullptr, static_cast<uint32_t>(n));
  tree->EndUpdate();
  UpdateWindow(tree->Handle());
  TPageTimes t;
  double start = Now();
  for (int i = 0; i < 200; ++i) {
    SendMessageW(tree->Handle(), WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(tree->Handle());
  }
  t.page = (Now() - start) / 200;
  WaitForCache(tree);
  uint32_t seed = 4711;
  const auto height = static_cast<uint32_t>(tree->RootNode()->TotalHeight);
  start = Now();
  for (int i = 0; i < 200; ++i) {
    seed = seed * 1103515245u + 12345u;
    tree->SetOffsetY(-static_cast<int>(seed % height));
    UpdateWindow(tree->Handle());
  }
  t.jump = (Now() - start) / 200;
  Pump();
  return t;
}

TPageTimes PageView(HWND view, int n) {
  SendMessageW(view, WM_SETREDRAW, FALSE, 0);
  std::vector<HTREEITEM> items;
  items.reserve(static_cast<size_t>(n));
  const double fillStart = Now();
  for (int i = 0; i < n; ++i) {
    TVINSERTSTRUCTW insert{};
    insert.hParent = TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
    insert.item.pszText = LPSTR_TEXTCALLBACKW;
    insert.item.lParam = i;
    insert.item.cChildren = i % 4 == 0 ? 1 : 0;
    items.push_back(reinterpret_cast<HTREEITEM>(
        SendMessageW(view, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert))));
  }
  TPageTimes t;
  t.fill = Now() - fillStart;
  SendMessageW(view, WM_SETREDRAW, TRUE, 0);
  UpdateWindow(view);
  double start = Now();
  while (t.pages < 200 && (t.pages == 0 || Now() - start < kViewStepBudget)) {
    SendMessageW(view, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(view);
    ++t.pages;
  }
  t.page = (Now() - start) / t.pages;
  uint32_t seed = 4711;
  start = Now();
  while (t.jumps < 200 && (t.jumps == 0 || Now() - start < kViewStepBudget)) {
    seed = seed * 1103515245u + 12345u;
    SendMessageW(view, TVM_SELECTITEM, TVGN_FIRSTVISIBLE,
                 reinterpret_cast<LPARAM>(items[seed % static_cast<uint32_t>(n)]));
    UpdateWindow(view);
    ++t.jumps;
  }
  t.jump = (Now() - start) / t.jumps;
  SendMessageW(view, WM_SETREDRAW, FALSE, 0);
  SendMessageW(view, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  SendMessageW(view, WM_SETREDRAW, TRUE, 0);
  Pump();
  return t;
}

void RunPaging() {
  using namespace kelm::lazytree;
  classlib::TForm* form = classlib::New<classlib::TForm>(nullptr, 0);
  form->SetBounds(0, 0, 820, 640);
  auto* tree = classlib::New<TLazyStringTree>(form);
  tree->SetParent(form);
  tree->SetBounds(0, 0, 800, 600);
  TPageTexts texts;
  tree->OnGetText = classlib::EventOf<&TPageTexts::GetText>(&texts);
  tree->OnInitNode = classlib::EventOf<&TPageTexts::InitNode>(&texts);
  tree->TreeOptions()->SetPaintOptions(TLTPaintOptions{toShowRoot, toShowTreeLines, toShowButtons});
  form->Show();

  WNDCLASSW parentClass{};
  parentClass.lpfnWndProc = ViewParentProc;
  parentClass.hInstance = GetModuleHandleW(nullptr);
  parentClass.lpszClassName = L"LazyTreeBenchViewParent";
  RegisterClassW(&parentClass);
  HWND parent = CreateWindowExW(0, parentClass.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, 820,
                                640, nullptr, nullptr, parentClass.hInstance, nullptr);
  HWND view = CreateWindowExW(
      0, WC_TREEVIEWW, L"", WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT,
      0, 0, 800, 600, parent, nullptr, parentClass.hInstance, nullptr);
  SendMessageW(view, WM_SETFONT, reinterpret_cast<WPARAM>(tree->Font()->Handle()), TRUE);
  SendMessageW(view, TVM_SETITEMHEIGHT, tree->DefaultNodeHeight(), 0);

  double ours10k = 0;
  bool viewRuns = true;
  for (int n : {10000, 100000, 1000000}) {
    SetWindowPos(form->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    const TPageTimes ours = PageOurs(tree, n);
    TPageTimes theirs;
    const bool ran = viewRuns;
    if (ran) {
      SetWindowPos(parent, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      theirs = PageView(view, n);
      viewRuns = theirs.fill * 10 < kViewFillBudget;
    }
    PrintRow("page", n, ours.page, theirs.page, ran);
    PrintRow("pagejmp", n, ours.jump, theirs.jump, ran);
    if (ran)
      std::printf("        tree view: fill %.1f s, timed over %d pages and %d jumps\n", theirs.fill,
                  theirs.pages, theirs.jumps);
    if (n == 10000) ours10k = ours.page;
    if (n == 1000000)
      std::printf("        our 1M page over our 10k page: %.2f\n", ours.page / ours10k);
    tree->Clear();
  }

  // The manager's list: four columns, blended full-row selection.
  for (int width : {100, 200, 200, 250}) tree->HeaderObject()->Columns()->Add()->SetWidth(width);
  tree->TreeOptions()->SetPaintOptions(
      TLTPaintOptions{toShowRoot, toShowTreeLines, toUseBlendedSelection, toThemeAware});
  tree->TreeOptions()->SetSelectionOptions(TLTSelectionOptions{toFullRowSelect, toMultiSelect});
  tree->ViewOptions.MultiSelect = true;
  tree->SetDefaultNodeHeightValue(25);
  const int n = 100000;
  tree->BeginUpdate();
  tree->SetChildCount(nullptr, n);
  for (PLazyNode node = tree->GetFirst(); node; node = tree->GetNextSibling(node))
    if (node->Index % 10 == 0) tree->AddSelection(node);
  tree->EndUpdate();
  SetWindowPos(form->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  UpdateWindow(tree->Handle());
  const double start = Now();
  for (int i = 0; i < 200; ++i) {
    SendMessageW(tree->Handle(), WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(tree->Handle());
  }
  std::printf("page4   N=%-8d ours %9.2f ms per page (four columns, every tenth row selected)\n", n,
              (Now() - start) / 200 * 1e3);
  DestroyWindow(parent);
  classlib::Free(form);
}

}  // namespace

// "lazytree_benchmark page" runs the painting rows alone.
int main(int argc, char** argv) {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TREEVIEW_CLASSES};
  InitCommonControlsEx(&icc);
  if (argc > 1 && std::string(argv[1]) == "page") {
    RunPaging();
    return 0;
  }
  classlib::TForm* form = classlib::New<classlib::TForm>(nullptr, 0);
  TBaseLazyTree* tree = classlib::New<TBaseLazyTree>(form);
  tree->SetParent(form);
  tree->Handle();
  tree->SetNodeDataSize(0);
  HWND host = form->Handle();
  HWND view = CreateWindowExW(0, WC_TREEVIEWW, L"", WS_CHILD | TVS_HASBUTTONS | TVS_HASLINES, 0, 0,
                              200, 100, host, nullptr, GetModuleHandleW(nullptr), nullptr);
  SendMessageW(view, WM_SETREDRAW, FALSE, 0);

  // First, while the heap holds no freed nodes to hand out again.
  for (int dataSize : {0, 152}) {
    tree->SetNodeDataSize(dataSize);
    const double before = UsedBytes();
    const double start = Now();
    tree->BeginUpdate();
    for (int i = 0; i < 1000000; ++i) tree->AddChild(nullptr);
    tree->EndUpdate();
    const double took = Now() - start;
    const double after = UsedBytes();
    std::printf(
        "1M nodes, data %3d bytes: %.3f s, allocation %zu bytes/node, process %.1f bytes/node\n",
        dataSize, took, tree->NodeAllocationSize(), (after - before) / 1e6);
    tree->Clear();
  }
  bool viewRuns = view != nullptr;
  for (int n : {10000, 100000, 1000000}) {
    TTimes ours = RunTree(tree, n);
    TTimes theirs;
    const bool ran = viewRuns;
    if (ran) {
      theirs = RunView(view, n);
      // A size ten times larger would take more than half a minute.
      viewRuns = theirs.top + theirs.nested + theirs.clearTop + theirs.clearNested < 3.0;
    }
    PrintRow("top", n, ours.top, theirs.top, ran);
    PrintRow("nested", n, ours.nested, theirs.nested, ran);
    PrintRow("clear", n, ours.clearTop, theirs.clearTop, ran);
    PrintRow("clear-n", n, ours.clearNested, theirs.clearNested, ran);
  }

  RunViewParts(tree, view);
  RunPaging();

  DestroyWindow(view);
  classlib::Free(form);
  return 0;
}
