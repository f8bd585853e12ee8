// Bitmap, path, colour, corner and state buttons.
#include "scenectrls/sg_picture_buttons.h"

#include "classlib/classdef.h"
#include "scenectrls/sg_dialogs.h"
#include "classlib/scope_guards.h"

namespace kelm::scenectrls {

using classlib::TComponent;
using scene::TsgVisualObject;

// Lets the bitmap and path layout properties stream and show by name.
const classlib::TTypeInfo TypeInfo_TsgButtonLayout = classlib::EnumTypeInfo(
    "TsgButtonLayout",
    {"sgGlyphLeft", "sgGlyphRight", "sgGlyphTop", "sgGlyphBottom", "sgGlyphCenter"});

// Docks the glyph part to one side and sizes it only across that side. For example, sgGlyphLeft
// with a size of 32 and a spacing of 4 gives a width of 32 and 4 of right padding facing the
// caption. sgGlyphCenter sets both the width and the height and pads all four sides. Callers pad
// every side first, and this call then overwrites the side facing the caption with the spacing.
void LayoutGlyphPart(TsgVisualObject* part, TsgButtonLayout layout, float size, float spacing) {
  switch (layout) {
    case sgGlyphLeft:
      part->SetAlign(scene::vaLeft);
      part->SetWidth(size);
      part->Padding()->SetRight(spacing);
      break;
    case sgGlyphRight:
      part->SetAlign(scene::vaRight);
      part->SetWidth(size);
      part->Padding()->SetLeft(spacing);
      break;
    case sgGlyphTop:
      part->SetAlign(scene::vaTop);
      part->SetHeight(size);
      part->Padding()->SetBottom(spacing);
      break;
    case sgGlyphBottom:
      part->SetAlign(scene::vaBottom);
      part->SetHeight(size);
      part->Padding()->SetTop(spacing);
      break;
    case sgGlyphCenter:
      part->SetAlign(scene::vaCenter);
      part->SetWidth(size);
      part->SetHeight(size);
      part->Padding()->SetRect({spacing, spacing, spacing, spacing});
      break;
  }
}

namespace {
// A null part is ignored, so the results of FindResource can be passed straight in.
void PadAllSides(TsgVisualObject* part, float padding) {
  if (part) part->Padding()->SetRect({padding, padding, padding, padding});
}
}  // namespace

// ---- TsgBitmapButton
CL_CLASS(TsgBitmapButton) {
  c.Object("Bitmap", &TsgBitmapButton::Bitmap, &TsgBitmapButton::SetBitmap);
  c.Enum("BitmapLayout", &TsgBitmapButton::BitmapLayout, &TsgBitmapButton::SetBitmapLayout,
         &TypeInfo_TsgButtonLayout)
      .Default(sgGlyphLeft);
  // BitmapSpacing declares no default, unlike BitmapSize (32) and BitmapPadding (2).
  c.Float("BitmapSpacing", &TsgBitmapButton::BitmapSpacing, &TsgBitmapButton::SetBitmapSpacing,
          &classlib::TypeInfo_Single);
  c.Float("BitmapSize", &TsgBitmapButton::BitmapSize, &TsgBitmapButton::SetBitmapSize,
          &classlib::TypeInfo_Single)
      .FloatDefault(32);
  c.Float("BitmapPadding", &TsgBitmapButton::BitmapPadding, &TsgBitmapButton::SetBitmapPadding,
          &classlib::TypeInfo_Single)
      .FloatDefault(2);
}

// The button starts with a 1 x 1 bitmap that LayoutImage treats as empty, so the caption has the
// whole button until a real bitmap is set.
TsgBitmapButton::TsgBitmapButton(TComponent* AOwner)
    : TsgCustomButton(AOwner), bitmap_(classlib::New<scene::TsgBitmap>(1, 1)) {
  bitmap_->OnChange = classlib::EventOf<&TsgBitmapButton::BitmapChanged>(this);
  SetWidth(50);
  SetHeight(60);
}

TsgBitmapButton::~TsgBitmapButton() { classlib::Free(bitmap_); }

// ApplyStyle is skipped while the component is loading, so streaming many properties does not lay
// the button out again after each one.
void TsgBitmapButton::Restyle() {
  if (!IsLoading()) ApplyStyle();
}

// Unlike the other bitmap setters, this calls ApplyStyle even while the component is loading.
void TsgBitmapButton::SetBitmapLayout(TsgButtonLayout v) {
  if (v == bitmapLayout_) return;
  bitmapLayout_ = v;
  ApplyStyle();
}

void TsgBitmapButton::SetBitmapSpacing(float v) {
  if (v == bitmapSpacing_) return;
  bitmapSpacing_ = v;
  Restyle();
}

void TsgBitmapButton::SetBitmapSize(float v) {
  if (v == bitmapSize_) return;
  bitmapSize_ = v;
  Restyle();
}

void TsgBitmapButton::SetBitmapPadding(float v) {
  if (v == bitmapPadding_) return;
  bitmapPadding_ = v;
  Restyle();
}

// A bitmap change lays out only the image part again, not the whole style.
void TsgBitmapButton::BitmapChanged(classlib::TObject* sender) {
  (void)sender;
  LayoutImage();
}

// Does nothing when the style has no TsgImage named "image".
void TsgBitmapButton::LayoutImage() {
  auto* image = dynamic_cast<scene::TsgImage*>(FindResource("image"));
  if (!image) return;
  image->SetBitmap(bitmap_);
  PadAllSides(image, bitmapPadding_);
  // The emptiness test reads the image's own bitmap after the assignment, not bitmap_.
  scene::TsgBitmap* shown = image->Bitmap();
  // An empty bitmap (1 x 1, no shared resource) takes no room beside the
  // caption.
  if ((shown->Width() <= 1 || shown->Height() <= 1) && shown->ResourceName().empty()) {
    // For example, a 1 x 1 bitmap or a 1 x 40 bitmap with no resource name is undocked; a 40 x 40
    // bitmap is laid out as a glyph.
    image->SetAlign(scene::vaNone);
    return;
  }
  LayoutGlyphPart(image, bitmapLayout_, bitmapSize_, bitmapSpacing_);
}

// The base style is built first, then the image is laid out, and the caption text gets the same
// padding on all sides as the image.
void TsgBitmapButton::ApplyStyle() {
  inherited::ApplyStyle();
  LayoutImage();
  PadAllSides(dynamic_cast<TsgVisualObject*>(FindResource("text")), bitmapPadding_);
}

void TsgBitmapButton::ActionChange(TComponent* action, bool checkDefaults) {
  // The base handles the action first; the test that follows checks only the width, so even a 1 x
  // 40 own bitmap gives way to the action's image.
  inherited::ActionChange(action, checkDefaults);
  // Only an empty own bitmap gives way to the action's image.
  if (!action || bitmap_->Width() > 1) return;
  float size = 0;
  // ActionImage also returns the image's size through the out parameter; a null result leaves the
  // button unchanged.
  scene::TsgBitmap* image = ActionImage(action, size);
  if (!image) return;
  // The size is set before the bitmap, so the glyph gets the action's size.
  SetBitmapSize(size);
  // The image from the action is freed when this scope ends, also when an exception is thrown, so
  // this method owns it.
  classlib::TScopeExit cleanup([&] { classlib::Free(image); });
  SetBitmap(image);
}

CL_CLASS(TsgToolButton) {
  // CanFocused is a plain field used as both getter and setter, and it defaults to false here.
  c.Bool("CanFocused", &TsgToolButton::CanFocused, &TsgToolButton::CanFocused).Default(false);
  c.Enum("BitmapLayout", &TsgToolButton::BitmapLayout, &TsgToolButton::SetBitmapLayout,
         &TypeInfo_TsgButtonLayout)
      .Default(sgGlyphTop);
}

// The tool button is not focusable and shows its glyph above the caption; both match the stream
// defaults declared above.
TsgToolButton::TsgToolButton(TComponent* AOwner) : TsgBitmapButton(AOwner) {
  CanFocused = false;
  SetBitmapLayout(sgGlyphTop);
}

// ---- TsgPathButton
CL_CLASS(TsgPathButton) {
  c.Object("Path", &TsgPathButton::Path, &TsgPathButton::SetPath);
  c.Enum("PathLayout", &TsgPathButton::PathLayout, &TsgPathButton::SetPathLayout,
         &TypeInfo_TsgButtonLayout)
      .Default(sgGlyphLeft);
  c.Float("PathSize", &TsgPathButton::PathSize, &TsgPathButton::SetPathSize,
          &classlib::TypeInfo_Single)
      .FloatDefault(32);
  c.Float("PathSpacing", &TsgPathButton::PathSpacing, &TsgPathButton::SetPathSpacing,
          &classlib::TypeInfo_Single);
  c.Float("PathPadding", &TsgPathButton::PathPadding, &TsgPathButton::SetPathPadding,
          &classlib::TypeInfo_Single)
      .FloatDefault(2);
  c.Object("PathFill", &TsgPathButton::PathFill, &TsgPathButton::SetPathFill);
  c.Object("PathStroke", &TsgPathButton::PathStroke, &TsgPathButton::SetPathStroke);
  c.Float("PathStrokeThickness", &TsgPathButton::PathStrokeThickness,
          &TsgPathButton::SetPathStrokeThickness, &classlib::TypeInfo_Single)
      .Stored(&TsgPathButton::PathStrokeThicknessStored)
      .FloatDefault(1.0);
  c.Enum("PathStrokeCap", &TsgPathButton::PathStrokeCap, &TsgPathButton::SetPathStrokeCap,
         &scene::TypeInfo_TsgStrokeCap)
      .Default(scene::sgCapFlat);
  c.Enum("PathStrokeDash", &TsgPathButton::PathStrokeDash, &TsgPathButton::SetPathStrokeDash,
         &scene::TypeInfo_TsgStrokeDash)
      .Default(scene::sgDashSolid);
  c.Enum("PathStrokeJoin", &TsgPathButton::PathStrokeJoin, &TsgPathButton::SetPathStrokeJoin,
         &scene::TypeInfo_TsgStrokeJoin)
      .Default(scene::sgJoinMiter);
}

// The button owns the path data and two brushes, and a change to any of the three goes to
// PartChanged; the destructor frees all of them.
TsgPathButton::TsgPathButton(TComponent* AOwner)
    : TsgCustomButton(AOwner),
      path_(classlib::New<scene::TsgPathData>()),
      fill_(classlib::New<scene::TsgBrush>(scene::sgBrushSolid, 0xFFFFFFFFu)),
      stroke_(classlib::New<scene::TsgBrush>(scene::sgBrushSolid, 0xFF000000u)) {
  path_->OnChange = classlib::EventOf<&TsgPathButton::PartChanged>(this);
  fill_->OnChange = classlib::EventOf<&TsgPathButton::PartChanged>(this);
  stroke_->OnChange = classlib::EventOf<&TsgPathButton::PartChanged>(this);
  SetWidth(50);
  SetHeight(60);
}

TsgPathButton::~TsgPathButton() {
  classlib::Free(stroke_);
  classlib::Free(fill_);
  classlib::Free(path_);
}

void TsgPathButton::Restyle() {
  if (!IsLoading()) ApplyStyle();
}

// Any change to the path or a brush repaints and restyles at once, even while the component is
// loading.
void TsgPathButton::PartChanged(classlib::TObject* sender) {
  (void)sender;
  Repaint();
  ApplyStyle();
}

// Like SetBitmapLayout, this calls ApplyStyle directly and does not skip it while loading.
void TsgPathButton::SetPathLayout(TsgButtonLayout v) {
  if (v == pathLayout_) return;
  pathLayout_ = v;
  ApplyStyle();
}

void TsgPathButton::SetPathSize(float v) {
  if (v == pathSize_) return;
  pathSize_ = v;
  Restyle();
}

void TsgPathButton::SetPathSpacing(float v) {
  if (v == pathSpacing_) return;
  pathSpacing_ = v;
  Restyle();
}

void TsgPathButton::SetPathPadding(float v) {
  if (v == pathPadding_) return;
  pathPadding_ = v;
  Restyle();
}

void TsgPathButton::SetPathStrokeThickness(float v) {
  if (v == strokeThickness_) return;
  strokeThickness_ = v;
  Restyle();
}

void TsgPathButton::SetPathStrokeCap(scene::TsgStrokeCap v) {
  if (v == strokeCap_) return;
  strokeCap_ = v;
  Restyle();
}

void TsgPathButton::SetPathStrokeDash(scene::TsgStrokeDash v) {
  if (v == strokeDash_) return;
  strokeDash_ = v;
  Restyle();
}

void TsgPathButton::SetPathStrokeJoin(scene::TsgStrokeJoin v) {
  if (v == strokeJoin_) return;
  strokeJoin_ = v;
  Restyle();
}

void TsgPathButton::ApplyStyle() {
  inherited::ApplyStyle();
  // The style's path shape gets a copy of the path data and this button's brushes and stroke
  // settings.
  if (auto* shape = dynamic_cast<scene::TsgPath*>(FindResource("path"))) {
    shape->AssignData(path_);
    shape->SetFill(fill_);
    shape->SetStroke(stroke_);
    shape->SetStrokeThickness(strokeThickness_);
    shape->SetStrokeCap(strokeCap_);
    shape->SetStrokeJoin(strokeJoin_);
    shape->SetStrokeDash(strokeDash_);
  }
  if (auto* owner = dynamic_cast<TsgVisualObject*>(FindResource("pathowner"))) {
    PadAllSides(owner, pathPadding_);
    // An empty path undocks the owner so the caption fills the button; otherwise the owner is laid
    // out like a glyph, with the spacing overwriting the padding on the side facing the caption.
    if (path_->Count() > 0)
      LayoutGlyphPart(owner, pathLayout_, pathSize_, pathSpacing_);
    else
      owner->SetAlign(scene::vaNone);
  }
  PadAllSides(dynamic_cast<TsgVisualObject*>(FindResource("text")), pathPadding_);
}

CL_CLASS(TsgToolPathButton) {
  c.Bool("CanFocused", &TsgToolPathButton::CanFocused, &TsgToolPathButton::CanFocused)
      .Default(false);
  c.Enum("PathLayout", &TsgToolPathButton::PathLayout, &TsgToolPathButton::SetPathLayout,
         &TypeInfo_TsgButtonLayout)
      .Default(sgGlyphTop);
}

TsgToolPathButton::TsgToolPathButton(TComponent* AOwner) : TsgPathButton(AOwner) {
  CanFocused = false;
  SetPathLayout(sgGlyphTop);
}

// ---- TsgColorButton
uint32_t sgColorToSystem(scene::TsgColor color) {
  // Swaps the lowest and third bytes and drops the top byte; for example, 0xFF112233 becomes
  // 0x00332211.
  return ((color & 0xFFu) << 16) | (color & 0xFF00u) | ((color >> 16) & 0xFFu);
}

// Swaps the same bytes back and forces the top byte to 0xFF, so 0x00332211 becomes 0xFF112233; any
// top byte in the input is lost.
scene::TsgColor sgSystemToColor(uint32_t color) {
  return 0xFF000000u | ((color & 0xFFu) << 16) | (color & 0xFF00u) | ((color >> 16) & 0xFFu);
}

CL_CLASS(TsgColorButton) {
  // The colour is kept and streamed as a string and is parsed only when it is used.
  c.Str("Color", &TsgColorButton::Color, &TsgColorButton::SetColor);
  c.Bool("UseStandardDialog", &TsgColorButton::UseStandardDialog,
         &TsgColorButton::UseStandardDialog)
      .Default(true);
  c.Event("OnChange", &TsgColorButton::OnChange, &TsgColorButton::OnChange);
  c.Bool("AutoTranslate", &TsgColorButton::AutoTranslate, &TsgColorButton::AutoTranslate)
      .Default(false);
}

// AutoTranslate is off here, which matches its stream default.
TsgColorButton::TsgColorButton(TComponent* AOwner) : TsgCustomButton(AOwner) {
  AutoTranslate = false;
}

// An equal value returns early, so OnChange fires only on a real change and never while loading;
// the cached fill part, if any, is updated at once.
void TsgColorButton::SetColor(const std::string& v) {
  if (v == color_) return;
  color_ = v;
  if (fillPart_) fillPart_->Fill()->SetColor(color_);
  if (!IsLoading() && OnChange) OnChange(this);
}

// The fill part is cached from the style and given the current colour each time the style is
// applied.
void TsgColorButton::ApplyStyle() {
  inherited::ApplyStyle();
  fillPart_ = dynamic_cast<scene::TsgShape*>(FindResource("fill"));
  if (fillPart_) fillPart_->Fill()->SetColor(color_);
}

// The cache is cleared before the base frees the style, so SetColor stops writing to the part once
// the style is gone.
void TsgColorButton::FreeStyle() {
  fillPart_ = nullptr;
  inherited::FreeStyle();
}

void TsgColorButton::Click() {
  inherited::Click();
  const scene::TsgColor current = scene::sgStrToColor(color_);
  // On the standard-dialog path the colour round-trips through the system byte order, so a
  // confirmed pick always comes back opaque; a cancel returns without any change.
  if (UseStandardDialog) {
    uint32_t system = sgColorToSystem(current);
    if (!ExecuteColorDialog(system)) return;
    SetColor(scene::sgColorToStr(sgSystemToColor(system)));
    return;
  }
  // On the brush-dialog path the guard frees the brush only if the dialog throws; once the guard
  // is dismissed, the brush is read and freed explicitly.
  scene::TsgBrush* brush = classlib::New<scene::TsgBrush>(scene::sgBrushSolid, current);
  bool confirmed = false;
  classlib::TScopeExit failed([&] { classlib::Free(brush); });
  // The mask holds only the solid-brush bit.
  confirmed = ExecuteBrushDialog(*brush, 1u << scene::sgBrushSolid);
  failed.Dismiss();
  const scene::TsgColor chosen = brush->SolidColor();
  classlib::Free(brush);
  // The chosen colour is read even on a cancel, but it is applied only when the dialog was
  // confirmed.
  if (confirmed) SetColor(scene::sgColorToStr(chosen));
}

// ---- TsgCornerButton
CL_CLASS(TsgCornerButton) {
  // Both corner radii default to 3.
  c.Float("xRadius", &TsgCornerButton::xRadius, &TsgCornerButton::SetxRadius,
          &classlib::TypeInfo_Single)
      .FloatDefault(3);
  c.Float("yRadius", &TsgCornerButton::yRadius, &TsgCornerButton::SetyRadius,
          &classlib::TypeInfo_Single)
      .FloatDefault(3);
  // Corners and Sides have no declared default, so their Stored functions alone decide whether
  // they are written.
  c.Set("Corners", &TsgCornerButton::Corners, &TsgCornerButton::SetCorners,
        &scene::TypeInfo_TsgCorners)
      .NoDefault()
      .Stored(&TsgCornerButton::CornersStored);
  c.Enum("CornerType", &TsgCornerButton::CornerType, &TsgCornerButton::SetCornerType,
         &scene::TypeInfo_TsgCornerType)
      .Default(scene::sgCornerRound);
  c.Set("Sides", &TsgCornerButton::Sides, &TsgCornerButton::SetSides, &scene::TypeInfo_TsgSides)
      .NoDefault()
      .Stored(&TsgCornerButton::SidesStored);
}

// Each corner setter returns early on an equal value and otherwise reapplies the style at once,
// even while the component is loading.
void TsgCornerButton::SetxRadius(float v) {
  if (v == xRadius_) return;
  xRadius_ = v;
  ApplyStyle();
}

void TsgCornerButton::SetyRadius(float v) {
  if (v == yRadius_) return;
  yRadius_ = v;
  ApplyStyle();
}

void TsgCornerButton::SetCorners(scene::TsgCorners v) {
  if (v == corners_) return;
  corners_ = v;
  ApplyStyle();
}

void TsgCornerButton::SetCornerType(scene::TsgCornerType v) {
  if (v == cornerType_) return;
  cornerType_ = v;
  ApplyStyle();
}

void TsgCornerButton::SetSides(scene::TsgSides v) {
  if (v == sides_) return;
  sides_ = v;
  ApplyStyle();
}

void TsgCornerButton::ApplyStyle() {
  inherited::ApplyStyle();
  // Does nothing when the style has no TsgRectangle named "Background".
  auto* back = dynamic_cast<scene::TsgRectangle*>(FindResource("Background"));
  if (!back) return;
  back->SetCornerType(cornerType_);
  back->SetCorners(corners_);
  back->SetxRadius(xRadius_);
  back->SetyRadius(yRadius_);
  back->SetSides(sides_);
}

// ---- TsgBitmapStateButton
CL_CLASS(TsgBitmapStateButton) {
  c.Object("Bitmap", &TsgBitmapStateButton::Bitmap, &TsgBitmapStateButton::SetBitmap);
  c.Object("BitmapHot", &TsgBitmapStateButton::BitmapHot, &TsgBitmapStateButton::SetBitmapHot);
  c.Object("BitmapDown", &TsgBitmapStateButton::BitmapDown, &TsgBitmapStateButton::SetBitmapDown);
}

// Each of the three state bitmaps starts as 1 x 1 and repaints the button when it changes; the
// destructor frees all three.
TsgBitmapStateButton::TsgBitmapStateButton(TComponent* AOwner)
    : TsgCustomButton(AOwner),
      bitmap_(classlib::New<scene::TsgBitmap>(1, 1)),
      bitmapHot_(classlib::New<scene::TsgBitmap>(1, 1)),
      bitmapDown_(classlib::New<scene::TsgBitmap>(1, 1)) {
  for (scene::TsgBitmap* b : {bitmap_, bitmapHot_, bitmapDown_})
    b->OnChange = classlib::EventOf<&TsgBitmapStateButton::BitmapChanged>(this);
  SetWidth(64);
  SetHeight(64);
}

TsgBitmapStateButton::~TsgBitmapStateButton() {
  classlib::Free(bitmapDown_);
  classlib::Free(bitmapHot_);
  classlib::Free(bitmap_);
}

void TsgBitmapStateButton::BitmapChanged(classlib::TObject* sender) {
  (void)sender;
  Repaint();
}

// Pressed takes priority over hover, so a press with the mouse over the button shows bitmapDown_.
scene::TsgBitmap* TsgBitmapStateButton::StateBitmap() {
  if (IsPressed()) return bitmapDown_;
  if (IsMouseOver()) return bitmapHot_;
  return bitmap_;
}

scene::TsgRect TsgBitmapStateButton::StateBitmapRect(scene::TsgBitmap* bitmap) {
  // The bitmap's full rectangle is first fitted into the button's local rectangle.
  const scene::TsgRect local = GetLocalRect();
  const scene::TsgRect own{0, 0, static_cast<float>(bitmap->Width()),
                           static_cast<float>(bitmap->Height())};
  scene::TsgRect r = own;
  // When sgFitRect returns more than 1 the fitted rectangle is used; otherwise the rectangle is
  // reset to the bitmap's own size and only centred.
  if (scene::sgFitRect(r, local) > 1) return r;
  r = own;
  scene::sgCenterRect(r, local);
  return r;
}

void TsgBitmapStateButton::Paint() {
  scene::TsgCanvas* canvas = Canvas();
  scene::TsgBitmap* b = StateBitmap();
  // Nothing is drawn without a canvas or when the state bitmap is empty; otherwise the whole
  // bitmap is the source.
  if (!canvas || b->IsEmpty()) return;
  const scene::TsgRect source{0, 0, static_cast<float>(b->Width()),
                              static_cast<float>(b->Height())};
  canvas->DrawBitmap(b, source, StateBitmapRect(b), GetAbsoluteOpacity(), false);
}

// StateBitmap depends on IsMouseOver, so entering or leaving the button must repaint it to swap
// the bitmap.
void TsgBitmapStateButton::MouseEnter() {
  inherited::MouseEnter();
  Repaint();
}

void TsgBitmapStateButton::MouseLeave() {
  inherited::MouseLeave();
  Repaint();
}

// A trigger whose name contains "IsPressed" repaints the button, because the pressed state picks
// the down bitmap.
void TsgBitmapStateButton::StartTriggerAnimation(classlib::TObject* instance,
                                                 const std::string& trigger) {
  inherited::StartTriggerAnimation(instance, trigger);
  if (trigger.find("IsPressed") != std::string::npos) Repaint();
}

}  // namespace kelm::scenectrls
