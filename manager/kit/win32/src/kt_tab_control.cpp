/*
 * Drives the Win32 side of a tab control that also derives from TKtTabControlModel, which keeps
 * the tabs, the layout and the selection. This side supplies the font measurer, GDI regions,
 * timers, child buttons, drag and drop, and painting. Paint first places the buttons, which runs
 * the model's layout, and realigns the children if the page area moved. It then draws the
 * background, the back rows with their cards, the selected tab and the front card into an
 * off-screen bitmap, and copies that to the screen in one step. Mouse moves drive hot tracking and
 * per-tab hints, and a 60 ms timer ends the hot state once the cursor is off the tabs. A drag of a
 * tab shows an exclusive-or drop marker and scrolls the strip from a second timer. Owner events
 * can take over the background, tab and card painting and the text colours.
 */
#include "kit/kt_tab_control.h"

#include <cmath>

#include "classlib/forms.h"
#include "classlib/timers.h"
#include "kit/kt_common_win.h"
#include "kit/kt_tab_buttons.h"
#include "kit/kt_grafx.h"
#include "kit/kt_tabs_gdi.h"
#include "classlib/scope_guards.h"

namespace kelm::kit {

using namespace classlib;

// Each table lists an enumeration's value names for the class library's type information, one list
// per type, in the order given; keep a list in step with its enumerators when either changes.
const TTypeInfo TypeInfo_TKtTabStyle =
    EnumTypeInfo("TKtTabStyle", {"tsSingleSlant", "tsDoubleSlant", "tsCutCorner", "tsRoundCorners",
                                 "tsBackSlant", "tsSquareCorners"});
const TTypeInfo TypeInfo_TKtTabOrientation =
    EnumTypeInfo("TKtTabOrientation", {"toTop", "toLeft", "toBottom", "toRight"});
const TTypeInfo TypeInfo_TKtTabSequence =
    EnumTypeInfo("TKtTabSequence", {"tsStandard", "tsReverse"});
const TTypeInfo TypeInfo_TKtImagePosition = EnumTypeInfo(
    "TKtImagePosition", {"ipLeft", "ipTop", "ipRight", "ipBottom", "ipBack", "ipStretch"});
const TTypeInfo TypeInfo_TKtHorizontalAlignment =
    EnumTypeInfo("TKtHorizontalAlignment", {"haLeft", "haCenter", "haRight"});
const TTypeInfo TypeInfo_TKtVerticalAlignment =
    EnumTypeInfo("TKtVerticalAlignment", {"vaTop", "vaCenter", "vaBottom"});
const TTypeInfo TypeInfo_TKtTabHotTrackStyle =
    EnumTypeInfo("TKtTabHotTrackStyle", {"htsTab", "htsText", "htsTabBar"});
const TTypeInfo TypeInfo_TKtTabHotTrackColorSource =
    EnumTypeInfo("TKtTabHotTrackColorSource", {"htcsTabColor", "htcsHotTrackColorProp"});
const TTypeInfo TypeInfo_TKtHotTrackColorType =
    EnumTypeInfo("TKtHotTrackColorType", {"htctComplement", "htctActual"});
const TTypeInfo TypeInfo_TOrientation =
    EnumTypeInfo("TOrientation", {"orHorizontal", "orVertical"});

// The model's system colours are the class library's.
static_assert(clKtWindow == clWindow && clKtHighlight == clHighlight && clKtBtnFace == clBtnFace &&
                  clKtBtnShadow == clBtnShadow && clKtGrayText == clGrayText &&
                  clKtBtnText == clBtnText,
              "system colour values");

CL_CLASS(TKtCustomTabControl) {}

// The model is handed a measurer built on the control's font and a factory for GDI regions. The
// first size is 300 by 100, set on both the window and the model. Both timers start disabled: the
// hot-tracking timer polls every 60 ms once started, and the drag-scroll timer gets its interval
// from DragOver and DragScrollTick. The change link is owned here and deleted in the destructor.
TKtCustomTabControl::TKtCustomTabControl(TComponent* AOwner)
    : TCustomControl(AOwner), measurer_(Font()), imageLink_(new TChangeLink) {
  InitializeKtCommon();
  // The model keeps the address of the member measurer, so the measurer lives exactly as long as
  // the control.
  SetMeasurer(&measurer_);
  SetRegionFactory(&MakeGdiRegion);
  // The base SetBounds is called directly, and the model's size is set on the next line; together
  // they do what the SetBounds override does.
  TCustomControl::SetBounds(Left(), Top(), 300, 100);
  SetControlSize(300, 100);
  SetControlStyle({csAcceptsControls, csCaptureMouse, csClickEvents, csDoubleClicks});
  SetTabStop(true);
  imageLink_->OnChange = EventOf<&TKtCustomTabControl::ImageListChange>(this);
  hotTimer_ = New<TTimer>(this);
  hotTimer_->SetEnabled(false);
  hotTimer_->SetInterval(60);
  // While a tab is hot, HotTrackTick checks the cursor on each tick so that the hot state ends
  // even when no mouse message arrives.
  hotTimer_->SetOnTimer(EventOf<&TKtCustomTabControl::HotTrackTick>(this));
  dragScrollTimer_ = New<TTimer>(this);
  dragScrollTimer_->SetEnabled(false);
  dragScrollTimer_->SetOnTimer(EventOf<&TKtCustomTabControl::DragScrollTick>(this));
}

// bitmap_ is the off-screen paint bitmap kept between paints. The link is taken off the image list
// before it is deleted, so the list no longer holds a pointer to it.
TKtCustomTabControl::~TKtCustomTabControl() {
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
  if (images_ != nullptr) images_->UnRegisterChanges(imageLink_);
  delete imageLink_;
}

// Setting the same list again does nothing. The old list loses both the change link and the free
// notification, so it no longer calls this control; the new list gets both. TabsChanged runs even
// when the list is cleared to null, because ImageSizeOf reads the list and image sizes take part
// in tab measurement.
void TKtCustomTabControl::SetImages(TCustomImageList* v) {
  if (v == images_) return;
  if (images_ != nullptr) {
    images_->UnRegisterChanges(imageLink_);
    images_->RemoveFreeNotification(this);
  }
  images_ = v;
  if (images_ != nullptr) {
    images_->RegisterChanges(imageLink_);
    images_->FreeNotification(this);
  }
  TabsChanged();
}

void TKtCustomTabControl::ImageListChange(TObject*) { Invalidate(); }

// When the image list is destroyed, SetImages(nullptr) drops the pointer and unregisters the link
// while the list still exists.
void TKtCustomTabControl::Notification(TComponent* component, TOperation operation) {
  TCustomControl::Notification(component, operation);
  if (operation == TOperation::opRemove && component == images_) SetImages(nullptr);
}

// True while the component is either loading or reading its stream.
bool TKtCustomTabControl::Loading() const {
  return ComponentState().Contains(csLoading) || ComponentState().Contains(csReading);
}

// storedHint_ takes the hint as it was streamed in. Tab hints overwrite Hint while the cursor is
// over a tab, and this value is put back when the cursor leaves.
void TKtCustomTabControl::Loaded() {
  TCustomControl::Loaded();
  storedHint_ = Hint();
  TKtTabControlModel::Loaded();
}

void TKtCustomTabControl::Invalidate() { TCustomControl::Invalidate(); }

// The model's size follows the window's. Width() and Height() are read after the base call, so any
// change the base makes to the requested size reaches the model.
void TKtCustomTabControl::SetBounds(int left, int top, int width, int height) {
  TCustomControl::SetBounds(left, top, width, height);
  SetControlSize(Width(), Height());
}

void TKtCustomTabControl::DefineProperties(TFiler& filer) {
  TCustomControl::DefineProperties(filer);
  // The row thickness travels with the form as an integer of its own.
  filer.DefineProperty(
      "FixedDimension", [this](TReader& reader) { SetFixedDimension(reader.ReadInteger()); },
      [this](TWriter& writer) { writer.WriteInteger(FixedDimension()); }, true);
}

void TKtCustomTabControl::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  // Without these class styles a resize alone does not invalidate the whole client area; repaints
  // come from explicit invalidation.
  params.WindowClass.style &= ~static_cast<UINT>(CS_HREDRAW | CS_VREDRAW);
}

// alignedTo_ records the rectangle the children were aligned in, so Paint can tell when the layout
// moved it and realign. Example: the strip grows from one row to two, DisplayRect's top moves
// down, and the next Paint calls Realign.
void TKtCustomTabControl::AdjustClientRect(TRect& rect) {
  // The layout runs at paint time; until then the row thickness read with
  // the form places the children.
  const TKtRect r = DisplayRect();
  alignedTo_ = r;
  rect = Rect(r.left, r.top, r.right, r.bottom);
}

namespace {

// A line that covers both of its end points.
void Line(HDC dc, TKtPoint a, TKtPoint b) {
  MoveToEx(dc, a.x, a.y, nullptr);
  LineTo(dc, b.x, b.y);
  // LineTo stops short of the end point, so that pixel is set here in the DC pen colour. This
  // matches the drawn line only while DC_PEN is the selected pen, as Paint arranges.
  SetPixelV(dc, b.x, b.y, GetDCPenColor(dc));
}

// A brush is created and deleted for each fill.
void FillFlat(HDC dc, const RECT& r, TColor color) {
  HBRUSH brush = CreateSolidBrush(ColorToRGB(color));
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

}  // namespace

// The colour of tab outlines, the card frame and the buttons' frames: the flat colour changed by
// FlatColorAdjustment.
TColor TKtCustomTabControl::FrameColor() { return AdjustColor(FlatColor(), FlatColorAdjustment()); }

void TKtCustomTabControl::Paint() {
  // PlaceButtons runs UpdateLayout, so the layout is current before DisplayRect is compared with
  // alignedTo_.
  PlaceButtons();
  // The strip measured just now may have moved the page area: the pages
  // follow before anything is drawn, or the active one covers the tabs.
  if (DisplayRect() != alignedTo_) Realign();
  const int w = Width();
  const int h = Height();
  // A control with no area paints nothing and keeps its old bitmap.
  if (w <= 0 || h <= 0) return;
  HDC target = Canvas()->Handle();
  // Everything goes to the off-screen bitmap first and reaches the screen in
  // one copy, so no half-painted tab is ever seen.
  if (bitmap_ == nullptr || bitmapSize_.cx != w || bitmapSize_.cy != h) {
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    // The bitmap is reused while the size holds and is recreated after a resize.
    bitmap_ = CreateCompatibleBitmap(target, w, h);
    bitmapSize_ = {w, h};
  }
  HDC dc = CreateCompatibleDC(target);
  // If either creation fails, nothing is painted. A null bitmap_ is created again on the next
  // paint.
  if (dc == nullptr || bitmap_ == nullptr) {
    if (dc != nullptr) DeleteDC(dc);
    return;
  }
  // The original objects are kept for release. DC_PEN is selected so that SetDCPenColor alone sets
  // the colour of every Line.
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap_);
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(DC_PEN));
  const RECT all{0, 0, w, h};
  // The temporary canvas holds the memory DC only for the handler's call, and its handle is
  // detached right after.
  TCanvas eventCanvas;
  eventCanvas.SetHandle(dc);
  const bool handled = DoPaintBackground(&eventCanvas, Rect(0, 0, w, h));
  eventCanvas.SetHandle(nullptr);
  // Background order: the owner's handler, then the parent's background for a transparent control,
  // else a flat fill in BackgroundColor.
  if (handled) {
    // The owner painted the background.
  } else if (Transparent()) {
    PaintParentBackground(this, dc, false);
  } else {
    FillFlat(dc, all, BackgroundColor());
  }
  // Puts the pen, brush and bitmap back in reverse order and deletes the DC; bitmap_ itself stays
  // for the next paint.
  auto release = [&] {
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);
  };
  // A hot-tracking repaint covers only the strip and skips the shadows;
  // when more than the strip needs painting (another repaint joined it)
  // the shadows are drawn all the same.
  skipShadows_ = false;
  // The update box must lie inside the strip, one pixel past its right and bottom edges allowed,
  // as InvalidateStrip invalidates. Example: strip {0,0,300,24} and box {40,0,120,25} skip the
  // shadows; box {0,0,300,100} does not.
  if (HotTrackOnly()) {
    RECT clip{};
    const TKtRect s = TabStripRect();
    const int kind = GetClipBox(target, &clip);
    skipShadows_ = kind != NULLREGION && kind != ERROR && clip.left >= s.left &&
                   clip.top >= s.top && clip.right <= s.right + 1 && clip.bottom <= s.bottom + 1;
  }
  // The flag is cleared on every paint, so a later paint is a full one unless hot tracking sets
  // the flag again.
  ClearHotTrackOnly();
  // The paint is abandoned; the next paint message starts afresh.
  classlib::TScopeExit failed([&] { release(); });
  DrawTabsAndCards(dc);
  // Dismissed once drawing returns, so release runs exactly once on either path.
  failed.Dismiss();
  // The whole bitmap is copied; the screen DC's clipping limits what changes.
  BitBlt(target, 0, 0, w, h, dc, 0, 0, SRCCOPY);
  release();
}

// Row 0 is the front row. The walk starts just before the first visible row-0 tab and goes
// backwards around all count tabs. Each time it reaches a lower row, it draws the card of the row
// above first. Example: tabs 0-2 in row 0, 3-5 in row 1, 6-7 in row 2. The walk visits 7 and 6,
// draws card 2 at tab 5, draws 5, 4 and 3, draws card 1 at tab 2, draws 2, 1 and 0 except the
// selected one, then draws the selected tab and card 0.
void TKtCustomTabControl::DrawTabsAndCards(HDC dc) {
  const int count = Tabs().Count();
  if (count > 0) {
    // Back rows and their cards first, the front row last, so that the
    // selected tab and its card lie on top.
    int first = -1;
    for (int i = 0; i < count && first < 0; ++i) {
      if (Tabs().Item(i).Visible && Tabs().Item(i).Row == 0) first = i;
    }
    // With first at 0 or not found, the walk starts from the last tab; otherwise it starts from
    // the tab before first.
    int i = first <= 0 ? count - 1 : first - 1;
    int cardRow = RowCount() - 1;
    for (int n = 0; n < count; ++n) {
      // Skipped here: hidden tabs, tabs scrolled out of the strip or before FirstShownIndex, and
      // the selected tab, which is drawn last so it lies on top.
      if (Tabs().Item(i).Visible && TabShown(i) && i >= FirstShownIndex() && i != TabIndex()) {
        if (Tabs().Item(i).Row < cardRow && cardRow > 0) {
          DrawCard(dc, cardRow);
          cardRow = Tabs().Item(i).Row;
        }
        DrawTab(dc, i);
      }
      i = i == 0 ? count - 1 : i - 1;
    }
    // cardRow is still 1 when no row-0 tab was drawn in the walk, for example when the selected
    // tab is the only one in row 0, so card 1 is drawn here.
    if (cardRow == 1) DrawCard(dc, 1);
    if (TabIndex() >= 0 && TabShown(TabIndex())) DrawTab(dc, TabIndex());
  }
  DrawCard(dc, 0);
}

// Fills the tab clipped to its region, draws its content, then outlines it in the frame colour
// without clipping.
void TKtCustomTabControl::DrawTab(HDC dc, int i) {
  const TKtRect r = TabRectInControl(i);
  const RECT rect{r.left, r.top, r.right, r.bottom};
  RECT clip;
  if (GetClipBox(dc, &clip) != NULLREGION) {
    RECT meet;
    // A tab that lies wholly outside the update box is not drawn at all.
    if (IntersectRect(&meet, &rect, &clip) == 0) return;
  }
  auto* region = static_cast<TKtGdiRegion*>(TabRegion(i));
  // Without a region from the factory the tab is not drawn.
  if (region == nullptr) return;
  // The saved state holds the clip from before the tab region is selected. If saving fails, the
  // throw reaches Paint's scope exit, which releases the DC.
  const int saved = SaveDC(dc);
  if (saved == 0) throw EKtTabControlError(u"Error saving device context");
  SelectClipRgn(dc, region->Handle());
  const TKtTabData& tab = Tabs().Item(i);
  TColor base = Color();
  TColor light = TabColors().Unselected();
  TColor shadow = TabColors().Shadow();
  // Coloured tabs take their shades from the tab's own colour: 20 lighter for light and 40 darker
  // for shadow, but the button face colour when the light shade is close to white.
  if (UseColoredTabs()) {
    base = tab.Color;
    light = LighterColor(base, 20);
    shadow = ColorsAreClose(light, clWhite) ? clBtnFace : DarkerColor(base, 40);
  }
  // Only the htsTab style tints the tab itself; the text and tab-bar styles act in DrawTabContent.
  if (HotTrack() && i == hotTab_ && HotTrackStyle() == TKtTabHotTrackStyle::htsTab) {
    if (HotTrackColorSource() == TKtTabHotTrackColorSource::htcsTabColor) {
      shadow = DarkerColor(shadow, 30);
    } else if (HotTrackColorType() == TKtHotTrackColorType::htctActual) {
      light = LighterColor(HotTrackColor(), 60);
      shadow = HotTrackColor();
    } else {
      shadow = ContrastHueColor(HotTrackColor(), 140);
      light = LighterColor(shadow, 60);
    }
  }
  const bool horizontalStrip = TabOrientation() == TKtTabOrientation::toTop ||
                               TabOrientation() == TKtTabOrientation::toBottom;
  TCanvas eventCanvas;
  eventCanvas.SetHandle(dc);
  const bool handled =
      DoPaintTabBackground(&eventCanvas, i, Rect(rect.left, rect.top, rect.right, rect.bottom));
  eventCanvas.SetHandle(nullptr);
  // Fill order: the owner's handler, a flat base colour for the selected tab, a light-to-shadow
  // gradient for other tabs, reversed for bottom and right strips, when gradients are on and the
  // display has full colour, else a flat light fill.
  if (handled) {
    // The owner painted the background.
  } else if (i == TabIndex()) {
    FillFlat(dc, rect, base);
  } else if (UseGradients() && FullColorDisplay()) {
    const bool lightFirst = TabOrientation() == TKtTabOrientation::toTop ||
                            TabOrientation() == TKtTabOrientation::toLeft;
    TCanvas canvas;
    canvas.SetHandle(dc);
    GradientFill(&canvas, Rect(rect.left, rect.top, rect.right, rect.bottom),
                 horizontalStrip ? 2 : 5, lightFirst ? light : shadow, lightFirst ? shadow : light,
                 255);
    canvas.SetHandle(nullptr);
  } else {
    FillFlat(dc, rect, light);
  }
  DrawTabContent(dc, i, rect);
  // Restoring here lifts the region clip, so the outline drawn next is not cut by the region's
  // edge.
  RestoreDC(dc, saved);
  // The outline leaves the card side open: the card's frame closes it.
  const std::vector<TKtPoint> points = TabPolygonInControl(i);
  SetDCPenColor(dc, ColorToRGB(FrameColor()));
  for (size_t k = 1; k < points.size(); ++k) Line(dc, points[k - 1], points[k]);
}

// Fills the card of the given row and draws its frame. The front card keeps a gap under the
// selected tab and may carry a shadow.
void TKtCustomTabControl::DrawCard(HDC dc, int row) {
  TKtRect r = CardRect(row);
  // An empty or inverted card rectangle draws nothing.
  if (r.right <= r.left || r.bottom <= r.top) return;
  RECT fill{r.left, r.top, r.right, r.bottom};
  // A visible card's fill reaches one pixel further right and down, over the column and row where
  // the frame lines and corner points fall. Example: r {0,24,300,100} fills {0,24,301,101}.
  if (CardVisible()) {
    ++fill.right;
    ++fill.bottom;
  }
  TCanvas canvas;
  canvas.SetHandle(dc);
  const bool handled =
      DoPaintCardBackground(&canvas, row, Rect(fill.left, fill.top, fill.right, fill.bottom));
  canvas.SetHandle(nullptr);
  if (!handled) {
    // With coloured tabs and a selection, the card takes the selected tab's colour so the two
    // match.
    const bool coloured = UseColoredTabs() && TabIndex() >= 0;
    FillFlat(dc, fill, coloured ? Tabs().Item(TabIndex()).Color : Color());
  }
  // Without the card frame there is no outline and no shadow.
  if (!ShowCardFrame()) return;
  SetDCPenColor(dc, ColorToRGB(FrameColor()));
  const TKtPoint p0{r.left, r.top}, p1{r.right, r.top}, p2{r.right, r.bottom}, p3{r.left, r.bottom};
  // The edge on the tabs' side, from corner to corner.
  TKtPoint a = p0, b = p1;
  switch (TabOrientation()) {
    case TKtTabOrientation::toLeft:
      a = p0, b = p3;
      break;
    case TKtTabOrientation::toBottom:
      a = p3, b = p2;
      break;
    case TKtTabOrientation::toRight:
      a = p1, b = p2;
      break;
    case TKtTabOrientation::toTop:
      break;
  }
  // Only the front card, row 0, meets the selected tab, and only while that tab is shown.
  const bool gap = row == 0 && TabIndex() >= 0 && TabShown(TabIndex());
  if (gap) {
    // The stretch where the selected tab meets the card stays open, so tab
    // and card read as one outline.
    const std::vector<TKtPoint> points = TabPolygonInControl(TabIndex());
    if (points.size() >= 2) {
      TKtPoint g0 = points.front(), g1 = points.back();
      const bool alongX = a.y == b.y;
      if ((alongX ? g0.x > g1.x : g0.y > g1.y)) std::swap(g0, g1);
      if (alongX) {
        if (g0.x > a.x) Line(dc, a, {g0.x, a.y});
        if (g1.x < b.x) Line(dc, {g1.x, a.y}, b);
      } else {
        if (g0.y > a.y) Line(dc, a, {a.x, g0.y});
        if (g1.y < b.y) Line(dc, {a.x, g1.y}, b);
      }
    }
  } else {
    Line(dc, a, b);
  }
  // A shadow is drawn only around a full frame.
  const bool shadow = ShowShadow() && ShowFullFrame();
  if (shadow) {
    // The frame stops 2 pixels short of the shadow's edges.
    Line(dc, p0, {p1.x - 2, p1.y});
    Line(dc, {p1.x - 2, p1.y}, {p2.x - 2, p2.y - 2});
    Line(dc, {p2.x - 2, p2.y - 2}, {p3.x, p3.y - 2});
    Line(dc, {p3.x, p3.y - 2}, p0);
  } else if (ShowFullFrame()) {
    Line(dc, p0, p1);
    Line(dc, p1, p2);
    Line(dc, p2, p3);
    Line(dc, p3, p0);
  }
  if (ShowFullFrame()) {
    if (gap) {
      // Reopen the gap drawn over by the full frame.
      const std::vector<TKtPoint> points = TabPolygonInControl(TabIndex());
      if (points.size() >= 2) {
        const TKtPoint g0 = points.front(), g1 = points.back();
        // MoveToEx and LineTo are used instead of Line, so the end point g1, a corner of the tab's
        // outline, keeps the frame colour; the frame colour is then restored for any further line.
        SetDCPenColor(dc, ColorToRGB(Color()));
        MoveToEx(dc, g0.x, g0.y, nullptr);
        LineTo(dc, g1.x, g1.y);
        SetDCPenColor(dc, ColorToRGB(FrameColor()));
      }
    }
  }
  // On a repaint that covers only the strip, Paint sets skipShadows_ and the shadow is left as it
  // is.
  if (shadow && !skipShadows_) DrawShadow(dc, r);
}

void TKtCustomTabControl::DrawShadow(HDC dc, const TKtRect& card) {
  // Shadows darken what the parent shows there, not the control's own
  // pixels, so they read right over a patterned or transparent parent.
  const int w = Width();
  const int h = Height();
  // A scratch DC the size of the control receives the parent's background. If either object cannot
  // be created, no shadow is drawn.
  HDC parentDc = CreateCompatibleDC(dc);
  HBITMAP parentImage = CreateCompatibleBitmap(dc, w, h);
  if (parentDc == nullptr || parentImage == nullptr) {
    if (parentImage != nullptr) DeleteObject(parentImage);
    if (parentDc != nullptr) DeleteDC(parentDc);
    return;
  }
  HGDIOBJ old = SelectObject(parentDc, parentImage);
  PaintParentBackground(this, parentDc, false);
  // Pixels outside the control are ignored. Each shaded pixel replaces the control's own pixel
  // with the parent's pixel darkened: strength 30 keeps about 0.882 of each channel, so a channel
  // of 200 becomes lround(176.47), which is 176.
  auto shade = [&](int x, int y, int strength) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    const COLORREF c = GetPixel(parentDc, x, y);
    const double keep = 1.0 - strength / 255.0;
    auto ch = [keep](int v) { return static_cast<BYTE>(std::lround(v * keep)); };
    SetPixelV(dc, x, y, RGB(ch(GetRValue(c)), ch(GetGValue(c)), ch(GetBValue(c))));
  };
  // Two lines along the right and bottom: one inset by 1 at strength 30, one on the edge at
  // strength 15. Example: card {0,24,300,100} shades column 299 for y 25 to 99 and row 99 for x 1
  // to 298, then column 300 for y 26 to 100 and row 100 for x 2 to 299, just past the frame that
  // stops 2 pixels short.
  const struct { int inset, strength; } lines[] = {{1, 30}, {0, 15}};
  for (const auto& line : lines) {
    const int x = card.right - line.inset;
    const int y = card.bottom - line.inset;
    for (int v = card.top + 2 - line.inset; v <= y; ++v) shade(x, v, line.strength);
    for (int u = card.left + 2 - line.inset; u < x; ++u) shade(u, y, line.strength);
  }
  SelectObject(parentDc, old);
  DeleteObject(parentImage);
  DeleteDC(parentDc);
}

void TKtCustomTabControl::WndProc(TMessage& m) {
  switch (m.Msg) {
    case CM_PARENTCOLORCHANGED:
      // The model also learns the parent's new colour; see CMParentColorChanged.
      return CMParentColorChanged(m);
    case WM_GETDLGCODE:
      // The arrow keys walk the tabs rather than the dialog.
      m.Result = DLGC_WANTARROWS;
      return;
    default:
      return TCustomControl::WndProc(m);
  }
}

void TKtCustomTabControl::CMParentColorChanged(TMessage& m) {
  TCustomControl::WndProc(m);
  // The base handles the message first. Without a parent the model is not told.
  if (Parent() != nullptr) ParentColorChanged(Parent()->Color());
}

void TKtCustomTabControl::CMFontChanged(TMessage& m) {
  TCustomControl::CMFontChanged(m);
  // Tab text is measured in the control's font.
  TabsChanged();
}

bool TKtCustomTabControl::DoChanging(int newIndex) {
  // A change is allowed unless a handler sets allow to false.
  bool allow = true;
  if (OnChanging) OnChanging(this, newIndex, allow);
  return allow;
}

void TKtCustomTabControl::DoChange() {
  if (OnChange) OnChange(this);
}

void TKtCustomTabControl::DoPageChange() {
  if (OnPageChange) OnPageChange(this);
}

void TKtCustomTabControl::DoTabOrderChange(int oldIndex, int newIndex) {
  if (OnTabOrderChange) OnTabOrderChange(this, oldIndex, newIndex);
}

bool TKtCustomTabControl::DoClose() {
  // A close needs a handler that sets allow to true; with no handler, CloseClicked closes nothing.
  bool allow = false;
  if (OnClose) OnClose(this, allow);
  return allow;
}

bool TKtCustomTabControl::DoPaintCardBackground(TCanvas* canvas, int row, const TRect& rect) {
  // A handler that leaves handled false gets the default fill drawn after it.
  bool handled = false;
  if (OnPaintCardBackground) OnPaintCardBackground(this, canvas, row, rect, handled);
  return handled;
}

// Shows or erases the drag marker by exclusive-or, straight on the parent or screen rather than in
// the paint bitmap, so Paint does not see it.
void TKtCustomTabControl::DrawDropIndicator(const TKtRect& rect) {
  const int w = rect.Width();
  const int h = rect.bottom - rect.top;
  // An empty rectangle, a missing parent or no window handle means nothing is drawn.
  if (w <= 0 || h <= 0 || Parent() == nullptr || !HandleAllocated()) return;
  HWND window = nullptr;
  HDC target = nullptr;
  POINT at{rect.left, rect.top};
  if (RunningOnOsLevel(7)) {
    // Composited desktops show nothing drawn on the screen's context.
    window = Parent()->Handle();
    target = GetDCEx(window, nullptr, DCX_CACHE | DCX_CLIPSIBLINGS | DCX_LOCKWINDOWUPDATE);
    // The parent's DC uses the parent's client coordinates, so the control's Left and Top are
    // added. The other branch converts to screen coordinates for the screen DC.
    at.x += Left();
    at.y += Top();
  } else {
    target = GetDC(nullptr);
    ::ClientToScreen(Handle(), &at);
  }
  if (target == nullptr) return;
  HDC dc = CreateCompatibleDC(target);
  HBITMAP bitmap = CreateCompatibleBitmap(target, w, h);
  if (dc != nullptr && bitmap != nullptr) {
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    const RECT all{0, 0, w, h};
    FillFlat(dc, all, XorColors(ColorToRGB(DragIndicatorColor()), ColorToRGB(Parent()->Color())));
    // Two black notches leave the marker's shape.
    POINT notches[2][3];
    switch (TabOrientation()) {
      case TKtTabOrientation::toTop:
        notches[0][0] = {0, 0}, notches[0][1] = {8, 8}, notches[0][2] = {0, 8};
        notches[1][0] = {7, 8}, notches[1][1] = {15, 0}, notches[1][2] = {15, 8};
        break;
      case TKtTabOrientation::toLeft:
        notches[0][0] = {1, 0}, notches[0][1] = {8, 0}, notches[0][2] = {8, 8};
        notches[1][0] = {-1, 15}, notches[1][1] = {8, 7}, notches[1][2] = {8, 15};
        break;
      case TKtTabOrientation::toBottom:
        notches[0][0] = {-1, 8}, notches[0][1] = {-1, -1}, notches[0][2] = {8, -1};
        notches[1][0] = {7, -1}, notches[1][1] = {15, 0}, notches[1][2] = {15, 8};
        break;
      case TKtTabOrientation::toRight:
        notches[0][0] = {0, 0}, notches[0][1] = {7, 0}, notches[0][2] = {0, 7};
        notches[1][0] = {0, 7}, notches[1][1] = {8, 15}, notches[1][2] = {0, 15};
        break;
    }
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
    ::Polygon(dc, notches[0], 3);
    ::Polygon(dc, notches[1], 3);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    // Copying the same picture again to the same place restores the screen, which ShowIndicator
    // relies on to erase the marker.
    BitBlt(target, at.x, at.y, w, h, dc, 0, 0, SRCINVERT);
    SelectObject(dc, oldBitmap);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (dc != nullptr) DeleteDC(dc);
  // window is null for the screen DC from GetDC(nullptr), so the release call matches how target
  // was obtained.
  ReleaseDC(window, target);
}

void TKtCustomTabControl::DoTabClick() {
  if (OnTabClick) OnTabClick(this);
}

// At design time only the left button selects. On an enabled tab, SetTabIndex may be refused
// through the changing event, and DoTabClick fires only if the selection really became that tab.
// pressedTab_ keeps the tab under the press, -1 off the tabs, and MouseMove uses it to start a
// drag.
void TKtCustomTabControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseDown(button, shift, x, y);
  if (Designing() && button != TMouseButton::mbLeft) return;
  if (!Enabled()) return;
  const int tab = TabAtPoint({x, y});
  if (tab >= 0 && Tabs().Item(tab).Enabled) {
    // Clicked again, the selected tab takes the focus, and stops without it.
    if (TabStop() && tab == TabIndex() && !Designing()) {
      SetFocus();
      if (!Focused()) return;
    }
    SetTabIndex(tab);
    if (TabIndex() == tab) DoTabClick();
  }
  pressedTab_ = tab;
}

void TKtCustomTabControl::KeyDown(WORD& key, TShiftState shift) {
  TCustomControl::KeyDown(key, shift);
  // The base's key handling runs first, then the model's, which receives the arrow keys that
  // WM_GETDLGCODE asks for.
  TKtTabControlModel::KeyDown(key);
}

bool TKtCustomTabControl::TabFontIsTrueType() { return FontIsTrueType(Font()); }

void TKtCustomTabControl::FontMayNeedTrueType() {
  // A font that is not TrueType is replaced by name. Vertical captions in DrawTabCaption use
  // escapement, which GDI applies only to outline fonts such as TrueType.
  if (!TabFontIsTrueType()) Font()->SetName("Verdana");
}

bool TKtCustomTabControl::ImageSizeOf(int32_t imageIndex, TKtSize& size) {
  // False with no image list or an index outside it; otherwise the list's single image size for
  // all its images.
  if (images_ == nullptr || imageIndex < 0 || imageIndex >= images_->Count()) return false;
  size = TKtSize{images_->Width(), images_->Height()};
  return true;
}

}  // namespace kelm::kit

namespace kelm::kit {

// ---- scrolling

bool TKtCustomTabControl::ScrollsForward(bool upRight) const {
  // Standard sequence scrolls forward from the up/right button, except on right-side strips, where
  // the direction is flipped. Example: toRight with tsStandard gives forward false, so up/right
  // scrolls backward.
  const bool standard = TabSequence() == TKtTabSequence::tsStandard;
  const bool forward = TabOrientation() == TKtTabOrientation::toRight ? !standard : standard;
  return upRight ? forward : !forward;
}

bool TKtCustomTabControl::CanScroll(bool forward) const {
  const int count = Tabs().Count();
  // Scrolling is possible only while the tabs do not all fit.
  if (!TabsDoNotFit() || count == 0) return false;
  if (forward) {
    int last = count - 1;
    while (last >= 0 && !Tabs().Item(last).Visible) --last;
    // Forward needs the last visible tab to be off the strip and the first shown index to be below
    // the last index; backward, the first visible tab off the strip and a first shown index above
    // 0.
    return FirstShownIndex() < count - 1 && last >= 0 && !TabShown(last);
  }
  int first = 0;
  while (first < count && !Tabs().Item(first).Visible) ++first;
  return FirstShownIndex() > 0 && first < count && !TabShown(first);
}

// Moves the first shown index one step at a time until the new first tab is shown. Example: first
// 2 and tab 3 hidden, forward tries 3, then settles on 4. If no index qualifies, the old index is
// restored and nothing is repainted.
void TKtCustomTabControl::ScrollTabs(bool forward) {
  const int count = Tabs().Count();
  const int old = FirstShownIndex();
  if (CanScroll(forward)) {
    int i = old;
    bool found = false;
    // Step until the new first tab is shown (hidden tabs are passed over).
    while (!found && (forward ? i + 1 < count : i > 0)) {
      i += forward ? 1 : -1;
      SetFirstShownIndex(i);
      found = TabShown(i);
    }
    if (!found) {
      SetFirstShownIndex(old);
    } else {
      RepaintTabs();
      RepaintScroller();
    }
  }
  // The close button on the selected tab may have scrolled in or out of view, so it is placed
  // again.
  if (activeClose_ != nullptr) PlaceButtons();
  // OnScrolledTabs fires even when nothing scrolled.
  if (OnScrolledTabs) OnScrolledTabs(this);
}

void TKtCustomTabControl::ScrollerUpRight(TObject*) { ScrollTabs(ScrollsForward(true)); }

void TKtCustomTabControl::ScrollerDownLeft(TObject*) { ScrollTabs(ScrollsForward(false)); }

// ---- buttons

void TKtCustomTabControl::PlaceButtons() {
  // Runs the layout, creates buttons the first time they are needed, and sets their bounds along
  // the strip. In this method buttons are only created, never destroyed; those not wanted are
  // moved out of view.
  UpdateLayout();
  const int count = Tabs().Count();
  const int m = ButtonLength();
  if (TabsDoNotFit() && scroller_ == nullptr) {
    scroller_ = New<TKtTabScroller>(this, this);
    scroller_->OnUpRightClick = EventOf<&TKtCustomTabControl::ScrollerUpRight>(this);
    scroller_->OnDownLeftClick = EventOf<&TKtCustomTabControl::ScrollerDownLeft>(this);
    scroller_->SetParent(this);
  }
  if (ShowCloseButton() && closeButton_ == nullptr) {
    closeButton_ = New<TKtTabControlCloseButton>(this, this);
    closeButton_->OnClose = EventOf<&TKtCustomTabControl::CloseClicked>(this);
    closeButton_->SetParent(this);
  }
  if (ShowMenuButton() && menuButton_ == nullptr) {
    menuButton_ = New<TKtTabMenuButton>(this, this);
    menuButton_->SetParent(this);
  }
  const TColor frame = FrameColor();
  const TKtRect strip = TabStripRect();
  const bool horizontal = TabOrientation() == TKtTabOrientation::toTop ||
                          TabOrientation() == TKtTabOrientation::toBottom;
  const int stripStart = horizontal ? strip.left : strip.top;
  const int stripEnd = horizontal ? strip.right : strip.bottom;
  const int across = ButtonThickness();
  // Across the strip: 2 pixels from the card's edge.
  int acrossAt = 0;
  switch (TabOrientation()) {
    case TKtTabOrientation::toTop:
      acrossAt = strip.bottom - 2 - across;
      break;
    case TKtTabOrientation::toBottom:
      acrossAt = strip.top + 2;
      break;
    case TKtTabOrientation::toLeft:
      acrossAt = strip.right - 2 - across;
      break;
    case TKtTabOrientation::toRight:
      acrossAt = strip.left + 2;
      break;
  }
  const bool reverse = TabSequence() == TKtTabSequence::tsReverse;
  // Along the strip from its end (its start in reverse), after the margin:
  // the menu button, the close button, then the scroller, 2 pixels apart.
  int along = reverse ? stripStart + Margin() : stripEnd - Margin();
  auto place = [&](TControl* c, int length, bool shown) {
    if (c == nullptr) return;
    if (!shown || count == 0 || length <= 0) {
      // A hidden button goes far off the control with a size of at least 1 by 1 and takes no space
      // in the row. A control with no tabs hides all three.
      c->SetBounds(-200, -200, std::max(length, 1), std::max(across, 1));
      return;
    }
    // Example, top strip 0 to 300, margin 4, m 15: along starts at 296. The menu button takes 281
    // to 296, the close button 264 to 279, and the scroller, 29 long, 233 to 262.
    const int from = reverse ? along : along - length;
    along = reverse ? along + length + 2 : along - length - 2;
    if (horizontal) {
      c->SetBounds(from, acrossAt, length, across);
    } else {
      c->SetBounds(acrossAt, from, across, length);
    }
  };
  place(menuButton_, m, ShowMenuButton());
  place(closeButton_, m, ShowCloseButton());
  place(scroller_, 2 * m - 1, TabsDoNotFit());
  if (scroller_ != nullptr) {
    scroller_->SetOrientation(horizontal ? TOrientation::orHorizontal : TOrientation::orVertical);
    scroller_->SetFrameColor(frame);
  }
  if (closeButton_ != nullptr) closeButton_->SetFrameColor(frame);
  if (menuButton_ != nullptr) menuButton_->SetFrameColor(frame);
  if (ShowCloseButtonOnActiveTab() && activeClose_ == nullptr) {
    activeClose_ = New<TKtActiveTabCloseButton>(this, this);
    activeClose_->OnClose = EventOf<&TKtCustomTabControl::CloseClicked>(this);
    activeClose_->SetParent(this);
  }
  if (activeClose_ != nullptr) {
    activeClose_->SetFrameColor(frame);
    // Shown exactly while the selected tab is shown.
    const bool shown = ShowCloseButtonOnActiveTab() && TabIndex() >= 0 && TabShown(TabIndex());
    activeClose_->SetVisible(shown);
    if (shown) {
      // ActiveCloseRect reads the selected tab's rectangle; it runs only while that tab is shown.
      const TKtRect r = ActiveCloseRect();
      activeClose_->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
  }
}

// The button is 13 square on horizontal strips. On vertical strips it is 15, or 10 when the tab is
// less than 15 across. Example: a side tab 12 pixels wide gets a 10 by 10 button.
TKtRect TKtCustomTabControl::ActiveCloseRect() const {
  const TKtRect tab = TabRectInControl(TabIndex());
  const bool horizontal = TabOrientation() == TKtTabOrientation::toTop ||
                          TabOrientation() == TKtTabOrientation::toBottom;
  const int across = horizontal ? tab.bottom - tab.top : tab.right - tab.left;
  const int size = horizontal ? 13 : across < 15 ? 10 : 15;
  // Centred in the strip the tab's painting leaves free, both ways.
  const TKtRect strip = SplitCloseStrip(tab, TabOrientation(), TabSequence());
  const int x = AlignInSpan(strip.left, strip.right, size, TKtSpanAlign::saCentre);
  const int y = AlignInSpan(strip.top, strip.bottom, size, TKtSpanAlign::saCentre);
  return TKtRect{x, y, x + size, y + size};
}

void TKtCustomTabControl::CloseClicked(TObject*) {
  // Closes only when a handler allows it (DoClose) and a tab is selected.
  if (DoClose() && TabIndex() >= 0) CloseActiveTab();
}

void TKtCustomTabControl::ButtonsChanged() {
  if (closeButton_ != nullptr) closeButton_->Invalidate();
  if (menuButton_ != nullptr) menuButton_->Invalidate();
  // Placed on the selected tab at the next paint.
  if (activeClose_ != nullptr) activeClose_->SetVisible(TabIndex() >= 0);
}

void TKtCustomTabControl::RepaintScroller() {
  if (scroller_ != nullptr) scroller_->Invalidate();
}

// ---- hot tracking and hints

void TKtCustomTabControl::StopHotTrackTimer() { hotTimer_->SetEnabled(false); }

// The hot tab and the timer are cleared in every case; a repaint follows only if a tab was hot and
// hot tracking is on.
void TKtCustomTabControl::EndHotTracking() {
  const bool was = hotTab_ >= 0;
  hotTab_ = -1;
  hotTimer_->SetEnabled(false);
  if (was && HotTrack()) RepaintHotTracking();
}

// Invalidates just the strip without erasing; Paint then sees an update box inside the strip.
// Example: strip {0,0,300,24} invalidates {0,0,301,25}. Without a window handle nothing happens.
void TKtCustomTabControl::InvalidateStrip() {
  if (!HandleAllocated()) return;
  UpdateLayout();
  const TKtRect s = TabStripRect();
  // The strip's far edge line belongs to it.
  const RECT r{s.left, s.top, s.right + 1, s.bottom + 1};
  InvalidateRect(Handle(), &r, FALSE);
}

// Stays quiet while the cursor is still over a tab; otherwise it restores the stored hint and ends
// hot tracking, which also stops this timer.
void TKtCustomTabControl::HotTrackTick(TObject*) {
  POINT p;
  GetCursorPos(&p);
  const TPoint at = ScreenToClient(TPoint{p.x, p.y});
  if (TabAtPoint({at.x, at.y}) >= 0) return;
  if (TabHints()) SetHint(storedHint_);
  EndHotTracking();
}

// At design time neither hot tracking nor hints react. Off the tabs, the stored hint comes back if
// a tab was hot or the cursor is on the strip's empty part. Over a new tab, it is repainted, given
// the tab's hint and the timer started. Moving within the same tab changes nothing.
void TKtCustomTabControl::MouseMove(TShiftState shift, int x, int y) {
  if (!Designing() && (HotTrack() || TabHints())) {
    const int tab = TabAtPoint({x, y});
    if (tab < 0) {
      const TKtRect strip = TabStripRect();
      const bool inStrip = x >= strip.left && x < strip.right && y >= strip.top && y < strip.bottom;
      if (TabHints() && (hotTab_ >= 0 || inStrip)) {
        if (Application != nullptr) Application->CancelHint();
        SetHint(storedHint_);
      }
      EndHotTracking();
    } else if (tab != hotTab_) {
      hotTab_ = tab;
      if (HotTrack()) RepaintHotTracking();
      if (TabHints()) {
        if (Application != nullptr) Application->CancelHint();
        SetHint(Tabs().Item(tab).Hint);
      }
      if (!hotTimer_->Enabled()) hotTimer_->SetEnabled(true);
    }
  }
  TCustomControl::MouseMove(shift, x, y);
  // A tab drag starts when the left button is held over a move that began on a valid, enabled tab
  // and no drag is running.
  if (AllowTabDragging() && shift.Contains(ssLeft) && pressedTab_ >= 0 &&
      pressedTab_ < Tabs().Count() && Tabs().Item(pressedTab_).Enabled && !Dragging())
    BeginDrag(false);
}

// ---- accelerators

void TKtCustomTabControl::CMDialogKey(TMessage& m) {
  // The first enabled, visible tab whose caption matches the key takes it. The message counts as
  // handled even when focus is refused, but the tab is selected only if the control gets the
  // focus. With no match, the base handles it.
  if (m.Msg == CM_DIALOGCHAR && CanFocus()) {
    for (int i = 0; i < Tabs().Count(); ++i) {
      const TKtTabData& tab = Tabs().Item(i);
      if (!tab.Enabled || !tab.Visible || !IsAccel(static_cast<WORD>(m.WParam), tab.Caption))
        continue;
      m.Result = 1;
      SetFocus();
      if (Focused()) {
        SetTabIndex(i);
        DoTabClick();
      }
      return;
    }
  }
  TCustomControl::CMDialogKey(m);
}

// ---- dragging a tab

TKtRect TKtCustomTabControl::IndicatorRect(int target) {
  // A 16 by 8 marker, or 8 by 16 on side strips, sits on the tab's outer edge and is centred on
  // its leading boundary, or on its trailing one when the target lies after the selected tab.
  // Example on top: tab {100,0,160,24} after the selection gives x=152 and {152,0,168,8}.
  const TKtRect r = TabRectInControl(target);
  const bool after = target > TabIndex();
  switch (TabOrientation()) {
    case TKtTabOrientation::toTop: {
      const int x = (after ? r.right : r.left) - 8;
      return TKtRect{x, r.top, x + 16, r.top + 8};
    }
    case TKtTabOrientation::toBottom: {
      const int x = (after ? r.right : r.left) - 8;
      return TKtRect{x, r.bottom - 8, x + 16, r.bottom};
    }
    case TKtTabOrientation::toLeft: {
      const int y = (after ? r.bottom : r.top) - 8;
      return TKtRect{r.left, y, r.left + 8, y + 16};
    }
    case TKtTabOrientation::toRight: {
      const int y = (after ? r.bottom : r.top) - 8;
      return TKtRect{r.right - 8, y, r.right, y + 16};
    }
  }
  // An orientation outside the four cases yields an empty rectangle.
  return {};
}

void TKtCustomTabControl::ShowIndicator(int target) {
  // Drawn by exclusive or: drawing the same rectangle again erases it.
  if (indicatorShown_) {
    DrawDropIndicator(indicator_);
    indicatorShown_ = false;
  }
  // The target is recorded even when it is -1, so DragOver can tell when it changes.
  dragTarget_ = target;
  if (target < 0) return;
  indicator_ = IndicatorRect(target);
  DrawDropIndicator(indicator_);
  indicatorShown_ = true;
}

// Reacts only to a drag of this control itself. Off the tabs, the scroll timer starts with a 400
// ms first delay; over a tab it stops. Only another tab than the selected one accepts, and the
// marker is redrawn only when the target changes.
void TKtCustomTabControl::DragOver(TObject* source, int x, int y, TDragState state, bool& accept) {
  TCustomControl::DragOver(source, x, y, state, accept);
  auto* drag = dynamic_cast<TDragObject*>(source);
  const bool ours = source == this || (drag != nullptr && drag->Control == this);
  if (!AllowTabDragging() || !ours) return;
  if (state == TDragState::dsDragLeave) {
    accept = false;
    dragScrollTimer_->SetEnabled(false);
    // Leaving erases the marker and stops scrolling.
    ShowIndicator(-1);
    return;
  }
  const int tab = TabAtPoint({x, y});
  lastDragPoint_ = TKtPoint{x, y};
  if (tab >= 0) {
    dragScrollTimer_->SetEnabled(false);
  } else if (!dragScrollTimer_->Enabled()) {
    dragScrollTimer_->SetInterval(400);
    dragScrollTimer_->SetEnabled(true);
  }
  accept = tab >= 0 && tab != TabIndex();
  const int target = accept ? tab : -1;
  if (target != dragTarget_) ShowIndicator(target);
}

// After the first tick the timer runs every 300 ms. The direction comes from the half of the
// control where the drag was last seen. Example: width 300 and last x 220 give middle 150 and
// forward, flipped for the reverse sequence. If scrolling throws, the timer is stopped.
void TKtCustomTabControl::DragScrollTick(TObject*) {
  dragScrollTimer_->SetInterval(300);
  const bool horizontal = TabOrientation() == TKtTabOrientation::toTop ||
                          TabOrientation() == TKtTabOrientation::toBottom;
  const int at = horizontal ? lastDragPoint_.x : lastDragPoint_.y;
  const int middle = (horizontal ? Width() : Height()) / 2;
  bool forward = at >= middle;
  if (TabSequence() == TKtTabSequence::tsReverse) forward = !forward;
  classlib::TScopeExit failed([&] { dragScrollTimer_->SetEnabled(false); });
  ScrollTabs(forward);
  failed.Dismiss();
}

void TKtCustomTabControl::DragDrop(TObject* source, int x, int y) {
  // The timer is stopped and the marker erased before the base's drop handling runs.
  dragScrollTimer_->SetEnabled(false);
  ShowIndicator(-1);
  TCustomControl::DragDrop(source, x, y);
  const int tab = TabAtPoint({x, y});
  // On the selected tab (or off the tabs) nothing moves.
  if (tab >= 0 && tab != TabIndex()) MoveActiveTab(tab);
}

}  // namespace kelm::kit

namespace kelm::kit {

// ---- owner painting

bool TKtCustomTabControl::DoPaintBackground(TCanvas* canvas, const TRect& rect) {
  bool handled = false;
  if (OnPaintBackground) OnPaintBackground(this, canvas, rect, handled);
  return handled;
}

bool TKtCustomTabControl::DoPaintTabBackground(TCanvas* canvas, int tab, const TRect& rect) {
  bool handled = false;
  if (OnPaintTabBackground) OnPaintTabBackground(this, canvas, tab, rect, handled);
  return handled;
}

// The colour in color counts only when the handler sets handled; DrawTabContent falls back to its
// own colour otherwise.
bool TKtCustomTabControl::DoGetTextColor(int tab, TKtTextStyle style, TColor& color) {
  bool handled = false;
  if (OnGetTextColor) OnGetTextColor(this, tab, style, color, handled);
  return handled;
}

// ---- tab content

namespace {

// Fonts made from the tab font, each selected into a saved device context;
// popping restores the context and deletes the font.
class TFontStack {
 public:
  explicit TFontStack(HDC dc) : dc_(dc) {}
  // Pops every font still pushed, also while an exception unwinds.
  ~TFontStack() {
    while (!fonts_.empty()) Pop();
  }
  TFontStack(const TFontStack&) = delete;
  TFontStack& operator=(const TFontStack&) = delete;
  // Builds a font from the tab font's height, italic, strike-out, charset and face. The weight
  // comes only from the bold argument, and underline is added to the font's own. Escapement and
  // orientation are equal, so the glyphs turn with the line. The face is cut to LF_FACESIZE - 1
  // characters, so the zeroed array keeps its terminator.
  void Push(TFont* font, bool bold, bool underline, int escapement) {
    LOGFONTW lf{};
    lf.lfHeight = font->Height();
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = font->Style().Contains(fsItalic) ? TRUE : FALSE;
    lf.lfUnderline = underline || font->Style().Contains(fsUnderline) ? TRUE : FALSE;
    lf.lfStrikeOut = font->Style().Contains(fsStrikeOut) ? TRUE : FALSE;
    lf.lfCharSet = static_cast<BYTE>(font->Charset());
    lf.lfEscapement = escapement;
    lf.lfOrientation = escapement;
    const std::u16string face = Utf8ToWide(font->Name());
    std::copy_n(face.begin(), std::min<size_t>(face.size(), LF_FACESIZE - 1),
                reinterpret_cast<char16_t*>(lf.lfFaceName));
    HFONT handle = CreateFontIndirectW(&lf);
    // The DC is saved before the new font is selected, so RestoreDC in Pop reselects the previous
    // font.
    const int saved = SaveDC(dc_);
    // The font just made is deleted before the throw, since it is not yet on the stack.
    if (saved == 0) {
      DeleteObject(handle);
      throw EKtTabControlError(u"Error saving device context");
    }
    SelectObject(dc_, handle);
    fonts_.push_back({handle, saved});
  }
  // Pops in reverse order. Restoring first deselects the font, which then can be deleted.
  void Pop() {
    RestoreDC(dc_, fonts_.back().saved);
    DeleteObject(fonts_.back().font);
    fonts_.pop_back();
  }

 private:
  struct Entry {
    HFONT font;
    int saved;
  };
  HDC dc_;
  std::vector<Entry> fonts_;
};

// An empty text is 0 by 0 without asking GDI.
SIZE Extent(HDC dc, const std::u16string& text) {
  SIZE size{0, 0};
  if (!text.empty() && GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(text.c_str()),
                                             static_cast<int>(text.size()), &size) == 0)
    size = SIZE{0, 0};  // a failed measurement counts as nothing
  return size;
}

// The caption split at its accelerator: the text before it, the marked
// character and the rest; "&&" stands for one ampersand.
struct TAccelParts {
  std::u16string before, key, after;
};

// Example: "&File" gives key "F" and after "ile". "A&&B" gives before "A&B". A trailing "&" stays
// literal. After the first mark a later "&x" stays as it is, so "&a&b" gives key "a" and after
// "&b".
TAccelParts SplitAccelerator(const std::u16string& caption) {
  TAccelParts parts;
  std::u16string* out = &parts.before;
  bool marked = false;
  for (size_t k = 0; k < caption.size(); ++k) {
    const char16_t c = caption[k];
    if (c == u'&' && k + 1 < caption.size()) {
      if (caption[k + 1] == u'&') {
        out->push_back(u'&');
        ++k;
        continue;
      }
      if (!marked) {
        marked = true;
        parts.key.push_back(caption[k + 1]);
        ++k;
        out = &parts.after;
        continue;
      }
    }
    out->push_back(c);
  }
  return parts;
}

}  // namespace

// The band starts from the tab rectangle grown by one pixel each way and keeps 6 pixels on top or
// left strips and 4 on bottom or right. Example on top: tab {100,0,160,24} gives {99,-1,161,5}.
// Hot tabs take the tab's colour 40 darker, or the hot-track colour, direct or contrasted.
void TKtCustomTabControl::DrawHighlightBar(HDC dc, int i, bool hot) {
  const TKtRect t = TabRectInControl(i);
  RECT r{t.left - 1, t.top - 1, t.right + 1, t.bottom + 1};
  // A band along the tab's outer edge.
  switch (TabOrientation()) {
    case TKtTabOrientation::toTop:
      r.bottom = r.top + 6;
      break;
    case TKtTabOrientation::toLeft:
      r.right = r.left + 6;
      break;
    case TKtTabOrientation::toBottom:
      r.top = r.bottom - 4;
      break;
    case TKtTabOrientation::toRight:
      r.left = r.right - 4;
      break;
  }
  TColor color = TabColors().HighlightBar();
  if (hot) {
    if (HotTrackColorSource() == TKtTabHotTrackColorSource::htcsTabColor) {
      color = DarkerColor(Tabs().Item(i).Color, 40);
    } else {
      color = HotTrackColorType() == TKtHotTrackColorType::htctActual
                  ? HotTrackColor()
                  : ContrastHueColor(HotTrackColor(), 140);
    }
  }
  FillFlat(dc, r, color);
}

void TKtCustomTabControl::DrawFocusAround(HDC dc, const RECT& text) {
  // The caption area is widened one pixel each side, and on horizontal strips one pixel down.
  RECT r = text;
  switch (TabOrientation()) {
    case TKtTabOrientation::toTop:
    case TKtTabOrientation::toBottom:
      --r.left, ++r.right, ++r.bottom;
      break;
    case TKtTabOrientation::toLeft:
    case TKtTabOrientation::toRight:
      --r.left, ++r.right;
      break;
  }
  if (TabStyle() == TKtTabStyle::tsRoundCorners || TabStyle() == TKtTabStyle::tsSquareCorners) {
    // Clear of the selected tab's raised outer edge.
    switch (TabOrientation()) {
      case TKtTabOrientation::toTop:
        OffsetRect(&r, 0, 1);
        break;
      case TKtTabOrientation::toBottom:
        OffsetRect(&r, 0, -2);
        break;
      case TKtTabOrientation::toLeft:
        OffsetRect(&r, 2, 0);
        break;
      case TKtTabOrientation::toRight:
        OffsetRect(&r, -2, 0);
        break;
    }
  }
  // Drawn only when the rectangle is not empty.
  if (r.right > r.left && r.bottom > r.top) ::DrawFocusRect(dc, &r);
}

namespace {

// A caption's lines (separated by CR LF); only the first "&" of the whole
// caption marks an accelerator.
std::vector<TAccelParts> CaptionLines(const std::u16string& caption) {
  // An empty caption gives one empty line, and a caption ending in CR LF gives an empty last line.
  // When end is npos, substr takes the rest of the caption.
  std::vector<TAccelParts> lines;
  bool marked = false;
  size_t start = 0;
  for (;;) {
    const size_t end = caption.find(u"\r\n", start);
    TAccelParts parts = SplitAccelerator(caption.substr(start, end - start));
    // A later line's mark is joined back into plain text, without its ampersand. Example:
    // "&One\r\n&Two" underlines "O", and the second line reads "Two".
    if (marked && !parts.key.empty())
      parts = TAccelParts{parts.before + parts.key + parts.after, {}, {}};
    marked = marked || !parts.key.empty();
    lines.push_back(parts);
    if (end == std::u16string::npos) break;
    start = end + 2;
  }
  return lines;
}

}  // namespace

// Order: the model's content rectangle, less the close button's strip on the selected tab, then
// the image, the focus rectangle, the highlight bar for the tab-bar hot style, and the caption.
// The rect argument is not used.
void TKtCustomTabControl::DrawTabContent(HDC dc, int i, const RECT& rect) {
  (void)rect;
  const TKtTabData& tab = Tabs().Item(i);
  TKtRect inset = TabContentRect(i);
  if (ShowCloseButtonOnActiveTab() && i == TabIndex())
    SplitCloseStrip(inset, TabOrientation(), TabSequence(), &inset);
  RECT content{inset.left, inset.top, inset.right, inset.bottom};
  DrawTabImage(dc, tab, content);
  if (ShowFocusRect() && i == TabIndex() && Focused()) DrawFocusAround(dc, content);
  const TKtTextStyle style = TabTextStyle(i);
  if (HotTrack() && HotTrackStyle() == TKtTabHotTrackStyle::htsTabBar) {
    if (style == TKtTextStyle::tsSelected) DrawHighlightBar(dc, i, false);
    if (style == TKtTextStyle::tsHotTrack) DrawHighlightBar(dc, i, true);
  }
  // A tab with no caption stops after image, focus and bar.
  if (tab.Caption.empty()) return;
  TColor color = TabTextColor(style);
  TColor asked = color;
  if (DoGetTextColor(i, style, asked)) color = asked;
  DrawTabCaption(dc, i, content, color);
}

void TKtCustomTabControl::DrawTabImage(HDC dc, const TKtTabData& tab, RECT& content) {
  // A disabled tab uses its disabled image when it has one. An index outside the list draws
  // nothing and leaves content unchanged.
  const int imageIndex =
      !tab.Enabled && tab.DisabledImageIndex >= 0 ? tab.DisabledImageIndex : tab.ImageIndex;
  if (images_ == nullptr || imageIndex < 0 || imageIndex >= images_->Count()) return;
  const int iw = images_->Width();
  const int ih = images_->Height();
  RECT area = content;
  // Left, right, top and bottom take the image's size from one side, and content gives up that
  // size plus ImageMargin. Example ipLeft: content {10,4,90,20}, width 16, margin 4 gives area
  // {10,4,26,20} and content.left 30. Back and stretch align the image in the whole content and
  // leave it unchanged.
  switch (ImagePosition()) {
    case TKtImagePosition::ipLeft:
      area.right = area.left + iw;
      content.left = area.right + ImageMargin();
      break;
    case TKtImagePosition::ipRight:
      area.left = area.right - iw;
      content.right = area.left - ImageMargin();
      break;
    case TKtImagePosition::ipTop:
      area.bottom = area.top + ih;
      content.top = area.bottom + ImageMargin();
      break;
    case TKtImagePosition::ipBottom:
      area.top = area.bottom - ih;
      content.bottom = area.top - ImageMargin();
      break;
    case TKtImagePosition::ipBack:
    case TKtImagePosition::ipStretch:
      break;
  }
  const int x = AlignInSpan(area.left, area.right, iw, SpanAlignOf(ImageAlignment()));
  const int y = AlignInSpan(area.top, area.bottom, ih, SpanAlignOf(ImageAlignmentVertical()));
  TCanvas canvas;
  canvas.SetHandle(dc);
  // A separate disabled image is drawn as it is; otherwise it is greyed.
  images_->Draw(&canvas, x, y, imageIndex, tab.Enabled || tab.DisabledImageIndex >= 0);
  canvas.SetHandle(nullptr);
}

// Precedence: disabled, then selected, then hot, then unselected; a disabled selected tab draws as
// disabled.
TKtTextStyle TKtCustomTabControl::TabTextStyle(int i) const {
  if (!Tabs().Item(i).Enabled) return TKtTextStyle::tsDisabled;
  if (i == TabIndex()) return TKtTextStyle::tsSelected;
  if (HotTrack() && i == hotTab_) return TKtTextStyle::tsHotTrack;
  return TKtTextStyle::tsUnselected;
}

TColor TKtCustomTabControl::TabTextColor(TKtTextStyle style) {
  switch (style) {
    case TKtTextStyle::tsDisabled:
      return TextColors().Disabled();
    case TKtTextStyle::tsSelected:
      return TextColors().Selected();
    case TKtTextStyle::tsHotTrack:
      // The hot-track colour reaches the text only in the htsText style; the other hot styles keep
      // the selected text colour.
      if (HotTrackStyle() != TKtTabHotTrackStyle::htsText) return TextColors().Selected();
      return HotTrackColorType() == TKtHotTrackColorType::htctActual
                 ? HotTrackColor()
                 : ContrastHueColor(HotTrackColor(), 140);
    case TKtTextStyle::tsUnselected:
      break;
  }
  return TextColors().Unselected();
}

void TKtCustomTabControl::DrawTabCaption(HDC dc, int i, const RECT& content, TColor color) {
  const TKtTabData& tab = Tabs().Item(i);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ColorToRGB(color));
  const bool bold = BoldCurrentTab() && i == TabIndex();
  // Push sets the weight only from its argument, so a font that is bold by itself must be passed
  // as bold here.
  const bool plainBold = bold || Font()->Style().Contains(fsBold);
  const bool vertical = TextOrientation() == TOrientation::orVertical;
  // Vertical text reads upwards, on right-side tabs downwards.
  const int escapement = !vertical                                        ? 0
                         : TabOrientation() == TKtTabOrientation::toRight ? 2700
                                                                          : 900;
  TFontStack fonts(dc);
  fonts.Push(Font(), plainBold, false, escapement);
  // Lines one under the other (side by side for vertical text).
  const std::vector<TAccelParts> lines = CaptionLines(tab.Caption);
  struct TLineSize {
    SIZE before, key, after;
    int along, across;
  };
  std::vector<TLineSize> sizes;
  int block = 0;
  // Each part is measured on its own so the underlined key can be drawn between the others: along
  // is the line's summed width, across its tallest part, and block the sum of all lines' heights.
  for (const TAccelParts& parts : lines) {
    TLineSize ls{Extent(dc, parts.before), Extent(dc, parts.key), Extent(dc, parts.after), 0, 0};
    ls.along = ls.before.cx + ls.key.cx + ls.after.cx;
    ls.across = std::max({ls.before.cy, ls.key.cy, ls.after.cy});
    block += ls.across;
    sizes.push_back(ls);
  }
  const TKtSpanAlign hAlign = SpanAlignOf(TextAlignment());
  const TKtSpanAlign vAlign = SpanAlignOf(TextAlignmentVertical());
  // The block of lines across the text, each line along it.
  int acrossAt = 0;
  if (escapement == 0) {
    acrossAt = AlignInSpan(content.top, content.bottom, block, vAlign);
  } else {
    // Vertical text: lines stack from the glyphs' top side; on right-side
    // tabs the alignment is reversed.
    acrossAt = AlignInSpan(content.left, content.right, block,
                           escapement == 2700 ? Reversed(hAlign) : hAlign);
  }
  for (size_t n = 0; n < lines.size(); ++n) {
    const TAccelParts& parts = lines[n];
    const TLineSize& ls = sizes[n];
    int x = 0, y = 0, dx = 0, dy = 0;
    switch (escapement) {
      case 900:
        x = acrossAt;
        // Text that reads upwards starts at the bottom of its aligned span, hence along is added
        // and dy is -1; its glyph tops face left, so x is the line's left edge.
        y = AlignInSpan(content.top, content.bottom, ls.along, Reversed(vAlign)) + ls.along;
        dy = -1;
        break;
      case 2700:
        // Text that reads downwards has its glyph tops facing right, so its origin is the line's
        // right edge and it starts at the top of its span.
        x = acrossAt + ls.across;
        y = AlignInSpan(content.top, content.bottom, ls.along, vAlign);
        dy = 1;
        break;
      default:
        x = AlignInSpan(content.left, content.right, ls.along, hAlign);
        y = acrossAt;
        dx = 1;
        break;
    }
    // The next line starts after this one.
    acrossAt += ls.across;
    // Draws a part at the current point, then moves along the line by the part's measured width.
    // Example: before 20 wide at x=30 puts the key at x=50.
    auto out = [&](const std::u16string& text, const SIZE& size) {
      if (!text.empty())
        ExtTextOutW(dc, x, y, 0, nullptr, reinterpret_cast<LPCWSTR>(text.c_str()),
                    static_cast<UINT>(text.size()), nullptr);
      x += dx * size.cx;
      y += dy * size.cx;
    };
    out(parts.before, ls.before);
    if (!parts.key.empty()) {
      // The accelerator is underlined.
      fonts.Push(Font(), plainBold, true, escapement);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, ColorToRGB(color));
      out(parts.key, ls.key);
      fonts.Pop();
    }
    out(parts.after, ls.after);
  }
}

}  // namespace kelm::kit
