// The visual object: geometry, caches, setters, focus and input, hit tests.
// Painting is in sg_visual_paint.cpp, the layout in sg_align.cpp.
#include "scene/sg_visual.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "classlib/classdef.h"
#include "scene/sg_bitmap.h"
#include "scene/sg_canvas.h"
#include "classlib/scope_guards.h"

namespace kelm::scene {

using classlib::TComponent;
using classlib::TObject;
using classlib::TOperation;

namespace {
// Read by ContextPopup. While unset, an object with a PopupMenu opens nothing, and its Popup is
// not tried instead.
TsgPopupMenuHook g_popupMenuHook = nullptr;

const classlib::TTypeInfo TypeInfo_TsgAlign = classlib::EnumTypeInfo(
    "TsgAlign",
    {"vaNone",       "vaTopLeft",  "vaTopRight", "vaBottomLeft", "vaBottomRight", "vaTop",
     "vaLeft",       "vaRight",    "vaBottom",   "vaMostTop",    "vaMostBottom",  "vaMostLeft",
     "vaMostRight",  "vaClient",   "vaContents", "vaCenter",     "vaVertCenter",  "vaHorzCenter",
     "vaHorizontal", "vaVertical", "vaScale",    "vaFit",        "vaFitLeft",     "vaFitRight"});
const classlib::TTypeInfo TypeInfo_TsgDragMode =
    classlib::EnumTypeInfo("TsgDragMode", {"sgDragManual", "sgDragAutomatic"});

// Row-vector convention: points (x, y, 1) are multiplied from the left, so the offset sits in m31
// and m32. Translation(5, 3) maps (1, 1) to (6, 4).
TsgMatrix Translation(float dx, float dy) {
  TsgMatrix m = IdentityMatrix;
  m.m31 = dx;
  m.m32 = dy;
  return m;
}
}  // namespace

void SetPopupMenuHook(TsgPopupMenuHook hook) { g_popupMenuHook = hook; }
TsgPopupMenuHook PopupMenuHook() { return g_popupMenuHook; }

// Sets the point without firing its change handler, so callers can change several values and then
// run MatrixChanged once themselves.
void TsgVisualObject::SetPointQuiet(TsgPosition* p, const TsgPoint& v) {
  classlib::TNotifyEvent saved = p->OnChange;
  p->OnChange = nullptr;
  p->SetPoint(v);
  p->OnChange = saved;
}

CL_CLASS(TsgVisualObject) {
  c.Bool("IsMouseOver", &TsgVisualObject::IsMouseOver, nullptr).Stored(false);
  c.Bool("IsDragOver", &TsgVisualObject::IsDragOver, nullptr).Stored(false);
  c.Bool("IsFocused", &TsgVisualObject::IsFocused, nullptr).Stored(false);
  // A read-only, unstored alias of Visible under the name that SetVisible passes to
  // StartTriggerAnimation.
  c.Bool("IsVisible", &TsgVisualObject::Visible, nullptr).Stored(false);
  c.Enum("Align", &TsgVisualObject::Align, &TsgVisualObject::SetAlign, &TypeInfo_TsgAlign)
      .Default(vaNone);
  c.Int("Cursor", &TsgVisualObject::Cursor, &TsgVisualObject::SetCursor).Default(0);
  c.Enum("DragMode", &TsgVisualObject::DragMode, &TsgVisualObject::DragMode, &TypeInfo_TsgDragMode)
      .Default(sgDragManual);
  c.Bool("DragDisableHighlight", &TsgVisualObject::DragDisableHighlight,
         &TsgVisualObject::DragDisableHighlight)
      .Default(false);
  c.Bool("Enabled", &TsgVisualObject::Enabled, &TsgVisualObject::SetEnabled).Default(true);
  c.Object("Position", &TsgVisualObject::Position, &TsgVisualObject::SetPosition);
  c.Float("RotateAngle", &TsgVisualObject::RotateAngle, &TsgVisualObject::SetRotateAngle,
          &classlib::TypeInfo_Single);
  c.Object("RotateCenter", &TsgVisualObject::RotateCenter, &TsgVisualObject::SetRotateCenter);
  c.Bool("Locked", &TsgVisualObject::Locked, &TsgVisualObject::SetLocked).Default(false);
  c.Float("Width", &TsgVisualObject::Width, &TsgVisualObject::SetWidth, &classlib::TypeInfo_Single);
  c.Float("Height", &TsgVisualObject::Height, &TsgVisualObject::SetHeight,
          &classlib::TypeInfo_Single);
  c.Object("Margins", &TsgVisualObject::Margins, &TsgVisualObject::SetMargins);
  c.Object("Padding", &TsgVisualObject::Padding, &TsgVisualObject::SetPadding);
  // Fully opaque is the default: without it a float's default is 0, and a
  // hidden part (a style's focus ring at 0) would come back opaque from a copy.
  c.Float("Opacity", &TsgVisualObject::Opacity, &TsgVisualObject::SetOpacity,
          &classlib::TypeInfo_Single)
      .FloatDefault(1)
      .Stored(&TsgVisualObject::OpacityStored);
  c.Bool("ClipChildren", &TsgVisualObject::ClipChildren, &TsgVisualObject::SetClipChildren)
      .Default(false);
  c.Bool("ClipParent", &TsgVisualObject::ClipParent, &TsgVisualObject::SetClipParent)
      .Default(false);
  c.Bool("HitTest", &TsgVisualObject::HitTest, &TsgVisualObject::SetHitTest).Default(true);
  c.WStr("Hint", &TsgVisualObject::Hint, &TsgVisualObject::SetHint);
  c.Bool("ShowHint", &TsgVisualObject::ShowHint, &TsgVisualObject::ShowHint).Default(false);
  c.Bool("CanClipped", &TsgVisualObject::CanClipped, &TsgVisualObject::SetCanClipped).Default(true);
  c.Object("PopupMenu", &TsgVisualObject::PopupMenu, &TsgVisualObject::SetPopupMenu);
  c.Object("Popup", &TsgVisualObject::Popup, &TsgVisualObject::SetPopup);
  c.Object("Scale", &TsgVisualObject::Scale, &TsgVisualObject::SetScale);
  c.Bool("Visible", &TsgVisualObject::Visible, &TsgVisualObject::SetVisible).Default(true);
  c.Bool("DesignHide", &TsgVisualObject::DesignHide, &TsgVisualObject::SetDesignHide)
      .Default(false);
  c.Event("OnDragEnter", &TsgVisualObject::OnDragEnter, &TsgVisualObject::OnDragEnter);
  c.Event("OnDragLeave", &TsgVisualObject::OnDragLeave, &TsgVisualObject::OnDragLeave);
  c.Event("OnDragOver", &TsgVisualObject::OnDragOver, &TsgVisualObject::OnDragOver);
  c.Event("OnDragDrop", &TsgVisualObject::OnDragDrop, &TsgVisualObject::OnDragDrop);
  c.Event("OnDragEnd", &TsgVisualObject::OnDragEnd, &TsgVisualObject::OnDragEnd);
  c.Event("OnKeyDown", &TsgVisualObject::OnKeyDown, &TsgVisualObject::OnKeyDown);
  c.Event("OnKeyUp", &TsgVisualObject::OnKeyUp, &TsgVisualObject::OnKeyUp);
  c.Event("OnClick", &TsgVisualObject::OnClick, &TsgVisualObject::OnClick);
  c.Event("OnDblClick", &TsgVisualObject::OnDblClick, &TsgVisualObject::OnDblClick);
  c.Event("OnCanFocused", &TsgVisualObject::OnCanFocused, &TsgVisualObject::OnCanFocused);
  c.Event("OnEnterFocus", &TsgVisualObject::OnEnterFocus, &TsgVisualObject::OnEnterFocus);
  c.Event("OnKillFocus", &TsgVisualObject::OnKillFocus, &TsgVisualObject::OnKillFocus);
  c.Event("OnMouseDown", &TsgVisualObject::OnMouseDown, &TsgVisualObject::OnMouseDown);
  c.Event("OnMouseMove", &TsgVisualObject::OnMouseMove, &TsgVisualObject::OnMouseMove);
  c.Event("OnMouseUp", &TsgVisualObject::OnMouseUp, &TsgVisualObject::OnMouseUp);
  c.Event("OnMouseWheel", &TsgVisualObject::OnMouseWheel, &TsgVisualObject::OnMouseWheel);
  c.Event("OnMouseEnter", &TsgVisualObject::OnMouseEnter, &TsgVisualObject::OnMouseEnter);
  c.Event("OnMouseLeave", &TsgVisualObject::OnMouseLeave, &TsgVisualObject::OnMouseLeave);
  c.Event("OnBeforePaint", &TsgVisualObject::OnBeforePaint, &TsgVisualObject::OnBeforePaint);
  c.Event("OnPaint", &TsgVisualObject::OnPaint, &TsgVisualObject::OnPaint);
  c.Event("OnApplyResource", &TsgVisualObject::OnApplyResource, &TsgVisualObject::OnApplyResource);
}

TsgVisualObject::TsgVisualObject(TComponent* AOwner)
    : TsgObject(AOwner),
      margins_(classlib::New<TsgBounds>(TsgRect{0, 0, 0, 0})),
      padding_(classlib::New<TsgBounds>(TsgRect{0, 0, 0, 0})),
      position_(classlib::New<TsgPosition>(TsgPoint{0, 0})),
      scale_(classlib::New<TsgPosition>(TsgPoint{1, 1})),
      rotateCenter_(classlib::New<TsgPosition>(TsgPoint{0.5f, 0.5f})) {
  // Position, scale and rotation centre share one handler. The centre is a fraction of the size,
  // so the default 0.5, 0.5 is the middle of the object.
  MarkVisual(this);
  auto moved = classlib::EventOf<&TsgVisualObject::PositionChangedEvent>(this);
  position_->OnChange = moved;
  scale_->OnChange = moved;
  rotateCenter_->OnChange = moved;
  margins_->OnChange = classlib::EventOf<&TsgVisualObject::MarginsChangedEvent>(this);
  padding_->OnChange = classlib::EventOf<&TsgVisualObject::PaddingChangedEvent>(this);
}

TsgVisualObject::~TsgVisualObject() {
  // The tab list only points at children, so it is emptied rather than freed.
  tabList_.clear();
  classlib::Free(margins_);
  classlib::Free(padding_);
  classlib::Free(rotateCenter_);
  classlib::Free(scale_);
  classlib::Free(position_);
}

void TsgVisualObject::Loaded() {
  inherited::Loaded();
  // The loaded size becomes the laid-out size, so the first Realign moves corner and scale
  // children only by later changes.
  lastWidth_ = width_;
  lastHeight_ = height_;
  // Repaint and the caches are skipped while loading, so the matrix is built here once all
  // properties are in.
  MatrixChanged(this);
  if (GetChildrenCount() > 0) Realign();
  if (Scene() && !tabList_.empty()) ApplyPendingTabOrders();
}

int TsgVisualObject::TabIndexOf(const TsgVisualObject* child) const {
  auto it = std::find(tabList_.begin(), tabList_.end(), child);
  // -1 means the child is not in this tab list.
  return it == tabList_.end() ? -1 : static_cast<int>(it - tabList_.begin());
}

void TsgVisualObject::MoveTabEntry(TsgVisualObject* child, int index) {
  const int from = TabIndexOf(child);
  // Unknown children and indices outside the list leave it unchanged. The index counts positions
  // after the entry is taken out.
  if (from < 0 || index < 0 || index >= static_cast<int>(tabList_.size())) return;
  tabList_.erase(tabList_.begin() + from);
  tabList_.insert(tabList_.begin() + index, child);
}

// Builds a slot table from each entry's PendingTabOrder; negative or out-of-range orders are
// ignored, and a later entry wins a shared slot. Slots are then filled in ascending order. For [A,
// B, C] with C pending 0 and A pending 2, the table is [C, -, A]: C moves to give [C, A, B], then
// A moves to give [C, B, A].
void TsgVisualObject::ApplyPendingTabOrders() {
  const int count = static_cast<int>(tabList_.size());
  std::vector<TsgVisualObject*> table(tabList_.size(), nullptr);
  for (TsgVisualObject* entry : tabList_)
    if (entry->PendingTabOrder >= 0 && entry->PendingTabOrder < count)
      table[static_cast<size_t>(entry->PendingTabOrder)] = entry;
  for (int i = 0; i < count; ++i)
    if (TsgVisualObject* entry = table[static_cast<size_t>(i)]) MoveTabEntry(entry, i);
}

void TsgVisualObject::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  // The setters register free notifications, so these pointers are cleared here when the
  // referenced component is freed.
  if (component == popupMenu_) popupMenu_ = nullptr;
  if (component == popup_) popup_ = nullptr;
  if (component == caret_) caret_ = nullptr;
}

bool TsgVisualObject::IsDesignTime() const { return Scene() && Scene()->GetDesignTime(); }

TsgVisualObject* TsgVisualObject::VisualParent() const {
  return Parent() ? Parent()->Visual() : nullptr;
}

TsgCanvas* TsgVisualObject::Canvas() {
  // A canvas set through SetPaintCanvasTree takes precedence over the scene's canvas.
  if (paintCanvas_) return paintCanvas_;
  return Scene() ? Scene()->GetCanvas() : nullptr;
}

void TsgVisualObject::TriggerState(const std::string& property) {
  StartTriggerAnimation(this, property);
  ApplyTriggerEffect(this, property);
}

// ---- caches
void TsgVisualObject::MarkMatrixDirty() {
  matrixDirty_ = true;
  // Only visual children are walked; a non-visual child and everything below it are skipped.
  for (int i = 0; i < GetChildrenCount(); ++i)
    if (TsgVisualObject* c = GetChild(i)->Visual()) c->MarkMatrixDirty();
}

void TsgVisualObject::MarkOpacityDirty() {
  opacityDirty_ = true;
  for (int i = 0; i < GetChildrenCount(); ++i)
    if (TsgVisualObject* c = GetChild(i)->Visual()) c->MarkOpacityDirty();
}

void TsgVisualObject::MarkEnabledDirty() {
  enabledDirty_ = true;
  for (int i = 0; i < GetChildrenCount(); ++i)
    if (TsgVisualObject* c = GetChild(i)->Visual()) c->MarkEnabledDirty();
}

void TsgVisualObject::MarkUpdateRectDirty() {
  // The subtree first; then every ancestor that does not clip a child
  // reaching beyond it, since its cached rectangle holds the child's.
  struct Down {
    static void Mark(TsgVisualObject* v) {
      v->updateRectDirty_ = true;
      for (int i = 0; i < v->GetChildrenCount(); ++i)
        if (TsgVisualObject* c = v->GetChild(i)->Visual()) Mark(c);
    }
  };
  Down::Mark(this);
  // Walks upward while each object reaches outside its parent. For example, a child at X 90 and 20
  // wide in a parent 100 wide ends at 110, which is beyond 100, so the parent's rectangle is
  // marked. The walk stops at the first parent that clips or fully contains the object.
  for (TsgVisualObject* v = this; TsgVisualObject* p = v->VisualParent(); v = p) {
    const TsgPoint pos = v->position_->GetPoint();
    const bool overflows =
        pos.X < 0 || pos.Y < 0 || pos.X + v->width_ > p->width_ || pos.Y + v->height_ > p->height_;
    if (p->clipChildren_ || !overflows) break;
    p->updateRectDirty_ = true;
  }
}

void TsgVisualObject::UpdateEffects() {
  // An ancestor's effect covers this object, so every ancestor with effects must rebuild its
  // effect image.
  for (TsgVisualObject* v = this; v; v = v->VisualParent())
    if (v->hasEffects_) v->effectsDirty_ = true;
}

// True when an enabled effect child disables normal painting; Repaint then marks the effect image
// for rebuilding.
bool TsgVisualObject::ReplacedByEffect() const {
  if (!hasEffects_ || EffectsDisabled) return false;
  for (int i = 0; i < GetChildrenCount(); ++i) {
    const TsgObject* c = GetChild(i);
    if (c->IsEffectObject() && c->EffectEnabled() && c->EffectDisablesPaint()) return true;
  }
  return false;
}

void TsgVisualObject::FirstAlignedChild() {
  // Nothing was laid out so far, so the present size counts as laid out:
  // corner and scale children move by what changes from now on.
  if (!hasAlignedChildren_) {
    lastWidth_ = width_;
    lastHeight_ = height_;
  }
  hasAlignedChildren_ = true;
}

void TsgVisualObject::RecomputeFlags() {
  bool effects = false, aligned = false;
  for (int i = 0; i < GetChildrenCount(); ++i) {
    TsgObject* c = GetChild(i);
    if (c->IsEffectObject() && c->EffectEnabled() && !EffectsDisabled) effects = true;
    // Recomputed from scratch. hasAlignedChildren_ is set here without FirstAlignedChild, so
    // SetAlign resets the parent's last size before calling this.
    if (TsgVisualObject* v = c->Visual(); v && v->align_ != vaNone) aligned = true;
  }
  const bool turnedOn = effects && !hasEffects_;
  hasEffects_ = effects;
  hasAlignedChildren_ = aligned;
  // Only switching effects on triggers a repaint here; switching them off relies on the caller's
  // own repaint.
  if (turnedOn) {
    UpdateEffects();
    Repaint();
  }
}

// ---- matrices and coordinates
void TsgVisualObject::MatrixChanged(TObject* sender) {
  (void)sender;
  // The repaint before the change covers the old area; the one at the end covers the new area.
  Repaint();
  const TsgPoint s = scale_->GetPoint(), p = position_->GetPoint();
  TsgMatrix st = IdentityMatrix;
  st.m11 = s.X;
  st.m22 = s.Y;
  st.m31 = p.X;
  st.m32 = p.Y;
  if (rotateAngle_ != 0) {
    // The centre is in unscaled local units. Width 100, height 50 and the default centre give cx
    // 50 and cy 25.
    const float cx = rotateCenter_->X() * width_, cy = rotateCenter_->Y() * height_;
    TsgMatrix m =
        sgMatrixMultiply(Translation(-cx, -cy), sgCreateRotationMatrix(sgDegToRad(rotateAngle_)));
    m = sgMatrixMultiply(m, Translation(cx, cy));
    // Applied left to right: shift the centre to the origin, rotate, shift back, then scale and
    // move to the position.
    localMatrix_ = sgMatrixMultiply(m, st);
  } else {
    localMatrix_ = st;
  }
  MarkMatrixDirty();
  MarkUpdateRectDirty();
  UpdateEffects();
  Repaint();
}

TsgMatrix TsgVisualObject::GetAbsoluteMatrix() {
  if (matrixDirty_) {
    // Local matrix, then the parent's children matrix, then the parent's absolute matrix,
    // recursing up to the root.
    if (TsgVisualObject* p = VisualParent())
      absoluteMatrix_ = sgMatrixMultiply(sgMatrixMultiply(localMatrix_, p->GetChildrenMatrix()),
                                         p->GetAbsoluteMatrix());
    else
      absoluteMatrix_ = localMatrix_;
    // Cleared before the repaint: the repaint asks for this matrix again.
    matrixDirty_ = false;
    const bool updateOff = Scene() && Scene()->GetDisableUpdate();
    // Skipped while updates are disabled, while painting into a bitmap or inside update nesting,
    // where GetUpdateRect raises the count.
    if (!updateOff && !paintingToBitmap_ && updateCount_ <= 0) Repaint();
  }
  return absoluteMatrix_;
}

TsgPoint TsgVisualObject::LocalToAbsolute(const TsgPoint& p) {
  // w 1 applies the translation, so this maps a point.
  return sgPointFromVector(sgVectorTransform(sgVector(p.X, p.Y, 1), GetAbsoluteMatrix()));
}

TsgPoint TsgVisualObject::AbsoluteToLocal(const TsgPoint& p) {
  TsgMatrix m = GetAbsoluteMatrix();
  // Inverted on every call, so each conversion back to local coordinates pays for one inversion.
  sgInvertMatrix(m);
  return sgPointFromVector(sgVectorTransform(sgVector(p.X, p.Y, 1), m));
}

TsgPoint TsgVisualObject::LocalToAbsoluteVector(const TsgPoint& v) {
  // w 0 drops the translation, so a vector keeps only the rotation and scale.
  return sgPointFromVector(sgVectorTransform(sgVector(v.X, v.Y, 0), GetAbsoluteMatrix()));
}

TsgPoint TsgVisualObject::AbsoluteToLocalVector(const TsgPoint& v) {
  TsgMatrix m = GetAbsoluteMatrix();
  sgInvertMatrix(m);
  return sgPointFromVector(sgVectorTransform(sgVector(v.X, v.Y, 0), m));
}

TsgRect TsgVisualObject::GetAbsoluteRect() {
  const TsgPoint corners[4] = {LocalToAbsolute({0, 0}), LocalToAbsolute({width_, 0}),
                               LocalToAbsolute({width_, height_}), LocalToAbsolute({0, height_})};
  // An axis-aligned box around the transformed corners, so a rotated object yields a larger box
  // than its size.
  return sgBoundsOfPoints(corners, 3);
}

// Ignores rotation. A scale of 2 under a parent of 0.5 gives 1.
TsgPoint TsgVisualObject::GetAbsoluteScale() {
  TsgPoint s = scale_->GetPoint();
  for (TsgVisualObject* p = VisualParent(); p; p = p->VisualParent()) {
    s.X *= p->scale_->X();
    s.Y *= p->scale_->Y();
  }
  return s;
}

// The local rectangle moved by the position alone; scale and rotation are not applied.
TsgRect TsgVisualObject::GetParentedRect() {
  TsgRect r = GetLocalRect();
  sgOffsetRect(r, position_->X(), position_->Y());
  return r;
}

TsgRect TsgVisualObject::GetEffectsRect() {
  TsgRect r = GetLocalRect();
  for (int i = 0; i < GetChildrenCount(); ++i) {
    const TsgObject* c = GetChild(i);
    // Local coordinates: the union of the object's own rectangle with each enabled effect's area.
    if (c->IsEffectObject() && c->EffectEnabled())
      r = sgUnionRect(r, c->EffectRect(GetLocalRect()));
  }
  return r;
}

bool TsgVisualObject::GetAbsoluteEnabled() {
  if (enabledDirty_) {
    TsgVisualObject* p = VisualParent();
    // A disabled ancestor disables the whole subtree, whatever the child's own flag says.
    absoluteEnabled_ = (p && !p->GetAbsoluteEnabled()) ? false : enabled_;
    enabledDirty_ = false;
    // This runs when the cache refreshes, on the first query after the change, not inside
    // SetEnabled.
    if (!absoluteEnabled_ && CanFocused && Scene() && Scene()->GetFocused() == this)
      Scene()->SetFocused(nullptr);
  }
  return absoluteEnabled_;
}

float TsgVisualObject::GetAbsoluteOpacity() {
  if (opacityDirty_) {
    TsgVisualObject* p = VisualParent();
    float a = p ? opacity_ * p->GetAbsoluteOpacity() : opacity_;
    if (!GetAbsoluteEnabled()) {
      TsgObject* root = Scene() ? Scene()->GetRoot() : nullptr;
      // The parent's value already holds its own dimming, so disabled levels compound: 0.8 for the
      // parent and 0.64 for its child, unless the object is the root or directly under it.
      if (this != root && Parent() != root) a *= 0.8f;
    }
    absoluteOpacity_ = a;
    opacityDirty_ = false;
  }
  return absoluteOpacity_;
}

TsgRect TsgVisualObject::GetUpdateRect() {
  if (!updateRectDirty_) return updateRect_;
  // Cleared before computing, so a call reentered from below returns the old rectangle instead of
  // recursing.
  updateRectDirty_ = false;
  // Raised during the computation, so GetAbsoluteMatrix and Repaint, reached through
  // LocalToAbsolute, do not repaint. The guard lowers it again on every exit.
  ++updateCount_;
  struct Lower {
    int& n;
    ~Lower() { --n; }
  } lower{updateCount_};
  TsgRect r = GetAbsoluteRect();
  IsgScene* sc = Scene();
  // With updates off or while loading, the plain absolute rectangle is cached and stays until the
  // object is marked dirty again.
  if (sc && !sc->GetDisableUpdate() && !IsLoading()) {
    // A child that ignores its parent's clip is not cut by it either (it
    // is still painted inside the clips further up).
    for (TsgVisualObject* p = VisualParent(); p; p = p->VisualParent())
      if (p->clipChildren_ && (canClipped_ || p != VisualParent())) {
        TsgRect clipped;
        sgIntersectRect(clipped, r, p->GetUpdateRect());
        r = clipped;
      }
    // The extra areas below grow the rectangle by fixed amounts, and some extend further at the
    // top.
    if (CanFocused && isFocused_) sgInflateRect(r, 5, 5);
    if (sc->GetSelected() == this) {
      sgInflateRect(r, 4, 4);
      r.Top -= 13;
    }
    if (sc->GetDesignPlaceObject() == this) {
      sgInflateRect(r, 1, 1);
      r.Top -= 20;
      // A minimum width, for example Left 10 and 100 wide becomes Right 170.
      if (sgRectWidth(r) < 160) r.Right = r.Left + 160;
    }
    // Effect spill is counted only when children are not clipped.
    if (hasEffects_ && !clipChildren_) {
      const TsgRect e = GetEffectsRect();
      const TsgPoint corners[4] = {
          LocalToAbsolute({e.Left, e.Top}), LocalToAbsolute({e.Right, e.Top}),
          LocalToAbsolute({e.Right, e.Bottom}), LocalToAbsolute({e.Left, e.Bottom})};
      r = sgUnionRect(r, sgBoundsOfPoints(corners, 3));
    }
    if (!clipChildren_)
      for (int i = 0; i < GetChildrenCount(); ++i) {
        TsgVisualObject* c = GetChild(i)->Visual();
        if (!c || !c->visible_) continue;
        // A child clipped away entirely answers an empty rectangle, which
        // must not stretch this one to the origin.
        const TsgRect cr = c->GetUpdateRect();
        if (sgRectWidth(cr) != 0 && sgRectHeight(cr) != 0) r = sgUnionRect(r, cr);
      }
  }
  updateRect_ = r;
  return updateRect_;
}

// ---- repainting and update nesting
void TsgVisualObject::Repaint() {
  IsgScene* sc = Scene();
  if (!sc || IsLoading()) return;
  const bool design = sc->GetDesignTime();
  if (!visible_ && !design) return;
  if (design && designHide_) return;
  if (sc->GetDisableUpdate()) return;
  if (!design && !IsVisibleWithParents()) return;
  // Inside BeginUpdate nesting nothing is invalidated; EndUpdate realigns when the count returns
  // to zero.
  if (updateCount_ > 0) return;
  if (ReplacedByEffect()) effectsDirty_ = true;
  // Adds the cached rectangle, which is recomputed first when marked dirty.
  sc->AddUpdateRect(GetUpdateRect());
}

bool TsgVisualObject::IsVisibleWithParents() {
  for (TsgVisualObject* v = this; v; v = v->VisualParent())
    if (!v->visible_) return false;
  return true;
}

void TsgVisualObject::AddUpdateCountTree(int delta) {
  updateCount_ += delta;
  // Clamped at zero, so an extra EndUpdate cannot leave the count negative. Applied to the whole
  // visual subtree.
  if (updateCount_ < 0) updateCount_ = 0;
  for (int i = 0; i < GetChildrenCount(); ++i)
    if (TsgVisualObject* c = GetChild(i)->Visual()) c->AddUpdateCountTree(delta);
}

void TsgVisualObject::BeginUpdate() { AddUpdateCountTree(1); }

void TsgVisualObject::EndUpdate() {
  AddUpdateCountTree(-1);
  if (updateCount_ == 0) Realign();
}

// ---- setters
void TsgVisualObject::SetSizeField(float v, float& field, float TsgPoint::*scaleAxis) {
  // At design time a negative size is stored as positive and mirrors the scale on that axis. Width
  // -30 with scale X 1 becomes width 30 with scale X -1. SetPoint fires the move handler, which
  // rebuilds the matrix. At run time the value is stored as given.
  if (v < 0 && IsDesignTime()) {
    field = -v;
    TsgPoint s = scale_->GetPoint();
    s.*scaleAxis = -(s.*scaleAxis);
    scale_->SetPoint(s);
  } else {
    field = v;
  }
}

void TsgVisualObject::SetWidth(float v) {
  if (v != width_) SetSide(v, width_, &TsgPoint::X);
}

void TsgVisualObject::SetHeight(float v) {
  if (v != height_) SetSide(v, height_, &TsgPoint::Y);
}

void TsgVisualObject::SetSide(float v, float& field, float TsgPoint::*scaleAxis) {
  // Repainted before the change so the old area is invalidated.
  Repaint();
  SetSizeField(v, field, scaleAxis);
  // The rotation centre moves with the size.
  if (rotateAngle_ != 0) MatrixChanged(this);
  if (IsLoading() || !Scene()) return;
  UpdateEffects();
  MarkUpdateRectDirty();
  // The parent realigns when this child is aligned or the parent is scroll content; the object's
  // own children always follow its new size.
  if (TsgVisualObject* p = VisualParent(); p && (align_ != vaNone || p->IsScrollContent()))
    p->Realign();
  if (GetChildrenCount() > 0) Realign();
}

void TsgVisualObject::SetBounds(float x, float y, float width, float height) {
  Repaint();
  bool sized = false;
  // Both sizes are stored before the position, so a single MatrixChanged covers everything.
  if (height != height_) {
    SetSizeField(height, height_, &TsgPoint::Y);
    sized = true;
  }
  if (width != width_) {
    SetSizeField(width, width_, &TsgPoint::X);
    sized = true;
  }
  // With a rotation, a size change moves the rotation centre, so the matrix is rebuilt even when
  // the position is unchanged.
  if (x != position_->X() || y != position_->Y() || (sized && rotateAngle_ != 0)) {
    SetPointQuiet(position_, {x, y});
    MatrixChanged(this);
  }
  if (sized && !IsLoading()) {
    if (TsgVisualObject* p = VisualParent(); p && align_ != vaNone) p->Realign();
    Realign();
  }
  MarkUpdateRectDirty();
  Repaint();
}

// Resizes to a local rectangle while keeping the rotation centre's absolute point fixed. With
// scale 1, the default centre, no rotation, position 0, 0 and rect 10, 10, 50, 30, the centre maps
// to 30, 20, and the new position is 30 - 20, 20 - 10 = 10, 10.
void TsgVisualObject::SetSizeFromLocalRect(const TsgRect& r) {
  Repaint();
  float w = r.Right - r.Left, h = r.Bottom - r.Top;
  TsgPoint c = LocalToAbsolute({rotateCenter_->X() * w + r.Left, rotateCenter_->Y() * h + r.Top});
  if (TsgVisualObject* p = VisualParent()) c = p->AbsoluteToLocal(c);
  TsgPoint s = scale_->GetPoint();
  const TsgPoint pos{c.X - s.X * rotateCenter_->X() * w, c.Y - s.Y * rotateCenter_->Y() * h};
  if (w < 0) {
    w = -w;
    s.X = -s.X;
  }
  if (h < 0) {
    h = -h;
    s.Y = -s.Y;
  }
  // Assigned directly, bypassing SetSide, so the parent is not realigned here; only the object's
  // own children are.
  width_ = w;
  height_ = h;
  SetPointQuiet(scale_, s);
  SetPointQuiet(position_, pos);
  MatrixChanged(this);
  Realign();
}

void TsgVisualObject::SetVisible(bool v) {
  if (v == visible_) return;
  IsgScene* sc = Scene();
  // Repaint returns early for hidden objects, so the old area is added before the flag turns off.
  if (visible_ && sc && !sc->GetDisableUpdate() && !IsLoading()) sc->AddUpdateRect(GetUpdateRect());
  visible_ = v;
  if (!IsLoading())
    if (TsgVisualObject* p = VisualParent(); p && align_ != vaNone) p->Realign();
  if (v) {
    MarkUpdateRectDirty();
    Repaint();
    StartTriggerAnimation(this, "IsVisible");
  } else if (CanFocused && sc && (isFocused_ || sc->GetFocused() == this)) {
    sc->SetFocused(nullptr);
  }
}

void TsgVisualObject::SetAlign(TsgAlign v) {
  if (v == align_) return;
  align_ = v;
  if (TsgVisualObject* p = VisualParent()) {
    // Runs before RecomputeFlags so that the first aligned child resets the parent's last size.
    if (v != vaNone) p->FirstAlignedChild();
    p->RecomputeFlags();
    if (!IsLoading()) p->Realign();
  }
}

void TsgVisualObject::SetRotateAngle(float v) {
  if (v == rotateAngle_) return;
  // Removes whole turns, then lifts values below -180, giving the range [-180, 360): 370 becomes
  // 10, -200 becomes 160, and 270 stays 270.
  float a = v - 360 * std::trunc(v / 360);
  if (a < -180) a += 360;
  rotateAngle_ = a;
  MatrixChanged(this);
}

void TsgVisualObject::SetOpacity(float v) {
  if (v == opacity_) return;
  // Clamped to 0..1; the comparison above uses the raw value.
  opacity_ = v < 0 ? 0 : (v > 1 ? 1 : v);
  MarkOpacityDirty();
  Repaint();
}

void TsgVisualObject::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  MarkEnabledDirty();
  // Disabling dims the opacity, so both caches are marked.
  MarkOpacityDirty();
  Repaint();
}

void TsgVisualObject::SetClipChildren(bool v) {
  if (v == clipChildren_) return;
  // The cached area holds the children or not: drop it, so the area
  // painted now is the one the new setting covers.
  Repaint();
  clipChildren_ = v;
  MarkUpdateRectDirty();
  Repaint();
}

void TsgVisualObject::SetDesignHide(bool v) {
  if (v == designHide_) return;
  designHide_ = v;
  // Outside design time, or without a parent, only the flag changes.
  if (!IsDesignTime() || !Parent()) return;
  if (v && Scene()->GetSelected() == this && DesignerHook)
    DesignerHook->SelectionHidden(Owner(), Parent());
  // Repaint returns early for a design-hidden object, so the parent repaints the area instead.
  if (TsgVisualObject* p = VisualParent()) p->Repaint();
}

void TsgVisualObject::SetPopupMenu(TComponent* menu) {
  if (menu == popupMenu_) return;
  if (popupMenu_) RemoveFreeNotification(popupMenu_);
  popupMenu_ = menu;
  // The free notification follows the current menu, so Notification clears the pointer when that
  // menu is freed.
  if (menu) FreeNotification(menu);
}

void TsgVisualObject::SetPopup(TsgObject* popup) {
  if (popup == popup_) return;
  if (popup_) RemoveFreeNotification(popup_);
  popup_ = popup;
  if (popup) FreeNotification(popup);
}

void TsgVisualObject::MarginsChanged(TObject* sender) {
  (void)sender;
  // A margin change realigns this object's own children, while a padding change realigns the
  // parent.
  Realign();
}

void TsgVisualObject::PaddingChanged(TObject* sender) {
  (void)sender;
  if (TsgVisualObject* p = VisualParent()) p->Realign();
}

// ---- tree
void TsgVisualObject::SetScene(IsgScene* scene) {
  // Focus is dropped while the old scene is still set, so the scene can clear its focused object.
  if (!scene && isFocused_) KillFocus();
  TsgObject::SetScene(scene);
}

void TsgVisualObject::DeleteChildren() {
  // Emptied first, so the tab list never holds children that are being freed.
  tabList_.clear();
  TsgObject::DeleteChildren();
}

void TsgVisualObject::SetPaintCanvasTree(TsgCanvas* canvas) {
  paintCanvas_ = canvas;
  for (int i = 0; i < GetChildrenCount(); ++i)
    if (TsgVisualObject* c = GetChild(i)->Visual()) c->SetPaintCanvasTree(canvas);
}

void TsgVisualObject::ChildAdded(TsgObject* child) {
  // Expects a visual child; c is not checked for null.
  TsgVisualObject* c = child->Visual();
  if (c->align_ != vaNone) FirstAlignedChild();
  if (paintCanvas_) c->SetPaintCanvasTree(paintCanvas_);
  // Brings the child subtree up to the parent's nesting: parent 2 and child 0 adds 2 across the
  // child's subtree.
  c->AddUpdateCountTree(updateCount_ - c->updateCount_);
  // The inherited opacity, enabled state, matrix and area all change with the new parent.
  c->MarkOpacityDirty();
  c->MarkEnabledDirty();
  c->MarkMatrixDirty();
  c->MarkUpdateRectDirty();
  if (hasEffects_) {
    UpdateEffects();
    Repaint();
  }
  if (c->align_ != vaNone)
    Realign();
  else
    Repaint();
  // New children go to the end of the tab order; ApplyPendingTabOrders can reorder them after
  // loading.
  tabList_.push_back(c);
}

void TsgVisualObject::EffectChildAdded(TsgObject* child) {
  // Disabled effects, or effects turned off on this object, change nothing.
  if (!child->EffectEnabled() || EffectsDisabled) return;
  hasEffects_ = true;
  UpdateEffects();
  MarkUpdateRectDirty();
  Repaint();
}

void TsgVisualObject::RemoveFromTabList(TsgVisualObject* child) {
  // Removes the first occurrence only.
  for (auto it = tabList_.begin(); it != tabList_.end(); ++it)
    if (*it == child) {
      tabList_.erase(it);
      return;
    }
}

void TsgVisualObject::ChildRemoving(TsgObject* child) {
  TsgVisualObject* c = child->Visual();
  RemoveFromTabList(c);
  // Zeroed so the parent's update nesting does not suppress the repaint of the area the child
  // leaves.
  c->updateCount_ = 0;
  c->Repaint();
}

void TsgVisualObject::ChildRemoved(TsgObject* child) {
  RecomputeFlags();
  if (TsgVisualObject* c = child->Visual(); c && c->paintCanvas_) c->SetPaintCanvasTree(nullptr);
  MarkUpdateRectDirty();
}

// ---- focus and input
void TsgVisualObject::SetFocus() {
  if (!CanFocused || !Scene()) return;
  bool can = true;
  // The handler can veto by clearing can.
  if (OnCanFocused) OnCanFocused(this, can);
  if (!can) return;
  Scene()->SetFocused(this);
}

void TsgVisualObject::EnterFocus() {
  if (!CanFocused) return;
  for (TsgVisualObject* p = VisualParent(); p; p = p->VisualParent())
    if (p->ChildFocused(this)) break;
  isFocused_ = true;
  // Marked after the flag is set, so the area includes the focus margin.
  MarkUpdateRectDirty();
  Repaint();
  if (OnEnterFocus) OnEnterFocus(this);
  if (!DisableFocusEffect) TriggerState("IsFocused");
}

void TsgVisualObject::KillFocus() {
  if (!CanFocused) return;
  // Invalidated while still focused, so the focus margin's area is repainted.
  MarkUpdateRectDirty();
  Repaint();
  isFocused_ = false;
  // The focus frame's area is gone with the focus.
  MarkUpdateRectDirty();
  if (OnKillFocus) OnKillFocus(this);
  if (!DisableFocusEffect) TriggerState("IsFocused");
}

void TsgVisualObject::MouseDown(TMouseButton button, TShiftState shift, float x, float y) {
  IsgScene* sc = Scene();
  // At run time a press takes the focus before the handlers run.
  if (!IsDesignTime() && CanFocused && !isFocused_ && sc && sc->GetFocused() != this) SetFocus();
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
  // A right press opens the context popup at the screen point and neither captures the mouse nor
  // counts as a press.
  if (button == TMouseButton::mbRight) {
    if (!sc) return;
    ContextPopup(sc->LocalToScreen(LocalToAbsolute({x, y})));
    return;
  }
  if (AutoCapture && sc) sc->SetCaptured(this);
  if (shift.Contains(classlib::ssDouble)) {
    DblClick();
    // This flag keeps the following MouseUp from also firing a click.
    doubleClicked_ = true;
  } else if (button == TMouseButton::mbLeft) {
    pressed_ = true;
  }
}

void TsgVisualObject::MouseUp(TMouseButton button, TShiftState shift, float x, float y) {
  if (IsgScene* sc = Scene(); sc && sc->GetCaptured() == this) sc->SetCaptured(nullptr);
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
  // Click only after a press on this object without a double click, released inside 0..width and
  // 0..height, edges included.
  const bool click = pressed_ && !doubleClicked_ && x >= 0 && x <= width_ && y >= 0 && y <= height_;
  // Cleared before the click: its handler may free this object.
  pressed_ = doubleClicked_ = false;
  if (click) Click();
}

void TsgVisualObject::MouseMove(TShiftState shift, float x, float y, float dx, float dy) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y, dx, dy);
}

void TsgVisualObject::MouseWheel(TShiftState shift, int delta, bool& handled) {
  if (!OnMouseWheel) return;
  // Passes the scene's mouse position, not a local point; 0, 0 when there is no scene.
  const TsgPoint pos = Scene() ? Scene()->GetMousePos() : TsgPoint{0, 0};
  OnMouseWheel(this, shift, delta, pos, handled);
}

void TsgVisualObject::MouseEnter() {
  isMouseOver_ = true;
  TriggerState("IsMouseOver");
  if (OnMouseEnter) OnMouseEnter(this);
}

void TsgVisualObject::MouseLeave() {
  isMouseOver_ = false;
  TriggerState("IsMouseOver");
  if (OnMouseLeave) OnMouseLeave(this);
}

void TsgVisualObject::Click() {
  if (OnClick) OnClick(this);
}

void TsgVisualObject::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TsgVisualObject::KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) {
  constexpr uint16_t VK_APPS = 93;
  // The key named VK_APPS opens the context popup at the centre and is not passed to OnKeyDown.
  if (key == VK_APPS) {
    if (IsgScene* sc = Scene())
      ContextPopup(sc->LocalToScreen(LocalToAbsolute({width_ / 2, height_ / 2})));
    return;
  }
  if (OnKeyDown) OnKeyDown(this, key, keyChar, shift);
}

void TsgVisualObject::KeyUp(uint16_t& key, char16_t& keyChar, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, keyChar, shift);
}

void TsgVisualObject::DialogKey(uint16_t& key, TShiftState shift) {
  // Offered to visible children that are enabled by their own flag, in child order, until one sets
  // the key to 0.
  for (int i = 0; i < GetChildrenCount() && key != 0; ++i) {
    TsgVisualObject* c = GetChild(i)->Visual();
    if (c && c->visible_ && c->enabled_) c->DialogKey(key, shift);
  }
}

void TsgVisualObject::ContextPopup(const TsgPoint& screenPoint) {
  // A popup menu takes precedence; Popup opens only when no menu is set.
  if (popupMenu_) {
    if (g_popupMenuHook)
      g_popupMenuHook(popupMenu_, static_cast<int>(std::lround(screenPoint.X)),
                      static_cast<int>(std::lround(screenPoint.Y)), this);
  } else if (popup_) {
    popup_->PopupOpenTransient();
  }
}

void TsgVisualObject::DragEnter(const TsgDragObject& data, const TsgPoint& point) {
  isDragOver_ = true;
  Repaint();
  TriggerState("IsDragOver");
  if (OnDragEnter) OnDragEnter(this, data, point);
}

void TsgVisualObject::DragOver(const TsgDragObject& data, const TsgPoint& point, bool& accept) {
  if (OnDragOver) OnDragOver(this, data, point, accept);
}

void TsgVisualObject::DragDrop(const TsgDragObject& data, const TsgPoint& point) {
  isDragOver_ = false;
  Repaint();
  TriggerState("IsDragOver");
  if (OnDragDrop) OnDragDrop(this, data, point);
}

void TsgVisualObject::DragLeave() {
  isDragOver_ = false;
  Repaint();
  TriggerState("IsDragOver");
  if (OnDragLeave) OnDragLeave(this);
}

void TsgVisualObject::DragEnd() {
  if (DragMode == sgDragAutomatic) {
    // Ends the press that started the drag; an object wider than the
    // far-away point must not take it for a click either.
    pressed_ = false;
    // Also releases the mouse capture and fires OnMouseUp.
    MouseUp(TMouseButton::mbLeft, {}, 65535, 65535);
  }
  if (OnDragEnd) OnDragEnd(this);
}

namespace {
// Draws into a canvas of the default class and copies its pixels into a
// new bitmap of that size (cleared when the canvas keeps no pixels).
TsgBitmap* DrawIntoBitmap(int w, int h, const std::function<void(TsgCanvas*)>& draw) {
  TsgCanvas* canvas = sgCreateCanvas(w, h);
  if (!canvas) return nullptr;
  TsgBitmap* bitmap = nullptr;
  // Guards run in reverse order: the canvas is freed first, then the bitmap, unless dismissed on
  // success.
  classlib::TScopeExit failed([&] {
    if (bitmap) classlib::Free(bitmap);
  });
  classlib::TScopeExit freeCanvas([&] { classlib::Free(canvas); });
  bitmap = classlib::New<TsgBitmap>(w, h);
  if (canvas->BeginScene()) {
    canvas->Clear(0);
    draw(canvas);
    canvas->EndScene();
  }
  // Pixels are copied only from a buffered canvas of exactly the requested size.
  if (canvas->Buffered() && canvas->Bits() && bitmap->Bits() && canvas->Width() == w &&
      canvas->Height() == h)
    sgMoveLongs(canvas->Bits(), bitmap->Bits(), w * h);
  failed.Dismiss();
  return bitmap;
}
}  // namespace

TsgBitmap* TsgVisualObject::RenderToBitmap() {
  // Rounded sizes; a width of 0.4 rounds to 0 and yields null.
  const int w = static_cast<int>(std::lround(width_)), h = static_cast<int>(std::lround(height_));
  if (!Scene() || w <= 0 || h <= 0) return nullptr;
  return DrawIntoBitmap(w, h, [this, w, h](TsgCanvas* canvas) {
    PaintTo(canvas, {0, 0, float(w), float(h)}, nullptr);
  });
}

void TsgVisualObject::BeginAutoDrag() {
  IsgScene* sc = Scene();
  if (!sc) return;
  TsgBitmap* picture = RenderToBitmap();
  if (!picture) return;
  TsgBitmap* image = nullptr;
  classlib::TScopeExit cleanup([&] {
    // Both bitmaps are freed on return, so BeginDragDrop must not keep the image beyond the call.
    classlib::Free(picture);
    if (image) classlib::Free(image);
  });
  const int w = picture->Width(), h = picture->Height();
  // Large objects are fitted into 512 x 512, keeping the aspect ratio.
  TsgRect fit{0, 0, float(w), float(h)};
  // For example, 1024 x 256 fits as 512 x 128, drawn at 0.7 opacity.
  if (w > 512 || h > 512) sgFitRect(fit, {0, 0, 512, 512});
  const int fw = std::max(1, static_cast<int>(sgRectWidth(fit)));
  const int fh = std::max(1, static_cast<int>(sgRectHeight(fit)));
  image = DrawIntoBitmap(fw, fh, [picture, w, h, fw, fh](TsgCanvas* canvas) {
    canvas->DrawBitmap(picture, {0, 0, float(w), float(h)}, {0, 0, float(fw), float(fh)}, 0.7f,
                       false);
  });
  if (image) sc->BeginDragDrop(this, image);
}

// ---- hit testing
bool TsgVisualObject::PointInObject(const TsgPoint& p) {
  const TsgPoint l = AbsoluteToLocal(p);
  // Strict bounds exclude the edges, unlike the inclusive test in MouseUp.
  return l.X > 0 && l.X < width_ && l.Y > 0 && l.Y < height_;
}

bool TsgVisualObject::EffectiveHitTest() {
  // At design time HitTest is ignored; locked or design-hidden objects are passed over instead.
  if (IsDesignTime()) return !locked_ && !designHide_;
  return hitTest_;
}

TsgVisualObject* TsgVisualObject::ObjectAtPoint(const TsgPoint& p) {
  const bool design = IsDesignTime();
  if (!visible_ && !design) return nullptr;
  if (IsControlObject() && !design && !GetAbsoluteEnabled()) return nullptr;
  if (clipChildren_ && !PointInObject(p)) return nullptr;
  // Last child first, so the topmost child wins. At design time, hidden children are searched
  // unless they are design-hidden.
  for (int i = GetChildrenCount() - 1; i >= 0; --i) {
    TsgVisualObject* c = GetChild(i)->Visual();
    if (!c || !(c->visible_ || (design && !designHide_))) continue;
    if (TsgVisualObject* hit = c->ObjectAtPoint(p)) return hit;
  }
  if (PointInObject(p) && EffectiveHitTest()) return this;
  return nullptr;
}

TsgVisualObject* TsgVisualObject::FindDragTarget(const TsgPoint& p, const TsgDragObject& data) {
  const bool design = IsDesignTime();
  if (!visible_ && !design) return nullptr;
  if (IsControlObject() && !design && !GetAbsoluteEnabled()) return nullptr;
  const bool inside = PointInObject(p);
  // A clipping object searches its children only when the point is inside it.
  if (!clipChildren_ || inside)
    for (int i = GetChildrenCount() - 1; i >= 0; --i) {
      TsgVisualObject* c = GetChild(i)->Visual();
      if (!c || !(c->visible_ || (design && !designHide_))) continue;
      if (TsgVisualObject* hit = c->FindDragTarget(p, data)) return hit;
    }
  if (inside && EffectiveHitTest()) {
    bool accept = false;
    // The scene point, as the host passes it to the target's later
    // DragOver calls: one convention for every call.
    DragOver(data, p, accept);
    // A target that refuses returns null, so the search falls back to the ancestors that accept.
    if (accept) return this;
  }
  return nullptr;
}

}  // namespace kelm::scene
