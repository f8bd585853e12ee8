// The effect classes: their properties, geometry and image processing.
#include "scene/sg_effects.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "classlib/classdef.h"
#include "scene/sg_animation_base.h"
#include "scene/sg_bitmap.h"
#include "scene/sg_classes.h"
#include "scene/sg_visual.h"
#include "classlib/scope_guards.h"

namespace kelm::scene {

using classlib::TComponent;
using classlib::TObject;

namespace {
// Not-a-number clamps to the low end.
float Clamp(float v, float lo, float hi) { return !(v >= lo) ? lo : (v > hi ? hi : v); }
// Truncates toward zero, so 0.3 * 20 gives 6.
float Trunc(float v) { return std::trunc(v); }
float DegCos(float deg) { return std::cos(sgDegToRad(deg)); }
float DegSin(float deg) { return std::sin(sgDegToRad(deg)); }

// Returns a copy; the caller's rectangle is unchanged.
TsgRect Inflated(TsgRect r, float d) {
  sgInflateRect(r, d, d);
  return r;
}

// Recolours the object's silhouette, blurs it and cuts it away where the
// object (displaced by dx, dy) is opaque: the common core of shadow and glow.
void Silhouette(TsgBitmap& bitmap, TsgColor color, float opacity, int radius, int dx, int dy) {
  // The mask is taken before recolouring and blurring change the alpha.
  const std::vector<uint8_t> mask = bitmap.CreateAlphaMask();
  bitmap.FillColorByAlpha(sgOpacityColor(color, opacity));
  sgStackBlur(bitmap, radius, true);
  bitmap.ApplyAlphaMask(mask, -dx, -dy);
}
}  // namespace

// ---- TsgEffect
CL_CLASS(TsgEffect) {
  // Enabled defaults to true; Trigger names the conditions read by ApplyTrigger.
  c.Bool("Enabled", &TsgEffect::Enabled, &TsgEffect::SetEnabled).Default(true);
  c.Str("Trigger", &TsgEffect::Trigger, &TsgEffect::SetTrigger);
}

TsgEffect::TsgEffect(TComponent* AOwner) : TsgObject(AOwner) {}

TsgEffect::~TsgEffect() {
  if (image_) classlib::Free(image_);
}

TsgBitmap* TsgEffect::EnsureImage() {
  // Created on first use and freed in the destructor.
  if (!image_) image_ = classlib::New<TsgBitmap>();
  return image_;
}

void TsgEffect::SetEnabled(bool value) {
  // An unchanged value is a no-op. Enabling also tells a visual parent, through EffectChildAdded,
  // that an effect was added.
  if (enabled_ == value) return;
  enabled_ = value;
  if (enabled_ && Parent() && Parent()->IsVisual()) Parent()->EffectChildAdded(this);
  UpdateParentEffect();
}

void TsgEffect::UpdateParentEffect() {
  // Does nothing while loading or without a visual parent.
  if (IsLoading()) return;
  TsgVisualObject* parent = Parent() ? Parent()->Visual() : nullptr;
  if (!parent) return;
  parent->UpdateEffects();
  parent->MarkUpdateRectDirty();
  // Counted as enabled for this one repaint, so that an effect being turned
  // off still has the area it covered refreshed.
  const bool counted = countedEnabled_;
  countedEnabled_ = true;
  {
    classlib::TScopeExit cleanup([&] { countedEnabled_ = counted; });
    parent->Repaint();
  }
  // The rectangle cached for that repaint may hold an area no longer drawn.
  parent->MarkUpdateRectDirty();
}

void TsgEffect::ApplyTrigger(TObject* instance, const std::string& trigger) {
  // Only triggers that this effect's Trigger text mentions have any effect. The effect is then
  // enabled exactly when the last condition holds.
  if (trigger_.empty() || !instance || !sgTriggerMentions(trigger_, trigger)) return;
  SetEnabled(sgTriggerLastConditionHolds(instance, trigger_));
}

// ---- shadow
CL_CLASS(TsgShadowEffect) {
  c.Float("Distance", &TsgShadowEffect::Distance, &TsgShadowEffect::SetDistance,
          &classlib::TypeInfo_Single)
      .FloatDefault(3.0);
  c.Float("Direction", &TsgShadowEffect::Direction, &TsgShadowEffect::SetDirection,
          &classlib::TypeInfo_Single)
      .FloatDefault(45.0);
  c.Float("Softness", &TsgShadowEffect::Softness, &TsgShadowEffect::SetSoftness,
          &classlib::TypeInfo_Single)
      .FloatDefault(static_cast<double>(0.3f));
  c.Float("Opacity", &TsgShadowEffect::Opacity, &TsgShadowEffect::SetOpacity,
          &classlib::TypeInfo_Single)
      .FloatDefault(static_cast<double>(0.6f));
  c.Str("ShadowColor", &TsgShadowEffect::ShadowColorText, &TsgShadowEffect::SetShadowColorText)
      .Stored(&TsgShadowEffect::ShadowColorStored);
}

// Softness is kept in 0..3 and opacity in 0..1; NaN becomes 0.
void TsgShadowEffect::SetSoftness(float v) { Change(softness_, Clamp(v, 0, 3)); }
void TsgShadowEffect::SetOpacity(float v) { Change(opacity_, Clamp(v, 0, 1)); }

TsgRect TsgShadowEffect::GetRect(const TsgRect& r) const {
  // With the defaults (softness 0.3, distance 3, direction 45), the margin is 6 and the shift is
  // about 2.12 on each axis.
  TsgRect e = Inflated(r, Trunc(softness_ * 20));
  sgOffsetRect(e, distance_ * DegCos(direction_), distance_ * DegSin(direction_));
  return e;
}

TsgPoint TsgShadowEffect::GetOffset() const {
  // The offset equals the margin added in GetRect, e.g. (6, 6) at softness 0.3.
  const float s = Trunc(softness_ * 20);
  return {s, s};
}

void TsgShadowEffect::ProcessEffect(TsgCanvas* canvas, TsgBitmap& bitmap, const TsgPoint& scale) {
  (void)canvas;
  // A displacement beyond the image cuts nothing: kept within it, so that
  // any distance (or none that is a number) stays a whole pixel count.
  auto pixels = [](float d, int limit) {
    return int(std::lround(Clamp(d, -float(limit), float(limit))));
  };
  const int dx = pixels(scale.X * distance_ * DegCos(direction_), bitmap.Width());
  const int dy = pixels(scale.Y * distance_ * DegSin(direction_), bitmap.Height());
  // Blur radius is trunc(softness * 10 + 5), e.g. 8 at softness 0.3.
  Silhouette(bitmap, color_, opacity_, int(Trunc(softness_ * 10 + 5)), dx, dy);
}

// ---- blur
CL_CLASS(TsgBlurEffect) {
  c.Float("Softness", &TsgBlurEffect::Softness, &TsgBlurEffect::SetSoftness,
          &classlib::TypeInfo_Single)
      .FloatDefault(static_cast<double>(0.3f));
}

TsgBlurEffect::TsgBlurEffect(TComponent* AOwner) : TsgEffect(AOwner) { disablePaint_ = true; }

// Blur softness is kept in 0..9.
void TsgBlurEffect::SetSoftness(float v) { Change(softness_, Clamp(v, 0, 9)); }

TsgRect TsgBlurEffect::GetRect(const TsgRect& r) const {
  // At the default softness of 0.3 the margin is 6 pixels.
  return Inflated(r, Trunc(softness_ * 20));
}

TsgPoint TsgBlurEffect::GetOffset() const {
  const float s = Trunc(softness_ * 20);
  return {s, s};
}

void TsgBlurEffect::ProcessEffect(TsgCanvas* canvas, TsgBitmap& bitmap, const TsgPoint& scale) {
  (void)canvas, (void)scale;
  // Zero softness leaves the image as it is. Otherwise the radius is trunc(softness * 15), e.g. 4
  // at 0.3.
  if (softness_ > 0) sgStackBlur(bitmap, int(Trunc(softness_ * 15)), true);
}

// ---- glow and inner glow
CL_CLASS(TsgGlowEffect) {
  c.Float("Softness", &TsgGlowEffect::Softness, &TsgGlowEffect::SetSoftness,
          &classlib::TypeInfo_Single)
      .FloatDefault(static_cast<double>(0.4f));
  c.Float("Opacity", &TsgGlowEffect::Opacity, &TsgGlowEffect::SetOpacity,
          &classlib::TypeInfo_Single)
      .FloatDefault(static_cast<double>(0.9f));
  c.Str("GlowColor", &TsgGlowEffect::GlowColorText, &TsgGlowEffect::SetGlowColorText)
      .Stored(&TsgGlowEffect::GlowColorStored);
}

// Same ranges as the shadow's opacity, but softness here goes up to 9.
void TsgGlowEffect::SetSoftness(float v) { Change(softness_, Clamp(v, 0, 9)); }
void TsgGlowEffect::SetOpacity(float v) { Change(opacity_, Clamp(v, 0, 1)); }

TsgRect TsgGlowEffect::GetRect(const TsgRect& r) const {
  // Margin is trunc(softness * 23) + 4; at the default softness of 0.4 that is 9 + 4 = 13.
  return Inflated(r, Trunc(softness_ * 23) + 4);
}

TsgPoint TsgGlowEffect::GetOffset() const {
  const float s = Trunc(softness_ * 23) + 4;
  return {s, s};
}

void TsgGlowEffect::ProcessEffect(TsgCanvas* canvas, TsgBitmap& bitmap, const TsgPoint& scale) {
  (void)canvas, (void)scale;
  // No displacement, so the glow surrounds the object evenly. The radius is 9 at softness 0.4.
  Silhouette(bitmap, color_, opacity_, int(Trunc(softness_ * 10 + 5)), 0, 0);
}

CL_CLASS(TsgInnerGlowEffect) {}

TsgInnerGlowEffect::TsgInnerGlowEffect(TComponent* AOwner) : TsgGlowEffect(AOwner) {
  paintOverObject_ = true;
}

TsgRect TsgInnerGlowEffect::GetRect(const TsgRect& r) const {
  // The inner glow uses a smaller margin, trunc(softness * 20), e.g. 8 at softness 0.4.
  return Inflated(r, Trunc(Softness() * 20));
}

TsgPoint TsgInnerGlowEffect::GetOffset() const {
  const float s = Trunc(Softness() * 20);
  return {s, s};
}

void TsgInnerGlowEffect::ProcessEffect(TsgCanvas* canvas, TsgBitmap& bitmap,
                                       const TsgPoint& scale) {
  // The inverted silhouette glows into the object and is cut away outside.
  bitmap.InvertAlpha();
  TsgGlowEffect::ProcessEffect(canvas, bitmap, scale);
}

// ---- bevel
CL_CLASS(TsgBevelEffect) {
  c.Float("Direction", &TsgBevelEffect::Direction, &TsgBevelEffect::SetDirection,
          &classlib::TypeInfo_Single)
      .FloatDefault(45.0);
  c.Int("Size", &TsgBevelEffect::Size, &TsgBevelEffect::SetSize).Default(10);
}

TsgBevelEffect::TsgBevelEffect(TComponent* AOwner) : TsgEffect(AOwner) { disablePaint_ = true; }

// Fixed 5-pixel margin, whatever the size.
TsgRect TsgBevelEffect::GetRect(const TsgRect& r) const { return Inflated(r, 5); }

void TsgBevelEffect::ProcessEffect(TsgCanvas* canvas, TsgBitmap& bitmap, const TsgPoint& scale) {
  (void)canvas, (void)scale;
  // A size of 0, or a bitmap with no pixels, leaves the image unchanged.
  if (size_ == 0) return;
  const int w = bitmap.Width(), h = bitmap.Height();
  uint32_t* bits = bitmap.Bits();
  if (!bits) return;
  TsgBitmap relief(w, h);
  // Alpha of a blurred copy serves as a height field; the bitmap itself is lit.
  std::copy(bits, bits + size_t(w) * size_t(h), relief.Bits());
  sgStackBlur(relief, size_, true);
  const uint32_t* rb = relief.Bits();
  auto alpha = [rb, w](int x, int y) {
    return float(rb[size_t(y) * size_t(w) + size_t(x)] >> 24) / 255;
  };
  // The length is 1 for any finite direction. The 1e-40 guard only covers a degenerate light
  // vector.
  const float lx = DegCos(direction_), lz = DegSin(direction_);
  const float lightLength = std::sqrt(lx * lx + lz * lz);
  const float gain = float(size_) * 0.4f;
  // The last row and column are skipped because the slopes need pixel x+1 and y+1. Fully
  // transparent pixels are also skipped.
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x + 1 < w; ++x) {
      uint32_t& p = bits[size_t(y) * size_t(w) + size_t(x)];
      if ((p >> 24) == 0) continue;
      const float a0 = alpha(x + 1, y + 1);
      // Forward differences give the slope. On flat relief nx = nz = 0, the cosine is 0, and the
      // lightness does not change.
      const float nx = -(alpha(x + 1, y) - a0), nz = -(alpha(x, y + 1) - a0);
      const float lengths = lightLength * std::sqrt(nx * nx + 1 + nz * nz);
      const float cosine = lengths <= 1e-40f ? 1 : (lx * nx + lz * nz) / lengths;
      // Lightness shifts by cosine * size * 0.4, e.g. by up to 4 at the default size of 10.
      const TsgColor lit = sgChangeHSL(sgUnpremultiplyAlpha(p), 0, 0, cosine * gain);
      p = sgPremultiplyAlpha(lit);
    }
  // Pixels were edited directly, so the bitmap is told it changed.
  bitmap.NeedUpdate = true;
  bitmap.BitmapChanged();
}

// ---- reflection
CL_CLASS(TsgReflectionEffect) {
  c.Int("Offset", &TsgReflectionEffect::Offset, &TsgReflectionEffect::SetOffset).Default(0);
  c.Float("Opacity", &TsgReflectionEffect::Opacity, &TsgReflectionEffect::SetOpacity,
          &classlib::TypeInfo_Single)
      .FloatDefault(0.5);
  c.Float("Length", &TsgReflectionEffect::Length, &TsgReflectionEffect::SetLength,
          &classlib::TypeInfo_Single)
      .FloatDefault(0.5);
}

// Length is kept in 0.1..1.
void TsgReflectionEffect::SetLength(float v) { Change(length_, Clamp(v, 0.1f, 1)); }

TsgRect TsgReflectionEffect::GetRect(const TsgRect& r) const {
  TsgRect e = Inflated(r, 2);
  // Moved down by the object's height plus Offset, so the reflection sits below the object.
  sgOffsetRect(e, 0, sgRectHeight(r) + float(offset_));
  return e;
}

void TsgReflectionEffect::ProcessEffect(TsgCanvas* canvas, TsgBitmap& bitmap,
                                        const TsgPoint& scale) {
  (void)canvas, (void)scale;
  // After the flip, row 0 holds the object's bottom edge, which fades least.
  bitmap.FlipVertical();
  const int w = bitmap.Width(), h = bitmap.Height();
  uint32_t* bits = bitmap.Bits();
  if (!bits) return;
  // Example: height 101, length 0.5 gives b = 50. Row 0 gets fade = opacity, row 25 gets half
  // that, and rows from 50 on are cleared. With b = 0 every row is cleared, so the division below
  // never sees zero.
  const int b = int(std::lround(float(h - 1) * length_));
  for (int r = 0; r < h; ++r) {
    uint32_t* row = bits + size_t(r) * size_t(w);
    if (r >= b) {
      std::fill(row, row + w, 0u);
      continue;
    }
    const float fade = opacity_ * float(b - r) / float(b);
    for (int x = 0; x < w; ++x)
      row[x] = sgPremultiplyAlpha(sgOpacityColor(sgUnpremultiplyAlpha(row[x]), fade));
  }
  bitmap.NeedUpdate = true;
  bitmap.BitmapChanged();
}

void RegisterEffectClasses() {
  // The static flag makes repeated calls register only once. TsgEffect is registered without a
  // category, and the concrete effects are registered under "Effects".
  static bool registered = false;
  if (registered) return;
  registered = true;
  classlib::RegisterClass(TsgEffect::StaticClass());
  RegisterSceneClasses("Effects",
                       {TsgShadowEffect::StaticClass(), TsgBlurEffect::StaticClass(),
                        TsgGlowEffect::StaticClass(), TsgInnerGlowEffect::StaticClass(),
                        TsgBevelEffect::StaticClass(), TsgReflectionEffect::StaticClass()});
}

}  // namespace kelm::scene
