// The tree's view geometry: ranges and scroll bars, the offsets, the
// header's band in the non-client area, bringing nodes and columns into
// view, the scroll-bar messages and the hit test.
#include <algorithm>
#include <climits>
#include <iterator>

#include <windows.h>
// after windows.h
#include <uxtheme.h>

#include "lazytree/base_lazy_tree.h"
#include "lazytree/check_images.h"
#include "classlib/scope_guards.h"

namespace kelm::lazytree {

namespace {

// Scroll bars and window sizes take 32-bit signed values: a larger range
// is clamped rather than wrapped.
int ClampRange(int64_t value) {
  // Negative inputs become 0 and anything above INT_MAX becomes INT_MAX. For example, -5 gives 0
  // and 3,000,000,000 gives 2147483647, so a huge tree height never turns into a negative range.
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(value, 0), INT_MAX));
}

// True when the style is exactly the asked bar or ssBoth. Asking ssVertical of an ssHorizontal
// style gives false.
bool ShowsBars(TScrollStyle style, TScrollStyle one) {
  return style == one || style == TScrollStyle::ssBoth;
}

}  // namespace

// ---- ranges and scroll bars

int TBaseLazyTree::ComputeRangeX() {
  // With a visible header and at least one shown column, the width is the columns' right edge.
  // Otherwise it is measured from the rows themselves.
  const THeaderLayout& layout = header_->Layout();
  if (header_->Options().Contains(hoVisible) && layout.FirstShownColumn() > NoColumn)
    return ClampRange(layout.ColumnsRightEdge());
  return MaxRightExtent();
}

// Raises the root's TotalHeight to at least the default node height; this call writes to the root.
// The range is that height plus bottomSpace_ minus the root's own NodeHeight. For example, 500 +
// 20 - 18 gives 502.
int TBaseLazyTree::ComputeRangeY() {
  PLazyNode root = RootNode();
  // With no root there is nothing to scroll, so the range is 0.
  if (!root) return 0;
  if (root->TotalHeight < DefaultNodeHeight()) root->TotalHeight = DefaultNodeHeight();
  return ClampRange(static_cast<int64_t>(root->TotalHeight) + bottomSpace_ - root->NodeHeight);
}

int TBaseLazyTree::MaxRightExtent() {
  if (!RootNode()) return 0;
  // Check boxes are counted only when check support is on and a check image list exists.
  const bool checks = treeOptions_->MiscOptions().Contains(toCheckSupport) && CheckImages;
  int top = 0;
  // The walk starts at the node under the client's top-left corner; top, written by GetNodeAt,
  // seeds the running bottom.
  PLazyNode node = GetNodeAt(0, 0, true, top);
  int64_t result = 0;
  int64_t bottom = top;
  // Only rows down to the window's height are measured. Wider rows scrolled out of view do not
  // widen this range until they are shown.
  while (node && bottom < Height()) {
    // An upper bound without asking the owner: room for a state and a
    // normal image whenever the lists exist, a level's step at every level.
    TCellLayoutInput in = CellLayoutInput(node, NoColumn, true, TCellPictures{});
    in.FixedIndent = false;
    in.Check.Shown = checks && node->CheckType != ctNone;
    if (in.Check.Shown) in.Check.Width = CheckImages->Width();
    if (StateImages) in.State = TCellImage{true, StateImages->Width(), StateImages->Height()};
    if (Images) in.Normal = TCellImage{true, Images->Width(), Images->Height()};
    in.LabelWidth = GetNodeWidth(node, NoColumn, nullptr);
    // Keeps the largest cell extent; the clamp happens once, after the loop.
    result = std::max<int64_t>(result, LayoutCell(in).Extent);
    bottom += NodeHeight(node);
    node = GetNextVisibleNoInit(node);
  }
  return ClampRange(result);
}

// With bar width 17, header width 400 and RangeX 300: 400 >= 317, so the offset is 100, or 83 when
// the bar is excluded. With a header width of 310 the offset stays 17, or 0 when excluded.
int TBaseLazyTree::ComputeRTLOffset(bool excludeScrollBar) {
  // The bar as the window shows it: one kept visible while the rows fit
  // takes its room from the header all the same.
  const bool barShown =
      HandleAllocated() && (GetWindowLongW(Handle(), GWL_STYLE) & WS_VSCROLL) != 0;
  const int bar = barShown ? GetSystemMetrics(SM_CXVSCROLL) : 0;
  // As wide as the window is now, whatever changed its frame since.
  ComputeHeaderRect();
  // Width is read after the rectangle is recomputed just above.
  const int headerWidth = headerRect_.right - headerRect_.left;
  int offset = bar;
  if (headerWidth >= RangeX + offset) offset = headerWidth - RangeX;
  if (excludeScrollBar) offset -= bar;
  return offset;
}

// Gives the scroll bar's position counted from the range's start. For a mirrored view with RangeX
// 800, a client width of 300 and offsetX_ -200, that is 800 - 200 - 300 = 300. Otherwise it is
// simply -offsetX_, which SetOffsetXY keeps at 0 or above.
int TBaseLazyTree::EffectiveOffsetX() {
  // Never below 0: a mirrored range narrower than the client stands at the
  // bar's start (the header then places its columns flush right).
  if (MirroredView())
    return std::max(0, RangeX + offsetX_ - (HandleAllocated() ? ClientWidth() : Width()));
  return -offsetX_;
}

// The vertical bar is updated first, so the horizontal update reads ClientWidth after the vertical
// bar has been shown or hidden.
void TBaseLazyTree::UpdateScrollBars(bool doRepaint) {
  if (!HandleAllocated()) return;
  UpdateVerticalScrollBar(doRepaint);
  UpdateHorizontalScrollBar(doRepaint);
}

void TBaseLazyTree::UpdateVerticalScrollBar(bool doRepaint) {
  // RangeY is refreshed even while updating or without a handle, so later clamping in SetOffsetXY
  // uses the current height.
  RangeY = ComputeRangeY();
  if (States().Contains(tsUpdating) || !HandleAllocated()) return;
  if (!ShowsBars(scrollBarOptions_->ScrollBars(), TScrollStyle::ssVertical)) {
    DoShowScrollbar(SB_VERT, false);
    // The setter clamps the offset to the new range.
    SetOffsetXY(TPoint{offsetX_, offsetY_});
    return;
  }
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_ALL;
  // Reads the current settings first; every field used is then overwritten below.
  GetScrollInfo(Handle(), SB_VERT, &info);
  const bool always = scrollBarOptions_->AlwaysVisible();
  const int client = ClientHeight();
  BOOL redraw = FALSE;
  // The bar appears when the rows exceed the client height, or always when AlwaysVisible is set.
  if (RangeY > client || always) {
    DoShowScrollbar(SB_VERT, true);
    info.nMin = 0;
    info.nMax = RangeY;
    info.nPos = -offsetY_;
    // With nMax = RangeY and a page of client + 1, Windows allows positions up to RangeY - client.
    // For RangeY 1000 and a client height of 400, the page is 401 and the last position is 600.
    // This matches the -600 floor in SetOffsetXY.
    info.nPage = static_cast<UINT>(std::max(0, client + 1));
    // SIF_DISABLENOSCROLL keeps an always-visible bar shown but disabled when the rows fit.
    info.fMask = SIF_ALL | (always ? SIF_DISABLENOSCROLL : 0);
    redraw = doRepaint ? TRUE : FALSE;
  } else {
    // Everything fits: the range is zeroed and the bar hidden, so the position read back below is
    // 0 and the offset returns to the top.
    info.nMin = info.nMax = info.nPos = 0;
    info.nPage = 0;
    info.fMask = SIF_ALL;
    DoShowScrollbar(SB_VERT, false);
  }
  SetScrollInfo(Handle(), SB_VERT, &info, redraw);
  // Windows corrects a position past the new end: the offset follows it.
  SetOffsetXY(TPoint{offsetX_, -GetScrollPos(Handle(), SB_VERT)},
              DefaultScrollUpdateFlags & ~suoUpdateNCArea);
}

void TBaseLazyTree::UpdateHorizontalScrollBar(bool doRepaint) {
  RangeX = ComputeRangeX();
  if (States().Contains(tsUpdating) || !HandleAllocated()) return;
  int effective = EffectiveOffsetX();
  int newOffset = offsetX_;
  if (ShowsBars(scrollBarOptions_->ScrollBars(), TScrollStyle::ssHorizontal)) {
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    GetScrollInfo(Handle(), SB_HORZ, &info);
    const bool always = scrollBarOptions_->AlwaysVisible();
    const int client = ClientWidth();
    BOOL redraw = FALSE;
    // The same rule as the vertical bar: shown when the content is wider than the client, or
    // always when AlwaysVisible is set.
    if (client < RangeX || always) {
      DoShowScrollbar(SB_HORZ, true);
      info.nMin = 0;
      info.nMax = RangeX;
      // The position is the distance from the range's start, also in a mirrored view.
      info.nPos = effective;
      info.nPage = static_cast<UINT>(std::max(0, client + 1));
      info.fMask = SIF_ALL | (always ? SIF_DISABLENOSCROLL : 0);
      redraw = doRepaint ? TRUE : FALSE;
    } else {
      info.nMin = info.nMax = info.nPos = 0;
      info.nPage = 0;
      info.fMask = SIF_ALL;
      DoShowScrollbar(SB_HORZ, false);
    }
    SetScrollInfo(Handle(), SB_HORZ, &info, redraw);
    // Reads back the position after Windows has corrected it for the new range.
    effective = GetScrollPos(Handle(), SB_HORZ);
    // The inverse of EffectiveOffsetX. With RangeX 800, a client width of 300 and position 300, a
    // mirrored view gets 300 + 300 - 800 = -200. Otherwise the offset is -300.
    newOffset = MirroredView() ? ClientWidth() + effective - RangeX : -effective;
  } else {
    // Without horizontal bars the offset is kept, but SetOffsetXY below still clamps it to the new
    // RangeX.
    DoShowScrollbar(SB_HORZ, false);
  }
  // suoUpdateNCArea is removed so that SetOffsetXY does not call back into these bar updates.
  SetOffsetXY(TPoint{newOffset, offsetY_}, DefaultScrollUpdateFlags & ~suoUpdateNCArea);
}

void TBaseLazyTree::SetBottomSpace(uint32_t value) {
  // An equal value does nothing. Only the vertical range depends on the bottom space, so only that
  // bar is refreshed.
  if (value == bottomSpace_) return;
  bottomSpace_ = value;
  UpdateVerticalScrollBar(true);
}

void TBaseLazyTree::SetDefaultNodeHeight(uint32_t height) {
  const uint32_t old = DefaultNodeHeight();
  TLazyTreeView::SetDefaultNodeHeight(height);
  // Compared after the base setter runs, so a value the base setter ends up not changing does no
  // work.
  if (DefaultNodeHeight() == old) return;
  // While updating, loading or without a handle, only the stored height changes; nothing is
  // recomputed or repainted.
  if (UpdateCount() > 0 || !HandleAllocated() || IsLoading()) return;
  ValidateCache();
  UpdateScrollBars(true);
  // Row heights may have moved the focused node, so it is centred again.
  if (FocusedNode()) ScrollIntoView(FocusedNode(), CenterScrollIntoView, false);
  Invalidate();
}

// ---- bringing nodes and columns into view

bool TBaseLazyTree::BringNodeIntoView(PLazyNode node, bool center, bool horizontally) {
  // Null or the root returns false without expanding or scrolling.
  if (!node || node == RootNode()) return false;
  // Every collapsed ancestor opens first.
  for (PLazyNode run = node->Parent; run && run != RootNode(); run = run->Parent) {
    // Walks from the parent upwards, expanding each collapsed ancestor, so the node has a display
    // rectangle before it is measured.
    if (!run->Has(nsExpanded)) ToggleNode(run);
  }
  const THeaderLayout& layout = header_->Layout();
  const bool columns =
      header_->Options().Contains(hoVisible) && layout.FirstShownColumn() > NoColumn;
  // The focused column is used only when columns are shown and the index is valid; otherwise the
  // node's rectangle spans no column.
  const TColumnIndex column =
      columns && layout.ColumnIndexValid(focusedColumn_) ? focusedColumn_ : NoColumn;
  const bool gridExtensions = treeOptions_->MiscOptions().Contains(toGridExtensions);
  const TRect r = GetDisplayRect(node, column, !gridExtensions);
  const int clientHeight = ClientHeight();
  bool moved = false;
  // A row above the view scrolls down by its overshoot. For example, r.top -50 with offsetY_ -300
  // gives -250. Centring adds half the client height.
  if (r.top < 0) {
    SetOffsetY(offsetY_ - r.top + (center ? clientHeight / 2 : 0));
    moved = true;
  } else if (r.bottom > clientHeight || center) {
    int y = offsetY_ - r.bottom + (center ? clientHeight / 2 : clientHeight);
    // A horizontal bar that is about to appear takes its height from the view.
    const bool barShown = ShowsBars(scrollBarOptions_->ScrollBars(), TScrollStyle::ssHorizontal) &&
                          (scrollBarOptions_->AlwaysVisible() || ClientWidth() < RangeX);
    if (!columns && !barShown && ClientWidth() < RangeX) y -= GetSystemMetrics(SM_CYHSCROLL);
    SetOffsetY(y);
    moved = true;
  }
  if (horizontally) {
    // BringColumnIntoView answers true for any valid column: only a real
    // change of the offset counts as a move.
    const int before = offsetX_;
    BringColumnIntoView(focusedColumn_, center);
    if (offsetX_ != before) moved = true;
  }
  return moved;
}

bool TBaseLazyTree::BringColumnIntoView(TColumnIndex column, bool center) {
  const THeaderLayout& layout = header_->Layout();
  // Fails without a visible header, without shown columns, or for an invalid index; the offset is
  // left alone.
  if (!header_->Options().Contains(hoVisible) || layout.FirstShownColumn() <= NoColumn ||
      !layout.ColumnIndexValid(column))
    return false;
  const int64_t fixed = layout.FixedColumnsWidth();
  const int64_t client = ClientWidth();
  const int64_t effective = EffectiveOffsetX();
  // Where the column is shown now: the steps below move the view from
  // there (measured from the range's start they would scroll a view that
  // is already scrolled the wrong way).
  const int64_t width = layout.Column(column).Width;
  int64_t left = layout.Column(column).Left;
  // Fixed columns do not scroll, so only scrolling columns are shifted by the current position.
  if (!layout.Column(column).VisibleFixed()) left -= effective;
  int64_t offset = effective;
  if (center) {
    // Puts the column's middle at the middle of the area right of the fixed columns. With left
    // 600, width 100, effective 0, no fixed columns and a client width of 400: 600 + 50 - 200 =
    // 450, so the column's middle lands at 200.
    offset = left + effective + width / 2 - fixed / 2 - client / 2;
  } else if (left + width > client) {
    offset = left + width + effective - client;
  } else if (left < fixed) {
    offset = effective + left - fixed;
  }
  if (offset != effective) {
    // Converts the bar position back into offsetX_, as UpdateHorizontalScrollBar does, then
    // narrows the value into int.
    const int64_t x = MirroredView() ? client + offset - RangeX : -offset;
    SetOffsetX(static_cast<int>(std::max<int64_t>(std::min<int64_t>(x, INT_MAX), INT_MIN)));
  }
  // True for any valid column, whether or not the view moved.
  return true;
}

bool TBaseLazyTree::ScrollExpandedIntoView(PLazyNode node) {
  if (!HandleAllocated()) return false;
  int64_t top = 0;
  int64_t bottom = 0;
  if (!GetDisplayRows(node, top, bottom)) return false;
  // The children below the node as far as the client height allows, the
  // node itself kept in view.
  const int64_t overflow = top + node->TotalHeight - ClientHeight();
  // Nothing to do when the subtree already fits below the node, or when the node is at or above
  // the client's top.
  if (overflow <= 0 || top <= 0) return false;
  // The scroll is capped at top, so the node's row never leaves the top. The result is true
  // whatever SetOffsetY returns.
  return SetOffsetY(offsetY_ - static_cast<int>(std::min(overflow, top))), true;
}

// ---- the offsets

bool TBaseLazyTree::SetOffsetXY(TPoint value, uint32_t options, TRect clipRect) {
  // Without a handle, the window size stands in for the client size.
  const int clientWidth = HandleAllocated() ? ClientWidth() : Width();
  const int clientHeight = HandleAllocated() ? ClientHeight() : Height();
  // A range smaller than the client keeps the offset at 0.
  const int x = std::min(0, std::max(static_cast<int>(value.x), clientWidth - RangeX));
  const int y = std::min(0, std::max(static_cast<int>(value.y), clientHeight - RangeY));
  int deltaX = x - offsetX_;
  // The mirrored view's delta is negated before it reaches ScrollWindow and DoScroll.
  if (MirroredView()) deltaX = -deltaX;
  const int deltaY = y - offsetY_;
  // An unchanged offset returns false. Nothing is scrolled and DoScroll is not called.
  if (deltaX == 0 && deltaY == 0) return false;
  offsetX_ = x;
  offsetY_ = y;
  CancelHint();
  // While updating or without a handle, the offsets still change and DoScroll still runs, but the
  // window is not scrolled and the bars are not touched.
  if (UpdateCount() == 0 && HandleAllocated()) {
    // Client pixels are not moved while a node is toggling.
    if ((options & suoScrollClientArea) && !States().Contains(tsToggling)) {
      // A zero or inverted clip rectangle means the whole client area is scrolled.
      const bool clipped = clipRect.right > clipRect.left && clipRect.bottom > clipRect.top;
      const int fixed = header_->Layout().FixedColumnsWidth();
      if (deltaX != 0 && fixed > 0) {
        // Fixed columns stay: only the part right of them moves sideways.
        RECT right{fixed, 0, clientWidth, clientHeight};
        ScrollWindow(Handle(), deltaX, 0, &right, &right);
        ScrollWindow(Handle(), 0, deltaY, clipped ? &clipRect : nullptr,
                     clipped ? &clipRect : nullptr);
      } else {
        ScrollWindow(Handle(), deltaX, deltaY, clipped ? &clipRect : nullptr,
                     clipped ? &clipRect : nullptr);
      }
    }
    if (options & suoUpdateNCArea) {
      const TScrollStyle bars = scrollBarOptions_->ScrollBars();
      const bool horizontalBars = ShowsBars(bars, TScrollStyle::ssHorizontal);
      if (deltaX != 0) {
        if ((options & suoRepaintHeader) && header_->Options().Contains(hoVisible))
          HeaderRepaint(NoColumn);
        // Skipped while sizing, because WMSize updates both bars itself afterwards.
        if (!States().Contains(tsSizing) && horizontalBars)
          UpdateHorizontalScrollBar((options & suoRepaintScrollBars) != 0);
      }
      // Skipped during thumb tracking, where the bar already shows the thumb's position;
      // SB_ENDSCROLL refreshes it afterwards.
      if (deltaY != 0 && !States().Contains(tsSizing) && !States().Contains(tsThumbTracking)) {
        UpdateVerticalScrollBar((options & suoRepaintScrollBars) != 0);
        // Without columns, RangeX comes from the rows now in view, so a vertical move can change
        // the horizontal range.
        if (header_->Layout().FirstShownColumn() <= NoColumn &&
            !States().Contains(tsDrawSelecting) && horizontalBars)
          UpdateHorizontalScrollBar((options & suoRepaintScrollBars) != 0);
      }
    }
  }
  // Runs even while updating, once for every real change of either offset.
  DoScroll(deltaX, deltaY);
  return true;
}

// ---- the frame and the header band

TRect TBaseLazyTree::BorderInsets() {
  TRect r{};
  // Without a handle there are no styles to read, and the insets are all zero.
  if (!HandleAllocated()) return r;
  const LONG_PTR style = GetWindowLongPtrW(Handle(), GWL_STYLE);
  const LONG_PTR exStyle = GetWindowLongPtrW(Handle(), GWL_EXSTYLE);
  // Adds the same amount on both sides of each axis. For example, WS_BORDER with a client edge of
  // 2 gives 3 on every side.
  auto add = [&r](int x, int y) {
    r.left += x;
    r.right += x;
    r.top += y;
    r.bottom += y;
  };
  if (style & WS_BORDER) add(1, 1);
  if (style & WS_THICKFRAME) add(GetSystemMetrics(SM_CXDLGFRAME), GetSystemMetrics(SM_CYDLGFRAME));
  if (exStyle & WS_EX_CLIENTEDGE) add(GetSystemMetrics(SM_CXEDGE), GetSystemMetrics(SM_CYEDGE));
  return r;
}

TRect TBaseLazyTree::FrameRing() {
  int bevel = 0;
  if (BevelKind != bkNone) {
    if (BevelInner != bvNone) bevel += BevelWidth;
    if (BevelOuter != bvNone) bevel += BevelWidth;
  }
  const int ring = BorderWidth();
  // Each side gets BorderWidth, plus the bevel when its bit in BevelEdges is set: 1 left, 2 top, 4
  // right, 8 bottom. With BorderWidth 2, BevelWidth 1, both bevels on and edges 1|4, the result is
  // {4, 2, 4, 2}.
  auto edge = [&](uint8_t bit) { return ring + ((BevelEdges & bit) ? bevel : 0); };
  return TRect{edge(1), edge(2), edge(4), edge(8)};
}

void TBaseLazyTree::ComputeHeaderRect() {
  // Window coordinates: the band starts inside the borders and the bevel ring, at the top.
  TRect r{0, 0, Width(), Height()};
  const TRect insets = BorderInsets();
  const TRect ring = FrameRing();
  r.left += insets.left + ring.left;
  r.top += insets.top + ring.top;
  r.right -= insets.right + ring.right;
  r.bottom -= insets.bottom + ring.bottom;
  // The band is header_->Height() tall when the header is visible, and zero tall otherwise.
  r.bottom = header_->Options().Contains(hoVisible) ? r.top + header_->Height() : r.top;
  // A window too narrow for its frame gets an empty rectangle rather than an inverted one.
  if (r.right < r.left) r = TRect{};
  headerRect_ = r;
}

void TBaseLazyTree::CreateWnd() {
  {
    // tsWindowCreating holds only during the base CreateWnd, so WMSize messages sent while the
    // window is made return early.
    classlib::TStateChangeGuard windowCreating(this, TLazyTreeStates{tsWindowCreating});
    TCustomControl::CreateWnd();
  }
  UpdateThemeState();
  PrepareLinePattern();
  if (States().Contains(tsUseThemes) && treeOptions_->PaintOptions().Contains(toUseExplorerTheme) &&
      TreeUnitFlags().IsWinVistaOrAbove)
    SetWindowTheme(Handle(), L"explorer", nullptr);
  if (treeOptions_->MiscOptions().Contains(toAcceptOLEDrop) && !IsDesigning())
    RegisterDropTarget(true);
  THeaderLayout& layout = header_->Layout();
  // The layout is synced before fitting the auto-size column, and the bars before the header band
  // is placed.
  layout.SyncView();
  if (header_->Options().Contains(hoAutoResize)) layout.FitAutoSizeColumn(false);
  UpdateScrollBars(true);
  ComputeHeaderRect();
}

void TBaseLazyTree::WMNCCalcSize(classlib::TMessage& m) {
  // Default processing runs first. The client area is then shrunk by the bevel ring and the
  // header's height, so the header band lies in the non-client area that ComputeHeaderRect
  // describes.
  TCustomControl::WndProc(m);
  // The first rectangle is the new client area in both forms of the message.
  auto* r = reinterpret_cast<RECT*>(m.LParam);
  const TRect ring = FrameRing();
  r->left += ring.left;
  r->top += ring.top;
  r->right -= ring.right;
  r->bottom -= ring.bottom;
  if (header_->Options().Contains(hoVisible)) r->top += header_->Height();
  // A window smaller than its frame gets an empty client area, never a negative one.
  if (r->right < r->left) r->right = r->left;
  if (r->bottom < r->top) r->bottom = r->top;
}

void TBaseLazyTree::WMNCHitTest(classlib::TMessage& m) {
  TCustomControl::WndProc(m);
  if (IsDesigning() || !header_->Options().Contains(hoVisible)) return;
  RECT window{};
  GetWindowRect(Handle(), &window);
  // LParam holds screen coordinates; the casts to short keep negative values on monitors left of
  // or above the primary one. Subtracting the window's origin gives the window coordinates
  // headerRect_ uses.
  const POINT p{static_cast<short>(LOWORD(m.LParam)) - window.left,
                static_cast<short>(HIWORD(m.LParam)) - window.top};
  // Recomputed here, since the frame may have changed since the rectangle was last set.
  ComputeHeaderRect();
  // The header takes the frame's mouse messages.
  if (PtInRect(&headerRect_, p)) m.Result = HTBORDER;
}

void TBaseLazyTree::WMScroll(classlib::TMessage& m, bool vertical) {
  const int code = LOWORD(m.WParam);
  m.Result = 0;
  const int bar = vertical ? SB_VERT : SB_HORZ;
  // Sets tsThumbTracking, which stops SetOffsetXY from updating the vertical bar, and reads the
  // 32-bit track position instead of the 16-bit one in WParam.
  auto trackPosition = [&] {
    DoStateChange({tsThumbTracking});
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_TRACKPOS;
    GetScrollInfo(Handle(), bar, &info);
    return info.nTrackPos;
  };
  if (vertical) {
    const int step = scrollBarOptions_->VerticalIncrement;
    const int page = ClientHeight();
    switch (code) {
      case SB_LINEUP:
        // Offsets are 0 or negative, so scrolling up adds to offsetY_ and scrolling down
        // subtracts.
        return SetOffsetY(offsetY_ + step), void();
      case SB_LINEDOWN:
        return SetOffsetY(offsetY_ - step), void();
      case SB_PAGEUP:
        return SetOffsetY(offsetY_ + page), void();
      case SB_PAGEDOWN:
        return SetOffsetY(offsetY_ - page), void();
      case SB_TOP:
        return SetOffsetY(0), void();
      case SB_BOTTOM:
        // Asks for the whole tree height, capped at INT_MAX, as a negative offset.
        return SetOffsetY(-static_cast<int>(std::min<uint32_t>(RootNode()->TotalHeight, INT_MAX))),
               void();
      case SB_THUMBPOSITION:
      case SB_THUMBTRACK:
        return SetOffsetY(-trackPosition()), void();
      case SB_ENDSCROLL:
        // Ends tracking first, so the bars can be updated again; the frame redraw repaints the
        // header band.
        DoStateChange({}, {tsThumbTracking});
        UpdateScrollBars(true);
        RedrawWindow(Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOERASE);
        return;
      default:
        return;
    }
  }
  // r flips the direction of the line and page steps in a mirrored view.
  const int r = MirroredView() ? -1 : 1;
  const int step = scrollBarOptions_->HorizontalIncrement;
  // A page is the part of the client right of the fixed columns, which is the part that scrolls.
  const int page = ClientWidth() - header_->Layout().FixedColumnsWidth();
  switch (code) {
    case SB_LINELEFT:
      return SetOffsetX(offsetX_ + r * step), void();
    case SB_LINERIGHT:
      return SetOffsetX(offsetX_ - r * step), void();
    case SB_PAGELEFT:
      return SetOffsetX(offsetX_ + r * page), void();
    case SB_PAGERIGHT:
      return SetOffsetX(offsetX_ - r * page), void();
    case SB_LEFT:
      return SetOffsetX(0), void();
    case SB_RIGHT:
      // Asks for -RangeX; the offset setter decides how far that goes.
      return SetOffsetX(-RangeX), void();
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
      const int pos = trackPosition();
      // The same conversion from bar position to offset as in UpdateHorizontalScrollBar.
      return SetOffsetX(MirroredView() ? ClientWidth() + pos - RangeX : -pos), void();
    }
    case SB_ENDSCROLL:
      DoStateChange({}, {tsThumbTracking});
      UpdateHorizontalScrollBar(true);
      return;
    default:
      return;
  }
}

void TBaseLazyTree::WMSize(classlib::TMessage& m) {
  TCustomControl::WndProc(m);
  // Guards against re-entry while sizing, against messages sent during creation, and against a
  // client area with no height.
  if (!HandleAllocated() || States().Contains(tsSizing) || States().Contains(tsWindowCreating) ||
      ClientHeight() < 1)
    return;
  // tsSizing also keeps SetOffsetXY from updating the bars partway through the resize.
  classlib::TStateChangeGuard sizing(this, TLazyTreeStates{tsSizing});
  THeaderLayout& layout = header_->Layout();
  layout.SyncView();
  ComputeHeaderRect();
  if (header_->Options().Contains(hoAutoResize))
    layout.FitAutoSizeColumn(false);
  else
    layout.ApplyFixedAreaLimits();  // the fixed columns' share of the new width
  // Spring widths get the header band's new width, after the fixed-area or auto-size step above.
  layout.ApplySpringWidth(headerRect_.right - headerRect_.left);
  UpdateScrollBars(true);
  HeaderRepaint(NoColumn);
}

// ---- hit testing

void TBaseLazyTree::GetHitTestInfoAt(int x, int y, bool relative, THitInfo& hitInfo) {
  hitInfo = THitInfo{};
  // Bounds use the larger of the client size and the range, so a point exactly on the edge (x ==
  // width) still counts as inside.
  const int64_t width = std::max(ClientWidth(), RangeX);
  const int64_t height = std::max(ClientHeight(), RangeY);
  if (x < 0) {
    hitInfo.HitPositions |= HitLeftOfTree;
  } else if (x > width) {
    hitInfo.HitPositions |= HitRightOfTree;
  }
  if (y < 0) {
    hitInfo.HitPositions |= HitAbove;
  } else if (y > height) {
    hitInfo.HitPositions |= HitBelow;
  }
  // A point outside the tree returns with no node and no column.
  if (hitInfo.HitPositions != 0) return;
  THeaderLayout& layout = header_->Layout();
  const bool columns =
      header_->Options().Contains(hoVisible) && layout.FirstShownColumn() > NoColumn;
  int64_t treeX = x;
  int64_t treeY = y;
  // Client coordinates become tree coordinates. Points over the fixed columns are not shifted
  // sideways, and with offsetY_ -200 a y of 50 becomes 250.
  if (relative) {
    // The bar's position: a mirrored view counts it from the range's start
    // too, so cells and display rectangles agree.
    if (x >= layout.FixedColumnsWidth()) treeX += EffectiveOffsetX();
    treeY -= offsetY_;
    if (columns) {
      // Columns narrower than a mirrored view stand flush right.
      layout.SyncView();
      treeX -= layout.MirroredShift();
    }
  }
  int nodeTop = 0;
  PLazyNode node =
      GetNodeAt(0, static_cast<int>(std::min<int64_t>(treeY, INT_MAX)), false, nodeTop);
  if (!node) {
    hitInfo.HitPositions = HitNowhere;
    return;
  }
  // The node is initialized before its cells are measured.
  if (!node->Has(nsInitialized)) InitNode(node);
  hitInfo.HitNode = node;
  int64_t left = 0;
  int64_t right = width;
  TColumnIndex column = NoColumn;
  if (columns) {
    // -2 means columns are shown but x falls in none of them, for example right of the last
    // column; the hit is then HitNowhere.
    column = -2;
    // Columns are searched in display order, and the first column containing x wins.
    for (int c : layout.ShownColumnsInOrder()) {
      const TColumnGeometry& g = layout.Column(c);
      if (treeX >= g.Left && treeX < static_cast<int64_t>(g.Left) + g.Width) {
        column = c;
        left = g.Left;
        right = static_cast<int64_t>(g.Left) + g.Width;
        break;
      }
    }
    if (column == -2) {
      hitInfo.HitColumn = column;
      hitInfo.HitPositions = HitNowhere;
      return;
    }
    if (treeOptions_->AutoOptions().Contains(toAutoSpanColumns)) {
      // Text spills over empty cells: the cell grows over them.
      TColumnIndex first = column;
      // The cell moves left while it is empty. If B is hit and empty, the cell starts at A, whose
      // text spills into B; it then grows right over every following empty cell.
      while (CellIsEmpty(node, first)) {
        const int before = layout.ShownColumnBefore(first);
        if (before <= NoColumn) break;
        first = before;
      }
      left = layout.Column(first).Left;
      for (int next = layout.ShownColumnAfter(column); next > NoColumn && CellIsEmpty(node, next);
           next = layout.ShownColumnAfter(next)) {
        right = static_cast<int64_t>(layout.Column(next).Left) + layout.Column(next).Width;
      }
      column = first;
    }
  }
  hitInfo.HitColumn = column;
  hitInfo.HitPositions = HitOnItem;
  // For rows that can be resized, the top 2 pixels and the bottom 3 pixels are splitters. With
  // NodeHeight 20, rowY 0 and 1 are upper, and 17 to 19 are lower.
  const int64_t rowY = treeY - nodeTop;
  if (treeOptions_->MiscOptions().Contains(toNodeHeightResize)) {
    if (rowY < 2) {
      hitInfo.HitPositions |= HitUpperSplitter;
    } else if (rowY >= NodeHeight(node) - 3) {
      hitInfo.HitPositions |= HitLowerSplitter;
    }
  }
  // Coordinates become relative to the cell's left edge, as the cell measurement expects.
  const int cellX = static_cast<int>(treeX - left);
  const int cellRight = static_cast<int>(right - left);
  if (ColumnRightToLeft(column)) {
    HitPositionRightToLeft(hitInfo, cellX, cellRight, ColumnAlignment(column));
  } else {
    HitPositionLeftToRight(hitInfo, cellX, cellRight, ColumnAlignment(column));
  }
}

void TBaseLazyTree::HitPositionLeftToRight(THitInfo& hitInfo, int x, int right,
                                           TAlignment alignment) {
  HitPositionInCell(hitInfo, x, right, alignment, false);
}

void TBaseLazyTree::HitPositionRightToLeft(THitInfo& hitInfo, int x, int right,
                                           TAlignment alignment) {
  // The layout mirrors the cell, its alignment with it.
  HitPositionInCell(hitInfo, x, right, alignment, true);
}

void TBaseLazyTree::HitPositionInCell(THitInfo& hitInfo, int x, int right, TAlignment alignment,
                                      bool rightToLeft) {
  PLazyNode node = hitInfo.HitNode;
  const TColumnIndex column = hitInfo.HitColumn;
  // Main means there are no columns, or this is the header's main column.
  const bool main = column <= NoColumn || column == HeaderMainColumn();
  // Another column in report mode is the item only.
  if (!main && treeOptions_->MiscOptions().Contains(toReportMode)) return;
  const TCellLayout layout = MeasureCell(node, column, right, rightToLeft, alignment);
  // Indexed by the part HitCell returns, so the order must follow the cell parts from
  // cpIndentation to cpRightOfLabel; the assertion checks only the count.
  static constexpr uint32_t kPositions[] = {
      0,                              // cpIndentation: the item only
      HitOnButtonArea,                // cpButtonArea
      HitOnButtonArea | HitOnButton,  // cpButton
      HitOnCheckBox,                  // cpCheck
      HitOnStateImage,                // cpState
      HitOnNormalImage,               // cpNormal
      HitLeftOfLabel,                 // cpLeftOfLabel
      HitOnLabel,                     // cpLabel
      HitRightOfLabel,                // cpRightOfLabel
  };
  static_assert(std::size(kPositions) == cpRightOfLabel + 1);
  hitInfo.HitPositions |= kPositions[HitCell(layout, x)];
}

// ---- the widest content of a column

int TBaseLazyTree::GetMaxColumnWidth(TColumnIndex column, bool useSmartColumnWidth) {
  const THeaderLayout& layout = header_->Layout();
  // If the operation was already cancelled, the column keeps its current width, or 0 for an
  // invalid index.
  if (OperationCanceled()) return layout.ColumnIndexValid(column) ? layout.Column(column).Width : 0;
  BeginOperation();
  int64_t result = 0;
  {
    // EndOperation runs however the block is left, so every BeginOperation is matched.
    classlib::TScopeExit cleanup([&] { EndOperation(); });
    if (OnBeforeGetMaxColumnWidth) OnBeforeGetMaxColumnWidth(header_, column, useSmartColumnWidth);
    PLazyNode node = nullptr;
    PLazyNode last = nullptr;
    // The smart width measures only rows from the client's top to its last pixel; last is the row
    // after that, excluded. If no bottom row is found, last is null and the walk runs to the end.
    if (useSmartColumnWidth) {
      int top = 0;
      node = GetNodeAt(0, 0, true, top);
      PLazyNode bottom =
          GetNodeAt(0, HandleAllocated() ? ClientHeight() - 1 : Height() - 1, true, top);
      last = bottom ? GetNextVisible(bottom) : nullptr;
    } else {
      node = GetFirstVisible();
    }
    const TLTPaintOptions paint = treeOptions_->PaintOptions();
    const bool main = column == HeaderMainColumn();
    // A cancellation during the walk stops it; the widest row found so far is still reported.
    while (node && node != last && !OperationCanceled()) {
      TCellLayoutInput in = CellLayoutInput(node, column, main, CellPictures(node, column, main));
      in.LabelWidth = GetNodeWidth(node, column, nullptr);
      // Each row's width is its cell extent plus the horizontal content margin.
      const int64_t width =
          static_cast<int64_t>(LayoutCell(in).Extent) + GetCellContentMargin(node, column, 0).x;
      result = std::max(result, width);
      node = GetNextVisible(node);
    }
    // One pixel more for the vertical grid line.
    if (paint.Contains(toShowVertGridLines)) ++result;
    int answer = ClampRange(result);
    // The value returned is whatever answer holds once the handler has run.
    if (OnAfterGetMaxColumnWidth) OnAfterGetMaxColumnWidth(header_, column, answer);
    result = answer;
  }
  return static_cast<int>(result);
}

}  // namespace kelm::lazytree
