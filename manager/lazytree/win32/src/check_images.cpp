/*
 * Builds and keeps the process-wide check-box image lists. It loads bitmap strips from resources,
 * recolours their grey levels to the current system colours, cuts them into square images, and
 * draws the system radio, check and three-state frames. InitializeTreeUnit must run before use: it
 * creates one list per set, fills them, records CPU and OS flags, initializes OLE, raises the
 * timer resolution and installs two cursors. CheckImageSet gives null until then. One
 * function-local TTreeUnit holds this state, and its destructor frees the lists and undoes the
 * timer period and OLE initialization it recorded.
 */
#include "lazytree/check_images.h"

#include <windows.h>
#include <mmsystem.h>
#include <ole2.h>

#include <cstring>
#include <mutex>

#include "classlib/forms.h"
#include "classlib/resources.h"
#include "lazytree/lazy_tree_error.h"
#include "classlib/scope_guards.h"

namespace kelm::lazytree {

namespace {

using classlib::TBitmap;
using classlib::TCustomImageList;

// Serialises LoadCheckImageList, which works on a list and a temporary strip.
std::mutex& LoadLock() {
  static std::mutex lock;
  return lock;
}

// A DIB section's pixel (0x00RRGGBB) of a COLORREF.
uint32_t PixelOf(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

struct TRemappedStrip {
  TCheckImageSet set;
  const char16_t* name;
};
// Strips loaded with system-colour remapping; LT_XP is loaded separately without it.
constexpr TRemappedStrip kRemapped[] = {{cisLightCheck, u"LT_CHECK_LIGHT"},
                                        {cisDarkCheck, u"LT_CHECK_DARK"},
                                        {cisLightTick, u"LT_TICK_LIGHT"},
                                        {cisDarkTick, u"LT_TICK_DARK"},
                                        {cisFlat, u"LT_FLAT"},
                                        {cisUtilities, u"LT_UTILITIES"}};

struct TTreeUnit {
  TTreeUnitFlags flags;
  TCustomImageList* lists[cisCount] = {};
  bool started = false;
  // Set only when timeBeginPeriod(1) succeeded, so the destructor ends the period only then.
  bool timerPeriod = false;

  ~TTreeUnit() {
    if (timerPeriod) timeEndPeriod(1);
    for (TCustomImageList*& list : lists) {
      classlib::Free(list);
      list = nullptr;
    }
    if (flags.OleInitialized) OleUninitialize();
  }
};

TTreeUnit& Unit() {
  static TTreeUnit unit;
  return unit;
}

bool MMXPresent() {
#if defined(__i386__) || defined(__x86_64__)
  // False on architectures other than x86, where the flag then disables the own drag picture.
  return __builtin_cpu_supports("mmx");
#else
  return false;
#endif
}

}  // namespace

void LoadCheckImageList(TCustomImageList* list, const std::u16string& name, bool remap) {
  std::lock_guard<std::mutex> guard(LoadLock());
  TBitmap strip;
  try {
    strip.LoadFromResourceName(classlib::HInstance(), name);
  } catch (const classlib::EResNotFound&) {
    // Asserted below, as an empty one.
  }
  // A missing resource leaves the strip empty, so it fails this assertion.
  LT_ASSERT(!strip.Empty() && strip.Height() >= 1,
            u"Internal image \"" + name + u"\" is missing or corrupt.");
  strip.SetPixelFormat(classlib::TPixelFormat::pf32bit);
  GdiFlush();
  // The strip's height is the size of every square image. A 256x16 strip yields 16 images of
  // 16x16; a width of 250 yields 15, and the leftover columns are dropped.
  const int size = strip.Height();
  // Pure white becomes the window colour, 0xC0C0C0 the button face and 0x808080 the button shadow;
  // the mapped pixels get a zero top byte, and other pixels stay as they are.
  if (remap) {
    const uint32_t window = PixelOf(classlib::ColorToRGB(classlib::clWindow));
    const uint32_t face = PixelOf(classlib::ColorToRGB(classlib::clBtnFace));
    const uint32_t shadow = PixelOf(classlib::ColorToRGB(classlib::clBtnShadow));
    for (int y = 0; y < size; ++y) {
      auto* row = static_cast<uint32_t*>(strip.ScanLine(y));
      for (int x = 0; x < strip.Width(); ++x) {
        const uint32_t p = row[x] & 0xFFFFFF;
        if (p == 0xFFFFFF)
          row[x] = window;
        else if (p == 0xC0C0C0)
          row[x] = face;
        else if (p == 0x808080)
          row[x] = shadow;
      }
    }
  }
  // The top-left pixel, read after remapping, becomes the mask colour; its bytes are reordered
  // from the DIB's 0x00RRGGBB into a COLORREF.
  const uint32_t corner = static_cast<const uint32_t*>(strip.ScanLine(0))[0];
  const auto mask = static_cast<classlib::TColor>(
      RGB((corner >> 16) & 0xFF, (corner >> 8) & 0xFF, corner & 0xFF));
  classlib::TUpdateGuard update(list);
  list->Clear();
  list->SetWidth(size);
  list->SetHeight(size);
  TBitmap part;
  part.SetSize(size, size);
  for (int image = 0; image < strip.Width() / size; ++image) {
    for (int y = 0; y < size; ++y)
      std::memcpy(part.ScanLine(y), static_cast<const uint32_t*>(strip.ScanLine(y)) + image * size,
                  static_cast<size_t>(size) * 4);
    list->AddMasked(&part, mask);
  }
}

void CreateSystemCheckImages(TCustomImageList* list, bool flat, TCustomImageList* buttons) {
  const int width = GetSystemMetrics(SM_CXMENUCHECK) + 3;
  const int height = GetSystemMetrics(SM_CYMENUCHECK) + 3;
  const classlib::TColor mask = classlib::clRed;
  classlib::TUpdateGuard update(list);
  list->Clear();
  list->SetWidth(width);
  list->SetHeight(height);
  list->SetBkColor(classlib::clWhite);
  TBitmap work;
  work.SetSize(width, height);
  classlib::TCanvas* canvas = work.Canvas();
  auto clear = [&] {
    canvas->Brush()->SetColor(mask);
    canvas->FillRect(classlib::TRect{0, 0, width, height});
  };
  clear();
  list->AddMasked(&work, mask);
  for (UINT i = 0; i < 20; ++i) {
    clear();
    static constexpr UINT kLook[4] = {0, DFCS_HOT, DFCS_PUSHED, DFCS_INACTIVE};
    UINT state = kLook[i % 4];
    if ((i >= 4 && i <= 7) || i >= 12) state |= DFCS_CHECKED;
    state |= i < 8 ? DFCS_BUTTONRADIO : DFCS_BUTTONCHECK;
    if (i >= 16) state |= DFCS_BUTTON3STATE;
    if (flat) state |= DFCS_FLAT;
    RECT r{1, 2, width - 2, height - 1};
    DrawFrameControl(canvas->Handle(), &r, DFC_BUTTON, state);
    GdiFlush();
    list->AddMasked(&work, mask);
  }
  // Indexes 21..24 copy the same indexes of the buttons list, centred, or stay blank when buttons
  // is null.
  for (int i = 21; i <= 24; ++i) {
    clear();
    if (buttons)
      buttons->Draw(canvas, (width - buttons->Width()) / 2, (height - buttons->Height()) / 2, i);
    GdiFlush();
    list->AddMasked(&work, mask);
  }
}

void InitializeTreeUnit() {
  TTreeUnit& unit = Unit();
  // started is set last, so a call that does not finish leaves it unset. The null-list, OLE and
  // timer checks keep a rerun from creating or acquiring anything twice.
  if (unit.started) return;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExW(&version);
#pragma GCC diagnostic pop
  TTreeUnitFlags& flags = unit.flags;
  flags.MMXAvailable = MMXPresent();
  flags.IsWinNT = version.dwPlatformId == VER_PLATFORM_WIN32_NT;
  // Major 5 with minor 0 counts as Win2K, 5.1 as XP, and any major above 5 as Vista or above.
  flags.IsWin2K = flags.IsWinNT && version.dwMajorVersion == 5 && version.dwMinorVersion == 0;
  flags.IsWinXP = flags.IsWinNT && version.dwMajorVersion == 5 && version.dwMinorVersion == 1;
  flags.IsWinVistaOrAbove = flags.IsWinNT && version.dwMajorVersion > 5;
  if (!flags.OleInitialized) flags.OleInitialized = SUCCEEDED(OleInitialize(nullptr));

  for (TCustomImageList*& list : unit.lists)
    if (!list) list = classlib::New<classlib::TImageList>(nullptr);
  for (const TRemappedStrip& strip : kRemapped)
    LoadCheckImageList(unit.lists[strip.set], strip.name, true);
  LoadCheckImageList(unit.lists[cisXP], u"LT_XP", false);
  // These draw their extra images from the dark-check and flat lists, so those lists must be
  // loaded before this call.
  CreateSystemCheckImages(unit.lists[cisSystemDefault], false, unit.lists[cisDarkCheck]);
  CreateSystemCheckImages(unit.lists[cisSystemFlat], true, unit.lists[cisFlat]);
  if (!unit.timerPeriod) unit.timerPeriod = timeBeginPeriod(1) == TIMERR_NOERROR;
  // Shared cursors of the program: the screen keeps them for its life.
  if (classlib::Screen) {
    if (HCURSOR split = LoadCursorW(classlib::HInstance(), L"LT_HEADERSPLIT"))
      classlib::Screen->SetCursors(crHeaderSplit, split);
    if (HCURSOR split = LoadCursorW(classlib::HInstance(), L"LT_VERTSPLIT"))
      classlib::Screen->SetCursors(crVertSplit, split);
  }
  unit.started = true;
}

const TTreeUnitFlags& TreeUnitFlags() { return Unit().flags; }

TCustomImageList* CheckImageSet(TCheckImageSet set) {
  // Null for an out-of-range set or before initialization.
  return set < cisCount && Unit().started ? Unit().lists[set] : nullptr;
}

void ReloadRemappedCheckImages() {
  TTreeUnit& unit = Unit();
  // Before initialization there are no lists to refill.
  if (!unit.started) return;
  for (const TRemappedStrip& strip : kRemapped)
    LoadCheckImageList(unit.lists[strip.set], strip.name, true);
}

}  // namespace kelm::lazytree
