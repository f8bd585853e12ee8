/*
 * Wraps the system clipboard in one shared TClipboard. Open and Close nest through a count, so
 * only the outermost pair opens and closes the system clipboard, owned by a hidden window made on
 * first open. Writers empty the clipboard only once per outer open, so several formats can go in
 * together. Readers lock the global block and copy it out. Pictures and bitmaps pass through
 * TBitmap's clipboard format.
 */
#include "classlib/clipbrd.h"

#include <cstring>

#include "classlib/forms.h"
#include "classlib/resources.h"
#include "classlib/scope_guards.h"

namespace classlib {

CL_CLASS(TClipboard) {}

// Made on the first call and kept for the rest of the program.
TClipboard* Clipboard() {
  static TClipboard* clipboard = New<TClipboard>();
  return clipboard;
}

TClipboard::~TClipboard() {
  if (window_) DeallocateHWnd(window_);
}

void TClipboard::Open() {
  // A nested Open only counts; the system clipboard opens once.
  if (openCount_++ > 0) return;
  if (!window_)
    window_ = AllocateHWnd(
        [this](TMessage& m) { m.Result = DefWindowProcW(window_, m.Msg, m.WParam, m.LParam); });
  // Another program may hold it for a moment.
  for (int attempt = 0; !OpenClipboard(window_); ++attempt) {
    // Gives up after 50 waits of 10 ms, about half a second, resetting the count so a later Open
    // tries afresh.
    if (attempt == 50) {
      openCount_ = 0;
      throw Exception(u"Cannot open clipboard");
    }
    Sleep(10);
  }
  // A fresh open: the next write must empty the clipboard first.
  emptied_ = false;
}

void TClipboard::Close() {
  // An unmatched Close does nothing.
  if (openCount_ == 0) return;
  if (--openCount_ == 0) CloseClipboard();
}

void TClipboard::Clear() {
  Open();
  EmptyClipboard();
  emptied_ = true;
  Close();
}

bool TClipboard::HasFormat(UINT format) const {
  return IsClipboardFormatAvailable(format) != FALSE;
}

void TClipboard::SetAsHandle(UINT format, HANDLE data) {
  Open();
  classlib::TScopeExit cleanup([&] { Close(); });
  if (!emptied_) {
    EmptyClipboard();
    emptied_ = true;
  }
  // On failure the block is still ours and is freed; on success the system owns it.
  if (!SetClipboardData(format, data)) {
    GlobalFree(data);
    RaiseLastOSError();
  }
}

HANDLE TClipboard::GetAsHandle(UINT format) {
  Open();
  HANDLE h = GetClipboardData(format);
  Close();
  return h;
}

void TClipboard::SetAsText(const std::u16string& text) {
  // For "ab": (2 + 1) * 2 = 6 bytes, the terminating zero included.
  const size_t bytes = (text.size() + 1) * sizeof(char16_t);
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!g) throw EOutOfResources(u"Out of memory");
  // With its terminating zero, as readers of CF_UNICODETEXT expect.
  std::memcpy(GlobalLock(g), text.c_str(), bytes);
  GlobalUnlock(g);
  Open();
  classlib::TScopeExit cleanup([&] { Close(); });
  // Emptied here, so the nested Open in SetAsHandle sees emptied_ and leaves the clipboard as it
  // is.
  EmptyClipboard();
  emptied_ = true;
  SetAsHandle(CF_UNICODETEXT, g);
}

std::u16string TClipboard::AsText() {
  Open();
  std::u16string result;
  {
    classlib::TScopeExit cleanup([&] { Close(); });
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
      if (auto* p = static_cast<const char16_t*>(GlobalLock(h))) {
        // The block's size bounds the scan in case the text has no terminating zero.
        size_t max = GlobalSize(h) / sizeof(char16_t);
        size_t n = 0;
        while (n < max && p[n]) ++n;
        result.assign(p, n);
        GlobalUnlock(h);
      }
    } else if (HANDLE a = GetClipboardData(CF_TEXT)) {
      // 8-bit text only: widened in the system code page.
      if (auto* p = static_cast<const char*>(GlobalLock(a))) {
        size_t max = GlobalSize(a);
        size_t n = 0;
        while (n < max && p[n]) ++n;
        // The first call measures the wide length; the second converts into the sized string.
        int wide = MultiByteToWideChar(CP_ACP, 0, p, static_cast<int>(n), nullptr, 0);
        result.resize(static_cast<size_t>(wide));
        MultiByteToWideChar(CP_ACP, 0, p, static_cast<int>(n),
                            reinterpret_cast<wchar_t*>(result.data()), wide);
        GlobalUnlock(a);
      }
    }
  }
  return result;
}

void TClipboard::Assign(TPersistent* source) {
  TGraphic* g = nullptr;
  // A picture gives its graphic, else the source may itself be a graphic; anything else falls to
  // the base class.
  if (auto* p = dynamic_cast<TPicture*>(source)) g = p->Graphic();
  if (!g) g = dynamic_cast<TGraphic*>(source);
  if (!g) {
    TPersistent::Assign(source);
    return;
  }
  // Every graphic goes through a bitmap to reach a clipboard format.
  TBitmap bmp;
  bmp.Assign(g);
  UINT format = 0;
  HANDLE data = nullptr;
  bmp.SaveToClipboardFormat(format, data);
  SetAsHandle(format, data);
}

void TClipboard::AssignTo(TPersistent* dest) {
  TGraphic* target = nullptr;
  if (auto* p = dynamic_cast<TPicture*>(dest)) target = p->Bitmap();
  if (!target) target = dynamic_cast<TBitmap*>(dest);
  if (!target) {
    TPersistent::AssignTo(dest);
    return;
  }
  Open();
  classlib::TScopeExit cleanup([&] { Close(); });
  // The handle is read while the clipboard is open.
  target->LoadFromClipboardFormat(CF_DIB, GetClipboardData(CF_DIB));
}

}  // namespace classlib
