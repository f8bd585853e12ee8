// The scene grid against the system list view in report mode, side by
// side in one run. A TsgGrid of 5 columns answering OnGetValue against an
// owner-data list view whose texts come from the same function, at 1,000,
// 10,000 and 100,000 rows: setting the row count, 200 Page Down keys and
// 200 scroll-bar pages (each painted), 100 wheel notches (each painted) and
// jumping to the end (painted). Then a TsgStringGrid filled with the rows
// against a list view filled item by item. Prints milliseconds of each and
// their ratio (ours / system's), and how much of ours went into painting
// the window; a row whose time grows with the count shows it between the
// sizes. Run under Wine (row counts as arguments run only those):
// wine-session.sh run BUILD scenectrls_grid_benchmark.exe [COUNT...]
#include <windows.h>
#undef FindResource

#include <commctrl.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "classlib/classdef.h"
#include "classlib/forms.h"
#include "classlib/sysutils.h"
#include "scene/sg_canvas_gdiplus.h"
#include "scene/sg_scene.h"
#include "scenectrls/sg_grid.h"

using namespace kelm;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 500, kHeight = 400, kColumns = 5, kPages = 200, kNotches = 100;

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

double Ms(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Milliseconds our side spent inside the window's paint, summed by the
// paint helper and reset by each row: the rest of its time is the grid's
// own work (values, cells, layout, invalidation).
double g_oursPainting = 0;

void Row(int count, const char* what, double ours, double system) {
  std::printf("%7d  %-36s %10.2f ms %10.2f ms  ratio %8.1f  (painting %.2f ms of ours)\n", count,
              what, ours, system, ours / (system > 1e-3 ? system : 1e-3), g_oursPainting);
  g_oursPainting = 0;
}

// The one text source of both sides.
std::u16string Text(int col, int row) {
  return u"r" + classlib::IntToStr(row) + u" c" + classlib::IntToStr(col);
}

struct Source : classlib::TObject {
  void Get(classlib::TObject*, int col, int row, classlib::TVariant& value) {
    value = classlib::TVariant(Text(col, row));
  }
};

// The owner-data list view asks its parent for texts.
std::u16string g_text;
WNDPROC g_formProc = nullptr;
LRESULT CALLBACK FormProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NOTIFY) {
    auto* info = reinterpret_cast<NMLVDISPINFOW*>(lp);
    if (info->hdr.code == LVN_GETDISPINFOW && (info->item.mask & LVIF_TEXT)) {
      g_text = Text(info->item.iSubItem, info->item.iItem);
      lstrcpynW(info->item.pszText, reinterpret_cast<LPCWSTR>(g_text.c_str()),
                info->item.cchTextMax);
      return 0;
    }
  }
  return CallWindowProcW(g_formProc, wnd, msg, wp, lp);
}

HWND MakeListView(HWND parent, bool ownerData) {
  HWND lv = CreateWindowExW(0, WC_LISTVIEWW, L"",
                            WS_CHILD | WS_VISIBLE | LVS_REPORT | (ownerData ? LVS_OWNERDATA : 0),
                            kWidth, 0, kWidth, kHeight, parent, nullptr, nullptr, nullptr);
  for (int c = 0; c < kColumns; ++c) {
    std::u16string name = u"Column " + classlib::IntToStr(c);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = 90;
    col.pszText = reinterpret_cast<LPWSTR>(name.data());
    SendMessageW(lv, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
  }
  return lv;
}

struct Window {
  classlib::TForm* form;
  scene::TsgScene* host;
  scene::TsgBackground* root;
};

Window MakeWindow() {
  Window w{};
  w.form = classlib::New<classlib::TForm>(nullptr, 0);
  w.form->SetBorderStyle(classlib::TFormBorderStyle::bsNone);
  w.form->SetBounds(0, 0, 2 * kWidth, kHeight);
  w.host = classlib::New<scene::TsgScene>(w.form);
  w.host->SetParent(w.form);
  w.host->SetBounds(0, 0, kWidth, kHeight);
  w.root = classlib::New<scene::TsgBackground>(w.form);
  w.host->AddObject(w.root);
  w.form->Show();
  g_formProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(w.form->Handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FormProc)));
  return w;
}

template <class Grid>
Grid* AddGrid(const Window& w) {
  auto* grid = classlib::New<Grid>(w.form);
  grid->SetBounds(0, 0, kWidth, kHeight);
  grid->Animated = false;
  grid->SetRowCount(0);
  w.root->AddObject(grid);
  for (int c = 0; c < kColumns; ++c) {
    scenectrls::TsgColumn* column = std::is_same_v<Grid, scenectrls::TsgStringGrid>
                                        ? classlib::New<scenectrls::TsgStringColumn>(w.form)
                                        : classlib::New<scenectrls::TsgColumn>(w.form);
    column->SetWidth(90);
    grid->AddObject(column);
    column->SetHeader(u"Column " + classlib::IntToStr(c));
  }
  return grid;
}

void Key(scenectrls::TsgCustomGrid* grid, uint16_t key, scene::TShiftState shift = {}) {
  char16_t ch = 0;
  grid->KeyDown(key, ch, shift);
}

void RunVirtual(int count) {
  Window w = MakeWindow();
  Source source;
  auto* grid = AddGrid<scenectrls::TsgGrid>(w);
  grid->OnGetValue = classlib::EventOf<&Source::Get>(&source);
  HWND lv = MakeListView(w.form->Handle(), true);
  Pump();
  auto paintOurs = [&] {
    const auto t0 = Clock::now();
    UpdateWindow(w.host->Handle());
    g_oursPainting += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  auto paintSys = [&] { UpdateWindow(lv); };

  Row(count, "set the row count, painted", Ms([&] {
        grid->SetRowCount(count);
        paintOurs();
      }),
      Ms([&] {
        SendMessageW(lv, LVM_SETITEMCOUNT, static_cast<WPARAM>(count), 0);
        InvalidateRect(lv, nullptr, TRUE);
        paintSys();
      }));
  Pump();
  ListView_SetItemState(lv, 0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
  Row(count, "200 Page Down keys, each painted", Ms([&] {
        for (int i = 0; i < kPages; ++i) {
          Key(grid, VK_NEXT);
          paintOurs();
        }
      }),
      Ms([&] {
        for (int i = 0; i < kPages; ++i) {
          SendMessageW(lv, WM_KEYDOWN, VK_NEXT, 0);
          paintSys();
        }
      }));
  Pump();
  Key(grid, VK_HOME, {classlib::ssCtrl});
  SendMessageW(lv, WM_KEYDOWN, VK_HOME, 0);
  Pump();
  Row(count, "200 scroll-bar pages, each painted", Ms([&] {
        scenectrls::TsgScrollBar* bar = grid->VScrollBar();
        for (int i = 0; i < kPages && bar; ++i) {
          bar->SetValue(bar->Value() + bar->ViewportSize());
          paintOurs();
        }
      }),
      Ms([&] {
        for (int i = 0; i < kPages; ++i) {
          SendMessageW(lv, WM_VSCROLL, SB_PAGEDOWN, 0);
          paintSys();
        }
      }));
  Pump();
  Row(count, "100 wheel notches down, each painted", Ms([&] {
        for (int i = 0; i < kNotches; ++i) {
          bool handled = false;
          grid->MouseWheel({}, -WHEEL_DELTA, handled);
          paintOurs();
        }
      }),
      Ms([&] {
        for (int i = 0; i < kNotches; ++i) {
          SendMessageW(lv, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)),
                       MAKELPARAM(kWidth + 10, 10));
          paintSys();
        }
      }));
  Pump();
  Row(count, "Ctrl+End, painted", Ms([&] {
        Key(grid, VK_END, {classlib::ssCtrl});
        paintOurs();
      }),
      Ms([&] {
        SendMessageW(lv, WM_KEYDOWN, VK_END, 0);
        paintSys();
      }));
  std::printf(
      "%7d  selected after: row %d ours, row %d system\n", count, grid->SelectedRow(),
      static_cast<int>(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)));
  DestroyWindow(lv);
  classlib::Free(w.form);
  Pump();
}

void RunFilled(int count) {
  Window w = MakeWindow();
  auto* grid = AddGrid<scenectrls::TsgStringGrid>(w);
  HWND lv = MakeListView(w.form->Handle(), false);
  Pump();
  Row(count, "fill a string grid / list view", Ms([&] {
        grid->BeginUpdate();
        grid->SetRowCount(count);
        for (int c = 0; c < kColumns; ++c) {
          std::vector<std::u16string>& strings = *grid->ColumnStrings(c);
          for (int r = 0; r < count; ++r) strings[static_cast<size_t>(r)] = Text(c, r);
        }
        grid->EndUpdate();
        grid->Realign();
        const auto t0 = Clock::now();
        UpdateWindow(w.host->Handle());
        g_oursPainting += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      }),
      Ms([&] {
        SendMessageW(lv, WM_SETREDRAW, FALSE, 0);
        for (int r = 0; r < count; ++r) {
          for (int c = 0; c < kColumns; ++c) {
            std::u16string s = Text(c, r);
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = r;
            item.iSubItem = c;
            item.pszText = reinterpret_cast<LPWSTR>(s.data());
            SendMessageW(lv, c == 0 ? LVM_INSERTITEMW : LVM_SETITEMW, 0,
                         reinterpret_cast<LPARAM>(&item));
          }
        }
        SendMessageW(lv, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(lv, nullptr, TRUE);
        UpdateWindow(lv);
      }));
  std::printf("%7d  rows after: %d ours, %d system\n", count, grid->RowCount(),
              static_cast<int>(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0)));
  DestroyWindow(lv);
  classlib::Free(w.form);
  Pump();
}

}  // namespace

// Arguments: the row counts to run (default 1,000, 10,000 and 100,000);
// the filled string grid runs only with the defaults.
int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  const bool all = counts.empty();
  if (all) counts = {1000, 10000, 100000};
  scene::sgStartupScene();
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&icc);
  std::printf("%7s  %-36s %13s %13s\n", "rows", "row", "scene grid", "list view");
  for (int count : counts) RunVirtual(count);
  if (all) RunFilled(100000);
  return 0;
}
