// The selection rectangle with its corner grips, the grip point, and the
// design frame.
#include <algorithm>
#include <cmath>

#include "classlib/classdef.h"
#include "scene/sg_canvas.h"
#include "scene/sg_scene_intf.h"
#include "scene/sg_selection.h"

namespace kelm::scene {

using classlib::TComponent;

namespace {
// Colours shared by the selection frame and the grips; a grip is drawn with kGripHot while hot and
// with kGripCold otherwise.
constexpr TsgColor kSelectionStroke = 0xFF1072C5u;
constexpr TsgColor kGripHot = 0xFFFF0000u;
constexpr TsgColor kGripCold = 0xFFFFFFFFu;

// 1..20; what is not a number at all becomes 1.
float ClampGrip(float v) { return v >= 1 ? std::min(v, 20.f) : 1.f; }

// A grip: an ellipse of half-size g around centre, filled and outlined.
void PaintGrip(TsgCanvas* c, const TsgPoint& centre, float g, bool hot, float opacity) {
  // Only the fill is set here; the outline uses whatever stroke the caller prepared, which both
  // Paint methods do through SetSelectionStroke first.
  c->Fill()->SetStyle(sgBrushSolid);
  c->Fill()->SetSolidColor(hot ? kGripHot : kGripCold);
  // g is a half-size: a centre of (10, 0) with g = 4 gives the box (6, -4, 14, 4), so a grip spans
  // 2g across.
  const TsgRect r{centre.X - g, centre.Y - g, centre.X + g, centre.Y + g};
  c->FillEllipse(r, opacity);
  c->DrawEllipse(r, opacity);
}

// A solid one-unit stroke used for the frame and for the grip outlines; Paint picks the dash
// pattern after this call.
void SetSelectionStroke(TsgCanvas* c) {
  c->Stroke()->SetStyle(sgBrushSolid);
  c->Stroke()->SetSolidColor(kSelectionStroke);
  c->StrokeThickness = 1;
}

// A point of obj's local space in its parent's (the scene's without one).
TsgPoint ToParent(TsgVisualObject* obj, const TsgPoint& local) {
  // Goes through absolute space; with no visual parent the absolute point already is the
  // parent-space point.
  const TsgPoint abs = obj->LocalToAbsolute(local);
  TsgVisualObject* parent = obj->VisualParent();
  return parent ? parent->AbsoluteToLocal(abs) : abs;
}

// A vector of obj's parent's space in obj's local one, and back.
TsgPoint ParentVectorToLocal(TsgVisualObject* obj, const TsgPoint& v) {
  // These convert vectors rather than points, so they suit differences between positions, such as
  // a drag step, not places.
  TsgVisualObject* parent = obj->VisualParent();
  return obj->AbsoluteToLocalVector(parent ? parent->LocalToAbsoluteVector(v) : v);
}

TsgPoint LocalVectorToParent(TsgVisualObject* obj, const TsgPoint& v) {
  const TsgPoint abs = obj->LocalToAbsoluteVector(v);
  TsgVisualObject* parent = obj->VisualParent();
  return parent ? parent->AbsoluteToLocalVector(abs) : abs;
}

// Keeps p within the parent's rectangle when asked to and there is one.
TsgPoint ClampToParent(TsgVisualObject* obj, bool parentBounds, TsgPoint p) {
  // Clamps to 0..Width and 0..Height of the parent. A negative parent size is raised to 0 so the
  // upper bound never falls below the lower one, which std::clamp requires.
  TsgVisualObject* parent = obj->VisualParent();
  if (!parentBounds || !parent) return p;
  p.X = std::clamp(p.X, 0.f, std::max(parent->Width(), 0.f));
  p.Y = std::clamp(p.Y, 0.f, std::max(parent->Height(), 0.f));
  return p;
}

// Any of these buttons held means a drag; with none held, MouseMove only tracks which grips are
// hot.
constexpr classlib::TShiftState kButtons{classlib::ssLeft, classlib::ssRight, classlib::ssMiddle};
}  // namespace

// ---- TsgSelection
CL_CLASS(TsgSelection) {
  // The setter clamps GripSize to 1..20; it is streamed only when GripSizeStored allows.
  c.Float("GripSize", &TsgSelection::GripSize, &TsgSelection::SetGripSize,
          &classlib::TypeInfo_Single)
      .Stored(&TsgSelection::GripSizeStored);
  // ParentBounds and Proportional bind the same member as getter and setter, so writing them
  // triggers no repaint or other side effect.
  c.Bool("ParentBounds", &TsgSelection::ParentBounds, &TsgSelection::ParentBounds).Default(true);
  c.Bool("HideSelection", &TsgSelection::HideSelection, &TsgSelection::SetHideSelection)
      .Default(false);
  // MinSize is the least width and height, in local units, that Resize lets the rectangle shrink
  // to.
  c.Int("MinSize", &TsgSelection::MinSize, &TsgSelection::SetMinSize).Default(15);
  c.Bool("Proportional", &TsgSelection::Proportional, &TsgSelection::Proportional).Default(false);
  // OnTrack fires on each drag step; OnChange fires once on release, and only after a move or
  // resize.
  c.Event("OnChange", &TsgSelection::OnChange, &TsgSelection::OnChange);
  c.Event("OnTrack", &TsgSelection::OnTrack, &TsgSelection::OnTrack);
}

// AutoCapture lets the selection keep receiving mouse moves while a drag carries the pointer
// outside it.
TsgSelection::TsgSelection(TComponent* AOwner) : TsgVisualObject(AOwner) { AutoCapture = true; }

// Unlike SetHideSelection there is no equality check: every call repaints.
void TsgSelection::SetGripSize(float v) {
  gripSize_ = ClampGrip(v);
  Repaint();
}

void TsgSelection::SetHideSelection(bool v) {
  if (v == hideSelection_) return;
  hideSelection_ = v;
  Repaint();
}

// cnTopLeft, and any other value including cnNone, maps to the local origin.
TsgPoint TsgSelection::CornerPoint(TCorner corner) const {
  switch (corner) {
    case cnTopRight:
      return {Width(), 0};
    case cnBottomRight:
      return {Width(), Height()};
    case cnBottomLeft:
      return {0, Height()};
    default:
      return {0, 0};
  }
}

// Corners are tried in this order and the first hit wins. When the selection is narrower than
// twice the grip size the squares overlap: with width 10 and grip 8, the point (5, 0) is within
// reach of both top corners and cnTopLeft is returned.
TsgSelection::TCorner TsgSelection::GripAt(const TsgPoint& local) const {
  for (TCorner corner : {cnTopLeft, cnTopRight, cnBottomRight, cnBottomLeft}) {
    const TsgPoint c = CornerPoint(corner);
    if (std::fabs(local.X - c.X) <= gripSize_ && std::fabs(local.Y - c.Y) <= gripSize_)
      return corner;
  }
  return cnNone;
}

// Grows the reported area by gripSize_ + 4 on each side, so grips that stick out past the edges
// fall inside it.
TsgRect TsgSelection::GetAbsoluteRect() {
  TsgRect r = inherited::GetAbsoluteRect();
  sgInflateRect(r, gripSize_ + 4, gripSize_ + 4);
  return r;
}

// A press on a grip's outer half, outside the rectangle itself, still hits the selection.
bool TsgSelection::PointInObject(const TsgPoint& p) {
  return inherited::PointInObject(p) || GripAt(AbsoluteToLocal(p)) != cnNone;
}

// The press point is kept for every button, but only the left button starts a move or a resize.
void TsgSelection::MouseDown(TMouseButton button, TShiftState shift, float x, float y) {
  inherited::MouseDown(button, shift, x, y);
  down_ = {x, y};
  if (button != TMouseButton::mbLeft) return;
  // A flat or empty selection keeps proportions square rather than
  // dividing by nothing.
  ratio_ = Width() > 0 && Height() > 0 ? Width() / Height() : 1;
  // Catches a ratio that overflowed, such as a very wide selection over a tiny height.
  if (!std::isfinite(ratio_)) ratio_ = 1;
  // A press on a grip resizes that corner; a press anywhere else moves the whole selection.
  resizing_ = GripAt(down_);
  moving_ = resizing_ == cnNone;
}

void TsgSelection::MouseMove(TShiftState shift, float x, float y, float dx, float dy) {
  inherited::MouseMove(shift, x, y, dx, dy);
  // With no button down, each corner's hot flag is refreshed, and a repaint happens only for
  // corners whose flag changed.
  if ((shift * kButtons).Empty()) {
    for (TCorner corner : {cnTopLeft, cnTopRight, cnBottomRight, cnBottomLeft}) {
      const TsgPoint c = CornerPoint(corner);
      const bool hot = std::fabs(x - c.X) <= gripSize_ && std::fabs(y - c.Y) <= gripSize_;
      if (hot == hot_[corner]) continue;
      hot_[corner] = hot;
      Repaint();
    }
    return;
  }
  // A drag with only the right or middle button does nothing.
  if (!shift.Contains(classlib::ssLeft)) return;
  if (moving_) {
    // The local offset from the press point is added directly to the parent-space position. As the
    // selection follows the mouse, the press point stays under it, so each step adds only the
    // fresh motion.
    TsgPoint pos = Position()->GetPoint();
    pos.X += x - down_.X;
    pos.Y += y - down_.Y;
    if (TsgVisualObject* parent = VisualParent(); parent && ParentBounds) {
      // Keeps the whole rectangle inside the parent. min is applied before max, so a selection
      // wider than its parent lands at 0: with parent 100 and width 120, min gives -20 and max
      // gives 0.
      pos.X = std::max(std::min(pos.X, parent->Width() - Width()), 0.f);
      pos.Y = std::max(std::min(pos.Y, parent->Height() - Height()), 0.f);
    }
    Position()->SetPoint(pos);
    if (OnTrack) OnTrack(this);
  } else if (resizing_ != cnNone) {
    // x and y are local coordinates; Resize does its own conversion to the parent's space.
    Resize({x, y});
    if (OnTrack) OnTrack(this);
  }
}

void TsgSelection::Resize(const TsgPoint& local) {
  // The dragged corner goes where the mouse is in the parent (inside it
  // with ParentBounds); the step comes back in local units.
  const TsgPoint target = ClampToParent(this, ParentBounds, ToParent(this, local));
  // The dragged corner's current place in the parent; the difference to the target is the step
  // that corner must travel.
  const TsgPoint corner = ToParent(this, CornerPoint(resizing_));
  const TsgPoint step = ParentVectorToLocal(this, {target.X - corner.X, target.Y - corner.Y});
  // These decide which edges move: a left corner moves l, otherwise r; a top corner moves t,
  // otherwise b.
  const bool left = resizing_ == cnTopLeft || resizing_ == cnBottomLeft;
  const bool top = resizing_ == cnTopLeft || resizing_ == cnTopRight;
  // The new rectangle in the current local space.
  float l = 0, t = 0, r = Width(), b = Height();
  (left ? l : r) += step.X;
  (top ? t : b) += step.Y;
  // l, t, r and b start as the current local rectangle, and one horizontal and one vertical edge
  // have just been shifted by the step.
  const float least = float(minSize_);
  if (!Proportional) {
    // Raised to the least size from the dragged corner's new place: the
    // opposite corner gives way.
    if (r - l < least) {
      if (left)
        r = l + least;
      else
        l = r - least;
    }
    // When the bottom edge is dragged above the top one (t = 0, b = 5, least 15), t becomes -10,
    // so the top edge moves up instead.
    if (b - t < least) {
      if (top)
        b = t + least;
      else
        t = b - least;
    }
  } else {
    // Width drives the result, and height follows from the ratio taken at press time. With ratio 2
    // and least 15, w = 15 would give a height of 7.5, so w becomes 30 and h becomes 15.
    float w = std::max(r - l, least);
    if (w / ratio_ < least) w = std::nearbyint(least * ratio_);
    // Height is rounded to a whole unit, so the proportion holds only to within a unit.
    const float h = std::nearbyint(w / ratio_);
    // The opposite corner keeps its place.
    if (left)
      l = r - w;
    else
      r = l + w;
    if (top)
      t = b - h;
    else
      b = t + h;
  }
  // (l, t) is the new top-left in the old local space; it is turned into a parent-space offset and
  // added to the position, and the size becomes r - l by b - t.
  const TsgPoint shift = LocalVectorToParent(this, {l, t});
  const TsgPoint pos = Position()->GetPoint();
  SetBounds(pos.X + shift.X, pos.Y + shift.Y, r - l, b - t);
}

void TsgSelection::MouseUp(TMouseButton button, TShiftState shift, float x, float y) {
  inherited::MouseUp(button, shift, x, y);
  // Whether a drag took place must be read before the flags are reset.
  const bool dragged = moving_ || resizing_ != cnNone;
  // Cleared first: the handler may free this object.
  moving_ = false;
  resizing_ = cnNone;
  // A plain click without a move or resize does not raise OnChange.
  if (dragged && OnChange) OnChange(this);
}

void TsgSelection::MouseLeave() {
  inherited::MouseLeave();
  // When the pointer leaves, no grip stays hot, so all are cleared and the selection repainted.
  std::fill(std::begin(hot_), std::end(hot_), false);
  Repaint();
}

void TsgSelection::Paint() {
  // Hiding skips the frame and the grips but leaves hit testing and dragging as they are.
  if (hideSelection_) return;
  TsgCanvas* c = Canvas();
  if (!c) return;
  const float opacity = GetAbsoluteOpacity();
  TsgRect frame = GetLocalRect();
  // The half-unit inset keeps the one-unit line inside the local bounds.
  sgInflateRect(frame, -0.5f, -0.5f);
  SetSelectionStroke(c);
  c->SetStrokeDash(sgDashDash);
  c->DrawRect(frame, 0, 0, sgAllCorners, opacity, sgCornerRound);
  // The grips are drawn solid, after the frame and therefore over it.
  c->SetStrokeDash(sgDashSolid);
  for (TCorner corner : {cnTopLeft, cnTopRight, cnBottomLeft, cnBottomRight})
    PaintGrip(c, CornerPoint(corner), gripSize_, hot_[corner], opacity);
}

// ---- TsgSelectionPoint
CL_CLASS(TsgSelectionPoint) {
  c.Float("GripSize", &TsgSelectionPoint::GripSize, &TsgSelectionPoint::SetGripSize,
          &classlib::TypeInfo_Single)
      .Stored(&TsgSelectionPoint::GripSizeStored);
  c.Bool("ParentBounds", &TsgSelectionPoint::ParentBounds, &TsgSelectionPoint::ParentBounds)
      .Default(true);
  c.Event("OnChange", &TsgSelectionPoint::OnChange, &TsgSelectionPoint::OnChange);
  c.Event("OnTrack", &TsgSelectionPoint::OnTrack, &TsgSelectionPoint::OnTrack);
}

// AutoCapture keeps the drag going outside the point, as for TsgSelection.
TsgSelectionPoint::TsgSelectionPoint(TComponent* AOwner) : TsgVisualObject(AOwner) {
  AutoCapture = true;
  NoDesignGrips = true;
  // gripSize_ is set before SetWidth and SetHeight, which ignore their argument and size the point
  // to 2 * gripSize_, here 6.
  gripSize_ = 3;
  SetWidth(6);
  SetHeight(6);
}

void TsgSelectionPoint::SetGripSize(float v) {
  gripSize_ = ClampGrip(v);
  Repaint();
}

void TsgSelectionPoint::SetWidth(float v) {
  (void)v;
  // The width is always twice the grip size, whatever value is asked for; SetHeight does the same.
  inherited::SetWidth(2 * gripSize_);
}

void TsgSelectionPoint::SetHeight(float v) {
  (void)v;
  inherited::SetHeight(2 * gripSize_);
}

TsgRect TsgSelectionPoint::GetUpdateRect() {
  TsgRect r = inherited::GetUpdateRect();
  // The grip is centred on the local origin and reaches out gripSize_ from it, so the update area
  // grows by that much plus one.
  sgInflateRect(r, gripSize_ + 1, gripSize_ + 1);
  return r;
}

bool TsgSelectionPoint::PointInObject(const TsgPoint& p) {
  const TsgPoint l = AbsoluteToLocal(p);
  // The hit area is a square of half-size gripSize_ around the local origin. The comparison is
  // strict, so a point exactly on its edge misses.
  return std::fabs(l.X) < gripSize_ && std::fabs(l.Y) < gripSize_;
}

void TsgSelectionPoint::MouseDown(TMouseButton button, TShiftState shift, float x, float y) {
  inherited::MouseDown(button, shift, x, y);
  // Only the left button starts a drag, and no grab offset is kept.
  if (button == TMouseButton::mbLeft) dragging_ = true;
}

void TsgSelectionPoint::MouseMove(TShiftState shift, float x, float y, float dx, float dy) {
  inherited::MouseMove(shift, x, y, dx, dy);
  if (!dragging_ || !VisualParent()) return;
  // The position is set to the mouse in parent space, so the point's centre jumps under the cursor
  // and stays clamped to the parent when ParentBounds is set.
  Position()->SetPoint(ClampToParent(this, ParentBounds, ToParent(this, {x, y})));
  if (OnTrack) OnTrack(this);
}

void TsgSelectionPoint::MouseUp(TMouseButton button, TShiftState shift, float x, float y) {
  inherited::MouseUp(button, shift, x, y);
  const bool dragged = dragging_;
  dragging_ = false;
  // OnChange fires only if a left-button drag had started, after the flag is cleared.
  if (dragged && OnChange) OnChange(this);
}

void TsgSelectionPoint::MouseEnter() {
  inherited::MouseEnter();
  // Paint shows the grip hot while the mouse is over it, so entering and leaving repaint.
  Repaint();
}

void TsgSelectionPoint::MouseLeave() {
  inherited::MouseLeave();
  Repaint();
}

void TsgSelectionPoint::Paint() {
  inherited::Paint();
  TsgCanvas* c = Canvas();
  if (!c) return;
  // The point is also drawn hot while it is the scene's selected object.
  const bool selected = Scene() && Scene()->GetSelected() == this;
  SetSelectionStroke(c);
  // The grip is centred on the local origin, which is where PointInObject tests.
  PaintGrip(c, {0, 0}, gripSize_, IsMouseOver() || selected, GetAbsoluteOpacity());
}

// ---- TsgDesignFrame
CL_CLASS(TsgDesignFrame) {
  // Only the two events are published here.
  c.Event("OnChange", &TsgDesignFrame::OnChange, &TsgDesignFrame::OnChange);
  c.Event("OnTrack", &TsgDesignFrame::OnTrack, &TsgDesignFrame::OnTrack);
}

}  // namespace kelm::scene
