// The scene host's input: keys and characters for the focused object, the
// IME, mouse events with capture and hover, the wheel, hints, moving and
// resizing the form from inside the scene, and drag and drop (the class
// library's and OLE's).
#include <algorithm>
#include <cmath>
#include <functional>

#include "classlib/sysutils.h"
#include "scene/sg_brush.h"
#include "scene/sg_scene.h"

#include <imm.h>
#include <shlobj.h>
#include <windowsx.h>

namespace kelm::scene {

using classlib::TMessage;

namespace {

// One drag at a time in the whole program.
TsgVisualObject* g_dragTarget = nullptr;
// The data object of the OLE drag in progress, held with one AddRef from DragEnter until DragLeave
// or Drop releases it; DragOver reads it again on every move.
IDataObject* g_dragData = nullptr;
// The drag-image helper created in DragEnter; when it is null, the drag runs without an image.
IDropTargetHelper* g_dragImage = nullptr;

// The class and interface that DragEnter passes to CoCreateInstance to fill g_dragImage.
constexpr CLSID kDragImageClass = {
    0x4657278A, 0x411B, 0x11D2, {0x83, 0x9A, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0}};
constexpr IID kDragImageInterface = {
    0x4657278B, 0x411B, 0x11D2, {0x83, 0x9A, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0}};

// Each dropped name is cut at this many UTF-16 units; the rest of that name is skipped and the
// next name still follows.
constexpr size_t kMaxDroppedName = 260;

// Keys that KeyDown offers to the root's DialogKey before anything else; the numeric pad's plus
// and minus count as well.
bool IsNavigationKey(uint16_t key) {
  switch (key) {
    case VK_ESCAPE:
    case VK_RETURN:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_HOME:
    case VK_END:
    case VK_ADD:
    case VK_SUBTRACT:
      return true;
    default:
      return false;
  }
}

// The drag target goes away with the object it names.
class DragTargetWatch : public classlib::TComponent {
 public:
  // Has no owner. It is created once by Watch() and only gets free notifications for the current
  // drag target.
  DragTargetWatch() : TComponent(nullptr) {}
  // When the object in g_dragTarget is freed, this clears the global, so a later DragOver,
  // DragLeave or Drop never calls into a freed object.
  void Notification(TComponent* component, classlib::TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == classlib::TOperation::opRemove && g_dragTarget &&
        static_cast<TComponent*>(g_dragTarget) == component)
      g_dragTarget = nullptr;
  }
};
// Made on the first call and then returned every time, so SetDragTarget always adds and removes
// the same watcher.
DragTargetWatch* Watch() {
  static DragTargetWatch* w = new DragTargetWatch;
  return w;
}

// Moves the free notification from the old target to the new one. The early return for an
// unchanged target keeps the notifications from piling up on one object.
void SetDragTarget(TsgVisualObject* v) {
  if (g_dragTarget == v) return;
  if (g_dragTarget) g_dragTarget->RemoveFreeNotification(Watch());
  g_dragTarget = v;
  if (v) v->FreeNotification(Watch());
}

void ReleaseDragImage() {
  if (g_dragImage) g_dragImage->Release();
  g_dragImage = nullptr;
}
void ReleaseDragData() {
  if (g_dragData) g_dragData->Release();
  g_dragData = nullptr;
}

// Clears out first, so a null or unreadable data object gives an empty drag. A file list
// (CF_HDROP) takes priority: Files holds every name and Data holds the first. Only when no file
// list is offered is CF_UNICODETEXT read.
void FillDragObject(IDataObject* data, TsgDragObject& out) {
  out = TsgDragObject{};
  if (!data) return;
  FORMATETC fmt{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (SUCCEEDED(data->GetData(&fmt, &medium))) {
    out.Files = ReadDroppedFiles(medium.hGlobal);
    if (!out.Files.empty()) out.Data = classlib::TVariant(out.Files.front());
    ReleaseStgMedium(&medium);
    return;
  }
  fmt.cfFormat = CF_UNICODETEXT;
  if (SUCCEEDED(data->GetData(&fmt, &medium))) {
    const SIZE_T size = GlobalSize(medium.hGlobal);
    if (const auto* text = static_cast<const char16_t*>(GlobalLock(medium.hGlobal))) {
      // The text is read up to its first null or to the end of the block, whichever comes first. A
      // 10-byte block with no null gives 5 units.
      const size_t units = size / sizeof(char16_t);
      size_t n = 0;
      while (n < units && text[n]) ++n;
      out.Data = classlib::TVariant(std::u16string(text, n));
      GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
  }
}

}  // namespace

// Reads a DROPFILES block: a header, then names packed from offset pFiles, each one ending in a
// zero, with an empty name after the last. On a null or unlockable block, or a bad offset, the
// result is empty.
std::vector<std::u16string> ReadDroppedFiles(HGLOBAL block) {
  std::vector<std::u16string> files;
  if (!block) return files;
  const SIZE_T size = GlobalSize(block);
  const auto* base = static_cast<const uint8_t*>(GlobalLock(block));
  if (!base) return files;
  // The header is read only when the block can hold it, and the offset must lie between the
  // header's end and the block's end.
  if (size >= sizeof(DROPFILES)) {
    const auto* head = reinterpret_cast<const DROPFILES*>(base);
    const size_t offset = head->pFiles;
    // fWide selects UTF-16 little-endian units. Otherwise each byte is widened to one unit.
    const size_t unit = head->fWide ? 2 : 1;
    if (offset >= sizeof(DROPFILES) && offset <= size) {
      size_t pos = offset;
      auto at = [&](size_t i) -> char16_t {
        if (unit == 2) return static_cast<char16_t>(base[i] | (base[i + 1] << 8));
        return static_cast<char16_t>(base[i]);
      };
      // Each name ends with a terminator inside the block; the list ends
      // with an empty name. A name running past the block is not read.
      while (pos + unit <= size && at(pos) != 0) {
        size_t end = pos;
        while (end + unit <= size && at(end) != 0) end += unit;
        // If a name has no terminator inside the block, the scan stops and that name is dropped.
        // Names read before it are kept.
        if (end + unit > size) break;
        std::u16string name;
        for (size_t i = pos; i < end && name.size() < kMaxDroppedName; i += unit)
          name.push_back(at(i));
        files.push_back(std::move(name));
        // The scan moves past the terminator to the start of the next name.
        pos = end + unit;
      }
    }
  }
  GlobalUnlock(block);
  return files;
}

// ---- OLE drop target: not reference counted beyond the scene's lifetime.
// COM interfaces have no virtual destructor by design; this one is deleted
// only as itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class TsgCustomScene::DropTarget final : public IDropTarget {
 public:
  explicit DropTarget(TsgCustomScene* scene) : scene_(scene) {}
  // Only IUnknown and IDropTarget are answered. Any other request gets null and E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(const ::GUID& riid, void** obj) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
      *obj = static_cast<IDropTarget*>(this);
      return S_OK;
    }
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  // Both counts are fixed at 1 and nothing is deleted here. The object lives until FreeDropTarget
  // deletes it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // Stores the data object for the later DragOver calls and starts the drag image. The effect
  // stays DROPEFFECT_NONE until DragOver finds a target.
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL pt, DWORD* effect) override {
    try {
      *effect = DROPEFFECT_NONE;
      TsgObject* root = scene_->GetRoot();
      // Without a root visual, nothing is stored and the drag is refused.
      if (!root || !root->Visual()) return E_UNEXPECTED;
      // Data from an earlier drag that was never ended is released before the new data is held.
      ReleaseDragData();
      g_dragData = data;
      if (data) data->AddRef();
      ReleaseDragImage();
      if (SUCCEEDED(CoCreateInstance(kDragImageClass, nullptr, CLSCTX_INPROC_SERVER,
                                     kDragImageInterface,
                                     reinterpret_cast<void**>(&g_dragImage)))) {
        POINT p{pt.x, pt.y};
        // If the helper will not start for this window, it is dropped at once, so later calls see
        // no image.
        if (FAILED(g_dragImage->DragEnter(scene_->Handle(), data, &p, *effect))) ReleaseDragImage();
      }
      return S_OK;
    } catch (...) {
      *effect = DROPEFFECT_NONE;
      return E_UNEXPECTED;
    }
  }

  // Runs on every move: it works out the target under the cursor and sends DragLeave and DragEnter
  // whenever the target changes.
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL pt, DWORD* effect) override {
    try {
      *effect = DROPEFFECT_NONE;
      POINT p{pt.x, pt.y};
      ::ScreenToClient(scene_->Handle(), &p);
      const TsgPoint at{static_cast<float>(p.x), static_cast<float>(p.y)};
      TsgDragObject drag;
      // The drag object is rebuilt from the stored data on each move, so targets see the same
      // files or text every time.
      FillDragObject(g_dragData, drag);
      TsgVisualObject* root = scene_->GetRoot() ? scene_->GetRoot()->Visual() : nullptr;
      TsgVisualObject* target = root ? root->FindDragTarget(at, drag) : nullptr;
      if (target != g_dragTarget) {
        if (g_dragTarget) g_dragTarget->DragLeave();
        SetDragTarget(target);
        if (target) target->DragEnter(drag, at);
      }
      // Any target under the cursor is offered a link effect. With no target, the effect stays
      // none.
      if (g_dragTarget) *effect = DROPEFFECT_LINK;
      if (g_dragImage) {
        POINT sp{pt.x, pt.y};
        g_dragImage->DragOver(&sp, *effect);
      }
      return S_OK;
    } catch (...) {
      *effect = DROPEFFECT_NONE;
      return E_UNEXPECTED;
    }
  }

  // Ends the target first, then the image, then releases the references. The catch still clears
  // all three, so no stale global outlives the drag.
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    try {
      if (g_dragTarget) g_dragTarget->DragLeave();
      if (g_dragImage) g_dragImage->DragLeave();
      SetDragTarget(nullptr);
      ReleaseDragImage();
      ReleaseDragData();
      return S_OK;
    } catch (...) {
      SetDragTarget(nullptr);
      ReleaseDragImage();
      ReleaseDragData();
      return E_UNEXPECTED;
    }
  }

  // The target is taken and cleared before DragDrop runs, so code that DragDrop calls sees no drag
  // target.
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL pt, DWORD* effect) override {
    HRESULT hr = S_OK;
    try {
      if (g_dragTarget) {
        POINT p{pt.x, pt.y};
        ::ScreenToClient(scene_->Handle(), &p);
        TsgDragObject drag;
        // The data handed to Drop is used when present; otherwise the data kept since DragEnter is
        // used.
        FillDragObject(data ? data : g_dragData, drag);
        TsgVisualObject* target = g_dragTarget;
        SetDragTarget(nullptr);
        target->DragDrop(drag, {static_cast<float>(p.x), static_cast<float>(p.y)});
      }
      if (g_dragImage) {
        POINT sp{pt.x, pt.y};
        g_dragImage->Drop(data, &sp, *effect);
      }
    } catch (...) {
      *effect = DROPEFFECT_NONE;
      hr = E_UNEXPECTED;
    }
    // These run whether or not an exception was caught, so every drag ends with no target, image
    // or data held.
    SetDragTarget(nullptr);
    ReleaseDragImage();
    ReleaseDragData();
    return hr;
  }

 private:
  TsgCustomScene* scene_;
};
#pragma GCC diagnostic pop

// The drop target is created once and kept when the window is recreated. Only the registration is
// repeated for each new handle.
void TsgCustomScene::CreateWnd() {
  TCustomControl::CreateWnd();
  if (!dropTarget_) dropTarget_ = new DropTarget(this);
  // Registration fails unless OLE is initialized on this thread. dropRegistered_ records whether
  // it worked.
  dropRegistered_ = SUCCEEDED(RegisterDragDrop(handle_, dropTarget_));
}

// Returns the scene's drop target, or null before the first CreateWnd.
IDropTarget* TsgCustomScene::DropTargetInterface() const { return dropTarget_; }

// Release never frees the object, so this is where it is deleted.
void TsgCustomScene::FreeDropTarget() {
  delete dropTarget_;
  dropTarget_ = nullptr;
}

// ---- routing

void TsgCustomScene::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_SG_UPDATE:
      return WMSgUpdate(m);
    case WM_TIMER:
      return WMTimer(m);
    case WM_GETDLGCODE:
      return WMGetDlgCode(m);
    case WM_IME_STARTCOMPOSITION:
      return WMImeStartComposition(m);
    case WM_IME_COMPOSITION:
      return WMImeComposition(m);
    case classlib::CM_MOUSELEAVE:
      return CMMouseLeave(m);
    case classlib::CM_HINTSHOW:
      return CMHintShow(m);
    case classlib::CM_DESIGNHITTEST:
      return CMDesignHitTest(m);
    default:
      return TCustomControl::WndProc(m);
  }
}

// ---- keys

void TsgCustomScene::WMKeyDown(TMessage& m) {
  // The base class runs first. The scene's KeyDown is then called only when the message is a key
  // or system-key press.
  TCustomControl::WMKeyDown(m);
  if (m.Msg != WM_KEYDOWN && m.Msg != WM_SYSKEYDOWN) return;
  uint16_t key = static_cast<uint16_t>(m.WParam);
  char16_t ch = 0;
  KeyDown(key, ch, classlib::KeyboardShiftState());
}

void TsgCustomScene::WMKeyUp(TMessage& m) {
  TCustomControl::WMKeyUp(m);
  uint16_t key = static_cast<uint16_t>(m.WParam);
  char16_t ch = 0;
  KeyUp(key, ch, classlib::KeyboardShiftState());
}

// Sends a single character with no key code and no shift state, as KeyDown calls for text coming
// from the IME.
void TsgCustomScene::DeliverChar(char16_t ch) {
  uint16_t key = 0;
  char16_t c = ch;
  KeyDown(key, c, {});
}

// The five codes below are delivered as a KeyDown followed by a KeyUp, each carrying the letter;
// for example, code 3 arrives as 'c' with the current shift state. Code 13 is not delivered as a
// character. Any other code goes out as a KeyDown only.
void TsgCustomScene::WMChar(TMessage& m) {
  const auto code = static_cast<char16_t>(m.WParam);
  char16_t letter = 0;
  switch (code) {
    case 1:
      letter = u'a';
      break;
    case 3:
      letter = u'c';
      break;
    case 22:
      letter = u'v';
      break;
    case 24:
      letter = u'x';
      break;
    case 26:
      letter = u'z';
      break;
    default:
      break;
  }
  const TShiftState shift = classlib::KeyboardShiftState();
  if (letter) {
    uint16_t key = 0;
    char16_t c = letter;
    KeyDown(key, c, shift);
    // KeyDown can change key and c through its references, so both are reset before KeyUp.
    key = 0;
    c = letter;
    KeyUp(key, c, shift);
  } else if (code != 13) {
    uint16_t key = 0;
    char16_t c = code;
    KeyDown(key, c, shift);
  }
  TCustomControl::WMChar(m);
}

// The base handler runs first and its result is then overwritten, so the dialog manager passes
// arrows, Tab and characters to the scene.
void TsgCustomScene::WMGetDlgCode(TMessage& m) {
  TCustomControl::WndProc(m);
  m.Result = DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTCHARS;
}

// The list is depth-first: each child comes right before its own descendants, in the order TabList
// gives them. With no root visual, the list is empty.
std::vector<TsgVisualObject*> TsgCustomScene::BuildTabList() {
  std::vector<TsgVisualObject*> list;
  std::function<void(TsgVisualObject*)> walk = [&](TsgVisualObject* v) {
    for (TsgVisualObject* c : v->TabList()) {
      list.push_back(c);
      walk(c);
    }
  };
  if (TsgObject* root = GetRoot(); root && root->Visual()) walk(root->Visual());
  return list;
}

// Navigation keys go first to the root's DialogKey, which consumes a key by setting it to 0.
// Escape cancels the nearest modal owner form and never reaches the focused object. Tab moves
// focus. Every other key goes to the focused object.
void TsgCustomScene::KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) {
  TsgObject* rootObj = GetRoot();
  TsgVisualObject* root = rootObj ? rootObj->Visual() : nullptr;
  // Navigation keys reach the root first: a dialog can take Escape or the
  // arrows before the focused object sees them.
  if (IsNavigationKey(key) && root) {
    root->DialogKey(key, shift);
    if (key == 0) return;
  }
  if (key == VK_ESCAPE) {
    // The owner chain is walked upward, and only the first form shown modally is cancelled. If
    // there is none, Escape is left unconsumed.
    for (classlib::TComponent* o = Owner(); o; o = o->Owner())
      if (auto* form = dynamic_cast<classlib::TCustomForm*>(o); form && form->IsShownModally()) {
        form->SetModalResult(classlib::mrCancel);
        key = 0;
        break;
      }
    return;
  }
  // With no root, even Tab goes to the focused object.
  if (key != VK_TAB || !rootObj) {
    if (focused_) focused_->KeyDown(key, keyChar, shift);
    return;
  }
  key = 0;
  const std::vector<TsgVisualObject*> list = BuildTabList();
  const auto it = std::find(list.begin(), list.end(), focused_);
  // If the focused object is not in the tab list, the current index is -1 and NextTabIndex starts
  // from there.
  const int current = it == list.end() ? -1 : static_cast<int>(it - list.begin());
  const int next = NextTabIndex(
      static_cast<int>(list.size()), current, shift.Contains(classlib::ssShift), [&](int i) {
        TsgVisualObject* v = list[static_cast<size_t>(i)];
        // Only objects that are visible with all their parents, allowed to take focus, and enabled
        // counting their parents can receive it.
        return v->IsVisibleWithParents() && v->CanFocused && v->GetAbsoluteEnabled();
      });
  if (next >= 0) list[static_cast<size_t>(next)]->SetFocus();
}

void TsgCustomScene::KeyUp(uint16_t& key, char16_t& keyChar, TShiftState shift) {
  // In design mode, releasing Delete frees the selected object. selected_ is cleared before the
  // object is freed, so it never points at a freed object.
  if (design_ && key == VK_DELETE && selected_) {
    TsgVisualObject* gone = selected_;
    selected_ = nullptr;
    classlib::Free(gone);
  }
  if (focused_) focused_->KeyUp(key, keyChar, shift);
}

// ---- IME

void TsgCustomScene::WMImeStartComposition(TMessage& m) {
  TCustomControl::WndProc(m);
  // The start of composition counts as handled whatever the IME context gives. Without a context,
  // nothing is placed.
  m.Result = 1;
  HIMC imc = ImmGetContext(handle_);
  if (!imc) return;
  TsgFont* font = nullptr;
  TsgPoint caret{};
  // The font and window are set only when the focused object reports a caret. The caret is then
  // converted from the object's local coordinates to the scene's.
  if (focused_ && focused_->ImeCompositionInfo(font, caret)) {
    const TsgPoint pos = focused_->LocalToAbsolute(caret);
    if (font) {
      LOGFONTW lf{};
      HDC screen = GetDC(nullptr);
      const int ppi = GetDeviceCaps(screen, LOGPIXELSY);
      ReleaseDC(nullptr, screen);
      // The point size is truncated and then converted to pixels at the screen's vertical
      // resolution. For example, 9.5 points at 96 ppi gives trunc 9, 9*96/72 = 12, so the height
      // is -12. A negative height asks for that character height.
      lf.lfHeight = -static_cast<LONG>(std::lround(std::trunc(font->Size()) * ppi / 72.0));
      const TsgFontStyle st = font->Style();
      lf.lfWeight = (st == sgFontBold || st == sgFontBoldItalic) ? FW_BOLD : FW_NORMAL;
      lf.lfItalic = (st == sgFontItalic || st == sgFontBoldItalic) ? TRUE : FALSE;
      const std::u16string face = classlib::Utf8ToWide(font->Family());
      // The face name is cut at LF_FACESIZE - 1 units. The remaining null from lf{} terminates it.
      face.copy(reinterpret_cast<char16_t*>(lf.lfFaceName), LF_FACESIZE - 1);
      ImmSetCompositionFontW(imc, &lf);
    }
    COMPOSITIONFORM cf{};
    cf.dwStyle = CFS_RECT;
    GetClientRect(handle_, &cf.rcArea);
    cf.ptCurrentPos = {static_cast<LONG>(pos.X), static_cast<LONG>(pos.Y)};
    // With a Korean keyboard layout, the area's top-left is moved to the caret and shifted down
    // one pixel.
    if (PRIMARYLANGID(LOWORD(reinterpret_cast<uintptr_t>(GetKeyboardLayout(0)))) == LANG_KOREAN) {
      cf.rcArea.left = cf.ptCurrentPos.x;
      cf.rcArea.top = cf.ptCurrentPos.y;
      OffsetRect(&cf.rcArea, 0, 1);
    }
    ImmSetCompositionWindow(imc, &cf);
  }
  ImmReleaseContext(handle_, imc);
}

void TsgCustomScene::WMImeComposition(TMessage& m) {
  // Anything other than a finished result string goes to the default handling.
  if (!(m.LParam & GCS_RESULTSTR)) {
    TCustomControl::WndProc(m);
    return;
  }
  HIMC imc = ImmGetContext(handle_);
  std::u16string text;
  if (imc) {
    // The first call returns the size in bytes, so the buffer holds bytes / 2 UTF-16 units. A
    // result of zero or less leaves the text empty.
    const LONG bytes = ImmGetCompositionStringW(imc, GCS_RESULTSTR, nullptr, 0);
    if (bytes > 0) {
      text.resize(static_cast<size_t>(bytes) / sizeof(char16_t));
      ImmGetCompositionStringW(imc, GCS_RESULTSTR, text.data(), static_cast<DWORD>(bytes));
    }
    ImmReleaseContext(handle_, imc);
  }
  // Handled here: default handling would send the same text again as
  // characters.
  for (char16_t ch : text) DeliverChar(ch);
  m.Result = 0;
  // With a Korean layout, a fresh start message is posted, so WMImeStartComposition runs again and
  // places the window at the caret's new position.
  if (PRIMARYLANGID(LOWORD(reinterpret_cast<uintptr_t>(GetKeyboardLayout(0)))) == LANG_KOREAN)
    PostMessageW(handle_, WM_IME_STARTCOMPOSITION, 0, 0);
}

// ---- mouse

TsgVisualObject* TsgCustomScene::ObjectAtScenePoint(const TsgPoint& p) {
  // Roots are searched from the last one to the first, so a later root wins where roots overlap.
  // The search stops at the first root with no visual. Hidden roots are skipped outside design
  // mode.
  for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) {
    TsgVisualObject* v = (*it)->Visual();
    if (!v) break;
    if (!v->Visible() && !design_) continue;
    if (TsgVisualObject* hit = v->ObjectAtPoint(p)) return hit;
  }
  return nullptr;
}

TsgPoint TsgCustomScene::Snapped(float x, float y) const {
  if (!DesignSnapToGrid || GridSize == 0) return {x, y};
  return {std::trunc(x / GridSize) * GridSize, std::trunc(y / GridSize) * GridSize};
}

// The old object gets MouseLeave before the new one gets MouseEnter. The free notification tells
// the scene when the hovered object is freed.
void TsgCustomScene::SetHovered(TsgVisualObject* obj) {
  if (obj == hovered_) return;
  ClearHovered();
  hovered_ = obj;
  if (obj) {
    obj->FreeNotification(this);
    obj->MouseEnter();
  }
}

void TsgCustomScene::ClearHovered() {
  // hovered_ is cleared before MouseLeave runs, so a handler never sees the leaving object still
  // hovered.
  if (TsgVisualObject* old = hovered_) {
    hovered_ = nullptr;
    old->MouseLeave();
    Unwatch(old);
  }
}

void TsgCustomScene::CMMouseLeave(TMessage& m) {
  TCustomControl::WndProc(m);
  ClearHovered();
}

void TsgCustomScene::CMHintShow(TMessage& m) {
  TCustomControl::WndProc(m);
  auto* info = reinterpret_cast<classlib::THintInfo*>(m.LParam);
  if (!info) return;
  // The cursor position is taken as a scene point. A hit object with ShowHint gives its hint,
  // shown for as long as the cursor stays inside that object's absolute rectangle; otherwise the
  // hint is cleared.
  const TsgPoint at{static_cast<float>(info->CursorPos.x), static_cast<float>(info->CursorPos.y)};
  TsgVisualObject* v = ObjectAtScenePoint(at);
  if (v && v->ShowHint) {
    info->HintStr = v->Hint();
    const TsgRect r = v->GetAbsoluteRect();
    info->CursorRect = {static_cast<LONG>(r.Left), static_cast<LONG>(r.Top),
                        static_cast<LONG>(r.Right), static_cast<LONG>(r.Bottom)};
  } else {
    info->HintStr.clear();
  }
}

void TsgCustomScene::CMDesignHitTest(TMessage& m) {
  const TsgPoint at{static_cast<float>(GET_X_LPARAM(m.LParam)),
                    static_cast<float>(GET_Y_LPARAM(m.LParam))};
  const bool corner = gripDrag_[gTopLeft] || gripDrag_[gTopRight] || gripDrag_[gBottomLeft] ||
                      gripDrag_[gBottomRight];
  // Answers 1 when there are no roots, when the form or a corner grip is being dragged, or when an
  // object lies under the point. Otherwise it answers 1 only inside the selected object's
  // rectangle.
  if (roots_.empty() || designMoving_ || corner || ObjectAtScenePoint(at)) {
    m.Result = 1;
    return;
  }
  m.Result = selected_ && sgPtInRect(at, selected_->GetAbsoluteRect()) ? 1 : 0;
}

void TsgCustomScene::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseDown(button, shift, x, y);
  // The scene takes focus on any press outside design mode. rawPoint_ keeps the exact position and
  // the other points keep the snapped one.
  if (!design_ && CanFocus()) SetFocus();
  rawPoint_ = {static_cast<float>(x), static_cast<float>(y)};
  lastPoint_ = anchor_ = Snapped(rawPoint_.X, rawPoint_.Y);
  snapLines_.clear();
  if (design_) {
    DesignMouseDown(button, shift);
    return;
  }
  TsgVisualObject* v = ObjectAtScenePoint(lastPoint_);
  // A press on empty scene space starts moving the form.
  if (!v) {
    BeginWindowMove();
    return;
  }
  void* marker = nullptr;
  // A press on an object carrying the size-grip marker starts resizing the form and is not passed
  // to the object.
  if (v->GetInterface(IsgSizeGripMarker::IID, &marker)) {
    BeginWindowResize();
    return;
  }
  const TsgPoint local = v->AbsoluteToLocal(lastPoint_);
  v->MouseDown(button, shift, local.X, local.Y);
  // The object gets its press first, then an automatic drag starts when its DragMode asks for one.
  if (v->DragMode == sgDragAutomatic) v->BeginAutoDrag();
}

void TsgCustomScene::MouseMove(TShiftState shift, int x, int y) {
  TCustomControl::MouseMove(shift, x, y);
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  classlib::TCustomForm* form = GetParentForm(this);
  // anchor_ stays fixed in client coordinates while the form moves under the cursor. For example,
  // with anchor x 10, a cursor at x 14 and Left 100, the new Left is 104, and the cursor is back
  // at x 10.
  if (windowMoving_) {
    if (form)
      form->SetBounds(static_cast<int>(std::lround(fx - anchor_.X + form->Left())),
                      static_cast<int>(std::lround(fy - anchor_.Y + form->Top())), form->Width(),
                      form->Height());
    return;
  }
  if (windowResizing_) {
    // The size grows by the step since the last move. For example, a start width of 300, a last x
    // of 290 and a new x of 295 give 305. That width becomes the base for the next step.
    const int w = static_cast<int>(std::lround(fx - rawPoint_.X + resizeStartWidth_));
    const int h = static_cast<int>(std::lround(fy - rawPoint_.Y + resizeStartHeight_));
    resizeStartWidth_ = w;
    resizeStartHeight_ = h;
    if (form) form->SetBounds(form->Left(), form->Top(), w, h);
    SetCursor(classlib::crSizeNWSE);
    rawPoint_ = {fx, fy};
    return;
  }
  lastPoint_ = Snapped(fx, fy);
  rawPoint_ = {fx, fy};
  if (design_) {
    DesignMouseMove(shift);
  } else {
    // A captured object gets every move, even outside its bounds. Hover, hint and cursor are left
    // unchanged.
    if (captured_) {
      const TsgPoint local = captured_->AbsoluteToLocal(lastPoint_);
      const TsgPoint prev = captured_->AbsoluteToLocal(anchor_);
      captured_->MouseMove(shift, local.X, local.Y, local.X - prev.X, local.Y - prev.Y);
      return;
    }
    if (TsgVisualObject* v = ObjectAtScenePoint(lastPoint_)) {
      SetHint(v->ShowHint ? v->Hint() : std::u16string());
      void* marker = nullptr;
      SetCursor(v->GetInterface(IsgSizeGripMarker::IID, &marker)
                    ? classlib::crSizeNWSE
                    : static_cast<classlib::TCursor>(v->Cursor()));
      SetHovered(v);
      const TsgPoint local = v->AbsoluteToLocal(lastPoint_);
      const TsgPoint prev = v->AbsoluteToLocal(anchor_);
      // The last two arguments are the move since the previous point, in the object's local
      // coordinates.
      v->MouseMove(shift, local.X, local.Y, local.X - prev.X, local.Y - prev.Y);
    } else {
      ClearHovered();
      SetCursor(savedCursor_);
    }
  }
  // The current point becomes the previous point for the next delta.
  anchor_ = lastPoint_;
}

void TsgCustomScene::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseUp(button, shift, x, y);
  // The design handler runs before the flags are cleared. Any button release ends a form move or
  // resize.
  if (design_) DesignMouseUp();
  windowMoving_ = windowResizing_ = false;
  if (design_) return;
  // A captured object gets the release even when the pointer is outside it. Otherwise the object
  // under the last move receives it.
  TsgVisualObject* v = captured_ ? captured_ : ObjectAtScenePoint(lastPoint_);
  if (!v) return;
  const TsgPoint local = v->AbsoluteToLocal(lastPoint_);
  v->MouseUp(button, shift, local.X, local.Y);
}

bool TsgCustomScene::DoMouseWheel(TShiftState shift, int delta, classlib::TPoint mousePos) {
  const classlib::TPoint client = ScreenToClient(mousePos);
  bool handled = TCustomControl::DoMouseWheel(shift, delta, client);
  if (handled || design_) return handled;
  TsgVisualObject* v = captured_ ? captured_ : ObjectAtScenePoint(lastPoint_);
  // Starting at the captured object, or else the one under the last move, the wheel goes up the
  // visual parents until one sets handled.
  for (; v && !handled; v = v->VisualParent()) v->MouseWheel(shift, delta, handled);
  return handled;
}

// ---- moving and resizing the form

void TsgCustomScene::BeginWindowMove() {
  // A parent whose Tag is 65535 leaves the form where it is.
  if (Parent() && Parent()->Tag() == 65535) return;
  windowMoving_ = true;
  // In the scene's own client coordinates, as the moves that follow are.
  POINT p{};
  GetCursorPos(&p);
  ::ScreenToClient(handle_, &p);
  anchor_ = {static_cast<float>(p.x), static_cast<float>(p.y)};
}

void TsgCustomScene::BeginWindowResize() {
  // The start size and start point are the bases for the steps that MouseMove adds.
  windowResizing_ = true;
  POINT p{};
  GetCursorPos(&p);
  ::ScreenToClient(handle_, &p);
  rawPoint_ = {static_cast<float>(p.x), static_cast<float>(p.y)};
  if (classlib::TCustomForm* form = GetParentForm(this)) {
    resizeStartWidth_ = form->Width();
    resizeStartHeight_ = form->Height();
  }
}

// ---- the class library's drag and drop

void TsgCustomScene::BeginDragDrop(TsgObject* obj, TsgBitmap* dragImage) {
  (void)dragImage;
  // A hidden control of zero size, created once and parented to the scene, carries the class
  // library's drag for any scene object. Its end event reports back through DragCarrierEnd.
  if (!dragCarrier_) {
    auto* carrier = classlib::New<classlib::TControl>(this);
    carrier->SetVisible(false);
    carrier->SetBounds(0, 0, 0, 0);
    carrier->SetParent(this);
    carrier->OnEndDrag = classlib::EventOf<&TsgCustomScene::DragCarrierEnd>(this);
    dragCarrier_ = carrier;
  }
  // Remembers which scene object the carrier is dragging, so the drag handlers can report it as
  // the source.
  carrierObject_ = obj;
  dragCarrier_->BeginDrag(true);
}

void TsgCustomScene::DragCarrierEnd(classlib::TObject*, classlib::TObject*, int, int) {
  // carrierObject_ is cleared before DragEnd runs, so handlers see no drag in progress.
  TsgObject* obj = carrierObject_;
  carrierObject_ = nullptr;
  if (obj && obj->Visual()) obj->Visual()->DragEnd();
}

void TsgCustomScene::SceneDragOver(classlib::TObject*, classlib::TObject* source, int x, int y,
                                   classlib::TDragState, bool& accept) {
  // The answer stays false unless a target is found that is not the dragged object itself. That
  // target's DragOver may then still refuse.
  accept = false;
  TsgVisualObject* root = GetRoot() ? GetRoot()->Visual() : nullptr;
  if (!root) return;
  TsgDragObject drag;
  // When the source is the carrier, targets see the dragged scene object instead.
  drag.Source = carrierObject_ && source == dragCarrier_ ? carrierObject_ : source;
  const TsgPoint at{static_cast<float>(x), static_cast<float>(y)};
  TsgVisualObject* target = root->FindDragTarget(at, drag);
  // An object never takes itself. The earlier target is left and cleared.
  if (target && static_cast<TsgObject*>(target) == carrierObject_) {
    if (g_dragTarget) g_dragTarget->DragLeave();
    SetDragTarget(nullptr);
    return;
  }
  if (target != g_dragTarget) {
    if (g_dragTarget) g_dragTarget->DragLeave();
    SetDragTarget(target);
    if (target) target->DragEnter(drag, at);
  }
  if (!g_dragTarget) return;
  accept = true;
  // accept starts out true, so a target that leaves it alone accepts the drop.
  g_dragTarget->DragOver(drag, at, accept);
}

void TsgCustomScene::SceneDragDrop(classlib::TObject*, classlib::TObject* source, int x, int y) {
  // Dropping does nothing unless SceneDragOver has set a target.
  if (!g_dragTarget) return;
  TsgDragObject drag;
  drag.Source = carrierObject_ && source == dragCarrier_ ? carrierObject_ : source;
  TsgVisualObject* target = g_dragTarget;
  // The target is cleared before DragDrop, just as in the OLE Drop.
  SetDragTarget(nullptr);
  target->DragDrop(drag, {static_cast<float>(x), static_cast<float>(y)});
}

// This is the same target shared by the OLE drag and the class library's drag.
TsgVisualObject* CurrentDragTarget() { return g_dragTarget; }

}  // namespace kelm::scene
