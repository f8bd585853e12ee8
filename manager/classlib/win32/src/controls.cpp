/*
 * Implements the control tree of the class library on Win32. Windowless TControl objects keep
 * bounds, constraints, parent links, actions, and mouse, drag and dock state, while TWinControl
 * adds a window made from a registered class whose procedure, StdWndProc, finds the control
 * through a window property and calls its WindowProc. Each WndProc routes a message to a handler,
 * and whatever no handler takes ends in DefaultHandler, which passes it to the system procedure.
 * Windowless children live in the parent's controls_ list, painted by PaintControls and fed mouse
 * input by ChildMouse. Module-wide state holds the control under the mouse, the capture holder,
 * the window being created and the running drag.
 */
#include "classlib/controls.h"

#include <windowsx.h>

#include <algorithm>
#include <set>

#include "classlib/actions.h"
#include "classlib/forms.h"
#include "classlib/menus.h"
#include "classlib/resources.h"
#include "classlib/scope_guards.h"

namespace classlib {

// Type descriptions that the CL_CLASS registrations below pass to their Enum and Set properties.
// TAnchors is a set built over the TAnchorKind enumeration.
const TTypeInfo TypeInfo_TAlign = EnumTypeInfo(
    "TAlign", {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient", "alCustom"});
const TTypeInfo TypeInfo_TAnchorKind =
    EnumTypeInfo("TAnchorKind", {"akLeft", "akTop", "akRight", "akBottom"});
const TTypeInfo TypeInfo_TAnchors = SetTypeInfo("TAnchors", &TypeInfo_TAnchorKind);
const TTypeInfo TypeInfo_TBiDiMode = EnumTypeInfo(
    "TBiDiMode",
    {"bdLeftToRight", "bdRightToLeft", "bdRightToLeftNoAlign", "bdRightToLeftReadingOnly"});
const TTypeInfo TypeInfo_TDragMode = EnumTypeInfo("TDragMode", {"dmManual", "dmAutomatic"});
const TTypeInfo TypeInfo_TDragKind = EnumTypeInfo("TDragKind", {"dkDrag", "dkDock"});
const TTypeInfo TypeInfo_TBorderStyle = EnumTypeInfo("TBorderStyle", {"bsNone", "bsSingle"});

namespace {
// Name of the window property under which StdWndProc stores the owning TWinControl pointer, and
// from which FindControl reads it back.
const wchar_t kControlProp[] = L"VhControl";
// Set by CreateWindowHandle just before CreateWindowExW and cleared right after it. StdWndProc
// binds the first message of an unbound window to this control, so messages sent during creation
// already reach it. It is per thread, matching the thread that creates the window.
thread_local TWinControl* creatingControl = nullptr;
// The control last reported under the mouse. It is set through SetMouseControl from ChildMouse and
// cleared when that control is destroyed or its window reports WM_MOUSELEAVE.
TControl* mouseControl = nullptr;
// The control holding mouse capture through SetMouseCapture. ChildMouse sends a windowless
// holder's mouse messages to it even when the pointer has left its bounds.
TControl* captureControl = nullptr;

// A freed control leaves any drag it takes part in.
void DragControlGone(TControl* c);

bool IsWindowed(const TControl* c) { return dynamic_cast<const TWinControl*>(c) != nullptr; }

// The global is updated before any notice goes out. The old control gets the hint notice and
// CM_MOUSELEAVE, and the new one gets CM_MOUSEENTER only if a leave handler has not already moved
// mouseControl elsewhere.
void SetMouseControl(TControl* c) {
  if (c == mouseControl) return;
  TControl* old = mouseControl;
  mouseControl = c;
  if (old && Application) Application->HintControlLeft(old);
  if (old) old->Perform(CM_MOUSELEAVE);
  if (c && mouseControl == c) c->Perform(CM_MOUSEENTER);
}
}  // namespace

TControl* MouseControl() { return mouseControl; }
TControl* CaptureControl() { return captureControl; }

// Builds the shift state from the MK_ flags of a mouse message's wParam. Alt is not among those
// flags, so it is read from GetKeyState, where a negative value means the key is down.
TShiftState MouseShiftState(WPARAM keys) {
  TShiftState s;
  if (keys & MK_SHIFT) s.Include(ssShift);
  if (keys & MK_CONTROL) s.Include(ssCtrl);
  if (keys & MK_LBUTTON) s.Include(ssLeft);
  if (keys & MK_RBUTTON) s.Include(ssRight);
  if (keys & MK_MBUTTON) s.Include(ssMiddle);
  if (GetKeyState(VK_MENU) < 0) s.Include(ssAlt);
  return s;
}

// Reads the modifier keys from the current key state rather than from a message, for keyboard
// handlers that have no MK_ flags.
TShiftState KeyboardShiftState() {
  TShiftState s;
  if (GetKeyState(VK_SHIFT) < 0) s.Include(ssShift);
  if (GetKeyState(VK_CONTROL) < 0) s.Include(ssCtrl);
  if (GetKeyState(VK_MENU) < 0) s.Include(ssAlt);
  return s;
}

// Looks for the first single ampersand and compares the character after it with the key, ignoring
// case for ASCII letters only. For example, for the caption "Save && &Quit" and the key 'q', the
// "&&" is skipped, "&Q" is found and the result is true. A trailing '&' and an empty caption give
// false, and any later accelerator is never looked at.
bool IsAccel(WORD key, const std::u16string& caption) {
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != u'&') continue;
    if (caption[i + 1] == u'&') {
      ++i;  // "&&" is a literal ampersand
      continue;
    }
    char16_t a = caption[i + 1], b = static_cast<char16_t>(key);
    auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    return up(a) == up(b);
  }
  return false;
}

// Climbs to the topmost ancestor and returns it only if it is a TCustomForm. A form nested inside
// another control therefore yields nothing unless the top of its chain is itself a form. A null
// input gives null.
TCustomForm* GetParentForm(TControl* control) {
  while (control && control->Parent()) control = control->Parent();
  return dynamic_cast<TCustomForm*>(control);
}

// ---- window procedure shared by every control window
LRESULT CALLBACK StdWndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The window property is the normal way back from a window handle to its control.
  auto* control = static_cast<TWinControl*>(GetPropW(wnd, kControlProp));
  // The first message of a window being created arrives before the property exists, so it binds
  // the pending control, gives it the handle and stores the property.
  if (!control && creatingControl) {
    control = creatingControl;
    creatingControl = nullptr;
    control->handle_ = wnd;
    SetPropW(wnd, kControlProp, control);
  }
  // Messages for a window bound to no control take the default procedure.
  if (!control) return DefWindowProcW(wnd, msg, wp, lp);
  TMessage m{msg, wp, lp, 0};
  try {
    // A copy: the handler may free the control (CM_RELEASE).
    std::function<void(TMessage&)> proc = control->WindowProc;
    proc(m);
  } catch (...) {
    HandleCallbackException();
  }
  if (msg == WM_NCDESTROY) {
    // The window is gone (also when its parent took it along).
    RemovePropW(wnd, kControlProp);
    // The handle is cleared only if the control still holds this window. A control that already
    // holds another handle keeps it.
    if (control->handle_ == wnd) {
      control->handle_ = nullptr;
      control->showing_ = false;
    }
  }
  // The result is whatever the handlers left in the TMessage, which starts at 0.
  return m.Result;
}

// ---- TSizeConstraints
CL_CLASS(TSizeConstraints) {
  // A limit of 0 means no limit; see ApplyConstraints.
  c.Int("MaxHeight", &TSizeConstraints::MaxHeight, &TSizeConstraints::SetMaxHeight).Default(0);
  c.Int("MaxWidth", &TSizeConstraints::MaxWidth, &TSizeConstraints::SetMaxWidth).Default(0);
  c.Int("MinHeight", &TSizeConstraints::MinHeight, &TSizeConstraints::SetMinHeight).Default(0);
  c.Int("MinWidth", &TSizeConstraints::MinWidth, &TSizeConstraints::SetMinWidth).Default(0);
}

// Copies all four limits straight into the fields and calls Changed once, instead of running four
// setters. Any other source goes to TPersistent::Assign.
void TSizeConstraints::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TSizeConstraints*>(source)) {
    minWidth_ = s->minWidth_;
    minHeight_ = s->minHeight_;
    maxWidth_ = s->maxWidth_;
    maxHeight_ = s->maxHeight_;
    Changed();
    return;
  }
  TPersistent::Assign(source);
}

// Each setter clamps negative values to 0, which ApplyConstraints treats as no limit, and then
// re-applies the limits through Changed.
void TSizeConstraints::SetMinWidth(int v) {
  minWidth_ = std::max(v, 0);
  Changed();
}
void TSizeConstraints::SetMinHeight(int v) {
  minHeight_ = std::max(v, 0);
  Changed();
}
void TSizeConstraints::SetMaxWidth(int v) {
  maxWidth_ = std::max(v, 0);
  Changed();
}
void TSizeConstraints::SetMaxHeight(int v) {
  maxHeight_ = std::max(v, 0);
  Changed();
}
// OnChange runs first, then the owning control's bounds are set again so that SetBounds runs
// ApplyConstraints. For example, setting MinWidth to 100 on a control 80 wide widens it to 100.
// While the control loads this is skipped, and Loaded applies the limits instead.
void TSizeConstraints::Changed() {
  if (OnChange) OnChange(this);
  // Re-apply to the control's current size.
  if (control_ && !control_->IsLoading())
    control_->SetBounds(control_->Left(), control_->Top(), control_->Width(), control_->Height());
}

// ---- TControl
CL_CLASS(TControl) {
  c.Int("Left", &TControl::Left, &TControl::SetLeft).NoDefault();
  c.Int("Top", &TControl::Top, &TControl::SetTop).NoDefault();
  c.Int("Width", &TControl::Width, &TControl::SetWidth).NoDefault();
  c.Int("Height", &TControl::Height, &TControl::SetHeight).NoDefault();
  c.Object("Action", &TControl::Action, &TControl::SetAction);
  c.Enum("Align", &TControl::Align, &TControl::SetAlign, &TypeInfo_TAlign).Default(TAlign::alNone);
  c.Set("Anchors", &TControl::Anchors, &TControl::SetAnchors, &TypeInfo_TAnchors)
      .Default(TAnchors{akLeft, akTop});
  c.Enum("BiDiMode", &TControl::BiDiMode, &TControl::SetBiDiMode, &TypeInfo_TBiDiMode)
      .Default(TBiDiMode::bdLeftToRight);
  c.WStr("Caption", &TControl::Caption, &TControl::SetCaption);
  c.Int("Color", &TControl::Color, &TControl::SetColor, &TypeInfo_TColor)
      .NoDefault()
      .Stored(&TControl::IsColorStored);
  c.Object("Constraints", &TControl::Constraints, &TControl::SetConstraints);
  c.Int("Cursor", &TControl::Cursor, &TControl::SetCursor, &TypeInfo_TCursor).Default(crDefault);
  c.Int("DragCursor", &TControl::DragCursor, &TControl::SetDragCursor, &TypeInfo_TCursor)
      .Default(crDrag);
  c.Enum("DragKind", &TControl::DragKind, &TControl::SetDragKind, &TypeInfo_TDragKind)
      .Default(TDragKind::dkDrag);
  c.Enum("DragMode", &TControl::DragMode, &TControl::SetDragMode, &TypeInfo_TDragMode)
      .Default(TDragMode::dmManual);
  c.Bool("Enabled", &TControl::Enabled, &TControl::SetEnabled).Default(true);
  c.Object("Font", &TControl::Font, &TControl::SetFont).Stored(&TControl::IsFontStored);
  c.Int("HelpContext", &TControl::HelpContext, &TControl::SetHelpContext).Default(0);
  c.Str("HelpKeyword", &TControl::HelpKeyword, &TControl::SetHelpKeyword);
  c.Enum("HelpType", &TControl::HelpType, &TControl::SetHelpType, &TypeInfo_THelpType)
      .Default(THelpType::htContext);
  c.WStr("Hint", &TControl::Hint, &TControl::SetHint);
  c.Bool("ParentBiDiMode", &TControl::ParentBiDiMode, &TControl::SetParentBiDiMode).Default(true);
  c.Bool("ParentColor", &TControl::ParentColor, &TControl::SetParentColor).Default(true);
  c.Bool("ParentFont", &TControl::ParentFont, &TControl::SetParentFont).Default(true);
  c.Bool("ParentShowHint", &TControl::ParentShowHint, &TControl::SetParentShowHint).Default(true);
  c.Object("PopupMenu", &TControl::PopupMenu, &TControl::SetPopupMenu);
  c.Bool("ShowHint", &TControl::ShowHint, &TControl::SetShowHint)
      .Default(false)
      .Stored(&TControl::IsShowHintStored);
  c.Bool("Visible", &TControl::Visible, &TControl::SetVisible).Default(true);
  c.Event("OnClick", &TControl::OnClick, &TControl::OnClick);
  c.Event("OnContextPopup", &TControl::OnContextPopup, &TControl::OnContextPopup);
  c.Event("OnDragDrop", &TControl::OnDragDrop, &TControl::OnDragDrop);
  c.Event("OnDragOver", &TControl::OnDragOver, &TControl::OnDragOver);
  c.Event("OnEndDrag", &TControl::OnEndDrag, &TControl::OnEndDrag);
  c.Event("OnStartDrag", &TControl::OnStartDrag, &TControl::OnStartDrag);
  c.Event("OnDblClick", &TControl::OnDblClick, &TControl::OnDblClick);
  c.Event("OnMouseDown", &TControl::OnMouseDown, &TControl::OnMouseDown);
  c.Event("OnMouseMove", &TControl::OnMouseMove, &TControl::OnMouseMove);
  c.Event("OnMouseUp", &TControl::OnMouseUp, &TControl::OnMouseUp);
  c.Event("OnMouseWheel", &TControl::OnMouseWheel, &TControl::OnMouseWheel);
  c.Event("OnResize", &TControl::OnResize, &TControl::OnResize);
}

// WindowProc starts as a call to the virtual WndProc. Perform and StdWndProc always call through
// WindowProc, so code that replaces it sees every message first. The font's OnChange goes to
// FontChanged, so any font edit sends CM_FONTCHANGED.
TControl::TControl(TComponent* AOwner)
    : TComponent(AOwner), font_(New<TFont>()), constraints_(New<TSizeConstraints>(this)) {
  WindowProc = [this](TMessage& m) { WndProc(m); };
  font_->OnChange = EventOf<&TControl::FontChanged>(this);
}

TControl::~TControl() {
  Free(actionLink_);
  Free(font_);
  Free(constraints_);
}

// The order matters. The control first leaves any drag, which may fire OnEndDrag while it is still
// whole, then the hint and the mouse and capture globals, and only then its parent. That way
// nothing global points at it once it is gone.
void TControl::BeforeDestruction() {
  TComponent::BeforeDestruction();
  DragControlGone(this);
  if (Application) Application->HintControlLeft(this);
  if (mouseControl == this) mouseControl = nullptr;
  if (captureControl == this) SetMouseCapture(false);
  SetParent(nullptr);
}

// Delivers the message synchronously through WindowProc, with no window involved, and returns the
// handler's result, which starts at 0.
LRESULT TControl::Perform(UINT msg, WPARAM wParam, LPARAM lParam) {
  TMessage m{msg, wParam, lParam, 0};
  WindowProc(m);
  return m.Result;
}

// A windowless control has no system procedure, so unhandled messages end here and keep the result
// the handlers left.
void TControl::DefaultHandler(TMessage& message) { (void)message; }

void TControl::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
      // Coordinates here are relative to the control. ChildMouse shifts them before forwarding a
      // message to a windowless child.
      MouseMessage(m);
      // The system's handling too: WM_CONTEXTMENU comes from a right
      // button's release, and system controls need their clicks.
      DefaultHandler(m);
      return;
    case CM_COLORCHANGED:
    case CM_FONTCHANGED:
    case CM_TEXTCHANGED:
    case CM_ENABLEDCHANGED:
      Invalidate();
      return;
    case CM_VISIBLECHANGED:
      // Passing true makes the area repaint even when the control has just been hidden. Otherwise
      // InvalidateControl would skip a control that is no longer visible and leave its old pixels
      // on screen.
      InvalidateControl(true, controlStyle_.Contains(csOpaque) && !visible_);
      return;
    case CM_PARENTCOLORCHANGED:
      if (parentColor_) AdoptParentColor();
      return;
    case CM_PARENTFONTCHANGED:
      if (parentFont_) AdoptParentFont();
      return;
    case CM_DRAG: {
      auto* rec = reinterpret_cast<TDragRec*>(m.LParam);
      // dmFindTarget asks which control should receive the drag. This control names itself, and an
      // override can name another.
      if (m.WParam == dmFindTarget) {
        m.Result = reinterpret_cast<LRESULT>(this);
        return;
      }
      TPoint p = ScreenToClient(rec->Pos);
      // Handlers see the source control when the drag object has one, and the drag object itself
      // otherwise.
      TObject* source =
          rec->Source->Control ? static_cast<TObject*>(rec->Source->Control) : rec->Source;
      switch (m.WParam) {
        case dmDragEnter:
        case dmDragLeave:
        case dmDragMove: {
          bool accept = false;
          // The enter, leave and move codes of the message are cast straight to TDragState. The
          // result 1 tells SendDrag that the drop would be accepted.
          DragOver(source, p.x, p.y, static_cast<TDragState>(m.WParam), accept);
          m.Result = accept ? 1 : 0;
          return;
        }
        case dmDragDrop:
          DragDrop(source, p.x, p.y);
          return;
        default:
          return;
      }
    }
    // Sent by WMMouseWheel with the wheel message's own parameters, so the position is in screen
    // coordinates as the system gives it.
    case CM_MOUSEWHEEL: {
      TPoint pos{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)};
      TShiftState shift = MouseShiftState(GET_KEYSTATE_WPARAM(m.WParam));
      bool handled = DoMouseWheel(shift, GET_WHEEL_DELTA_WPARAM(m.WParam), pos);
      // Not handled: the parent may take it.
      if (!handled && parent_) handled = parent_->Perform(CM_MOUSEWHEEL, m.WParam, m.LParam) != 0;
      m.Result = handled ? 1 : 0;
      return;
    }
    default:
      break;
  }
  DefaultHandler(m);
}

// The down and up lambdas share the decoded position and shift state. On a left press, an
// automatic drag mode starts a pending drag and suppresses the press events. Otherwise the press
// may take capture and mark a click pending, and a double click fires DblClick before MouseDown
// with ssDouble added.
void TControl::MouseMessage(TMessage& m) {
  const int x = GET_X_LPARAM(m.LParam), y = GET_Y_LPARAM(m.LParam);
  TShiftState shift = MouseShiftState(m.WParam);
  auto down = [&](TMouseButton b, bool dbl) {
    if (b == TMouseButton::mbLeft && dragMode_ == TDragMode::dmAutomatic && !dbl) {
      BeginDrag(false);
      return;
    }
    if (b == TMouseButton::mbLeft) {
      if (controlStyle_.Contains(csCaptureMouse)) SetMouseCapture(true);
      if (controlStyle_.Contains(csClickEvents) && !dbl) controlState_.Include(csClicked);
    }
    if (dbl && controlStyle_.Contains(csDoubleClicks)) {
      DblClick();
      shift.Include(ssDouble);
    }
    MouseDown(b, shift, x, y);
  };
  auto up = [&](TMouseButton b) {
    if (b == TMouseButton::mbLeft) {
      if (MouseCapture()) SetMouseCapture(false);
      // A pending click fires only if the button is released inside the client rectangle. For
      // example, a press at (5,5) on a control 100 wide that is released at (200,5) fires no
      // Click.
      if (controlState_.Contains(csClicked)) {
        controlState_.Exclude(csClicked);
        if (PtInRect(ClientRect(), Point(x, y))) Click();
      }
    }
    MouseUp(b, shift, x, y);
  };
  // The application sees every mouse message first, before any handler of the control runs.
  if (Application) Application->HintMouseMessage(this, m);
  switch (m.Msg) {
    case WM_MOUSEMOVE:
      MouseMove(shift, x, y);
      break;
    case WM_LBUTTONDOWN:
      down(TMouseButton::mbLeft, false);
      break;
    case WM_LBUTTONDBLCLK:
      down(TMouseButton::mbLeft, true);
      break;
    case WM_RBUTTONDOWN:
      down(TMouseButton::mbRight, false);
      break;
    case WM_RBUTTONDBLCLK:
      down(TMouseButton::mbRight, true);
      break;
    case WM_MBUTTONDOWN:
      down(TMouseButton::mbMiddle, false);
      break;
    case WM_MBUTTONDBLCLK:
      down(TMouseButton::mbMiddle, true);
      break;
    case WM_LBUTTONUP:
      up(TMouseButton::mbLeft);
      break;
    case WM_RBUTTONUP:
      up(TMouseButton::mbRight);
      break;
    case WM_MBUTTONUP:
      up(TMouseButton::mbMiddle);
      break;
    default:
      break;
  }
}

void TControl::Click() {
  // An action runs when the click handler is the action's own (or none).
  if (actionLink_ && actionLink_->Action() &&
      (!OnClick || OnClick == actionLink_->Action()->OnExecute)) {
    // For example, if OnClick holds a handler other than the action's OnExecute, only that handler
    // runs and the action is not executed.
    actionLink_->Execute(this);
  } else if (OnClick) {
    OnClick(this);
  }
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}
void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}
void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}
void TControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}
bool TControl::DoMouseWheel(TShiftState shift, int delta, TPoint mousePos) {
  // The wheel counts as unhandled unless the handler sets the flag, which lets WndProc pass it to
  // the parent.
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, shift, delta, mousePos, handled);
  return handled;
}
void TControl::DoContextPopup(TPoint mousePos, bool& handled) {
  if (OnContextPopup) OnContextPopup(this, mousePos, handled);
}
void TControl::Resize() {
  if (OnResize) OnResize(this);
}

void TControl::SetParent(TWinControl* parent) {
  // The control leaves the old parent before joining the new one. InsertControl and RemoveControl
  // are what actually set and clear parent_.
  if (parent == parent_) return;
  if (parent == this) throw EInvalidOperation(u"A control cannot have itself as its parent");
  if (parent_) parent_->RemoveControl(this);
  if (parent) parent->InsertControl(this);
}

TComponent* TControl::GetParentComponent() const { return parent_; }

void TControl::SetParentComponent(TComponent* parent) {
  // A component that is not a TWinControl cannot hold controls and is ignored.
  if (auto* w = dynamic_cast<TWinControl*>(parent)) SetParent(w);
}

// Size limits are applied once loading ends, since during loading the constraints may have been
// read after the size. Then the inherited font, color and hint settings are taken from the parent
// if those flags are still set.
void TControl::Loaded() {
  TComponent::Loaded();
  // Limits read after the size apply now.
  int w = width_, h = height_;
  ApplyConstraints(w, h);
  if (w != width_ || h != height_) SetBounds(left_, top_, w, h);
  if (parent_) {
    if (parentFont_) AdoptParentFont();
    if (parentColor_) AdoptParentColor();
    if (parentShowHint_) showHint_ = parent_->ShowHint();
  }
}

// On removal, each reference to the removed component is dropped. Losing the action frees the
// action link through SetAction(nullptr).
void TControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  if (component == popupMenu_) popupMenu_ = nullptr;
  if (component == hostDockSite_) hostDockSite_ = nullptr;
  if (actionLink_ && component == actionLink_->Action()) SetAction(nullptr);
}

// Sets only the four fields, with no invalidation, alignment or events. Callers decide what
// follows.
void TControl::UpdateBoundsRect(const TRect& r) {
  left_ = r.left;
  top_ = r.top;
  width_ = r.right - r.left;
  height_ = r.bottom - r.top;
}

// The old area is invalidated before the fields change and the new area after, so both get
// repainted. A resize also fires Resize. During loading, alignment and Resize wait for Loaded.
void TControl::SetBounds(int left, int top, int width, int height) {
  ApplyConstraints(width, height);
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  InvalidateControl(visible_, false);
  const bool resized = width != width_ || height != height_;
  UpdateBoundsRect(Bounds(left, top, width, height));
  InvalidateControl(visible_, false);
  if (!IsLoading()) {
    RequestAlign();
    if (resized) Resize();
  }
}

// Minimums are applied before maximums, so when both conflict the maximum wins. For example, with
// MinWidth 50 and MaxWidth 0, a width of 30 becomes 50 and nothing caps it.
void TControl::ApplyConstraints(int& width, int& height) const {
  // Zero limits are no limits.
  if (constraints_->MinWidth() && width < constraints_->MinWidth())
    width = constraints_->MinWidth();
  if (constraints_->MaxWidth() && width > constraints_->MaxWidth())
    width = constraints_->MaxWidth();
  if (constraints_->MinHeight() && height < constraints_->MinHeight())
    height = constraints_->MinHeight();
  if (constraints_->MaxHeight() && height > constraints_->MaxHeight())
    height = constraints_->MaxHeight();
}

// A windowless control's client area is its whole bounds, placed at the origin.
TRect TControl::ClientRect() { return Rect(0, 0, width_, height_); }
void TControl::SetClientWidth(int v) { SetWidth(v); }
void TControl::SetClientHeight(int v) { SetHeight(v); }

// A windowed control asks its window, which creates the window if needed. A windowless one adds
// its left and top to the parent's origin, recursively. Without a parent it throws.
TPoint TControl::ClientOrigin() {
  if (auto* w = dynamic_cast<TWinControl*>(this)) {
    POINT p{0, 0};
    ::ClientToScreen(w->Handle(), &p);
    return p;
  }
  if (!parent_) throw EInvalidOperation(Format(u"Control '%s' has no parent window", {Name()}));
  TPoint p = parent_->ClientOrigin();
  return Point(p.x + left_, p.y + top_);
}

TPoint TControl::ClientToScreen(TPoint p) {
  TPoint o = ClientOrigin();
  return Point(p.x + o.x, p.y + o.y);
}

TPoint TControl::ScreenToClient(TPoint p) {
  TPoint o = ClientOrigin();
  return Point(p.x - o.x, p.y - o.y);
}

void TControl::SetAlign(TAlign v) {
  if (v == align_) return;
  align_ = v;
  // While loading, only the field changes; Loaded and the parent's Realign place the control
  // later.
  if (!IsLoading()) RequestAlign();
}

void TControl::RequestAlign() {
  if (parent_) parent_->Realign();
}

// The order of controls_ is the painting and hit-test order: PaintControls walks it forward and
// ControlAtPos backward, so the last entry is on top. Moving the control to the end raises it. A
// parentless control can only raise its own window.
void TControl::BringToFront() {
  if (!parent_) {
    if (auto* w = dynamic_cast<TWinControl*>(this); w && w->HandleAllocated())
      SetWindowPos(w->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return;
  }
  auto& list = parent_->controls_;
  // The control is always present here, because parent_ is set only by InsertControl, which
  // appends it.
  list.erase(std::find(list.begin(), list.end(), this));
  list.push_back(this);
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->HandleAllocated())
    SetWindowPos(w->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  else
    InvalidateControl(visible_, true);
}

// Moving the control to the front of controls_ puts it beneath its siblings. Windowed controls
// also move their window to the bottom, while windowless ones repaint their area.
void TControl::SendToBack() {
  if (!parent_) return;
  auto& list = parent_->controls_;
  list.erase(std::find(list.begin(), list.end(), this));
  list.insert(list.begin(), this);
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->HandleAllocated())
    SetWindowPos(w->Handle(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  else
    InvalidateControl(visible_, true);
}

// While loading, only the field changes. Otherwise the control hears CM_VISIBLECHANGED, a dock
// site hosting it is told, and the parent realigns, since hidden controls take no space.
void TControl::SetVisible(bool v) {
  if (v == visible_) return;
  VisibleChanging();
  visible_ = v;
  if (IsLoading()) return;
  Perform(CM_VISIBLECHANGED, v);
  NotifyDockSite(CM_VISIBLECHANGED, v, 0);
  RequestAlign();
}

void TControl::Show() {
  // The parent chain is asked first to make this control reachable, then the control itself
  // becomes visible.
  if (parent_ != nullptr) parent_->ShowControl(this);
  SetVisible(true);
}

// Windowless controls show only when they are visible and their parent shows. Having no parent
// means not showing.
bool TControl::Showing() const { return visible_ && parent_ && parent_->Showing(); }

void TControl::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  Perform(CM_ENABLEDCHANGED);
}

void TControl::SetText(const std::u16string& v) {
  if (v == text_) return;
  text_ = v;
  // The window title is updated only if the window exists; CreateParams takes the text as the
  // caption when one is made later.
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->HandleAllocated())
    SetWindowTextW(w->Handle(), WStr(v));
  Perform(CM_TEXTCHANGED);
  NotifyDockSite(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text_.c_str()));
}

// The notice record lives on the stack and is valid only for the duration of the Perform call.
void TControl::NotifyDockSite(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hostDockSite_ == nullptr) return;
  TDockNotifyRec rec{msg, wParam, lParam};
  hostDockSite_->Perform(CM_DOCKNOTIFICATION, reinterpret_cast<WPARAM>(this),
                         reinterpret_cast<LPARAM>(&rec));
}

// Succeeds only if the site answers CM_DOCKCLIENT with 0 and the control then actually names that
// site as its host. CMDockClient answers 1 when the site refuses.
bool TControl::ManualDock(TWinControl* site, const TRect& dropRect) {
  if (site == nullptr || !site->DockSite()) return false;
  TDockClientRec rec{this, dropRect};
  return site->Perform(CM_DOCKCLIENT, 0, reinterpret_cast<LPARAM>(&rec)) == 0 &&
         hostDockSite_ == site;
}

// The old site hears CM_UNDOCKCLIENT and then loses the client before the new site adopts it.
// FreeNotification makes a freed site clear hostDockSite_ through Notification.
void TControl::Dock(TWinControl* site, const TRect& dropRect) {
  TWinControl* old = hostDockSite_;
  if (old != nullptr && old != site) {
    old->Perform(CM_UNDOCKCLIENT, reinterpret_cast<WPARAM>(site), reinterpret_cast<LPARAM>(this));
    hostDockSite_ = nullptr;
    old->DoRemoveDockClient(this);
  }
  hostDockSite_ = site;
  site->FreeNotification(this);
  site->DoAddDockClient(this, dropRect);
}

// Returns false if the control is not docked. Otherwise it leaves the site, drops its parent and
// takes the given rectangle, which the comment below calls the screen rectangle.
bool TControl::ManualFloat(const TRect& screenRect) {
  TWinControl* old = hostDockSite_;
  if (old == nullptr) return false;
  old->Perform(CM_UNDOCKCLIENT, 0, reinterpret_cast<LPARAM>(this));
  hostDockSite_ = nullptr;
  SetParent(nullptr);
  SetBoundsRect(screenRect);
  // A form is a window of its own again; another windowed control without
  // a parent has no window to show in.
  if (auto* w = dynamic_cast<TCustomForm*>(this); w && !IsDestroying()) w->UpdateShowing();
  old->DoRemoveDockClient(this);
  return true;
}

void TControl::SetColor(TColor v) {
  // An explicit color ends inheritance even when it equals the current color. AdoptParentColor
  // sets the flag so that its own call keeps ParentColor on.
  if (!settingParentColor_) parentColor_ = false;
  if (v == color_) return;
  color_ = v;
  Perform(CM_COLORCHANGED);
}

void TControl::SetParentColor(bool v) {
  if (v == parentColor_) return;
  parentColor_ = v;
  // Turning inheritance on copies the parent's color at once, except while loading, where Loaded
  // does it.
  if (v && parent_ && !IsLoading()) AdoptParentColor();
}

void TControl::AdoptParentColor() {
  if (!parent_) return;
  settingParentColor_ = true;
  SetColor(parent_->Color());
  settingParentColor_ = false;
}

void TControl::SetParentFont(bool v) {
  if (v == parentFont_) return;
  parentFont_ = v;
  if (v && parent_ && !IsLoading()) AdoptParentFont();
}

void TControl::AdoptParentFont() {
  if (!parent_) return;
  settingParentFont_ = true;
  // Assign fires the font's OnChange and so FontChanged. The flag keeps parentFont_ true through
  // that call.
  font_->Assign(parent_->Font());
  settingParentFont_ = false;
}

// Every bound is scaled by m/d. For example, with m 120 and d 96, a left of 40 becomes 50. A zero
// divisor or an equal ratio does nothing.
void TControl::ChangeScale(int m, int d) {
  if (m == d || d == 0) return;
  SetBounds(MulDiv(left_, m, d), MulDiv(top_, m, d), MulDiv(width_, m, d), MulDiv(height_, m, d));
  // A parent's font reaches its children through the parent.
  if (!parentFont_) font_->SetHeight(MulDiv(font_->Height(), m, d));
}

void TControl::FontChanged(TObject*) {
  // Any font change not made by AdoptParentFont ends font inheritance.
  if (!settingParentFont_) parentFont_ = false;
  Perform(CM_FONTCHANGED);
}

void TControl::SetCursor(TCursor v) {
  if (v == cursor_) return;
  cursor_ = v;
  Perform(CM_CURSORCHANGED);
}

// An explicit mode ends inheritance of the parent's mode.
void TControl::SetBiDiMode(TBiDiMode v) {
  if (v == biDiMode_) return;
  biDiMode_ = v;
  parentBiDiMode_ = false;
  Perform(CM_BIDIMODECHANGED);
}

// There is no equality check, so even setting the same value ends inheritance of the parent's
// setting.
void TControl::SetShowHint(bool v) {
  showHint_ = v;
  parentShowHint_ = false;
}

void TControl::SetParentShowHint(bool v) {
  parentShowHint_ = v;
  if (v && parent_) showHint_ = parent_->ShowHint();
}

// FreeNotification makes a freed menu clear popupMenu_ through Notification.
void TControl::SetPopupMenu(TPopupMenu* v) {
  // The old menu's notice stays: a derived control may name the same menu
  // elsewhere (a tree's header), and a notice about a menu it no longer
  // holds changes nothing.
  popupMenu_ = v;
  if (v) v->FreeNotification(this);
}

TBasicAction* TControl::Action() const { return actionLink_ ? actionLink_->Action() : nullptr; }

// Null frees the link. Otherwise the link is made on first use, and the action's values are
// copied; while loading, values stored with the control are kept.
void TControl::SetAction(TBasicAction* v) {
  if (!v) {
    FreeAndNil(actionLink_);
    return;
  }
  if (!actionLink_) actionLink_ = New<TControlActionLink>(this);
  actionLink_->SetAction(v);
  ActionChange(v, IsLoading());
  v->FreeNotification(this);
}

void TControl::ActionChange(TObject* sender, bool checkDefaults) {
  auto* a = dynamic_cast<TCustomAction*>(sender);
  if (!a) return;
  // While loading, values stored with the control win over the action's.
  if (!checkDefaults || text_.empty()) SetCaption(a->Caption());
  if (!checkDefaults || enabled_) SetEnabled(a->Enabled());
  if (!checkDefaults || hint_.empty()) SetHint(a->Hint());
  // For example, while loading a control with Caption "Open" keeps it, and one with an empty
  // caption takes the action's.
  if (!checkDefaults || visible_) SetVisible(a->Visible());
  if (!checkDefaults || helpContext_ == 0) SetHelpContext(a->HelpContext());
}

void TControl::InitiateAction() {
  if (actionLink_) actionLink_->Update();
}

// Only windowless controls draw in the parent's window, so only they invalidate a rectangle of it.
// Nothing happens when the control is hidden both by the argument and by its field. The background
// is erased unless the control is opaque.
void TControl::InvalidateControl(bool isVisible, bool isOpaque) {
  if (!parent_ || !parent_->HandleAllocated() || IsWindowed(this)) return;
  if (!isVisible && !visible_) return;
  RECT r = BoundsRect();
  InvalidateRect(parent_->Handle(), &r, !(isOpaque || controlStyle_.Contains(csOpaque)));
}

void TControl::Invalidate() { InvalidateControl(visible_, controlStyle_.Contains(csOpaque)); }

// Flushes the parent window's pending paint, which includes this control's area.
void TControl::Update() {
  if (parent_) parent_->Update();
}

void TControl::Repaint() {
  Invalidate();
  Update();
}

bool TControl::MouseCapture() const { return captureControl == this; }

// A windowless control captures through its parent's window, which Handle() creates if needed.
// Release always calls ReleaseCapture, whichever window holds it.
void TControl::SetMouseCapture(bool v) {
  if (v == MouseCapture()) return;
  if (v) {
    captureControl = this;
    HWND wnd = nullptr;
    if (auto* w = dynamic_cast<TWinControl*>(this))
      wnd = w->Handle();
    else if (parent_)
      wnd = parent_->Handle();
    if (wnd) SetCapture(wnd);
  } else {
    captureControl = nullptr;
    ReleaseCapture();
  }
}

void TControl::SendCancelMode() {
  // Ends any capture in progress, whichever control holds it.
  if (captureControl) captureControl->SetMouseCapture(false);
}

// ---- dragging
CL_CLASS(TDragObject) {}
CL_CLASS(TDragDockObject) {}

TCursor TDragObject::GetDragCursor(bool accepted, int, int) { return accepted ? crDrag : crNoDrop; }

namespace {
// The only running drag in the module: the source, the drag object and whether this code owns it,
// whether the threshold has been passed, the start point in screen pixels, and the current target
// with its last answer.
struct DragState {
  TControl* control = nullptr;  // the source
  TDragObject* object = nullptr;
  bool ownObject = false;
  bool started = false;
  TPoint start{};
  int threshold = 5;
  TControl* target = nullptr;
  bool accepted = false;
  HWND captureWindow = nullptr;
};
// Reset by assigning a fresh DragState; a null control means no drag.
DragState drag;

// Walks from the window under the point up to the nearest window with a control, then prefers a
// visible, enabled windowless child under the point. dmFindTarget lets that control name the real
// target. Points outside every bound window give null.
TControl* FindDragTarget(TPoint screen) {
  HWND wnd = WindowFromPoint(screen);
  TWinControl* w = nullptr;
  while (wnd && !(w = TWinControl::FindControl(wnd))) wnd = GetParent(wnd);
  if (!w) return nullptr;
  TDragRec rec{screen, drag.object, nullptr, false};
  // A graphic child under the point is the target; the control may say.
  TControl* c = w->ControlAtPos(w->ScreenToClient(screen), false);
  if (!c) c = w;
  return reinterpret_cast<TControl*>(
      c->Perform(CM_DRAG, dmFindTarget, reinterpret_cast<LPARAM>(&rec)));
}

bool SendDrag(TControl* target, TDragMessage msg, TPoint screen) {
  TDragRec rec{screen, drag.object, target, false};
  // A nonzero result means the target would accept a drop; see TControl::WndProc.
  return target->Perform(CM_DRAG, msg, reinterpret_cast<LPARAM>(&rec)) != 0;
}

// OnStartDrag may supply a drag object. Only when it does not is one made here, by DragKind, with
// its Control set and owned, so that DragDone frees it.
void StartDrag() {
  drag.started = true;
  TDragObject* obj = nullptr;
  drag.control->DoStartDrag(obj);
  if (!obj) {
    if (drag.control->DragKind() == TDragKind::dkDock)
      obj = New<TDragDockObject>();
    else
      obj = New<TDragObject>();
    obj->Control = drag.control;
    drag.ownObject = true;
  }
  drag.object = obj;
}

// The dock site under the mouse that would take the dragged control: the
// first windowed control up from the window there that is a dock site; none
// when that one refuses or does not reach the point.
TWinControl* FindDockSite(TPoint screen) {
  HWND wnd = WindowFromPoint(screen);
  TWinControl* site = nullptr;
  while (wnd && !site) {
    TWinControl* w = TWinControl::FindControl(wnd);
    // The dragged control's own window is skipped, so it cannot become its own dock site.
    if (w && w != drag.control && w->DockSite()) site = w;
    wnd = GetParent(wnd);
  }
  if (!site) return nullptr;
  RECT r{};
  GetWindowRect(site->Handle(), &r);
  TRect influence = Rect(r.left, r.top, r.right, r.bottom);
  bool canDock = true;
  // The influence area starts as the site's window rectangle. The site may move it or refuse
  // through canDock; the default leaves both as they are.
  site->GetSiteInfo(drag.control, influence, screen, canDock);
  // The test is half-open: a point on the right or bottom edge of the influence area counts as
  // outside.
  const bool inside = screen.x >= influence.left && screen.x < influence.right &&
                      screen.y >= influence.top && screen.y < influence.bottom;
  return canDock && inside ? site : nullptr;
}

// Runs the dock-side version of DragTo. A new site gets enter and the old one leave, an unchanged
// site gets move, and DockOver sets the answer. A drop that is not accepted marks the object as
// floating at its own size under the mouse.
void DockDragTo(TDragDockObject* dock, TPoint screen) {
  TWinControl* site = FindDockSite(screen);
  auto over = [&](TWinControl* w, TDragState state) {
    bool accept = false;
    // Unless the site says otherwise, the control lands at its own size
    // under the mouse.
    dock->DockRect = Bounds(screen.x, screen.y, drag.control->Width(), drag.control->Height());
    const TPoint local = w->ScreenToClient(screen);
    w->DockOver(dock, local.x, local.y, state, accept);
    return accept;
  };
  if (site != drag.target) {
    if (auto* old = dynamic_cast<TWinControl*>(drag.target)) over(old, TDragState::dsDragLeave);
    drag.target = site;
    drag.accepted = site && over(site, TDragState::dsDragEnter);
  } else if (site) {
    drag.accepted = over(site, TDragState::dsDragMove);
  }
  dock->Floating = !drag.accepted;
  if (dock->Floating) {
    // Floating, the control keeps its size under the mouse.
    dock->DockRect = Bounds(screen.x, screen.y, drag.control->Width(), drag.control->Height());
  }
  dock->DragTarget = drag.target;
}

// Records the position, sends dock drags to DockDragTo, and otherwise gives the targets leave,
// enter and move notices through CM_DRAG. The cursor comes from GetDragCursor, using coordinates
// local to the target or screen coordinates when there is none.
void DragTo(TPoint screen) {
  drag.object->DragPos = screen;
  if (auto* dock = dynamic_cast<TDragDockObject*>(drag.object)) return DockDragTo(dock, screen);
  TControl* target = FindDragTarget(screen);
  if (target != drag.target) {
    if (drag.target) SendDrag(drag.target, dmDragLeave, screen);
    drag.target = target;
    drag.accepted = target && SendDrag(target, dmDragEnter, screen);
  } else if (target) {
    drag.accepted = SendDrag(target, dmDragMove, screen);
  }
  drag.object->DragTarget = drag.target;
  TPoint local = drag.target ? drag.target->ScreenToClient(screen) : screen;
  if (Screen)
    ::SetCursor(Screen->Cursors(drag.object->GetDragCursor(drag.accepted, local.x, local.y)));
}

// Whether the control has a window to measure points from. A control
// whose form is being freed has none, and none may be made for it then.
bool HasWindow(TControl* control) {
  // Climbs to the first windowed ancestor, the control itself included. HandleAllocated checks for
  // a window without creating one.
  TControl* at = control;
  while (at && !dynamic_cast<TWinControl*>(at)) at = at->Parent();
  auto* windowed = static_cast<TWinControl*>(at);
  return windowed && windowed->HandleAllocated();
}

void DragDone(bool drop) {
  if (!drag.control) return;
  // The global state is copied and reset first, so handlers and DragControlGone calls made below
  // see no running drag and cannot end it twice. Capture is released only if the drag's window
  // still holds it.
  DragState d = drag;
  drag = DragState{};
  if (GetCapture() == d.captureWindow) ReleaseCapture();
  // A drag that never passed the threshold ends quietly, with no events.
  if (!d.started) return;
  POINT screen{};
  GetCursorPos(&screen);
  TObject* target = nullptr;
  // Measured before a dock drop moves the control (a floated control that
  // is no form has no window to measure from).
  // Without its window the source reports the end at its origin.
  const TPoint local = HasWindow(d.control) ? d.control->ScreenToClient(screen) : TPoint{0, 0};
  // A target going away (the source's own form, say) is told nothing.
  if (d.target && (d.target->IsDestroying() || !HasWindow(d.target))) d.target = nullptr;
  if (auto* dock = dynamic_cast<TDragDockObject*>(d.object)) {
    // Dropped on a site that takes it, the control docks there; anywhere
    // else a docked control floats.
    if (drop && d.accepted && d.target) {
      target = d.target;
      dock->Dropped = d.control->ManualDock(static_cast<TWinControl*>(d.target), dock->DockRect);
    } else if (drop && d.control->HostDockSite()) {
      dock->Dropped = d.control->ManualFloat(dock->DockRect);
    }
  } else if (d.target) {
    // An accepted drop is delivered. Otherwise the target only hears dmDragLeave.
    if (drop && d.accepted) {
      d.object->Dropped = true;
      target = d.target;
      TDragRec rec{screen, d.object, d.target, false};
      d.target->Perform(CM_DRAG, dmDragDrop, reinterpret_cast<LPARAM>(&rec));
    } else {
      TDragRec rec{screen, d.object, d.target, false};
      d.target->Perform(CM_DRAG, dmDragLeave, reinterpret_cast<LPARAM>(&rec));
    }
  }
  // The end event always fires for a started drag. Its target is null when the drag was cancelled
  // or refused.
  d.control->DoEndDrag(target, local.x, local.y);
  // An object supplied through OnStartDrag is never freed here.
  if (d.ownObject) Free(d.object);
}

// A freed source cancels its drag; a freed target just stops being the target.
void DragControlGone(TControl* c) {
  if (drag.control == c) DragDone(false);
  if (drag.target == c) drag.target = nullptr;
}
}  // namespace

// Ignored while any drag runs. A negative threshold takes the screen's setting, or 5 without a
// screen. Unless immediate, the drag waits in DragMessage for the mouse to move that far. For
// example, with a threshold of 5 starting at (100,100), (104,103) keeps waiting and (105,100)
// starts it.
void TControl::BeginDrag(bool immediate, int threshold) {
  if (drag.control) return;
  drag.control = this;
  POINT p{};
  GetCursorPos(&p);
  drag.start = p;
  drag.threshold = threshold < 0 ? (Screen ? Screen->DragThreshold() : 5) : threshold;
  if (auto* w = dynamic_cast<TWinControl*>(this))
    drag.captureWindow = w->Handle();
  else if (parent_)
    drag.captureWindow = parent_->Handle();
  if (drag.captureWindow) SetCapture(drag.captureWindow);
  if (immediate) {
    StartDrag();
    DragTo(p);
  }
}

// By default a site accepts every dock client.
void TWinControl::DockOver(TDragDockObject*, int, int, TDragState, bool& accept) { accept = true; }

void TWinControl::GetSiteInfo(TControl*, TRect&, TPoint, bool&) {}

void TControl::EndDrag(bool drop) {
  if (drag.control == this) DragDone(drop);
}

// Also true while a drag is still waiting for its threshold.
bool TControl::Dragging() const { return drag.control == this; }

void TControl::DragOver(TObject* source, int x, int y, TDragState state, bool& accept) {
  // Without a handler nothing is accepted. With one, the flag starts true, so the handler needs
  // only to refuse.
  accept = false;
  if (OnDragOver) {
    accept = true;
    OnDragOver(this, source, x, y, state, accept);
  }
}

void TControl::DragDrop(TObject* source, int x, int y) {
  if (OnDragDrop) OnDragDrop(this, source, x, y);
}

void TControl::DoStartDrag(TDragObject*& dragObject) {
  if (OnStartDrag) OnStartDrag(this, dragObject);
}

void TControl::DoEndDrag(TObject* target, int x, int y) {
  if (OnEndDrag) OnEndDrag(this, target, x, y);
}

// Returns true when the drag consumed the message. Movement is measured with GetCursorPos, in
// screen pixels, rather than from the message's own coordinates.
bool DragMessage(const MSG& msg) {
  if (!drag.control) return false;
  switch (msg.message) {
    case WM_MOUSEMOVE: {
      POINT p{};
      GetCursorPos(&p);
      if (!drag.started) {
        if (std::abs(p.x - drag.start.x) < drag.threshold &&
            std::abs(p.y - drag.start.y) < drag.threshold)
          return false;
        StartDrag();
      }
      DragTo(p);
      return true;
    }
    case WM_LBUTTONUP:
      // A press released before the threshold was reached was never a drag, so the state is reset
      // and the message goes on as a click.
      if (!drag.started) {
        // Never moved far enough: an ordinary click.
        drag = DragState{};
        return false;
      }
      DragDone(true);
      return true;
    // A right press or Escape cancels the drag. Other keys are swallowed only once the drag has
    // started.
    case WM_RBUTTONDOWN:
      DragDone(false);
      return true;
    case WM_KEYDOWN:
      if (msg.wParam == VK_ESCAPE) {
        DragDone(false);
        return true;
      }
      return drag.started;
    // Capture and cancel messages are not consumed here, and the drag state stays as it is.
    case WM_CANCELMODE:
    case WM_CAPTURECHANGED:
      return false;
    default:
      return false;
  }
}

// ---- TGraphicControl
CL_CLASS(TGraphicControl) {}

// The canvas is owned and freed with the control. Paint draws on it.
TGraphicControl::TGraphicControl(TComponent* AOwner)
    : TControl(AOwner), canvas_(New<TControlCanvas>(this)) {}

TGraphicControl::~TGraphicControl() { Free(canvas_); }

void TGraphicControl::WndProc(TMessage& m) {
  // Only a WM_PAINT carrying a DC is painted. PaintControls sends such a DC with its origin and
  // clip already moved to this control.
  if (m.Msg == WM_PAINT && m.WParam) {
    auto* canvas = static_cast<TControlCanvas*>(canvas_);
    // The canvas is locked and its own DC released before it borrows the given one. The scope exit
    // hands the DC back even if Paint throws.
    canvas->Lock();
    canvas->FreeDC();
    canvas->SetHandle(reinterpret_cast<HDC>(m.WParam));
    classlib::TScopeExit cleanup([&] {
      canvas->SetHandle(nullptr);
      canvas->Unlock();
    });
    Paint();
    return;
  }
  TControl::WndProc(m);
}

// ---- TControlCanvas
CL_CLASS(TControlCanvas) {}

// Releases only a DC this canvas fetched itself, which dcWindow_ marks. A borrowed DC is left
// alone.
void TControlCanvas::FreeDC() {
  if (!dcWindow_) return;
  HDC dc = Handle();
  SetHandle(nullptr);
  ReleaseDC(dcWindow_, dc);
  dcWindow_ = nullptr;
}

// A windowed control draws on its own window. A windowless one draws on its parent's DC with the
// origin moved to the control and the clip cut to its size. For example, at (10,20) with size
// 50x30, drawing at (0,0) lands at (10,20) in the parent, and nothing reaches beyond (60,50).
void TControlCanvas::CreateHandle() {
  if (!control_) return;
  if (auto* w = dynamic_cast<TWinControl*>(control_)) {
    dcWindow_ = w->Handle();
    SetHandle(GetDCEx(dcWindow_, nullptr, DCX_CACHE | DCX_CLIPSIBLINGS));
    return;
  }
  TWinControl* parent = control_->Parent();
  if (!parent) return;
  dcWindow_ = parent->Handle();
  HDC dc = GetDCEx(dcWindow_, nullptr, DCX_CACHE | DCX_CLIPSIBLINGS);
  SetViewportOrgEx(dc, control_->Left(), control_->Top(), nullptr);
  IntersectClipRect(dc, 0, 0, control_->Width(), control_->Height());
  SetHandle(dc);
}

// ---- TWinControl
CL_CLASS(TWinControl) {
  c.Int("BorderWidth", &TWinControl::BorderWidth, &TWinControl::SetBorderWidth).Default(0);
  c.Bool("Ctl3D", &TWinControl::Ctl3D, &TWinControl::SetCtl3D).Default(true);
  c.Bool("DoubleBuffered", &TWinControl::DoubleBuffered, &TWinControl::SetDoubleBuffered)
      .Default(false);
  c.Bool("ParentCtl3D", &TWinControl::ParentCtl3D, &TWinControl::SetParentCtl3D).Default(true);
  c.Int("TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder).Default(-1);
  c.Bool("TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop).Default(false);
  c.Bool("DockSite", &TWinControl::DockSite, &TWinControl::SetDockSite).Default(false);
  c.Event("OnEnter", &TWinControl::OnEnter, &TWinControl::OnEnter);
  c.Event("OnExit", &TWinControl::OnExit, &TWinControl::OnExit);
  c.Event("OnKeyDown", &TWinControl::OnKeyDown, &TWinControl::OnKeyDown);
  c.Event("OnKeyPress", &TWinControl::OnKeyPress, &TWinControl::OnKeyPress);
  c.Event("OnKeyUp", &TWinControl::OnKeyUp, &TWinControl::OnKeyUp);
}

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner), brush_(New<TBrush>()) {
  // The brush paints the background in WMEraseBkgnd and follows the control's color.
  brush_->SetColor(color_);
}

TWinControl::~TWinControl() { Free(brush_); }

void TWinControl::BeforeDestruction() {
  // TControl's steps are repeated below in the order a windowed control
  // needs: its window and children go before it leaves its parent.
  TComponent::BeforeDestruction();  // NOLINT(bugprone-parent-virtual-call)
  if (Application) Application->HintControlLeft(this);
  DragControlGone(this);
  if (mouseControl == this) mouseControl = nullptr;
  if (captureControl == this) SetMouseCapture(false);
  DestroyHandle();
  // Children go with their parent, whoever owns them.
  while (!controls_.empty()) {
    TControl* child = controls_.back();
    if (child->IsDestroying()) {
      RemoveControl(child);
      continue;
    }
    Free(child);
  }
  SetParent(nullptr);
}

TWinControl* TWinControl::FindControl(HWND wnd) {
  // Gives null for a null handle and for windows that carry no control property.
  return wnd ? static_cast<TWinControl*>(GetPropW(wnd, kControlProp)) : nullptr;
}

// Creates the window on first use, parents first.
HWND TWinControl::Handle() {
  HandleNeeded();
  return handle_;
}

void TWinControl::HandleNeeded() {
  if (handle_) return;
  // The parent's window must exist first, because CreateParams uses it as the owner of a child
  // window.
  if (parent_) parent_->HandleNeeded();
  CreateHandle();
}

void TWinControl::CreateHandle() {
  if (handle_) return;
  CreateWnd();
  // Children that kept their windows (a parent re-created) move over.
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c); w && w->handle_) ::SetParent(w->handle_, handle_);
}

// The class name is the C++ class's own name, so each class registers its own window class. Bounds
// come from the fields, which stay the source of truth before the window exists.
void TWinControl::CreateParams(TCreateParams& params) {
  params.Caption = Text();
  params.Style = WS_CHILD | WS_CLIPSIBLINGS;
  if (controlStyle_.Contains(csAcceptsControls)) params.Style |= WS_CLIPCHILDREN;
  if (!enabled_) params.Style |= WS_DISABLED;
  if (tabStop_) params.Style |= WS_TABSTOP;
  params.X = left_;
  params.Y = top_;
  params.Width = width_;
  params.Height = height_;
  if (parent_) params.WndParent = parent_->Handle();
  params.WindowClass.style = CS_VREDRAW | CS_HREDRAW;
  if (controlStyle_.Contains(csDoubleClicks)) params.WindowClass.style |= CS_DBLCLKS;
  params.WindowClass.lpfnWndProc = StdWndProc;
  params.WindowClass.hInstance = HInstance();
  params.WindowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  params.WinClassName = AsciiToWide(ClassName());
}

// Takes the system class's procedure as defWndProc_, which DefaultHandler calls, and routes all
// messages through StdWndProc instead. CreateWindowHandle later registers the result under the
// control's own class name.
void TWinControl::CreateSubClass(TCreateParams& params, const wchar_t* systemClass) {
  WNDCLASSW wc{};
  if (!GetClassInfoW(nullptr, systemClass, &wc)) RaiseLastOSError();
  defWndProc_ = wc.lpfnWndProc;
  wc.lpfnWndProc = StdWndProc;
  wc.hInstance = HInstance();
  wc.lpszClassName = nullptr;
  // Keep our own style bits over the system class's.
  wc.style = (wc.style & ~(CS_OWNDC | CS_CLASSDC | CS_PARENTDC | CS_GLOBALCLASS)) |
             (params.WindowClass.style & CS_DBLCLKS);
  params.WindowClass = wc;
}

void TWinControl::CreateWnd() {
  TCreateParams params;
  CreateParams(params);
  // A child window cannot be made without a parent; the error names the control.
  if (params.Style & WS_CHILD && !params.WndParent)
    throw EInvalidOperation(Format(u"Control '%s' has no parent window", {Name()}));
  CreateWindowHandle(params);
  if (!handle_) RaiseWindowNotMade(params.WinClassName);
  // Our fonts are not the system's: tell the window.
  Perform(WM_SETFONT, reinterpret_cast<WPARAM>(font_->Handle()), 0);
}

// Each class name is registered once per instance, on the first window made with it. The
// creatingControl bracket lets StdWndProc bind the window during CreateWindowExW. If creation
// fails, handle_ stays null and CreateWnd raises.
void TWinControl::CreateWindowHandle(const TCreateParams& params) {
  WNDCLASSW existing{};
  if (!GetClassInfoW(params.WindowClass.hInstance, WStr(params.WinClassName), &existing)) {
    WNDCLASSW wc = params.WindowClass;
    wc.lpszClassName = WStr(params.WinClassName);
    if (!RegisterClassW(&wc)) RaiseLastOSError();
  }
  creatingControl = this;
  SetLastError(0);
  HWND wnd = CreateWindowExW(params.ExStyle, WStr(params.WinClassName), WStr(params.Caption),
                             params.Style, params.X, params.Y, params.Width, params.Height,
                             params.WndParent, nullptr, params.WindowClass.hInstance, params.Param);
  creatingControl = nullptr;
  if (wnd) handle_ = wnd;
}

// Child windows are destroyed first. The csDestroyingHandle flag is set only for the duration of
// this control's DestroyWnd.
void TWinControl::DestroyHandle() {
  if (!handle_) return;
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->DestroyHandle();
  controlState_.Include(csDestroyingHandle);
  classlib::TScopeExit cleanup([&] { controlState_.Exclude(csDestroyingHandle); });
  DestroyWnd();
}

void TWinControl::DestroyWnd() {
  if (!handle_) return;
  HWND wnd = handle_;
  DestroyWindow(wnd);
  // WM_NCDESTROY cleared the handle; make sure for windows whose thread
  // refused the call.
  handle_ = nullptr;
  showing_ = false;
}

// Does nothing without a window. showing_ is reset so that UpdateShowing sees a change and shows
// the new window. A control that was not showing just gets a hidden window back.
void TWinControl::RecreateWnd() {
  if (!handle_) return;
  const bool wasShowing = showing_;
  // The focus leaves with the old window; the new one takes it back.
  const bool wasFocused = Focused();
  DestroyHandle();
  showing_ = false;
  if (wasShowing)
    UpdateShowing();
  else
    HandleNeeded();
  if (wasFocused && handle_) ::SetFocus(handle_);
}

// The control shows only if it is visible, not being destroyed, and has a showing parent or no
// parent. When showing, the children update first and the control's own window follows; when
// hiding, the order is reversed. The child list is copied because handlers may change it.
void TWinControl::UpdateShowing() {
  bool showing = visible_ && !IsDestroying() && (parent_ ? parent_->showing_ : true);
  if (showing) HandleNeeded();
  if (showing == showing_) return;
  showing_ = showing;
  if (showing) {
    for (TControl* c : std::vector<TControl*>(controls_))
      if (auto* w = dynamic_cast<TWinControl*>(c)) w->UpdateShowing();
    Perform(CM_SHOWINGCHANGED);
  } else {
    Perform(CM_SHOWINGCHANGED);
    for (TControl* c : std::vector<TControl*>(controls_))
      if (auto* w = dynamic_cast<TWinControl*>(c)) w->UpdateShowing();
  }
}

// The shared part moves the control between lists. Without a parent, a window cannot stay, except
// during destruction, where BeforeDestruction already destroyed it. With a parent, the window is
// moved under the new parent's window.
void TWinControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  TControl::SetParent(parent);
  if (!parent_) {
    // Away from its parent the window cannot stay.
    if (!IsDestroying()) DestroyHandle();
    showing_ = false;
    return;
  }
  if (handle_) ::SetParent(handle_, parent_->Handle());
  if (!IsLoading()) UpdateShowing();
}

// Appending puts the new control on top of the paint order and last in the tab order. Inherited
// font, color and 3D look are taken at once unless the control is loading.
void TWinControl::InsertControl(TControl* control) {
  control->parent_ = this;
  controls_.push_back(control);
  if (auto* w = dynamic_cast<TWinControl*>(control)) tabList_.push_back(w);
  if (!control->IsLoading()) {
    if (control->parentFont_) control->AdoptParentFont();
    if (control->parentColor_) control->AdoptParentColor();
    control->Perform(CM_PARENTCTL3DCHANGED);
  }
  if (control->visible_) control->InvalidateControl(true, false);
  if (!IsLoading() && !control->IsLoading()) Realign();
}

void TWinControl::RemoveControl(TControl* control) {
  if (control->visible_) control->InvalidateControl(true, false);
  controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
  tabList_.erase(std::remove(tabList_.begin(), tabList_.end(), control), tabList_.end());
  // The form forgets its active and focused controls when they are the removed control or lie
  // inside it.
  if (TCustomForm* form = GetParentForm(this)) {
    // A control leaving the form cannot stay its active or focused one.
    auto inside = [control](TWinControl* w) {
      return w && (w == control ||
                   (IsWindowed(control) && static_cast<TWinControl*>(control)->ContainsControl(w)));
    };
    if (inside(form->activeControl_)) form->activeControl_ = nullptr;
    if (inside(form->focusedControl_)) form->focusedControl_ = nullptr;
  }
  control->parent_ = nullptr;
  // A parent being destroyed or loaded does not realign.
  if (!IsDestroying() && !IsLoading()) Realign();
}

// Walks up from the given control, so a control also counts as containing itself.
bool TWinControl::ContainsControl(TControl* control) const {
  for (TControl* c = control; c; c = c->Parent())
    if (c == this) return true;
  return false;
}

// Searches from the top of the paint order down, so the topmost hit wins. The point is in this
// control's client coordinates, matched against the children's bounds. Hidden children never
// match, and neither do disabled ones unless allowed.
TControl* TWinControl::ControlAtPos(TPoint p, bool allowDisabled, bool allowWinControls) {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    TControl* c = *it;
    if (!allowWinControls && IsWindowed(c)) continue;
    if (!c->visible_ || (!allowDisabled && !c->enabled_)) continue;
    if (PtInRect(c->BoundsRect(), p)) return c;
  }
  return nullptr;
}

void TWinControl::Broadcast(TMessage& message) {
  // Each child receives the same message. The first nonzero result stops the walk and stays in the
  // message for the caller.
  for (TControl* c : std::vector<TControl*>(controls_)) {
    c->WindowProc(message);
    if (message.Result != 0) return;
  }
}

void TWinControl::NotifyControls(UINT msg) {
  TMessage m{msg, 0, 0, 0};
  for (TControl* c : std::vector<TControl*>(controls_)) c->WindowProc(m);
}

void TWinControl::EnableAlign() {
  // Pairs with DisableAlign. Only the last pending call realigns, and a call made at zero changes
  // nothing.
  if (alignDisabled_ > 0 && --alignDisabled_ == 0) Realign();
}

void TWinControl::Realign() {
  // The aligning_ guard is needed because placing children calls their SetBounds, which asks this
  // parent to realign again.
  if (aligning_ || alignDisabled_ || IsLoading() || IsDestroying()) return;
  classlib::TFlagGuard aligning(aligning_);
  TRect r = ClientRect();
  AlignControls(nullptr, r);
}

void TWinControl::ChangeScale(int m, int d) {
  if (m == d || d == 0) return;
  // The children are placed by their own scaled bounds, aligned once after.
  DisableAlign();
  classlib::TScopeExit cleanup([&] { EnableAlign(); });
  TControl::ChangeScale(m, d);
  const std::vector<TControl*> children = controls_;
  for (TControl* child : children) child->ChangeScale(m, d);
}

// The border width shrinks the area given to aligned children on every side.
void TWinControl::AdjustClientRect(TRect& rect) {
  InflateRect(&rect, -borderWidth_, -borderWidth_);
}

// Aligns in the fixed order top, bottom, left, right, client, each consuming an edge of the
// remaining rectangle. For example, in 200x100 a top panel 20 high takes (0,0,200,20), a left
// panel 50 wide takes (0,20,50,80), and a client control gets (50,20,150,80). alNone and alCustom
// controls are never touched.
void TWinControl::AlignControls(TControl*, TRect& rect) {
  AdjustClientRect(rect);
  static const TAlign kOrder[] = {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight,
                                  TAlign::alClient};
  for (TAlign align : kOrder) {
    std::vector<TControl*> list;
    for (TControl* c : controls_)
      if (c->align_ == align && (c->visible_ || c->IsDesigning())) list.push_back(c);
    // Controls of one side stack in the order of their present positions.
    std::stable_sort(list.begin(), list.end(), [align](TControl* a, TControl* b) {
      switch (align) {
        case TAlign::alTop:
          return a->top_ < b->top_;
        case TAlign::alBottom:
          // Bottom and right sort by far edge, largest first, so the control nearest that edge is
          // placed against it first.
          return a->top_ + a->height_ > b->top_ + b->height_;
        case TAlign::alLeft:
          return a->left_ < b->left_;
        case TAlign::alRight:
          return a->left_ + a->width_ > b->left_ + b->width_;
        default:
          return false;
      }
    });
    for (TControl* c : list) {
      // Negative remaining sizes are clamped to 0 for the controls that stretch.
      const int w = std::max<int>(rect.right - rect.left, 0),
                h = std::max<int>(rect.bottom - rect.top, 0);
      switch (align) {
        case TAlign::alTop:
          c->SetBounds(rect.left, rect.top, w, c->height_);
          rect.top += c->height_;
          break;
        case TAlign::alBottom:
          c->SetBounds(rect.left, rect.bottom - c->height_, w, c->height_);
          rect.bottom -= c->height_;
          break;
        case TAlign::alLeft:
          c->SetBounds(rect.left, rect.top, c->width_, h);
          rect.left += c->width_;
          break;
        case TAlign::alRight:
          c->SetBounds(rect.right - c->width_, rect.top, c->width_, h);
          rect.right -= c->width_;
          break;
        default:
          c->SetBounds(rect.left, rect.top, w, h);
          break;
      }
    }
  }
}

// Only children owned by root are reported.
void TWinControl::GetChildren(const TGetChildProc& proc, TComponent* root) {
  for (TControl* c : controls_)
    if (c->Owner() == root) proc(c);
}

void TWinControl::DoAddDockClient(TControl* client, const TRect& dropRect) {
  client->SetParent(this);
  // The drop rectangle is in screen coordinates and is converted to this control's client
  // coordinates.
  const TPoint at = ScreenToClient(TPoint{dropRect.left, dropRect.top});
  client->SetBounds(at.x, at.y, dropRect.right - dropRect.left, dropRect.bottom - dropRect.top);
}

void TWinControl::DoRemoveDockClient(TControl*) {}

void TWinControl::CMDockClient(TMessage& m) {
  auto* rec = reinterpret_cast<TDockClientRec*>(m.LParam);
  // The result 1 means refused; it turns into 0 only after the control has docked.
  m.Result = 1;
  if (rec == nullptr || rec->Control == nullptr || !dockSite_) return;
  rec->Control->Dock(this, rec->DropRect);
  m.Result = 0;
}

void TWinControl::CMUnDockClient(TMessage& m) { m.Result = 0; }

void TWinControl::CMDockNotification(TMessage&) {}

void TWinControl::ShowControl(TControl*) {
  if (parent_ != nullptr) parent_->ShowControl(this);
}

void TWinControl::SetChildOrder(TComponent* child, int order) {
  auto* c = dynamic_cast<TControl*>(child);
  if (!c || c->parent_ != this) return;
  auto it = std::find(controls_.begin(), controls_.end(), c);
  controls_.erase(it);
  // Out-of-range orders are clamped. For example, an order of 10 among 3 other controls puts this
  // one last.
  order = std::clamp(order, 0, static_cast<int>(controls_.size()));
  controls_.insert(controls_.begin() + order, c);
}

// With a window, the system's client area is used, which excludes any border; without one, the
// whole bounds are used.
TRect TWinControl::ClientRect() {
  if (handle_) {
    RECT r{};
    GetClientRect(handle_, &r);
    return r;
  }
  return TControl::ClientRect();
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  ApplyConstraints(width, height);
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  const bool resized = width != width_ || height != height_;
  // The fields change before SetWindowPos, because WM_WINDOWPOSCHANGED calls UpdateBounds, which
  // compares the window against them. Afterwards the requested bounds are stored again.
  UpdateBoundsRect(Bounds(left, top, width, height));
  if (handle_) {
    // WM_WINDOWPOSCHANGED reads the result back.
    SetWindowPos(handle_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    UpdateBoundsRect(Bounds(left, top, width, height));
  }
  if (IsLoading()) return;
  // A resize realigns this control's children and then asks its parent to realign.
  if (resized) Realign();
  RequestAlign();
  if (resized) Resize();
}

void TWinControl::UpdateBounds() {
  if (!handle_) return;
  RECT r{};
  GetWindowRect(handle_, &r);
  // A child window's rectangle is mapped into its parent's client coordinates; a top-level window
  // keeps screen coordinates.
  if (GetWindowLongW(handle_, GWL_STYLE) & WS_CHILD)
    MapWindowPoints(HWND_DESKTOP, GetParent(handle_), reinterpret_cast<POINT*>(&r), 2);
  if (r.left == left_ && r.top == top_ && r.right - r.left == width_ && r.bottom - r.top == height_)
    return;
  const bool resized = r.right - r.left != width_ || r.bottom - r.top != height_;
  UpdateBoundsRect(r);
  if (resized && !IsLoading()) {
    Realign();
    RequestAlign();
    Resize();
  }
}

// Updates the window style in place, so no new window is needed.
void TWinControl::SetTabStop(bool v) {
  if (v == tabStop_) return;
  tabStop_ = v;
  if (handle_) {
    LONG style = GetWindowLongW(handle_, GWL_STYLE);
    SetWindowLongW(handle_, GWL_STYLE, v ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP));
  }
}

// The position in the parent's tab list, or -1 without a parent or entry.
int TWinControl::TabOrder() const {
  if (!parent_) return -1;
  const auto& list = parent_->tabList_;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabOrder(int v) {
  if (!parent_) return;
  auto& list = parent_->tabList_;
  auto it = std::find(list.begin(), list.end(), this);
  if (it == list.end()) return;
  list.erase(it);
  // For example, among 3 controls, an order of 10 puts this one last and -2 puts it first.
  v = std::clamp(v, 0, static_cast<int>(list.size()));
  list.insert(list.begin() + v, this);
}

// Collects in depth-first preorder: each control, followed by its own tab list.
void TWinControl::GetTabOrderList(std::vector<TWinControl*>& list) {
  for (TWinControl* c : tabList_) {
    list.push_back(c);
    c->GetTabOrderList(list);
  }
}

// Steps through the flattened list with wrap-around and stops after a full cycle or on reaching
// current again. With an unknown current, the first step lands on the first or last entry. For
// example, with [A,B,C] and current B going forward, C is tried and then A.
TWinControl* TWinControl::FindNextControl(TWinControl* current, bool goForward, bool checkTabStop,
                                          bool checkParent) {
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  if (list.empty()) return nullptr;
  const int n = static_cast<int>(list.size());
  auto it = std::find(list.begin(), list.end(), current);
  int start = it == list.end() ? (goForward ? n - 1 : 0) : static_cast<int>(it - list.begin());
  int i = start;
  for (int step = 0; step < n; ++step) {
    i = goForward ? (i + 1) % n : (i + n - 1) % n;
    TWinControl* c = list[static_cast<size_t>(i)];
    if (c == current) break;
    if ((!checkTabStop || c->tabStop_) && (!checkParent || c->parent_ == this) && c->CanFocus())
      return c;
  }
  return nullptr;
}

void TWinControl::SelectNext(TWinControl* current, bool goForward, bool checkTabStop) {
  // With tab stops ignored, the search stays among direct children.
  if (TWinControl* c = FindNextControl(current, goForward, checkTabStop, !checkTabStop))
    c->SetFocus();
}

// The control can be focused only if its form and every control between the two are visible and
// enabled.
bool TWinControl::CanFocus() {
  TCustomForm* form = GetParentForm(this);
  if (!form || !form->Visible() || !form->Enabled()) return false;
  for (TWinControl* c = this; c && c != form; c = c->parent_)
    if (!c->visible_ || !c->enabled_) return false;
  return true;
}

void TWinControl::SetFocus() {
  // Controls inside a form are focused through the form's FocusControl. A form focuses its own
  // window only while showing.
  if (TCustomForm* form = GetParentForm(this); form && form != this) {
    form->FocusControl(this);
    return;
  }
  if (TCustomForm* form = dynamic_cast<TCustomForm*>(this)) {
    if (form->Showing()) ::SetFocus(Handle());
    return;
  }
  ::SetFocus(Handle());
}

bool TWinControl::Focused() const { return handle_ && GetFocus() == handle_; }

void TWinControl::SetCtl3D(bool v) {
  if (v == ctl3D_) return;
  ctl3D_ = v;
  parentCtl3D_ = false;
  Perform(CM_CTL3DCHANGED);
}

void TWinControl::SetParentCtl3D(bool v) {
  if (v == parentCtl3D_) return;
  parentCtl3D_ = v;
  if (v && parent_ && !IsLoading()) Perform(CM_PARENTCTL3DCHANGED);
}

void TWinControl::CMCtl3DChanged(TMessage&) { NotifyControls(CM_PARENTCTL3DCHANGED); }

// Takes the parent's look only if inheriting and different. CM_CTL3DCHANGED then passes it on to
// the children.
void TWinControl::CMParentCtl3DChanged(TMessage&) {
  if (!parentCtl3D_ || !parent_ || parent_->ctl3D_ == ctl3D_) return;
  ctl3D_ = parent_->ctl3D_;
  Perform(CM_CTL3DCHANGED);
}

void TWinControl::SetBorderWidth(int v) {
  if (v == borderWidth_) return;
  borderWidth_ = v;
  Realign();
  Invalidate();
}

void TWinControl::Invalidate() {
  // Windowless children are repainted inside this control's paint through PaintControls.
  if (handle_) InvalidateRect(handle_, nullptr, !controlStyle_.Contains(csOpaque));
}

void TWinControl::Update() {
  if (handle_) UpdateWindow(handle_);
}

// Only visible children are reached, each through its own override, which recurses further.
void TWinControl::InitiateAction() {
  TControl::InitiateAction();
  for (TControl* c : std::vector<TControl*>(controls_))
    if (c->visible_) c->InitiateAction();
}

// Once loading is done, the control takes its parent's 3D look, shows if its parent shows, and
// aligns its children.
void TWinControl::Loaded() {
  TControl::Loaded();
  Perform(CM_PARENTCTL3DCHANGED);
  if (parent_ && parent_->showing_) UpdateShowing();
  Realign();
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}
void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}
void TWinControl::KeyDown(WORD& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}
void TWinControl::KeyUp(WORD& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}
void TWinControl::KeyPress(char16_t& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

// A form with KeyPreview sees the key first. The key counts as handled if the form takes it or the
// handler sets it to 0.
bool TWinControl::DoKeyDown(WORD& key, TShiftState shift) {
  TCustomForm* form = GetParentForm(this);
  if (form && form != this && form->KeyPreview() && form->DoKeyDown(key, shift)) return true;
  KeyDown(key, shift);
  return key == 0;
}

bool TWinControl::DoKeyPress(char16_t& key) {
  TCustomForm* form = GetParentForm(this);
  if (form && form != this && form->KeyPreview() && form->DoKeyPress(key)) return true;
  KeyPress(key);
  return key == 0;
}

// Only Tab, arrows and the Enter, Escape, Execute and Cancel keys are dialog keys. If the
// control's WM_GETDLGCODE answer wants the key, the control keeps it. For example, an edit that
// wants Tab takes it itself, and otherwise the form gets CM_DIALOGKEY.
bool TWinControl::DialogKey(WORD key, LPARAM keyData) {
  DWORD wanted = 0;
  switch (key) {
    case VK_TAB:
      wanted = DLGC_WANTTAB | DLGC_WANTALLKEYS;
      break;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
      wanted = DLGC_WANTARROWS | DLGC_WANTALLKEYS;
      break;
    case VK_RETURN:
    case VK_ESCAPE:
    case VK_EXECUTE:
    case VK_CANCEL:
      wanted = DLGC_WANTALLKEYS;
      break;
    default:
      return false;
  }
  if (Perform(WM_GETDLGCODE, key, 0) & wanted) return false;
  TCustomForm* form = GetParentForm(this);
  return form && form->Perform(CM_DIALOGKEY, key, keyData) != 0;
}

void TWinControl::PaintWindow(HDC) {}

// Paints windowless children in order, starting at first, skipping any outside the clip. Each gets
// the DC with its origin moved to the child and clipped to its size, and the DC is restored after
// every child.
void TWinControl::PaintControls(HDC dc, TControl* first) {
  auto it = first ? std::find(controls_.begin(), controls_.end(), first) : controls_.begin();
  for (; it != controls_.end(); ++it) {
    TControl* c = *it;
    if (IsWindowed(c) || !(c->visible_ || c->IsDesigning())) continue;
    RECT r = c->BoundsRect();
    if (!RectVisible(dc, &r)) continue;
    const int saved = SaveDC(dc);
    POINT org{};
    GetViewportOrgEx(dc, &org);
    SetViewportOrgEx(dc, org.x + c->left_, org.y + c->top_, nullptr);
    IntersectClipRect(dc, 0, 0, c->width_, c->height_);
    c->Perform(WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
    RestoreDC(dc, saved);
  }
}

void TWinControl::PaintHandler(TMessage& m) {
  HDC given = reinterpret_cast<HDC>(m.WParam);
  PAINTSTRUCT ps{};
  // A DC passed in the message, as from PaintTo or WM_PRINTCLIENT, is used directly. Only a real
  // paint calls BeginPaint, and the scope exit ends it.
  HDC dc = given ? given : BeginPaint(handle_, &ps);
  auto paint = [&](HDC target) {
    PaintWindow(target);
    PaintControls(target, nullptr);
  };
  classlib::TScopeExit cleanup([&] {
    if (!given) EndPaint(handle_, &ps);
  });
  // With double buffering, erase and paint go into a memory bitmap of the client size, which is
  // then copied in one BitBlt, so no half-drawn frame reaches the screen.
  if (!given && doubleBuffered_) {
    RECT r = ClientRect();
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateCompatibleBitmap(dc, r.right, r.bottom);
    HGDIOBJ old = SelectObject(mem, bmp);
    Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(mem), reinterpret_cast<LPARAM>(mem));
    paint(mem);
    BitBlt(dc, 0, 0, r.right, r.bottom, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
  } else {
    paint(dc);
  }
}

// Draws this control at (x,y) and then its visible windowed children at their own offsets.
// Windowless children arrive through WM_PAINT, PaintHandler and PaintControls.
void TWinControl::PaintTo(HDC dc, int x, int y) {
  const int saved = SaveDC(dc);
  POINT org{};
  GetViewportOrgEx(dc, &org);
  SetViewportOrgEx(dc, org.x + x, org.y + y, nullptr);
  IntersectClipRect(dc, 0, 0, width_, height_);
  Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(dc));
  Perform(WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c); w && w->visible_)
      w->PaintTo(dc, w->left_, w->top_);
  RestoreDC(dc, saved);
}

void TWinControl::ChildMouse(TMessage& m) {
  TPoint p{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)};
  TControl* target = nullptr;
  // A windowless child of this control that holds capture gets every mouse message. If any other
  // control holds capture, the message stays with this control.
  if (captureControl && captureControl->parent_ == this && !IsWindowed(captureControl))
    target = captureControl;
  else if (!captureControl || captureControl == this)
    target = ControlAtPos(p, false);
  if (m.Msg == WM_MOUSEMOVE) {
    SetMouseControl(target ? target : this);
    // Leave tracking is requested once and requested again after WMMouseLeave clears the flag.
    if (!trackingLeave_) {
      TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, handle_, 0};
      trackingLeave_ = TrackMouseEvent(&tme) != FALSE;
    }
  }
  if (!target) {
    TControl::WndProc(m);
    return;
  }
  TMessage forwarded = m;
  // Offsets are truncated to 16 bits, and GET_X_LPARAM sign-extends them back, so a position 3
  // pixels left of the child arrives as -3.
  forwarded.LParam =
      MAKELPARAM(static_cast<WORD>(p.x - target->left_), static_cast<WORD>(p.y - target->top_));
  target->WindowProc(forwarded);
  m.Result = forwarded.Result;
  // The system procedure still gets the original message after the child has handled it.
  DefaultHandler(m);
}

// Routes only: one line per message to its named handler. A handler that
// leaves a message to the inherited behaviour ends in TControl::WndProc.
void TWinControl::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_SETFOCUS:
      return WMSetFocus(m);
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      return WMKeyDown(m);
    case WM_KEYUP:
    case WM_SYSKEYUP:
      return WMKeyUp(m);
    case WM_CHAR:
      return WMChar(m);
    case WM_SYSCHAR:
      return WMSysChar(m);
    case WM_PAINT:
      return WMPaint(m);
    case WM_PRINTCLIENT:
      return WMPrintClient(m);
    case WM_ERASEBKGND:
      return WMEraseBkgnd(m);
    case WM_SETCURSOR:
      return WMSetCursor(m);
    case WM_CONTEXTMENU:
      return WMContextMenu(m);
    case WM_MOUSEWHEEL:
      return WMMouseWheel(m);
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
      return WMMouse(m);
    case WM_MOUSELEAVE:
      return WMMouseLeave(m);
    case WM_CAPTURECHANGED:
      return WMCaptureChanged(m);
    case WM_WINDOWPOSCHANGED:
      return WMWindowPosChanged(m);
    case WM_COMMAND:
      return WMCommand(m);
    case WM_SYSCOLORCHANGE:
      return WMSysColorChange(m);
    case CM_SYSCOLORCHANGE:
      return CMSysColorChange(m);
    case CM_ENTER:
      return CMEnter(m);
    case CM_EXIT:
      return CMExit(m);
    case CM_SHOWINGCHANGED:
      return CMShowingChanged(m);
    case CM_VISIBLECHANGED:
      return CMVisibleChanged(m);
    case CM_ENABLEDCHANGED:
      return CMEnabledChanged(m);
    case CM_CTL3DCHANGED:
      return CMCtl3DChanged(m);
    case CM_PARENTCTL3DCHANGED:
      return CMParentCtl3DChanged(m);
    case CM_COLORCHANGED:
      return CMColorChanged(m);
    case CM_FONTCHANGED:
      return CMFontChanged(m);
    case CM_TEXTCHANGED:
      return CMTextChanged(m);
    case CM_DIALOGKEY:
    case CM_DIALOGCHAR:
      return CMDialogKey(m);
    case CM_DOCKCLIENT:
      return CMDockClient(m);
    case CM_UNDOCKCLIENT:
      return CMUnDockClient(m);
    case CM_DOCKNOTIFICATION:
      return CMDockNotification(m);
    default:
      return TControl::WndProc(m);
  }
}

void TWinControl::WMSetFocus(TMessage& m) {
  DefaultHandler(m);
  // The form learns which control now has focus.
  if (TCustomForm* form = GetParentForm(this)) form->SetFocusedControl(this);
}

void TWinControl::WMKeyDown(TMessage& m) {
  WORD key = static_cast<WORD>(m.WParam);
  if (DoKeyDown(key, KeyboardShiftState())) return;
  // Only plain WM_KEYDOWN is offered as a dialog key, never the system variant. A key rewritten by
  // a handler is passed on in its rewritten form.
  if (m.Msg == WM_KEYDOWN && DialogKey(key, m.LParam)) return;
  m.WParam = key;
  TControl::WndProc(m);
}

void TWinControl::WMKeyUp(TMessage& m) {
  WORD key = static_cast<WORD>(m.WParam);
  KeyUp(key, KeyboardShiftState());
  // A handler that sets the key to 0 swallows the message.
  if (key == 0) return;
  m.WParam = key;
  TControl::WndProc(m);
}

void TWinControl::WMChar(TMessage& m) {
  char16_t ch = static_cast<char16_t>(m.WParam);
  if (DoKeyPress(ch)) return;
  m.WParam = ch;
  TControl::WndProc(m);
}

void TWinControl::WMSysChar(TMessage& m) {
  // Alt-character messages go to the form first; a nonzero answer consumes them.
  if (TCustomForm* form = GetParentForm(this);
      form && form->Perform(CM_DIALOGCHAR, m.WParam, m.LParam))
    return;
  TControl::WndProc(m);
}

void TWinControl::WMPaint(TMessage& m) { PaintHandler(m); }

void TWinControl::WMMouse(TMessage& m) { ChildMouse(m); }

void TWinControl::CMDialogKey(TMessage& m) { Broadcast(m); }

void TWinControl::WMPrintClient(TMessage& m) {
  // Paints the client area into another's DC.
  HDC dc = reinterpret_cast<HDC>(m.WParam);
  // The printing DC is passed as both parameters, as PaintHandler does for its memory DC.
  if (m.LParam & PRF_ERASEBKGND) Perform(WM_ERASEBKGND, m.WParam, m.WParam);
  Perform(WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
}

void TWinControl::WMEraseBkgnd(TMessage& m) {
  if (!controlStyle_.Contains(csOpaque)) {
    RECT r = ClientRect();
    ::FillRect(reinterpret_cast<HDC>(m.WParam), &r, brush_->Handle());
  }
  // The result 1 tells the system the background is done, even for an opaque control that drew
  // nothing.
  m.Result = 1;
}

// For the client area of this window, the screen's cursor wins. Otherwise the cursor comes from
// the child under the mouse, or from this control. crDefault leaves the choice to the system.
void TWinControl::WMSetCursor(TMessage& m) {
  if (LOWORD(m.LParam) == HTCLIENT && reinterpret_cast<HWND>(m.WParam) == handle_) {
    TCursor cursor = Screen ? Screen->Cursor() : crDefault;
    if (cursor == crDefault) {
      POINT p{};
      GetCursorPos(&p);
      ::ScreenToClient(handle_, &p);
      TControl* c = ControlAtPos(p, false);
      cursor = c ? c->Cursor() : Cursor();
    }
    if (cursor != crDefault && Screen) {
      ::SetCursor(Screen->Cursors(cursor));
      m.Result = 1;
      return;
    }
  }
  TControl::WndProc(m);
}

void TWinControl::WMContextMenu(TMessage& m) {
  TPoint pt{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)};
  // The position (-1,-1) marks a menu request from the keyboard. Then the control itself is the
  // target, and the menu opens at its client origin.
  const bool fromKeyboard = pt.x == -1 && pt.y == -1;
  TPoint local = fromKeyboard ? Point(-1, -1) : ScreenToClient(pt);
  TControl* target = fromKeyboard ? nullptr : ControlAtPos(local, false);
  if (!target) target = this;
  if (target != this && !fromKeyboard)
    local = Point(local.x - target->left_, local.y - target->top_);
  bool handled = false;
  target->DoContextPopup(local, handled);
  if (handled) {
    m.Result = 1;
    return;
  }
  // OnContextPopup runs first. Then the target's menu is used, or this control's, and only one
  // that allows automatic popup opens. Capture is ended before the menu opens.
  TPopupMenu* menu = target->PopupMenu() ? target->PopupMenu() : PopupMenu();
  if (menu && menu->AutoPopup()) {
    if (fromKeyboard) pt = ClientToScreen(Point(0, 0));
    SendCancelMode();
    menu->SetPopupComponent(target);
    menu->Popup(pt.x, pt.y);
    m.Result = 1;
    return;
  }
  TControl::WndProc(m);
}

// Converted to CM_MOUSEWHEEL so that unhandled wheel moves climb the parent chain.
void TWinControl::WMMouseWheel(TMessage& m) { Perform(CM_MOUSEWHEEL, m.WParam, m.LParam); }

void TWinControl::WMMouseLeave(TMessage& m) {
  // The control under the mouse is cleared only if it is this control or one of its windowless
  // children.
  trackingLeave_ = false;
  if (mouseControl == this ||
      (mouseControl && mouseControl->parent_ == this && !IsWindowed(mouseControl)))
    SetMouseControl(nullptr);
  TControl::WndProc(m);
}

void TWinControl::WMCaptureChanged(TMessage& m) {
  // lParam is the window gaining capture. If that is another window, a holder that is this control
  // or its child loses it.
  if (captureControl && reinterpret_cast<HWND>(m.LParam) != handle_ &&
      (captureControl == this || captureControl->parent_ == this))
    captureControl = nullptr;
  TControl::WndProc(m);
}

void TWinControl::WMWindowPosChanged(TMessage& m) {
  // The system's handling runs first, then the fields are read back from the window.
  DefaultHandler(m);
  UpdateBounds();
}

void TWinControl::WMCommand(TMessage& m) {
  // A child window's notification goes back to its control.
  if (TWinControl* child = FindControl(reinterpret_cast<HWND>(m.LParam)); child && child != this) {
    m.Result = child->Perform(CN_COMMAND, m.WParam, m.LParam);
    return;
  }
  TControl::WndProc(m);
}

void TWinControl::WMSysColorChange(TMessage& m) {
  Perform(CM_SYSCOLORCHANGE);
  TControl::WndProc(m);
}

void TWinControl::CMSysColorChange(TMessage&) {
  // The brush picks up the color again, and the children are told, so color values that depend on
  // system colors refresh.
  brush_->SetColor(color_);
  NotifyControls(CM_SYSCOLORCHANGE);
  Invalidate();
}

void TWinControl::CMEnter(TMessage&) { DoEnter(); }

void TWinControl::CMExit(TMessage&) { DoExit(); }

void TWinControl::CMShowingChanged(TMessage&) {
  // Showing and hiding are done only with SetWindowPos, leaving the size, position and z-order as
  // they are.
  if (handle_)
    SetWindowPos(handle_, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE |
                     (showing_ ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

void TWinControl::CMVisibleChanged(TMessage&) { UpdateShowing(); }

void TWinControl::CMEnabledChanged(TMessage&) {
  // The window's enabled state follows the field.
  if (handle_) EnableWindow(handle_, enabled_);
  Invalidate();
}

void TWinControl::CMColorChanged(TMessage&) {
  brush_->SetColor(color_);
  NotifyControls(CM_PARENTCOLORCHANGED);
  Invalidate();
}

void TWinControl::CMFontChanged(TMessage&) {
  // The window gets the new font, and children that inherit the font pick it up.
  if (handle_) Perform(WM_SETFONT, reinterpret_cast<WPARAM>(font_->Handle()), 0);
  NotifyControls(CM_PARENTFONTCHANGED);
  Invalidate();
}

void TWinControl::CMTextChanged(TMessage&) { Invalidate(); }

void TWinControl::DefaultHandler(TMessage& m) {
  // Without a window, there is no procedure to call.
  if (!handle_) return;
  // The library's own messages mean nothing to the system.
  if (m.Msg >= CM_BASE && m.Msg < CN_BASE + 0x400) return;
  m.Result = CallWindowProcW(defWndProc_, handle_, m.Msg, m.WParam, m.LParam);
}

// ---- TCustomEdit
CL_CLASS(TCustomEdit) {
  c.Bool("AutoSelect", &TCustomEdit::AutoSelect, &TCustomEdit::SetAutoSelect).Default(true);
  c.Enum("BorderStyle", &TCustomEdit::BorderStyle, &TCustomEdit::SetBorderStyle,
         &TypeInfo_TBorderStyle)
      .Default(TBorderStyle::bsSingle);
  c.Int("MaxLength", &TCustomEdit::MaxLength, &TCustomEdit::SetMaxLength).Default(0);
  c.Bool("ReadOnly", &TCustomEdit::ReadOnly, &TCustomEdit::SetReadOnly).Default(false);
  c.WStr("Text", &TCustomEdit::Text, &TCustomEdit::SetText);
  c.Event("OnChange", &TCustomEdit::OnChange, &TCustomEdit::OnChange);
}

TCustomEdit::TCustomEdit(TComponent* AOwner) : TWinControl(AOwner) {
  // Starts with default edit bounds, as a tab stop, with window color instead of the parent's, and
  // with click and double-click events.
  SetBounds(0, 0, 121, 21);
  SetTabStop(true);
  parentColor_ = false;
  color_ = clWindow;
  Brush()->SetColor(color_);
  controlStyle_ = {csClickEvents, csSetCaption, csDoubleClicks};
}

void TCustomEdit::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  // The window is a subclassed system EDIT control.
  CreateSubClass(params, L"EDIT");
  params.Style |= ES_AUTOHSCROLL | ES_AUTOVSCROLL;
  if (readOnly_) params.Style |= ES_READONLY;
  if (borderStyle_ == TBorderStyle::bsSingle) {
    if (Ctl3D())
      params.ExStyle |= WS_EX_CLIENTEDGE;
    else
      params.Style |= WS_BORDER;
  }
}

// creating_ hides the EN_CHANGE notices that creation produces from WndProc. The length limit is
// sent once the window exists.
void TCustomEdit::CreateWnd() {
  {
    classlib::TFlagGuard creating(creating_);
    TWinControl::CreateWnd();
  }
  SendMessageW(handle_, EM_LIMITTEXT, static_cast<WPARAM>(maxLength_), 0);
}

void TCustomEdit::DestroyWnd() {
  // The text lives in the field while there is no window.
  if (handle_) StoreText(GetText());
  TWinControl::DestroyWnd();
}

std::u16string TCustomEdit::GetText() {
  if (!handle_) return Text();
  int n = GetWindowTextLengthW(handle_);
  // The buffer has room for the terminating null. It is then cut to the length actually copied,
  // and a failed copy gives an empty string.
  std::u16string text(static_cast<size_t>(n) + 1, u'\0');
  n = GetWindowTextW(handle_, reinterpret_cast<wchar_t*>(text.data()), n + 1);
  text.resize(static_cast<size_t>(std::max(n, 0)));
  return text;
}

void TCustomEdit::SetText(const std::u16string& v) {
  // Compares with the live window text, so an unchanged value sets nothing and fires no change.
  if (v == GetText()) return;
  StoreText(v);
  // The window answers with EN_CHANGE, which tells OnChange.
  if (handle_) SetWindowTextW(handle_, WStr(v));
  Perform(CM_TEXTCHANGED);
}

void TCustomEdit::SetMaxLength(int v) {
  maxLength_ = std::max(v, 0);
  if (handle_) SendMessageW(handle_, EM_LIMITTEXT, static_cast<WPARAM>(maxLength_), 0);
}

void TCustomEdit::SetReadOnly(bool v) {
  readOnly_ = v;
  if (handle_) SendMessageW(handle_, EM_SETREADONLY, v, 0);
}

void TCustomEdit::SetBorderStyle(TBorderStyle v) {
  if (v == borderStyle_) return;
  borderStyle_ = v;
  RecreateWnd();
}

// Reads the selection from the window, creating the window if needed.
int TCustomEdit::SelStart() {
  DWORD start = 0;
  SendMessageW(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
  return static_cast<int>(start);
}

int TCustomEdit::SelLength() {
  DWORD start = 0, end = 0;
  SendMessageW(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
               reinterpret_cast<LPARAM>(&end));
  return static_cast<int>(end - start);
}

void TCustomEdit::SetSelStart(int v) {
  SendMessageW(Handle(), EM_SETSEL, static_cast<WPARAM>(v), v);
}

void TCustomEdit::SetSelLength(int v) {
  // The length counts from the current start. For example, start 4 and length 3 select 4 to 7.
  const int start = SelStart();
  SendMessageW(Handle(), EM_SETSEL, static_cast<WPARAM>(start), start + v);
}

void TCustomEdit::SelectAll() { SendMessageW(Handle(), EM_SETSEL, 0, -1); }

bool TCustomEdit::Modified() {
  // The window's flag is used while the window exists, and the field otherwise.
  return handle_ ? SendMessageW(handle_, EM_GETMODIFY, 0, 0) != 0 : modified_;
}

void TCustomEdit::SetModified(bool v) {
  modified_ = v;
  if (handle_) SendMessageW(handle_, EM_SETMODIFY, v, 0);
}

void TCustomEdit::Change() {
  if (OnChange) OnChange(this);
}

void TCustomEdit::DoEnter() {
  // Clicking into the field with the left button does not select all, so the click can place the
  // caret.
  if (autoSelect_ && !(GetKeyState(VK_LBUTTON) < 0)) SelectAll();
  TWinControl::DoEnter();
}

void TCustomEdit::WndProc(TMessage& m) {
  switch (m.Msg) {
    // Reflected here by the parent's WMCommand.
    case CN_COMMAND:
      // EN_CHANGE from the window, reflected by the parent.
      if (HIWORD(m.WParam) == EN_CHANGE && !creating_) {
        StoreText(GetText());
        Change();
      }
      return;
    case WM_PAINT:
    case WM_ERASEBKGND:
      // The system paints its edit itself.
      DefaultHandler(m);
      return;
    default:
      break;
  }
  TWinControl::WndProc(m);
}

// ---- hints
std::u16string GetShortHint(const std::u16string& hint) {
  // For example, "Save|Saves the file" gives "Save" here and "Saves the file" from GetLongHint.
  // Without a bar, both return the whole hint.
  size_t bar = hint.find(u'|');
  return bar == std::u16string::npos ? hint : hint.substr(0, bar);
}

std::u16string GetLongHint(const std::u16string& hint) {
  size_t bar = hint.find(u'|');
  return bar == std::u16string::npos ? hint : hint.substr(bar + 1);
}

CL_CLASS(THintWindow) {}

// Starts hidden, with hint colors and the screen's hint font, and inherits neither color nor font
// from a parent.
THintWindow::THintWindow(TComponent* AOwner) : TCustomControl(AOwner) {
  visible_ = false;
  parentColor_ = false;
  parentFont_ = false;
  SetColor(clInfoBk);
  if (Screen) Font()->Assign(Screen->HintFont());
  Font()->SetColor(clInfoText);
}

// A bordered, topmost popup owned by the application window, with CS_SAVEBITS added to its class.
void THintWindow::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  params.Style = WS_POPUP | WS_BORDER;
  params.ExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
  params.WndParent = Application ? Application->Handle() : nullptr;
  params.WindowClass.style |= CS_SAVEBITS;
}

// DT_CALCRECT wraps the text at maxWidth and grows the bottom to fit it, measured with the hint
// font on the screen DC.
TRect THintWindow::CalcHintRect(int maxWidth, const std::u16string& hint, void*) {
  RECT r{0, 0, maxWidth, 0};
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, Font()->Handle());
  DrawTextW(dc, WStr(hint), static_cast<int>(hint.size()), &r,
            DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  // Room for the border and a margin.
  r.right += 6;
  r.bottom += 4;
  return r;
}

void THintWindow::ActivateHint(TRect rect, const std::u16string& hint) {
  // The fields are set first, then the window shows at that place without taking activation, and
  // it repaints at once.
  SetCaption(hint);
  UpdateBoundsRect(rect);
  SetWindowPos(Handle(), HWND_TOPMOST, rect.left, rect.top, rect.right - rect.left,
               rect.bottom - rect.top, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  Invalidate();
  Update();
}

void THintWindow::ActivateHintData(TRect rect, const std::u16string& hint, void*) {
  ActivateHint(rect, hint);
}

bool THintWindow::IsHintMsg(const MSG& msg) {
  // True for every keyboard message, button presses in the client and non-client area, activation
  // changes and the wheel.
  return (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) ||
         msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN ||
         msg.message == WM_MBUTTONDOWN || msg.message == WM_NCLBUTTONDOWN ||
         msg.message == WM_NCRBUTTONDOWN || msg.message == WM_ACTIVATEAPP ||
         msg.message == WM_MOUSEWHEEL;
}

void THintWindow::Paint() {
  RECT r = ClientRect();
  Canvas()->Brush()->SetColor(Color());
  Canvas()->FillRect(r);
  Canvas()->Font()->Assign(Font());
  Canvas()->Brush()->SetStyle(TBrushStyle::bsClear);
  InflateRect(&r, -2, -1);
  const std::u16string& text = Caption();
  DrawTextW(Canvas()->Handle(), WStr(text), static_cast<int>(text.size()), &r,
            DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
}

// ---- TCustomControl
CL_CLASS(TCustomControl) {}

TCustomControl::TCustomControl(TComponent* AOwner)
    : TWinControl(AOwner), canvas_(New<TControlCanvas>(this)) {}

TCustomControl::~TCustomControl() { Free(canvas_); }

// Borrows the paint DC exactly as TGraphicControl does. csCustomPaint is set only while Paint
// runs, and the scope exit undoes everything even if Paint throws.
void TCustomControl::PaintWindow(HDC dc) {
  auto* canvas = static_cast<TControlCanvas*>(canvas_);
  canvas->Lock();
  canvas->FreeDC();
  canvas->SetHandle(dc);
  controlState_.Include(csCustomPaint);
  classlib::TScopeExit cleanup([&] {
    controlState_.Exclude(csCustomPaint);
    canvas->SetHandle(nullptr);
    canvas->Unlock();
  });
  Paint();
}

}  // namespace classlib
