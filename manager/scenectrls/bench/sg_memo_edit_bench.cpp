// The memo's line store against a multi-line system edit control, run under
// Wine by hand. The same edits on both: one-character inserts and deletes
// at a random line and column, a page move (the position 40 lines below a
// random line) and a painted scroll (a random 40-line band brought into
// view and painted: EM_LINESCROLL and UpdateWindow on the control, the
// band's lines cut out and drawn with TextOutW into a bitmap of the
// control's size on our side). Sizes double from 3,125 lines of 50
// characters while the whole run stays within about a minute; each size
// prints its rows and the last is the largest finished. The control gets
// fewer rounds than the store; rows compare time per operation.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "scenectrls/sg_line_store.h"

namespace {

using kelm::scenectrls::TsgCaret;
using kelm::scenectrls::TsgLineStore;
using Clock = std::chrono::steady_clock;

constexpr int kBand = 40;
constexpr int kLineChars = 48;  // and CR LF
// The control takes tens of milliseconds an edit at a few thousand lines.
constexpr int kEditRounds = 50;

float Advance7(std::u16string_view s) { return 7.f * static_cast<float>(s.size()); }

template <class F>
double PerOp(int n, F f) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) f(i);
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void Row(const char* what, double ours, double edit) {
  std::printf("%-34s %12.2f us %12.2f us %9.1fx\n", what, ours, edit, edit / ours);
}

std::u16string MakeText(int lines) {
  std::u16string text;
  text.reserve(static_cast<size_t>(lines) * (kLineChars + 2));
  for (int line = 0; line < lines; ++line) {
    text.append(kLineChars, static_cast<char16_t>(u'a' + line % 26));
    text.append(u"\r\n");
  }
  return text;
}

const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

LRESULT Send(HWND w, UINT msg, WPARAM wp = 0, LPARAM lp = 0) {
  return SendMessageW(w, msg, wp, lp);
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// One size: both sides built from the same text, then the four rows.
void RunSize(int lines, HWND edit, HDC paintDc, int lineHeight) {
  std::mt19937 rng(47);
  const std::u16string text = MakeText(lines);
  std::printf("\ntext: %zu characters, %d lines\n", text.size(), lines);
  std::printf("%-34s %15s %15s %10s\n", "operation", "line store", "edit control", "ratio");

  TsgLineStore store;
  store.SetMeasure(&Advance7);
  store.SetText(text);
  const auto set0 = Clock::now();
  Send(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(text)));
  Pump();
  std::printf("%-34s %15s %12.2f ms\n", "(setting the text, once)", "", Seconds(set0) * 1000.0);

  // Columns stay inside the letters, so no edit touches a break.
  auto line = [&] { return static_cast<int>(rng() % static_cast<unsigned>(lines - kBand - 1)); };
  auto column = [&] { return static_cast<int>(rng() % 40u); };
  auto editPos = [&](int l) { return static_cast<int>(Send(edit, EM_LINEINDEX, l)); };

  const double insertOurs = PerOp(4000, [&](int) {
    store.InsertText(TsgCaret{line(), column()}, u"x", true, false);
  });
  const double insertEdit = PerOp(kEditRounds, [&](int) {
    const int p = editPos(line()) + column();
    Send(edit, EM_SETSEL, p, p);
    Send(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"x"));
  });
  Row("insert one character", insertOurs, insertEdit);

  const double deleteOurs = PerOp(4000, [&](int) {
    store.DeleteText(TsgCaret{line(), column()}, 1, true);
  });
  const double deleteEdit = PerOp(kEditRounds, [&](int) {
    const int p = editPos(line()) + column();
    Send(edit, EM_SETSEL, p, p + 1);
    Send(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
  });
  Row("delete one character", deleteOurs, deleteEdit);

  volatile int sink = 0;
  const double pageOurs = PerOp(100000, [&](int) {
    sink = sink + store.CaretToPos(TsgCaret{line() + kBand, 3});
  });
  const double pageEdit = PerOp(2000, [&](int) { sink = sink + editPos(line() + kBand) + 3; });
  Row("page move (40 lines)", pageOurs, pageEdit);

  RECT band{};
  GetClientRect(edit, &band);
  const double paintOurs = PerOp(2000, [&](int) {
    const int first = line();
    FillRect(paintDc, &band, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    for (int i = 0; i < kBand; ++i) {
      const std::u16string s = store.GetLine(first + i);
      TextOutW(paintDc, 2, i * lineHeight, Wide(s), static_cast<int>(s.size()));
    }
  });
  const double paintEdit = PerOp(kEditRounds, [&](int) {
    const int first = line();
    const int now = static_cast<int>(Send(edit, EM_GETFIRSTVISIBLELINE));
    Send(edit, EM_LINESCROLL, 0, first - now);
    UpdateWindow(edit);
  });
  Row("painted scroll (40-line band)", paintOurs, paintEdit);
  std::printf("%-34s %15d %15d\n", "(characters after the edits)",
              static_cast<int>(store.Text().size()),
              static_cast<int>(Send(edit, WM_GETTEXTLENGTH)));
}

}  // namespace

int main() {
  HFONT font =
      CreateFontW(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
  HDC screen = GetDC(nullptr);
  HGDIOBJ old = SelectObject(screen, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(screen, &tm);
  SelectObject(screen, old);
  const int lineHeight = static_cast<int>(tm.tmHeight);
  const int width = 60 * static_cast<int>(tm.tmAveCharWidth) + 40;
  const int height = kBand * lineHeight + 4;

  // No wrapping (the horizontal scroll styles), as the store's wrap is off.
  HWND edit =
      CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                      WS_OVERLAPPED | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
                          ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                      0, 0, width, height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!edit) {
    std::printf("no edit control: %lu\n", GetLastError());
    return 1;
  }
  Send(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  Send(edit, EM_LIMITTEXT, 0);  // no limit beyond the system's own
  Pump();

  RECT client{};
  GetClientRect(edit, &client);
  HDC paintDc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
  HGDIOBJ oldBitmap = SelectObject(paintDc, bitmap);
  HGDIOBJ oldFont = SelectObject(paintDc, font);

  const double budget = 60.0;
  const auto start = Clock::now();
  double last = 0;
  int largest = 0;
  for (int lines = 3125; lines <= 200000; lines *= 2) {
    // The control's time per edit grows little with the text, so a size
    // starts only when one more of the last size's time, with a margin,
    // still ends within the minute.
    if (largest && Seconds(start) + 1.3 * last > budget) break;
    const auto t0 = Clock::now();
    RunSize(lines, edit, paintDc, lineHeight);
    last = Seconds(t0);
    largest = lines;
    std::printf("(this size took %.1f s)\n", last);
  }
  std::printf("\nlargest size finished within about a minute: %d lines (%d characters)\n", largest,
              largest * (kLineChars + 2));

  SelectObject(paintDc, oldFont);
  SelectObject(paintDc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(paintDc);
  ReleaseDC(nullptr, screen);
  DestroyWindow(edit);
  DeleteObject(font);
  return 0;
}
