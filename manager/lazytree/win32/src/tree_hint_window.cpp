/*
 * Shows the tree's hints and tooltips in a popup window. CalcHintRect must run first: it keeps the
 * hint data, chooses the text (default hint, node tooltip or node hint) and answers the size.
 * ActivateHintData then clamps the window to the work area, captures the screen beneath it into
 * background_ and shows it, fading or sliding in when the tree asks. DrawBuffer paints the frame
 * and text into buffer_, and AnimationStep composes each frame from buffer_, background_ and
 * target_, three memory DCs made in the constructor whose bitmaps are resized on each activation.
 * On the tree's side, InputHintShow decides whether and where a hint appears and passes hintData_
 * as the hint data.
 */
#include "lazytree/tree_hint_window.h"

#include <mmsystem.h>

#include <algorithm>
#include <atomic>

#include "classlib/classdef.h"
#include "classlib/forms.h"
#include "lazytree/lazy_string_tree.h"
#include "lazytree/tree_animation.h"
#include "lazytree/text_drawing.h"
#include "classlib/scope_guards.h"

namespace kelm::lazytree {

using classlib::TMessage;

CL_CLASS(TLazyTreeHintWindow) {}

namespace {

// Whether the tree is in tooltip mode for a node hint.
bool Tooltip(const TLTHintData& d) {
  return d.Tree && d.Node && d.Tree->HintMode == TBaseLazyTree::hmTooltip;
}

// The multimedia timer; the application's end stops an animation.
class TSystemClock final : public TAnimationClock {
 public:
  uint32_t Now() override { return timeGetTime(); }
  bool Terminating() override {
    return classlib::Application != nullptr && classlib::Application->Terminated();
  }
};

// True until a hint window is constructed; the destructor sets it back.
std::atomic<bool> noHintWindow{true};

}  // namespace

bool NoTreeHintWindow() { return noHintWindow.load(); }
void TreeHintWindowGone() { noHintWindow.store(true); }

TLazyTreeHintWindow::TLazyTreeHintWindow(classlib::TComponent* AOwner) : THintWindow(AOwner) {
  noHintWindow.store(false);
  HDC screen = GetDC(nullptr);
  // All three memory DCs are made screen-compatible and have no bitmaps of their own until
  // ResizeBitmaps.
  for (HDC* dc : {&background_, &buffer_, &target_}) *dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
}

TLazyTreeHintWindow::~TLazyTreeHintWindow() {
  TreeHintWindowGone();
  HDC dcs[3] = {background_, buffer_, target_};
  for (int i = 0; i < 3; ++i) {
    // Each DC's original bitmap is selected back in before our bitmap is deleted, because GDI will
    // not delete a bitmap that is still selected into a DC.
    if (bitmaps_[i]) {
      SelectObject(dcs[i], oldBitmaps_[i]);
      DeleteObject(bitmaps_[i]);
    }
    DeleteDC(dcs[i]);
  }
}

void TLazyTreeHintWindow::CreateParams(classlib::TCreateParams& params) {
  THintWindow::CreateParams(params);
  // A bare popup with no client edge; DrawBuffer's rectangle draws the only border.
  params.Style = WS_POPUP;
  params.ExStyle &= ~static_cast<DWORD>(WS_EX_CLIENTEDGE);
}

void TLazyTreeHintWindow::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_ERASEBKGND:
      // Erasing is suppressed because every paint covers the whole client area from buffer_ or
      // background_.
      m.Result = 1;
      return;
    case WM_NCPAINT:
      m.Result = 0;
      return;
    case classlib::CM_TEXTCHANGED:
      return;
    case WM_SHOWWINDOW:
      // Hiding the window forgets its data, which is why ActivateHintData saves data_ across its
      // hidden move.
      if (m.WParam == FALSE) data_ = TLTHintData{};
      break;
    default:
      break;
  }
  THintWindow::WndProc(m);
}

bool TLazyTreeHintWindow::IsHintMsg(const MSG& msg) {
  constexpr UINT kLastKey = 0x108;
  const bool keyOrFrameMove =
      (msg.message >= WM_KEYFIRST && msg.message <= kLastKey) || msg.message == WM_NCMOUSEMOVE;
  // While the window is visible, key messages from WM_KEYFIRST up to kLastKey and non-client mouse
  // moves answer false; everything else goes to the base class.
  if (keyOrFrameMove && HandleAllocated() && IsWindowVisible(Handle())) return false;
  return THintWindow::IsHintMsg(msg);
}

TRect TLazyTreeHintWindow::CalcHintRect(int maxWidth, const std::u16string& hint, void* data) {
  if (!data) {
    data_ = TLTHintData{};
    plainText_ = hint;
  } else {
    data_ = *static_cast<const TLTHintData*>(data);
    plainText_.clear();
  }
  SetBiDiMode(classlib::TBiDiMode::bdLeftToRight);
  TBaseLazyTree* tree = data_.Tree;
  auto* drawTree = dynamic_cast<TCustomLazyDrawTree*>(tree);
  // A draw tree hovering a node gets its precomputed HintRect back unchanged, with no measuring.
  if (drawTree && data_.Node) return data_.HintRect;
  const bool tooltip = Tooltip(data_);
  classlib::TFont* font = Canvas()->Font();
  if (tooltip) {
    std::u16string unused;
    TRect unusedRect{};
    // A tooltip takes the cell's font, which CellTextInfo sets; the text and rectangle it returns
    // are not used.
    tree->CellTextInfo(data_.Node, data_.Column, font, unusedRect, unused);
  } else {
    font->Assign(classlib::Screen->HintFont());
  }
  data_.LineBreakStyle = hlbDefault;
  if (!data_.DefaultHint.empty()) {
    data_.HintText = data_.DefaultHint;
  } else if (tree && tooltip) {
    data_.HintText = tree->GetNodeTooltip(data_.Node, data_.Column, data_.LineBreakStyle);
  } else if (tree && data_.Node) {
    data_.HintText = tree->GetNodeHint(data_.Node, data_.Column, data_.LineBreakStyle);
  } else {
    data_.HintText = hint;
  }
  // An empty rectangle makes ActivateHintData cancel the hint.
  if (data_.HintText.empty()) return TRect{};
  const int margin = tree ? tree->TextMargin : 4;
  HDC dc = Canvas()->Handle();
  if (!tooltip) {
    RECT r{0, 0, maxWidth, 0};
    DrawTextW(dc, reinterpret_cast<const wchar_t*>(data_.HintText.c_str()),
              static_cast<int>(data_.HintText.size()), &r, DT_CALCRECT | DT_NOPREFIX);
    // Pads the measured text. With text 100×13 and margin 4, the result is 110×19.
    r.bottom += 6;
    r.right += 2 * margin + 2;
    return r;
  }
  if (data_.LineBreakStyle == hlbDefault)
    data_.LineBreakStyle = data_.Node->Has(nsMultiline) ? hlbForceMultiLine : hlbForceSingleLine;
  TRect r = data_.HintRect;
  if (data_.LineBreakStyle == hlbForceMultiLine) {
    r = tree->GetDisplayRect(data_.Node, data_.Column, true, true, true);
    RECT measured = r;
    DrawTextW(dc, reinterpret_cast<const wchar_t*>(data_.HintText.c_str()),
              static_cast<int>(data_.HintText.size()), &measured,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    r.right = measured.right + margin;
    r.bottom = measured.bottom;
    ++r.right;
    const TRect cell = tree->GetDisplayRect(data_.Node, data_.Column, false);
    // When the wrapped text fits the node's height and the cell's width, give or take 2 pixels,
    // and lies inside the client area, give or take 3, nothing is hidden, so no tooltip is shown.
    if (static_cast<int>(data_.Node->NodeHeight) + 2 >= r.bottom - r.top &&
        (cell.right - cell.left) + 2 >= r.right - r.left && r.left >= 0 && r.top >= 0 &&
        tree->ClientWidth() + 3 >= r.right && tree->ClientHeight() + 3 >= r.bottom)
      return TRect{};
  } else if (tree->TreeOptions()->PaintOptions().Contains(toShowHorzGridLines)) {
    --r.bottom;
  }
  InflateRect(&r, 1, 1);
  // Adds a 1-pixel border and moves the corner to (-1,-1). For example, (10,20,60,35) becomes
  // (9,19,61,36) and then (-1,-1,51,16): 52×17.
  OffsetRect(&r, -1 - r.left, -1 - r.top);
  return r;
}

void TLazyTreeHintWindow::ResizeBitmaps() {
  HDC dcs[3] = {background_, buffer_, target_};
  HDC screen = GetDC(nullptr);
  for (int i = 0; i < 3; ++i) {
    if (bitmaps_[i]) {
      SelectObject(dcs[i], oldBitmaps_[i]);
      DeleteObject(bitmaps_[i]);
    }
    // The bitmaps are made compatible with the screen rather than with the memory DCs, whose
    // default bitmap is monochrome. Sizes are at least 1×1.
    bitmaps_[i] = CreateCompatibleBitmap(screen, std::max(width_, 1), std::max(height_, 1));
    oldBitmaps_[i] = SelectObject(dcs[i], bitmaps_[i]);
  }
  ReleaseDC(nullptr, screen);
}

void TLazyTreeHintWindow::ActivateHintData(TRect rect, const std::u16string& hint, void* data) {
  // The data came with the rectangle's computation (which also found the text).
  (void)hint;
  (void)data;
  // An empty rectangle from CalcHintRect cancels the hint instead of showing it.
  if (rect.right <= rect.left || rect.bottom <= rect.top) {
    if (classlib::Application) classlib::Application->CancelHint();
    return;
  }
  TBaseLazyTree* tree = data_.Tree;
  // Clearing tsInAnimation stops an earlier hint's animation.
  if (tree && tree->States().Contains(tsInAnimation)) tree->DoStateChange({}, {tsInAnimation});
  width_ = rect.right - rect.left;
  height_ = rect.bottom - rect.top;
  // The hint stays on the desktop.
  RECT desk{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &desk, 0);
  // Only the top and left are moved; width_ and height_ are used from here on. With the work-area
  // bottom at 1040, top 1030 and height 20, the top becomes 1020.
  if (rect.bottom > desk.bottom) rect.top = desk.bottom - height_;
  if (rect.right > desk.right) rect.left = desk.right - width_;
  rect.top = std::max(rect.top, desk.top);
  rect.left = std::max(rect.left, desk.left);
  HandleNeeded();
  // Hiding tells the window to forget its data: kept across the move.
  const TLTHintData keep = data_;
  // The window is placed while hidden and the tree is repainted first, so the background snapshot
  // holds the screen without the hint.
  SetWindowPos(Handle(), HWND_TOPMOST, rect.left, rect.top, width_, height_,
               SWP_NOACTIVATE | SWP_HIDEWINDOW);
  data_ = keep;
  SetBoundsRect(TRect{rect.left, rect.top, rect.left + width_, rect.top + height_});
  ResizeBitmaps();
  if (tree && tree->HandleAllocated()) UpdateWindow(tree->Handle());
  HDC screen = GetDC(nullptr);
  BitBlt(background_, 0, 0, width_, height_, screen, rect.left, rect.top, SRCCOPY);
  ReleaseDC(nullptr, screen);
  SetWindowPos(Handle(), HWND_TOPMOST, rect.left, rect.top, width_, height_,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
  const THintAnimationType animation = tree ? tree->GetHintAnimation() : hatNone;
  HWND window = Handle();
  if (animation != hatFade && animation != hatSlide) {
    // Without animation, the whole window is invalidated so that Paint draws the final frame.
    InvalidateRect(window, nullptr, FALSE);
    return;
  }
  // Validating stops WM_PAINT from drawing the finished hint before the first frame of the
  // animation.
  ValidateRect(window, nullptr);
  const uint32_t duration =
      animation == hatFade ? 2 * tree->AnimationDuration() : tree->AnimationDuration();
  // If an animation is already running or the duration is 0, the window stays shown but validated,
  // and nothing more is drawn here.
  if (tree->States().Contains(tsInAnimation) || duration == 0) return;
  // Messages are pumped between the frames: the tree may be freed by one
  // of them, and is then never touched again.
  const uint32_t number = tree->TreeNumber();
  auto alive = [this, tree, number] {
    // If the tree's number no longer resolves to the same tree, data_.Tree is cleared, so nothing
    // touches the tree afterwards.
    if (data_.Tree && TLazyTreeView::TreeByNumber(number) != tree) data_.Tree = nullptr;
    return data_.Tree != nullptr;
  };
  // The step answers false once the tree or window is gone, the window is hidden, or a frame was
  // not painted.
  auto step = [this, window, &alive](uint32_t s, uint32_t size) {
    if (!alive() || !IsWindow(window) || !IsWindowVisible(window)) return false;
    const bool painted = AnimationStep(s, size);
    if (classlib::Application) classlib::Application->ProcessMessages();
    return painted && alive() && IsWindow(window);
  };
  tree->DoStateChange({tsInAnimation});
  TSystemClock clock;
  classlib::TScopeExit cleanup([&] {
    if (alive()) tree->DoStateChange({}, {tsInAnimation});
  });
  // Fade steps span alpha values up to 255; slide steps span the height in pixels.
  RunAnimationSteps(animation == hatFade ? 255 : static_cast<uint32_t>(height_), duration, step,
                    clock);
}

void TLazyTreeHintWindow::DrawBuffer() {
  TBaseLazyTree* tree = data_.Tree;
  const int margin = tree ? tree->TextMargin : 4;
  HFONT font = Canvas()->Font()->Handle();
  int top = 2;
  if (Tooltip(data_)) {
    // A single-line tooltip is centred vertically: HintRect height 16 in height_ 20 gives a top of
    // 2.
    top = data_.LineBreakStyle == hlbForceMultiLine
              ? 1
              : (data_.HintRect.top + height_ - data_.HintRect.bottom) / 2;
  }
  HGDIOBJ oldFont = SelectObject(buffer_, font);
  HBRUSH brush = CreateSolidBrush(GetSysColor(COLOR_INFOBK));
  HGDIOBJ oldBrush = SelectObject(buffer_, brush);
  HGDIOBJ oldPen = SelectObject(buffer_, GetStockObject(BLACK_PEN));
  // The black pen and the info brush paint the border and the background in one call.
  Rectangle(buffer_, 0, 0, width_, height_);
  SetBkMode(buffer_, TRANSPARENT);
  SetTextColor(buffer_, GetSysColor(COLOR_INFOTEXT));
  const std::u16string& text = data_.HintText.empty() ? plainText_ : data_.HintText;
  RECT r{1 + margin, top, width_ - 1, height_ - 1};
  UINT flags = DT_NOPREFIX;
  if (data_.BidiMode != classlib::TBiDiMode::bdLeftToRight) {
    flags |= DT_RTLREADING | DT_RIGHT;
    // Right-to-left text is right-aligned and keeps its margin on the right instead.
    r = RECT{1, top, width_ - 1 - (margin - 1), height_ - 1};
  }
  if (Tooltip(data_) && data_.LineBreakStyle == hlbForceMultiLine) flags |= DT_WORDBREAK;
  // DrawTextWide falls back to DrawTextEmulated on systems that are not NT.
  DrawTextWide(buffer_, text, r, flags);
  SelectObject(buffer_, oldPen);
  SelectObject(buffer_, oldBrush);
  SelectObject(buffer_, oldFont);
  // The brush is deleted only after the old brush is selected back.
  DeleteObject(brush);
}

bool TLazyTreeHintWindow::AnimationStep(uint32_t step, uint32_t stepSize) {
  if (!HandleAllocated()) return false;
  TBaseLazyTree* tree = data_.Tree;
  if (tree && tree->States().Contains(tsCancelHintAnimation)) return false;
  // The buffer is drawn once, on the first step.
  if (step == 0) DrawBuffer();
  HDC dc = GetDC(Handle());
  const THintAnimationType animation = tree ? tree->GetHintAnimation() : hatNone;
  if (stepSize < 1) {
    // The last frame shows the hint itself, whatever the animation.
    BitBlt(dc, 0, 0, width_, height_, buffer_, 0, 0, SRCCOPY);
  } else if (animation == hatFade) {
    BitBlt(target_, 0, 0, width_, height_, background_, 0, 0, SRCCOPY);
    // The step is scaled to an alpha: step 128 gives 32768/255 = 128, and step 255 gives 256,
    // which is capped at 255.
    const uint32_t alpha = std::min<uint32_t>(step * 256 / 255, 255);
    BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<BYTE>(alpha), 0};
    // The frame is blended in target_ and copied to the window in one blit, so the window never
    // shows a half-built frame.
    AlphaBlend(target_, 0, 0, width_, height_, buffer_, 0, 0, width_, height_, blend);
    BitBlt(dc, 0, 0, width_, height_, target_, 0, 0, SRCCOPY);
  } else {
    const int shown = std::min<int>(static_cast<int>(step), height_);
    // Slide: the top `shown` window rows show the buffer's bottom rows and the rest shows the
    // background. With height 20 and step 5, buffer rows 15 to 19 land at window rows 0 to 4.
    BitBlt(dc, 0, 0, width_, shown, buffer_, 0, height_ - shown, SRCCOPY);
    BitBlt(dc, 0, shown, width_, height_ - shown, background_, 0, shown, SRCCOPY);
  }
  ReleaseDC(Handle(), dc);
  return true;
}

// Step 0 redraws the buffer, and stepSize 0 copies it straight to the window.
void TLazyTreeHintWindow::Paint() { AnimationStep(0, 0); }

// ---- the tree's side: whether and what a hint shows at the mouse.
bool TBaseLazyTree::InputHintShow(TMessage& m) {
  // The message's LParam carries the THintInfo that the tree fills in.
  auto& info = *reinterpret_cast<classlib::THintInfo*>(m.LParam);
  m.Result = 1;  // no hint unless one is found
  const TLazyTreeStates busy{tsDrawSelecting, tsDrawSelPending, tsOLEDragging, tsScrolling};
  // No hint while the mouse is captured or the tree is selecting, dragging or scrolling; tsHint is
  // cleared.
  if (!ShowHint() || GetCapture() != nullptr || !(States() * busy).Empty()) {
    DoStateChange({}, {tsHint});
    return true;
  }
  const int x = info.CursorPos.x;
  const int y = info.CursorPos.y;
  const THeaderLayout& layout = header_->Layout();
  // A negative y means the mouse is over the visible header.
  if (header_->Options().Contains(hoVisible) && header_->Options().Contains(hoShowHint) && y < 0) {
    int left = 0;
    int right = 0;
    const int column = layout.ColumnAtPointWithEdges(x, 0, true, left, right);
    // No column, or a pressed left button, leaves Result at 1 (no hint).
    if (column <= NoColumn || GetKeyState(VK_LBUTTON) < 0) return true;
    info.HintStr = header_->Columns()->Items(column)->Hint();
    info.CursorRect = TRect{left, -static_cast<int>(header_->Height()), right, 0};
    // Shown in the tree's own hint window, which takes the column's text.
    hintData_ = TLTHintData{};
    hintData_.Tree = this;
    hintData_.Column = column;
    hintData_.DefaultHint = info.HintStr;
    info.HintWindowClass = GetHintWindowClass();
    info.HintData = &hintData_;
    lastHintRect_ = info.CursorRect;
    m.Result = info.HintStr.empty() ? 1 : 0;
    DoStateChange({tsHint});
    return true;
  }
  hintData_ = TLTHintData{};
  // hmDefault shows only the short part of the control's own Hint.
  if (HintMode == hmDefault) {
    info.HintStr = classlib::GetShortHint(Hint());
    m.Result = info.HintStr.empty() ? 1 : 0;
    if (m.Result == 0) DoStateChange({tsHint});
    return true;
  }
  THitInfo hit;
  GetHitTestInfoAt(x, y, true, hit);
  if (!hit.HitNode || hit.HitColumn < NoColumn) {
    // With no node or column under the mouse, only hmHintAndDefault falls back to the control's
    // own hint.
    if (HintMode == hmHintAndDefault && !classlib::GetShortHint(Hint()).empty()) {
      info.HintStr = classlib::GetShortHint(Hint());
      m.Result = 0;
      DoStateChange({tsHint});
    }
    return true;
  }
  int cellLeft = 0;
  int cellRight = ClientWidth();
  if (layout.ColumnIndexValid(hit.HitColumn))
    layout.ColumnEdges(hit.HitColumn, cellLeft, cellRight);
  const TRect row = GetDisplayRect(hit.HitNode, NoColumn, false);
  // CursorRect covers the hovered cell: the column's edges, or the whole client width when the
  // column is invalid, by the row's height.
  info.CursorRect = TRect{cellLeft, row.top, cellRight, row.bottom};
  hintData_.Tree = this;
  hintData_.Node = hit.HitNode;
  hintData_.Column = hit.HitColumn;
  if (HintMode == hmTooltip) {
    const TRect text = GetDisplayRect(hit.HitNode, hit.HitColumn, true, true);
    const bool cut = text.right > cellRight || text.left < cellLeft || text.right > ClientWidth() ||
                     text.top < 0 || text.bottom > ClientHeight();
    const bool multiOnLabel = hit.HitNode->Has(nsMultiline) && (hit.HitPositions & HitOnLabel) != 0;
    // A tooltip shows only when the text is cut off by the cell or client area, or when a
    // multiline node is hovered on its label.
    if (!cut && !multiOnLabel) return true;
    hintData_.HintRect = text;
    POINT p{text.left, text.top};
    ::ClientToScreen(Handle(), &p);
    // The tooltip is placed at the text's screen position so that it covers the text.
    info.HintPos = TPoint{p.x, p.y};
  }
  info.HintWindowClass = GetHintWindowClass();
  info.HintData = &hintData_;
  // The window asks the tree for the text; the library needs one to go on.
  info.HintStr.assign(1, u' ');
  lastHintRect_ = info.CursorRect;
  m.Result = 0;
  DoStateChange({tsHint});
  return true;
}

classlib::TClass TBaseLazyTree::GetHintWindowClass() const {
  // Trees use this hint window class.
  return TLazyTreeHintWindow::StaticClass();
}

}  // namespace kelm::lazytree
