// The shapes: stroke and fill state handed to the canvas around painting,
// the rectangles (sides, blur, callout outline), round rectangles and the
// ellipse family with their hit tests; and the caret every visual object
// may show, which is a rectangle.
#include "scene/sg_primitives.h"

#include <algorithm>
#include <cmath>

#include "classlib/classdef.h"
#include "scene/sg_property_animations.h"
#include "scene/sg_classes.h"
#include "scene/sg_effects.h"
#include "scene/sg_selection.h"
#include "sg_shape_publish.h"
#include "classlib/scope_guards.h"

namespace kelm::scene {

using classlib::TComponent;
using classlib::TObject;

const classlib::TTypeInfo TypeInfo_TsgStrokeCap =
    classlib::EnumTypeInfo("TsgStrokeCap", {"sgCapFlat", "sgCapRound"});
const classlib::TTypeInfo TypeInfo_TsgStrokeJoin =
    classlib::EnumTypeInfo("TsgStrokeJoin", {"sgJoinMiter", "sgJoinRound", "sgJoinBevel"});
const classlib::TTypeInfo TypeInfo_TsgStrokeDash =
    classlib::EnumTypeInfo("TsgStrokeDash", {"sgDashSolid", "sgDashDash", "sgDashDot",
                                             "sgDashDashDot", "sgDashDashDotDot", "sgDashCustom"});
const classlib::TTypeInfo TypeInfo_TsgCorner = classlib::EnumTypeInfo(
    "TsgCorner",
    {"sgCornerTopLeft", "sgCornerTopRight", "sgCornerBottomLeft", "sgCornerBottomRight"});
const classlib::TTypeInfo TypeInfo_TsgCorners =
    classlib::SetTypeInfo("TsgCorners", &TypeInfo_TsgCorner);
const classlib::TTypeInfo TypeInfo_TsgSide =
    classlib::EnumTypeInfo("TsgSide", {"sgSideTop", "sgSideLeft", "sgSideBottom", "sgSideRight"});
const classlib::TTypeInfo TypeInfo_TsgSides = classlib::SetTypeInfo("TsgSides", &TypeInfo_TsgSide);
const classlib::TTypeInfo TypeInfo_TsgCornerType = classlib::EnumTypeInfo(
    "TsgCornerType", {"sgCornerRound", "sgCornerBevel", "sgCornerInnerRound", "sgCornerInnerLine"});
const classlib::TTypeInfo TypeInfo_TsgLineType =
    classlib::EnumTypeInfo("TsgLineType", {"sgLineNormal", "sgLineHorizontal", "sgLineVertical"});
const classlib::TTypeInfo TypeInfo_TsgCalloutPosition = classlib::EnumTypeInfo(
    "TsgCalloutPosition", {"sgCalloutTop", "sgCalloutLeft", "sgCalloutBottom", "sgCalloutRight"});

namespace {
TsgBrush* NewBrush(TsgBrushStyle style, TsgColor color) {
  auto* b = classlib::New<TsgBrush>(style, color);
  b->SetStyle(style);
  b->SetSolidColor(color);
  return b;
}
}  // namespace

// ---- TsgShape
CL_CLASS(TsgShape) { c.Event("OnDesignClick", &TsgShape::OnDesignClick, &TsgShape::OnDesignClick); }

// Fill and stroke each start as a solid brush and are owned by the shape; their OnChange events
// are bound here, so any edit to either brush repaints the shape and refreshes its effects.
TsgShape::TsgShape(TComponent* AOwner)
    : TsgVisualObject(AOwner),
      fill_(NewBrush(sgBrushSolid, 0xFFE0E0E0u)),
      stroke_(NewBrush(sgBrushSolid, 0xFF000000u)) {
  fill_->OnChange = classlib::EventOf<&TsgShape::FillChangedEvent>(this);
  stroke_->OnChange = classlib::EventOf<&TsgShape::StrokeChangedEvent>(this);
}

TsgShape::~TsgShape() {
  classlib::Free(stroke_);
  classlib::Free(fill_);
}

// Replaces the fill brush rather than editing it; the new brush must be bound to FillChangedEvent
// again, because the old binding is freed along with the old brush.
void TsgShape::SetFillDefaults(TsgBrushStyle style, TsgColor color) {
  classlib::Free(fill_);
  fill_ = NewBrush(style, color);
  fill_->OnChange = classlib::EventOf<&TsgShape::FillChangedEvent>(this);
}

void TsgShape::SetStrokeDefaults(TsgBrushStyle style, TsgColor color) {
  classlib::Free(stroke_);
  stroke_ = NewBrush(style, color);
  stroke_->OnChange = classlib::EventOf<&TsgShape::StrokeChangedEvent>(this);
}

// The local rect is inset by half the stroke thickness so the stroke, which is centred on the
// outline, stays inside the bounds. For example, 100x50 with thickness 2 gives {1, 1, 99, 49};
// with a stroke style of sgBrushNone no inset is made.
TsgRect TsgShape::GetShapeRect() {
  TsgRect r{0, 0, Width(), Height()};
  if (stroke_->Style() != sgBrushNone) {
    const float h = strokeThickness_ / 2;
    sgInflateRect(r, -h, -h);
  }
  return r;
}

void TsgShape::FillChanged(TObject* sender) {
  (void)sender;
  // While an update is in progress, painting is deferred, but effects are still refreshed right
  // away.
  if (!InUpdate()) Repaint();
  UpdateEffects();
}

void TsgShape::StrokeChanged(TObject* sender) {
  (void)sender;
  if (!InUpdate()) Repaint();
  UpdateEffects();
}

void TsgShape::DesignClick() {
  inherited::DesignClick();
  if (OnDesignClick) OnDesignClick(this);
}

// The canvas is shared by every object that paints on it, so the shape's brushes and stroke
// settings are copied onto it before each Paint.
void TsgShape::BeforePaint() {
  inherited::BeforePaint();
  TsgCanvas* c = Canvas();
  if (!c) return;
  c->Fill()->Assign(fill_);
  c->Stroke()->Assign(stroke_);
  c->StrokeThickness = strokeThickness_;
  c->StrokeCap = strokeCap_;
  c->StrokeJoin = strokeJoin_;
  c->SetStrokeDash(strokeDash_);
}

// Puts the dash and thickness back after painting, so the next object painted on the same canvas
// does not pick up this shape's dash.
void TsgShape::AfterPaint() {
  inherited::AfterPaint();
  TsgCanvas* c = Canvas();
  if (!c) return;
  c->SetStrokeDash(sgDashSolid);
  c->StrokeThickness = 1;
}

// ---- TsgLine
CL_CLASS(TsgLine) {
  PublishStroke(c);
  c.Enum("LineType", &TsgLine::LineType, &TsgLine::SetLineType, &TypeInfo_TsgLineType)
      .Default(sgLineNormal);
}

void TsgLine::Paint() {
  TsgCanvas* c = Canvas();
  if (!c) return;
  const TsgRect s = GetShapeRect();
  const float opacity = GetAbsoluteOpacity();
  switch (lineType_) {
    case sgLineNormal:
      c->DrawLine({s.Left, s.Top}, {s.Right, s.Bottom}, opacity);
      break;
    case sgLineHorizontal:
      c->DrawLine({s.Left, s.Top}, {s.Right, s.Top}, opacity);
      break;
    case sgLineVertical:
      c->DrawLine({s.Left, s.Top}, {s.Left, s.Bottom}, opacity);
      break;
  }
}

// ---- TsgRectangle
CL_CLASS(TsgRectangle) {
  PublishFillAndStroke(c);
  c.Float("xRadius", &TsgRectangle::xRadius, &TsgRectangle::SetxRadius, &classlib::TypeInfo_Single);
  c.Float("yRadius", &TsgRectangle::yRadius, &TsgRectangle::SetyRadius, &classlib::TypeInfo_Single);
  // Whether Corners is written out is decided by CornersStored rather than by a default value;
  // Sides below follows the same rule.
  c.Set("Corners", &TsgRectangle::Corners, &TsgRectangle::SetCorners, &TypeInfo_TsgCorners)
      .NoDefault()
      .Stored(&TsgRectangle::CornersStored);
  c.Enum("CornerType", &TsgRectangle::CornerType, &TsgRectangle::SetCornerType,
         &TypeInfo_TsgCornerType)
      .Default(sgCornerRound);
  c.Set("Sides", &TsgRectangle::Sides, &TsgRectangle::SetSides, &TypeInfo_TsgSides)
      .NoDefault()
      .Stored(&TsgRectangle::SidesStored);
}

void TsgRectangle::Paint() {
  TsgCanvas* c = Canvas();
  if (!c) return;
  const TsgRect s = GetShapeRect();
  const float opacity = GetAbsoluteOpacity();
  // With every side present, the fill and the outline both use the same inset rect.
  if (sides_ == sgAllSides) {
    c->FillRect(s, xRadius_, yRadius_, corners_, opacity, cornerType_);
    c->DrawRect(s, xRadius_, yRadius_, corners_, opacity, cornerType_);
    return;
  }
  // The fill reaches under the missing sides' half strokes.
  const float d = s.Left;
  TsgRect f = s;
  if (!(sides_ & sgSideTop)) f.Top -= d;
  if (!(sides_ & sgSideLeft)) f.Left -= d;
  if (!(sides_ & sgSideBottom)) f.Bottom += d;
  if (!(sides_ & sgSideRight)) f.Right += d;
  c->FillRect(f, xRadius_, yRadius_, corners_, opacity, cornerType_);
  c->DrawRectSides(s, xRadius_, yRadius_, corners_, opacity, sides_, cornerType_);
}

CL_CLASS(TsgSidesRectangle) {}

// ---- blurred rectangles
TsgBlurCache::~TsgBlurCache() {
  if (bitmap_) classlib::Free(bitmap_);
}

// Returns true only when the value really changes, and marks the cached bitmap for a rebuild in
// that case, so callers repaint only on a real change.
bool TsgBlurCache::Change(float& field, float v) {
  if (field == v) return false;
  field = v;
  dirty_ = true;
  return true;
}

// The bitmap is stale when a rebuild was asked for, when none exists yet, or when the shape's size
// differs from the size it was last built at.
bool TsgBlurCache::Dirty(const TsgShape* shape) const {
  return dirty_ || !bitmap_ || width_ != shape->Width() || height_ != shape->Height();
}

// Draws the outline into an offscreen bitmap, blurs it, and blits it. The costly part, drawing and
// blurring, is skipped while nothing has changed; opacity is applied only at the final blit, so
// changing it needs no rebuild.
void TsgBlurCache::Paint(TsgShape* shape, float softness,
                         void (*outline)(TsgShape* shape, TsgCanvas* canvas, const TsgRect& r)) {
  TsgCanvas* canvas = shape->Canvas();
  if (!canvas) return;
  // The blur radius in pixels is the softness times 15, truncated toward zero. For example, 0.3 *
  // 15 = 4.5 gives r = 4.
  const int r = static_cast<int>(std::trunc(softness * 15));
  const int w = static_cast<int>(std::lround(shape->Width()));
  const int h = static_cast<int>(std::lround(shape->Height()));
  bool dirty = Dirty(shape);
  if (!bitmap_) {
    bitmap_ = classlib::New<TsgBitmap>(w, h);
    dirty = true;
  } else if (bitmap_->Width() != w || bitmap_->Height() != h) {
    bitmap_->SetSize(w, h);
    dirty = true;
  }
  if (dirty) {
    bitmap_->Clear(0);
    // The scene is ended by the scope guard even if the outline callback leaves early. Drawing is
    // skipped for an empty bitmap or a canvas that will not begin.
    if (TsgCanvas* bc = bitmap_->GetCanvas(); bc && !bitmap_->IsEmpty() && bc->BeginScene()) {
      const float fr = float(r);
      classlib::TScopeExit cleanup([&] { bc->EndScene(); });
      // The outline is inset by the blur radius on every side, leaving room inside the bitmap for
      // the blur to spread without being cut off at the edges.
      outline(shape, bc, {fr, fr, shape->Width() - fr, shape->Height() - fr});
    }
    sgStackBlur(*bitmap_, r, true);
    dirty_ = false;
    width_ = shape->Width();
    height_ = shape->Height();
  }
  const TsgRect local{0, 0, shape->Width(), shape->Height()};
  canvas->DrawBitmap(bitmap_, local, local, shape->GetAbsoluteOpacity(), true);
}

CL_CLASS(TsgBlurRectangle) {
  c.Float("Softness", &TsgBlurRectangle::Softness, &TsgBlurRectangle::SetSoftness,
          &classlib::TypeInfo_Single)
      .FloatDefault(static_cast<double>(0.3f));
}

// The stroke starts with style sgBrushNone.
TsgBlurRectangle::TsgBlurRectangle(TComponent* AOwner) : TsgRectangle(AOwner) {
  Stroke()->SetStyle(sgBrushNone);
}

void TsgBlurRectangle::SetSoftness(float v) {
  // The blurred look depends on softness, so a new value both invalidates the cache and repaints.
  if (cache_.Change(softness_, v)) Repaint();
}

void TsgBlurRectangle::FillChanged(TObject* sender) {
  cache_.MarkDirty();
  inherited::FillChanged(sender);
}

void TsgBlurRectangle::SetxRadius(float v) {
  // Each geometry setter marks the cache dirty before the inherited setter repaints, because the
  // cache itself only notices size changes; an equal value leaves the cache alone.
  if (v != xRadius()) cache_.MarkDirty();
  inherited::SetxRadius(v);
}

void TsgBlurRectangle::SetyRadius(float v) {
  if (v != yRadius()) cache_.MarkDirty();
  inherited::SetyRadius(v);
}

void TsgBlurRectangle::SetCorners(TsgCorners v) {
  if (v != Corners()) cache_.MarkDirty();
  inherited::SetCorners(v);
}

void TsgBlurRectangle::SetCornerType(TsgCornerType v) {
  if (v != CornerType()) cache_.MarkDirty();
  inherited::SetCornerType(v);
}

void TsgBlurRectangle::Paint() {
  // The outline is drawn at opacity 1 into the bitmap, and the shape's real opacity is applied
  // when the bitmap is drawn.
  cache_.Paint(this, softness_, [](TsgShape* shape, TsgCanvas* c, const TsgRect& r) {
    auto* self = static_cast<TsgBlurRectangle*>(shape);
    c->Fill()->Assign(self->Fill());
    c->FillRect(r, self->xRadius(), self->yRadius(), self->Corners(), 1, self->CornerType());
    c->Stroke()->Assign(self->Stroke());
    c->DrawRect(r, self->xRadius(), self->yRadius(), self->Corners(), 1, self->CornerType());
  });
}

// ---- TsgRoundRect
CL_CLASS(TsgRoundRect) {
  PublishFillAndStroke(c);
  c.Set("Corners", &TsgRoundRect::Corners, &TsgRoundRect::SetCorners, &TypeInfo_TsgCorners)
      .NoDefault()
      .Stored(&TsgRoundRect::CornersStored);
}

// Picks the radius from the shorter side so the ends form half circles. Height and Width choose
// the axis, while the inset rect gives the length. For example, 100x40 with thickness 2 gives s =
// {1, 1, 99, 39} and a radius of 38 / 2 = 19.
float TsgRoundRect::Radius(const TsgRect& s) const {
  return Height() >= Width() ? sgRectWidth(s) / 2 : sgRectHeight(s) / 2;
}

void TsgRoundRect::Paint() {
  TsgCanvas* c = Canvas();
  if (!c) return;
  const TsgRect s = GetShapeRect();
  const float radius = Radius(s), opacity = GetAbsoluteOpacity();
  c->FillRect(s, radius, radius, corners_, opacity, sgCornerRound);
  c->DrawRect(s, radius, radius, corners_, opacity, sgCornerRound);
}

CL_CLASS(TsgBlurRoundRect) {
  c.Float("Softness", &TsgBlurRoundRect::Softness, &TsgBlurRoundRect::SetSoftness,
          &classlib::TypeInfo_Single)
      .FloatDefault(static_cast<double>(0.3f));
}

TsgBlurRoundRect::TsgBlurRoundRect(TComponent* AOwner) : TsgRoundRect(AOwner) {
  Stroke()->SetStyle(sgBrushNone);
}

void TsgBlurRoundRect::SetSoftness(float v) {
  if (cache_.Change(softness_, v)) Repaint();
}

void TsgBlurRoundRect::FillChanged(TObject* sender) {
  cache_.MarkDirty();
  inherited::FillChanged(sender);
}

void TsgBlurRoundRect::SetCorners(TsgCorners v) {
  if (v != Corners()) cache_.MarkDirty();
  inherited::SetCorners(v);
}

void TsgBlurRoundRect::Paint() {
  cache_.Paint(this, softness_, [](TsgShape* shape, TsgCanvas* c, const TsgRect& r) {
    auto* self = static_cast<TsgBlurRoundRect*>(shape);
    // Here the radius is always half of r's height, whatever the shape's orientation.
    const float radius = sgRectHeight(r) / 2;
    c->Fill()->Assign(self->Fill());
    c->FillRect(r, radius, radius, self->Corners(), 1, sgCornerRound);
    c->Stroke()->Assign(self->Stroke());
    c->DrawRect(r, radius, radius, self->Corners(), 1, sgCornerRound);
  });
}

// ---- TsgCalloutRectangle
CL_CLASS(TsgCalloutRectangle) {
  c.Float("CalloutWidth", &TsgCalloutRectangle::CalloutWidth, &TsgCalloutRectangle::SetCalloutWidth,
          &classlib::TypeInfo_Single)
      .FloatDefault(23);
  c.Float("CalloutLength", &TsgCalloutRectangle::CalloutLength,
          &TsgCalloutRectangle::SetCalloutLength, &classlib::TypeInfo_Single)
      .FloatDefault(11);
  c.Enum("CalloutPosition", &TsgCalloutRectangle::CalloutPosition,
         &TsgCalloutRectangle::SetCalloutPosition, &TypeInfo_TsgCalloutPosition)
      .Default(sgCalloutTop);
  c.Float("CalloutOffset", &TsgCalloutRectangle::CalloutOffset,
          &TsgCalloutRectangle::SetCalloutOffset, &classlib::TypeInfo_Single);
}

TsgCalloutRectangle::TsgCalloutRectangle(TComponent* AOwner)
    : TsgRectangle(AOwner), path_(classlib::New<TsgPathData>()) {}

TsgCalloutRectangle::~TsgCalloutRectangle() { classlib::Free(path_); }

namespace {
TsgPoint Toward(const TsgPoint& from, const TsgPoint& to, float k) {
  return {from.X + k * (to.X - from.X), from.Y + k * (to.Y - from.Y)};
}
}  // namespace

// Rebuilds the owned path from scratch on each call. It walks clockwise from the top of the left
// edge, through each corner and edge, inserting the pointer on the side named by CalloutPosition.
void TsgCalloutRectangle::RebuildOutline() {
  const float W = calloutWidth_, len = calloutLength_, o = calloutOffset_;
  TsgRect r = GetShapeRect();
  // Gives up `len` on the pointer's side, so the pointer's tip lands inside the shape rect.
  switch (calloutPosition_) {
    case sgCalloutTop:
      r.Top += len;
      break;
    case sgCalloutLeft:
      r.Left += len;
      break;
    case sgCalloutBottom:
      r.Bottom -= len;
      break;
    case sgCalloutRight:
      r.Right -= len;
      break;
  }
  const TsgSides sides = Sides();
  // As in TsgRectangle::Paint, each missing side is pushed out by the half stroke, so the fill
  // covers the area its stroke would have covered.
  if (sides != sgAllSides) {
    const float d = r.Left;
    if (!(sides & sgSideTop)) r.Top -= d;
    if (!(sides & sgSideLeft)) r.Left -= d;
    if (!(sides & sgSideBottom)) r.Bottom += d;
    if (!(sides & sgSideRight)) r.Right += d;
  }
  float x = xRadius(), y = yRadius();
  // The radii are clamped to half the body's size, so opposite corners never overlap.
  if (x > sgRectWidth(r) / 2) x = sgRectWidth(r) / 2;
  if (y > sgRectHeight(r) / 2) y = sgRectHeight(r) / 2;

  TsgPathData& p = *path_;
  p.Clear();
  const TsgCorners corners = Corners();
  const TsgCornerType type = CornerType();
  // One corner from A (on the edge before it) to B (on the edge after it).
  auto corner = [&](TsgCorner which, TsgPoint a, TsgPoint cpt, TsgPoint b) {
    // A corner that is not in Corners is drawn square, through its corner point cpt.
    if (!(corners & which)) {
      p.LineTo(cpt);
      p.LineTo(b);
      return;
    }
    // d is cpt reflected through the midpoint of a and b, that is, the point opposite the corner.
    // The inner styles bend toward d, so the corner is cut inward instead of rounded outward.
    const TsgPoint d{a.X + b.X - cpt.X, a.Y + b.Y - cpt.Y};
    switch (type) {
      case sgCornerRound:
        // A cubic curve whose control points lie halfway from the corner toward a and toward b.
        p.CurveTo(Toward(cpt, a, 0.5f), Toward(cpt, b, 0.5f), b);
        break;
      case sgCornerBevel:
        p.LineTo(b);
        break;
      case sgCornerInnerRound:
        p.CurveTo(Toward(a, d, 0.5f), Toward(b, d, 0.5f), b);
        break;
      case sgCornerInnerLine:
        p.LineTo(Toward(a, d, 0.5f));
        p.LineTo(Toward(b, d, 0.5f));
        p.LineTo(b);
        break;
    }
  };
  // Where the pointer's base starts along an edge from lo to hi.
  auto baseStart = [&](float lo, float hi, bool vertical) {
    // A positive offset is measured from lo, and a negative one places the base's far end |o|
    // before hi; both negative branches equal hi - |o| - W. With zero, the result is (hi - lo) / 2
    // - W / 2. For example, lo = 1, hi = 201, W = 23 gives 88.5.
    if (o > 0) return lo + o;
    if (o < 0) return vertical ? hi + o - W : hi - std::fabs(o) - W;
    return (hi - lo) / 2 - W / 2;
  };
  // An edge to the point `to`: the pointer first when it sits on this side,
  // a move over a missing side.
  auto edge = [&](TsgSide side, TsgCalloutPosition at, TsgPoint to) {
    if (!(sides & side)) {
      // A missing side breaks the path with a move, so no stroke is drawn along it.
      p.MoveTo(to);
      return;
    }
    if (calloutPosition_ == at) {
      switch (at) {
        case sgCalloutTop: {
          const float s = baseStart(r.Left, r.Right, false);
          // The three points follow the direction of travel: left to right along the top, top to
          // bottom on the right, right to left along the bottom, and bottom to top on the left.
          // That is why the bottom and left cases visit s + W first.
          p.LineTo({s, r.Top});
          p.LineTo({s + W / 2, r.Top - len});
          p.LineTo({s + W, r.Top});
          break;
        }
        case sgCalloutRight: {
          const float s = baseStart(r.Top, r.Bottom, true);
          p.LineTo({r.Right, s});
          p.LineTo({r.Right + len, s + W / 2});
          p.LineTo({r.Right, s + W});
          break;
        }
        case sgCalloutBottom: {
          const float s = baseStart(r.Left, r.Right, false);
          p.LineTo({s + W, r.Bottom});
          p.LineTo({s + W / 2, r.Bottom + len});
          p.LineTo({s, r.Bottom});
          break;
        }
        case sgCalloutLeft: {
          const float s = baseStart(r.Top, r.Bottom, true);
          p.LineTo({r.Left, s + W});
          p.LineTo({r.Left - len, s + W / 2});
          p.LineTo({r.Left, s});
          break;
        }
      }
    }
    p.LineTo(to);
  };
  const TsgPoint start{r.Left, r.Top + y};
  p.MoveTo(start);
  corner(sgCornerTopLeft, start, {r.Left, r.Top}, {r.Left + x, r.Top});
  edge(sgSideTop, sgCalloutTop, {r.Right - x, r.Top});
  corner(sgCornerTopRight, {r.Right - x, r.Top}, {r.Right, r.Top}, {r.Right, r.Top + y});
  edge(sgSideRight, sgCalloutRight, {r.Right, r.Bottom - y});
  corner(sgCornerBottomRight, {r.Right, r.Bottom - y}, {r.Right, r.Bottom},
         {r.Right - x, r.Bottom});
  edge(sgSideBottom, sgCalloutBottom, {r.Left + x, r.Bottom});
  corner(sgCornerBottomLeft, {r.Left + x, r.Bottom}, {r.Left, r.Bottom}, {r.Left, r.Bottom - y});
  // The left side ends at the start; missing, the outline simply stops.
  if (sides & sgSideLeft) edge(sgSideLeft, sgCalloutLeft, start);
}

// The outline is rebuilt on every paint, so any property change shows up without separate
// invalidation. The path's own bounds serve as the target rect, so it is drawn at its own
// coordinates.
void TsgCalloutRectangle::Paint() {
  TsgCanvas* c = Canvas();
  if (!c) return;
  RebuildOutline();
  const float opacity = GetAbsoluteOpacity();
  const TsgRect b = path_->GetBounds();
  c->FillPath(path_, b, opacity);
  c->DrawPath(path_, b, opacity);
}

// ---- ellipses
CL_CLASS(TsgEllipse) { PublishFillAndStroke(c); }

void TsgEllipse::Paint() {
  TsgCanvas* c = Canvas();
  if (!c) return;
  const TsgRect s = GetShapeRect();
  const float opacity = GetAbsoluteOpacity();
  c->FillEllipse(s, opacity);
  c->DrawEllipse(s, opacity);
}

// Maps the point into a unit circle: the centre becomes (0, 0) and the edges become ±1. For
// example, with w = 100 and h = 50, the point (75, 25) gives ex = 0.5 and ey = 0; 0.25 <= 1, so it
// is inside. A zero width or height returns false before any division.
bool TsgEllipse::PointInObject(const TsgPoint& p) {
  const TsgPoint l = AbsoluteToLocal(p);
  const float w = Width(), h = Height();
  if (w * h == 0) return false;
  const float ex = (2 * l.X - w) / w, ey = (2 * l.Y - h) / h;
  return ex * ex + ey * ey <= 1;
}

CL_CLASS(TsgCircle) {}

void TsgCircle::Paint() {
  TsgCanvas* c = Canvas();
  if (!c) return;
  // Starts from a square whose side is the larger dimension, then hands it to sgFitRect together
  // with the shape rect.
  const float side = std::max(Width(), Height());
  TsgRect r{0, 0, side, side};
  sgFitRect(r, GetShapeRect());
  const float opacity = GetAbsoluteOpacity();
  c->FillEllipse(r, opacity);
  c->DrawEllipse(r, opacity);
}

CL_CLASS(TsgPie) {
  c.Float("StartAngle", &TsgPie::StartAngle, &TsgPie::SetStartAngle, &classlib::TypeInfo_Single);
  c.Float("EndAngle", &TsgPie::EndAngle, &TsgPie::SetEndAngle, &classlib::TypeInfo_Single)
      .FloatDefault(-90);
}

// Builds a closed wedge: from the centre, along the arc, and back. The radii are shrunk by the
// full stroke thickness, half on each side, so the stroke stays within the bounds. AddArc is given
// the sweep, end minus start, rather than the end angle.
void TsgPie::BuildOutline(TsgPathData& path) {
  const TsgPoint centre{Width() / 2, Height() / 2};
  path.Clear();
  path.MoveTo(centre);
  path.AddArc(centre, {(Width() - StrokeThickness()) / 2, (Height() - StrokeThickness()) / 2},
              startAngle_, endAngle_ - startAngle_);
  path.LineTo(centre);
  path.ClosePath();
}

void TsgPie::Paint() {
  TsgCanvas* c = Canvas();
  if (!c) return;
  TsgPathData path;
  BuildOutline(path);
  const float opacity = GetAbsoluteOpacity();
  const TsgRect b = path.GetBounds();
  c->FillPath(&path, b, opacity);
  c->DrawPath(&path, b, opacity);
}

bool TsgPie::PointInObject(const TsgPoint& p) {
  TsgCanvas* c = Canvas();
  // With no canvas to test against, the hit test falls back to the ellipse formula.
  if (!c) return TsgEllipse::PointInObject(p);
  TsgPathData path;
  BuildOutline(path);
  // The path is rebuilt here just as in Paint, so the hit area always matches what was drawn.
  return c->PtInPath(AbsoluteToLocal(p), path.GetBounds(), &path);
}

CL_CLASS(TsgArc) {
  c.Float("StartAngle", &TsgArc::StartAngle, &TsgArc::SetStartAngle, &classlib::TypeInfo_Single);
  c.Float("EndAngle", &TsgArc::EndAngle, &TsgArc::SetEndAngle, &classlib::TypeInfo_Single)
      .FloatDefault(-90);
}

TsgArc::TsgArc(TComponent* AOwner) : TsgEllipse(AOwner) {
  // Swaps in a fill with style sgBrushNone but keeps the previous fill colour.
  SetFillDefaults(sgBrushNone, Fill()->SolidColor());
}

void TsgArc::Paint() {
  TsgCanvas* c = Canvas();
  if (!c) return;
  const TsgPoint centre{Width() / 2, Height() / 2};
  const TsgPoint radius{(Width() - StrokeThickness()) / 2, (Height() - StrokeThickness()) / 2};
  const float opacity = GetAbsoluteOpacity();
  c->FillArc(centre, radius, startAngle_, endAngle_, opacity);
  c->DrawArc(centre, radius, startAngle_, endAngle_, opacity);
}

// ---- the caret of every visual object
TsgVisualObject* TsgVisualObject::EnsureCaret() {
  if (caret_) return caret_;
  auto* caret = classlib::New<TsgRectangle>(this);
  caret->SetStored(false);
  caret->SetHitTest(false);
  caret->SetLocked(true);
  caret->SetVisible(false);
  caret->SetBounds(0, 0, 3, 20);
  caret->Fill()->SetSolidColor(0xFF0000FFu);
  caret->Stroke()->SetStyle(sgBrushNone);
  AddObject(caret);
  caret_ = caret;
  // The blink is added only when the scene asks for an animated caret. It starts disabled, and its
  // binding name "caret" is how ShowCaret finds it again.
  if (Scene() && Scene()->GetAnimatedCaret()) {
    auto* blink = classlib::New<TsgFloatAnimation>(caret);
    blink->SetStored(false);
    blink->SetBindingName("caret");
    blink->SetPropertyName("Opacity");
    blink->SetStartValue(1);
    blink->SetStopValue(0);
    // Fades the opacity from 1 to 0 over 0.1 s, then reverses, looping for as long as it runs.
    blink->SetDuration(0.1f);
    blink->SetAutoReverse(true);
    blink->SetLoop(true);
    blink->SetEnabled(false);
    caret->AddObject(blink);
  }
  return caret_;
}

void TsgVisualObject::ShowCaret() {
  TsgVisualObject* caret = EnsureCaret();
  caret->SetVisible(true);
  // Starts every child animation bound as "caret" that is not already running, so calling
  // ShowCaret again does not restart the blink.
  for (int i = 0; i < caret->GetChildrenCount(); ++i) {
    auto* blink = dynamic_cast<TsgAnimation*>(caret->GetChild(i));
    if (blink && classlib::SameText(blink->BindingName(), "caret") && !blink->Running())
      blink->Start();
  }
}

void TsgVisualObject::HideCaret() {
  // Hiding does not create a caret when none exists yet.
  if (caret_) caret_->SetVisible(false);
}

void TsgVisualObject::SetCaretPos(const TsgPoint& p) {
  TsgVisualObject* caret = EnsureCaret();
  // The position is rounded to whole units using the current rounding mode.
  caret->Position()->SetPoint({std::nearbyint(p.X), std::nearbyint(p.Y)});
}

void TsgVisualObject::SetCaretSize(const TsgPoint& size) {
  TsgVisualObject* caret = EnsureCaret();
  caret->SetWidth(size.X);
  caret->SetHeight(size.Y);
}

void TsgVisualObject::SetCaretColor(TsgColor color) {
  // The cast holds because EnsureCaret creates the caret as a TsgRectangle.
  static_cast<TsgRectangle*>(EnsureCaret())->Fill()->SetSolidColor(color);
}

void DrawDesignOutline(TsgCanvas* c, const TsgRect& local, float opacity) {
  TsgRect frame = local;
  // The half-unit inset places a one-unit line on pixel centres, inside the object's bounds.
  sgInflateRect(frame, -0.5f, -0.5f);
  c->StrokeThickness = 1;
  c->SetStrokeDash(sgDashDash);
  c->Stroke()->SetStyle(sgBrushSolid);
  c->Stroke()->SetSolidColor(sgDesignOutlineColor);
  c->DrawRect(frame, 0, 0, sgAllCorners, opacity, sgCornerRound);
  // Only the dash is restored; the stroke is left at thickness 1 in the design colour.
  c->SetStrokeDash(sgDashSolid);
}

void RegisterShapeClasses() {
  // The static flag makes every call after the first a no-op.
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The two base classes are registered with classlib only, not under a scene category.
  classlib::RegisterClasses({TsgShape::StaticClass(), TsgCustomPath::StaticClass()});
  RegisterSceneClasses(
      "Shapes",
      {TsgLine::StaticClass(), TsgRectangle::StaticClass(), TsgSidesRectangle::StaticClass(),
       TsgBlurRectangle::StaticClass(), TsgRoundRect::StaticClass(),
       TsgBlurRoundRect::StaticClass(), TsgEllipse::StaticClass(), TsgCircle::StaticClass(),
       TsgArc::StaticClass(), TsgPie::StaticClass(), TsgText::StaticClass(), TsgPath::StaticClass(),
       TsgImage::StaticClass(), TsgPaintBox::StaticClass(), TsgScrollArrowLeft::StaticClass(),
       TsgScrollArrowRight::StaticClass(), TsgCalloutRectangle::StaticClass()});
  RegisterSceneClasses("Design", {TsgSelection::StaticClass(), TsgSelectionPoint::StaticClass(),
                                  TsgDesignFrame::StaticClass()});
}

}  // namespace kelm::scene
