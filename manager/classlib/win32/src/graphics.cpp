/*
 * Implements the GDI graphics layer for Windows. Font, brush and pen wrappers build their GDI
 * handles on demand and drop them whenever a property changes. A canvas selects those handles into
 * a device context when needed, and bitmap, icon and picture graphics load, save and draw images.
 * Setters call Changed, which deletes the cached handle and fires OnChange; the canvas listens to
 * its own font, brush and pen so the next RequiredState selects fresh handles. Each drawing call
 * runs Changing, RequiredState, the GDI call and then Changed. TBitmap keeps its pixels in a
 * bottom-up 24- or 32-bit DIB section whose memory DC exists only while its canvas is in use.
 * TPicture owns one graphic and streams it as a class name followed by the graphic's own data.
 */
#include "classlib/graphics.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "classlib/resources.h"
#include "classlib/scope_guards.h"

namespace classlib {

// ---- colours
namespace {

// Pairs an integer constant with the identifier text used for it when the value is shown or
// streamed by name.
struct NamedInt {
  int64_t value;
  const char* name;
};

const NamedInt kColorNames[] = {
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clScrollBar, "clScrollBar"},
    {clBackground, "clBackground"},
    {clActiveCaption, "clActiveCaption"},
    {clInactiveCaption, "clInactiveCaption"},
    {clMenu, "clMenu"},
    {clWindow, "clWindow"},
    {clWindowFrame, "clWindowFrame"},
    {clMenuText, "clMenuText"},
    {clWindowText, "clWindowText"},
    {clCaptionText, "clCaptionText"},
    {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"},
    {clBtnFace, "clBtnFace"},
    {clBtnShadow, "clBtnShadow"},
    {clGrayText, "clGrayText"},
    {clBtnText, "clBtnText"},
    {clBtnHighlight, "clBtnHighlight"},
    {cl3DDkShadow, "cl3DDkShadow"},
    {cl3DLight, "cl3DLight"},
    {clInfoText, "clInfoText"},
    {clInfoBk, "clInfoBk"},
    {clNone, "clNone"},
    {clDefault, "clDefault"},
};

const NamedInt kCursorNames[] = {
    {crDefault, "crDefault"},     {crNone, "crNone"},           {crArrow, "crArrow"},
    {crCross, "crCross"},         {crIBeam, "crIBeam"},         {crSizeNESW, "crSizeNESW"},
    {crSizeNS, "crSizeNS"},       {crSizeNWSE, "crSizeNWSE"},   {crSizeWE, "crSizeWE"},
    {crUpArrow, "crUpArrow"},     {crHourGlass, "crHourGlass"}, {crDrag, "crDrag"},
    {crNoDrop, "crNoDrop"},       {crHSplit, "crHSplit"},       {crVSplit, "crVSplit"},
    {crMultiDrag, "crMultiDrag"}, {crSQLWait, "crSQLWait"},     {crNo, "crNo"},
    {crAppStart, "crAppStart"},   {crHelp, "crHelp"},           {crHandPoint, "crHandPoint"},
    {crSizeAll, "crSizeAll"},
};

// Scans the table from the top and stops at the first entry with an equal value. If nothing
// matches it returns false and leaves ident as it was.
template <size_t N>
bool ToIdent(const NamedInt (&table)[N], int64_t v, std::string& ident) {
  for (const NamedInt& e : table)
    if (e.value == v) {
      ident = e.name;
      return true;
    }
  return false;
}

// Compares the identifier with each name using SameText and stops at the first hit. If nothing
// matches it returns false and leaves v unchanged.
template <size_t N>
bool FromIdent(const NamedInt (&table)[N], std::string_view ident, int64_t& v) {
  for (const NamedInt& e : table)
    if (SameText(ident, e.name)) {
      v = e.value;
      return true;
    }
  return false;
}

bool CursorToIdent(int64_t v, std::string& ident) { return ToIdent(kCursorNames, v, ident); }
bool IdentToCursor(std::string_view ident, int64_t& v) { return FromIdent(kCursorNames, ident, v); }

// Starts from the plain integer type info and attaches the two converters, so the streaming layer
// can map between these integers and their table names.
TTypeInfo NamedIntType(const char* name, bool (*toInt)(std::string_view, int64_t&),
                       bool (*toIdent)(int64_t, std::string&)) {
  TTypeInfo t = IntTypeInfo(name);
  t.IdentToInt = toInt;
  t.IntToIdent = toIdent;
  return t;
}

}  // namespace

// Handles three cases. clNone and clDefault give 0 (black) before the sign is tested. A negative
// colour passes its low byte to GetSysColor as a system colour index. Any other value keeps only
// its low 24 bits, so 0x12345678 becomes 0x345678.
COLORREF ColorToRGB(TColor color) {
  if (color == clNone || color == clDefault) return 0;
  if (color < 0) return GetSysColor(color & 0xFF);
  return static_cast<COLORREF>(color) & 0xFFFFFF;
}

bool ColorToIdent(int64_t color, std::string& ident) { return ToIdent(kColorNames, color, ident); }
bool IdentToColor(std::string_view ident, int64_t& color) {
  return FromIdent(kColorNames, ident, color);
}

// Colours and cursors are streamed as integers, but a value found in kColorNames or kCursorNames
// is written and read by its name.
const TTypeInfo TypeInfo_TColor = NamedIntType("TColor", &IdentToColor, &ColorToIdent);
const TTypeInfo TypeInfo_TCursor = NamedIntType("TCursor", &IdentToCursor, &CursorToIdent);
// In each enum type info the position of a name is its enum value. TBrush::Handle, TPen::Handle
// and TCanvas::RequiredState index tables or do arithmetic with the same order, so these lists and
// those tables must stay in step.
const TTypeInfo TypeInfo_TFontStyle =
    EnumTypeInfo("TFontStyle", {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"});
const TTypeInfo TypeInfo_TFontStyles = SetTypeInfo("TFontStyles", &TypeInfo_TFontStyle);
const TTypeInfo TypeInfo_TFontPitch =
    EnumTypeInfo("TFontPitch", {"fpDefault", "fpVariable", "fpFixed"});
// TBrush::Handle derives a GDI hatch index by subtracting bsHorizontal, so the six hatch styles
// must stay contiguous and in this order.
const TTypeInfo TypeInfo_TBrushStyle =
    EnumTypeInfo("TBrushStyle", {"bsSolid", "bsClear", "bsHorizontal", "bsVertical", "bsFDiagonal",
                                 "bsBDiagonal", "bsCross", "bsDiagCross"});
const TTypeInfo TypeInfo_TPenStyle = EnumTypeInfo(
    "TPenStyle",
    {"psSolid", "psDash", "psDot", "psDashDot", "psDashDotDot", "psClear", "psInsideFrame"});
const TTypeInfo TypeInfo_TPenMode =
    EnumTypeInfo("TPenMode", {"pmBlack", "pmWhite", "pmNop", "pmNot", "pmCopy", "pmNotCopy",
                              "pmMergePenNot", "pmMaskPenNot", "pmMergeNotPen", "pmMaskNotPen",
                              "pmMerge", "pmNotMerge", "pmMask", "pmNotMask", "pmXor", "pmNotXor"});

// ---- TGraphicsObject
CL_CLASS(TGraphicsObject) {}

// Deletes the cached GDI object, if any, when the wrapper is destroyed.
TGraphicsObject::~TGraphicsObject() { DropHandle(); }

// Nulls the handle after deleting it, so the next Handle() call on the subclass rebuilds the
// object from the current fields.
void TGraphicsObject::DropHandle() {
  if (handle_) DeleteObject(handle_);
  handle_ = nullptr;
}

// Every property setter ends here. The stale handle is dropped first, and only then are listeners
// told, so a listener calling Handle() gets an object that reflects the new values.
void TGraphicsObject::Changed() {
  DropHandle();
  if (OnChange) OnChange(this);
}

// ---- TFont
CL_CLASS(TFont) {
  c.Int("Charset", &TFont::Charset, &TFont::SetCharset).Default(DEFAULT_CHARSET);
  c.Int("Color", &TFont::Color, &TFont::SetColor, &TypeInfo_TColor).Default(clWindowText);
  // Height is always stored because it is the one field that carries the font size; Size is
  // derived from it.
  c.Int("Height", &TFont::Height, &TFont::SetHeight).NoDefault();
  c.Str("Name", &TFont::Name, &TFont::SetName);
  c.Enum("Pitch", &TFont::Pitch, &TFont::SetPitch, &TypeInfo_TFontPitch)
      .Default(TFontPitch::fpDefault);
  // Size follows Height; only Height is stored.
  c.Int("Size", &TFont::Size, &TFont::SetSize).Stored(false);
  c.Set("Style", &TFont::Style, &TFont::SetStyle, &TypeInfo_TFontStyles).Default(TFontStyles{});
}

TFont::TFont() = default;

// Copies the fields directly rather than through the setters, so a whole font copy fires Changed
// only once. Any source that is not a TFont goes to the base Assign.
void TFont::Assign(TPersistent* source) {
  if (auto* f = dynamic_cast<TFont*>(source)) {
    name_ = f->name_;
    height_ = f->height_;
    style_ = f->style_;
    color_ = f->color_;
    charset_ = f->charset_;
    pitch_ = f->pitch_;
    Changed();
    return;
  }
  TGraphicsObject::Assign(source);
}

// Builds the font the first time it is needed. Bold maps to FW_BOLD and anything else to
// FW_NORMAL. Pitch maps to FIXED_PITCH, VARIABLE_PITCH or DEFAULT_PITCH.
HFONT TFont::Handle() {
  if (!handle_) {
    LOGFONTW lf{};
    lf.lfHeight = height_;
    lf.lfWeight = style_.Contains(fsBold) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = style_.Contains(fsItalic);
    lf.lfUnderline = style_.Contains(fsUnderline);
    lf.lfStrikeOut = style_.Contains(fsStrikeOut);
    lf.lfCharSet = static_cast<BYTE>(charset_);
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfPitchAndFamily = pitch_ == TFontPitch::fpFixed      ? FIXED_PITCH
                          : pitch_ == TFontPitch::fpVariable ? VARIABLE_PITCH
                                                             : DEFAULT_PITCH;
    std::u16string face = AsciiToWide(name_);
    // Cuts the face name to LF_FACESIZE - 1 characters so the terminator still fits. For example,
    // a 40-character name keeps 31 characters.
    face.resize(std::min<size_t>(face.size(), LF_FACESIZE - 1));
    // Copies size + 1 units so the terminating zero from c_str() lands in lfFaceName too.
    std::memcpy(lf.lfFaceName, face.c_str(), (face.size() + 1) * sizeof(char16_t));
    handle_ = CreateFontIndirectW(&lf);
  }
  return static_cast<HFONT>(handle_);
}

// Takes the attributes of an existing font but does not keep or delete the given handle; Changed
// drops the cached handle and the next Handle() builds a new font. A null handle, or a failed
// GetObjectW, leaves the font untouched. Colour and pitch are not read from the handle. Only a
// weight of FW_BOLD or more sets fsBold.
void TFont::SetHandle(HFONT font) {
  LOGFONTW lf{};
  if (!font || !GetObjectW(font, sizeof lf, &lf)) return;
  height_ = lf.lfHeight;
  style_ = {};
  if (lf.lfWeight >= FW_BOLD) style_.Include(fsBold);
  if (lf.lfItalic) style_.Include(fsItalic);
  if (lf.lfUnderline) style_.Include(fsUnderline);
  if (lf.lfStrikeOut) style_.Include(fsStrikeOut);
  charset_ = lf.lfCharSet;
  name_ = WideToUtf8(FromWStr(lf.lfFaceName));
  Changed();
}

void TFont::SetName(const std::string& v) {
  // An empty name is ignored, so the font always keeps a face name once one has been set.
  if (v.empty() || v == name_) return;
  name_ = v;
  Changed();
}
void TFont::SetHeight(int v) {
  if (v == height_) return;
  height_ = v;
  Changed();
}
// Converts the stored pixel height to points with MulDiv rounding. At 96 pixels per inch, a Height
// of -16 gives -MulDiv(-16, 72, 96) = 12.
int TFont::Size() const { return -MulDiv(height_, 72, PixelsPerInch()); }
// Converts points back to a negative pixel height. At 96 pixels per inch, 12 points gives
// -MulDiv(12, 96, 72) = -16.
void TFont::SetSize(int points) { SetHeight(-MulDiv(points, PixelsPerInch(), 72)); }
void TFont::SetStyle(TFontStyles v) {
  if (v == style_) return;
  style_ = v;
  Changed();
}
void TFont::SetColor(TColor v) {
  if (v == color_) return;
  color_ = v;
  Changed();
}
void TFont::SetCharset(int v) {
  if (v == charset_) return;
  charset_ = v;
  Changed();
}
void TFont::SetPitch(TFontPitch v) {
  if (v == pitch_) return;
  pitch_ = v;
  Changed();
}

// ---- TBrush
CL_CLASS(TBrush) {
  c.Int("Color", &TBrush::Color, &TBrush::SetColor, &TypeInfo_TColor).Default(clWhite);
  c.Enum("Style", &TBrush::Style, &TBrush::SetStyle, &TypeInfo_TBrushStyle)
      .Default(TBrushStyle::bsSolid);
}

// The brush owns its pattern bitmap; it is a private copy made by Assign or SetBitmap.
TBrush::~TBrush() { FreeAndNil(bitmap_); }

// Copies colour and style and makes a deep copy of the pattern bitmap, reusing the existing bitmap
// object when there is one. A source with no pattern frees ours.
void TBrush::Assign(TPersistent* source) {
  if (auto* b = dynamic_cast<TBrush*>(source)) {
    color_ = b->color_;
    style_ = b->style_;
    if (b->bitmap_) {
      if (!bitmap_) bitmap_ = New<TBitmap>();
      bitmap_->Assign(b->bitmap_);
    } else {
      FreeAndNil(bitmap_);
    }
    Changed();
    return;
  }
  TGraphicsObject::Assign(source);
}

HBRUSH TBrush::Handle() {
  if (!handle_) {
    // A non-empty pattern bitmap takes precedence over both colour and style.
    if (bitmap_ && !bitmap_->Empty()) {
      handle_ = CreatePatternBrush(bitmap_->Handle());
    } else {
      LOGBRUSH lb{};
      lb.lbColor = ColorToRGB(color_);
      switch (style_) {
        case TBrushStyle::bsSolid:
          lb.lbStyle = BS_SOLID;
          break;
        case TBrushStyle::bsClear:
          lb.lbStyle = BS_HOLLOW;
          break;
        default:
          lb.lbStyle = BS_HATCHED;
          // Maps bsHorizontal through bsDiagCross to GDI hatch indexes 0 to 5. With the order in
          // TypeInfo_TBrushStyle, bsCross (6) minus bsHorizontal (2) gives 4.
          lb.lbHatch = static_cast<int>(style_) - static_cast<int>(TBrushStyle::bsHorizontal);
          break;
      }
      handle_ = CreateBrushIndirect(&lb);
    }
  }
  return static_cast<HBRUSH>(handle_);
}

void TBrush::SetColor(TColor v) {
  // Setting a colour on a clear brush always takes effect, even with the same colour, because the
  // brush is switched back to solid so the colour becomes visible.
  if (v == color_ && style_ != TBrushStyle::bsClear) return;
  color_ = v;
  if (style_ == TBrushStyle::bsClear) style_ = TBrushStyle::bsSolid;
  Changed();
}
void TBrush::SetStyle(TBrushStyle v) {
  if (v == style_) return;
  style_ = v;
  Changed();
}
// Copies the caller's bitmap into the brush's own TBitmap, so the caller keeps ownership of v. A
// null argument removes the pattern.
void TBrush::SetBitmap(TBitmap* v) {
  if (v) {
    if (!bitmap_) bitmap_ = New<TBitmap>();
    bitmap_->Assign(v);
  } else {
    FreeAndNil(bitmap_);
  }
  Changed();
}

// ---- TPen
CL_CLASS(TPen) {
  c.Int("Color", &TPen::Color, &TPen::SetColor, &TypeInfo_TColor).Default(clBlack);
  c.Enum("Mode", &TPen::Mode, &TPen::SetMode, &TypeInfo_TPenMode).Default(TPenMode::pmCopy);
  c.Enum("Style", &TPen::Style, &TPen::SetStyle, &TypeInfo_TPenStyle).Default(TPenStyle::psSolid);
  c.Int("Width", &TPen::Width, &TPen::SetWidth).Default(1);
}

// Copies all four fields and fires a single Changed. Any source that is not a TPen goes to the
// base Assign.
void TPen::Assign(TPersistent* source) {
  if (auto* p = dynamic_cast<TPen*>(source)) {
    color_ = p->color_;
    style_ = p->style_;
    width_ = p->width_;
    mode_ = p->mode_;
    Changed();
    return;
  }
  TGraphicsObject::Assign(source);
}

HPEN TPen::Handle() {
  if (!handle_) {
    // This table is indexed by TPenStyle, so its order must match the names in TypeInfo_TPenStyle.
    static const int kStyles[] = {PS_SOLID,      PS_DASH, PS_DOT,        PS_DASHDOT,
                                  PS_DASHDOTDOT, PS_NULL, PS_INSIDEFRAME};
    handle_ = CreatePen(kStyles[static_cast<int>(style_)], width_, ColorToRGB(color_));
  }
  return static_cast<HPEN>(handle_);
}

void TPen::SetColor(TColor v) {
  if (v == color_) return;
  color_ = v;
  Changed();
}
void TPen::SetStyle(TPenStyle v) {
  if (v == style_) return;
  style_ = v;
  Changed();
}
void TPen::SetWidth(int v) {
  // A negative width is ignored; zero is accepted and passed on to CreatePen.
  if (v < 0 || v == width_) return;
  width_ = v;
  Changed();
}
void TPen::SetMode(TPenMode v) {
  if (v == mode_) return;
  mode_ = v;
  Changed();
}

// ---- TCanvas
CL_CLASS(TCanvas) {}

// The canvas owns its font, brush and pen. Their change events are routed to ObjectChanged, so a
// property change unselects the stale object from the DC.
TCanvas::TCanvas() : font_(New<TFont>()), brush_(New<TBrush>()), pen_(New<TPen>()) {
  font_->OnChange = EventOf<&TCanvas::ObjectChanged>(this);
  brush_->OnChange = EventOf<&TCanvas::ObjectChanged>(this);
  pen_->OnChange = EventOf<&TCanvas::ObjectChanged>(this);
}

// FreeHandle runs first, so the DC gets its original objects back before the font, brush and pen,
// together with their GDI handles, are freed.
TCanvas::~TCanvas() {
  FreeHandle();
  Free(font_);
  Free(brush_);
  Free(pen_);
}

// Creates the DC on first use through RequiredState, which throws if the canvas cannot provide
// one.
HDC TCanvas::Handle() {
  RequiredState({csHandleValid});
  return dc_;
}

// Forgets the previous DC without deleting it, and marks only the handle as valid. Font, brush and
// pen are selected again on the next draw.
void TCanvas::SetHandle(HDC dc) {
  if (dc == dc_) return;
  FreeHandle();
  dc_ = dc;
  if (dc_) state_.Include(csHandleValid);
}

// Restores the objects the DC held before this canvas first selected its own, then clears the
// three valid flags so the next draw selects them again.
void TCanvas::DeselectHandles() {
  if (!dc_) return;
  // Put back what the DC held before, so our objects may be deleted.
  if (oldFont_) SelectObject(dc_, oldFont_);
  if (oldBrush_) SelectObject(dc_, oldBrush_);
  if (oldPen_) SelectObject(dc_, oldPen_);
  oldFont_ = oldBrush_ = oldPen_ = nullptr;
  state_ -= TSet<StateFlag>{csFontValid, csBrushValid, csPenValid};
}

// Clears every state flag but does not delete the DC; a subclass that created the DC must delete
// it itself.
void TCanvas::FreeHandle() {
  DeselectHandles();
  dc_ = nullptr;
  state_ = {};
}

// Unselects the font, brush and pen, so the next drawing call reselects them and picks up any
// change made to them.
void TCanvas::Refresh() { DeselectHandles(); }

// Lock, Unlock and TryLock forward to lock_ and serialise drawing from several threads; they do
// not change the canvas state.
void TCanvas::Lock() { lock_.lock(); }
void TCanvas::Unlock() { lock_.unlock(); }
bool TCanvas::TryLock() { return lock_.try_lock(); }

// Selects only what is missing: need is the requested flags minus those already set. The handle
// comes first because the font, pen and brush steps all use dc_.
void TCanvas::RequiredState(TSet<StateFlag> req) {
  TSet<StateFlag> need = req - state_;
  if (need.Empty()) return;
  if (need.Contains(csHandleValid)) {
    CreateHandle();
    // CreateHandle may leave dc_ null, for example in a canvas class that does not override it;
    // drawing is then refused with this exception.
    if (!dc_) throw EInvalidGraphicOperation(u"Canvas does not allow drawing");
    state_.Include(csHandleValid);
  }
  if (need.Contains(csFontValid)) {
    HGDIOBJ old = SelectObject(dc_, font_->Handle());
    // Only the first object displaced from the DC is remembered. Later reselections displace our
    // own objects, which must not be restored.
    if (!oldFont_) oldFont_ = old;
    SetTextColor(dc_, ColorToRGB(font_->Color()));
    state_.Include(csFontValid);
  }
  if (need.Contains(csPenValid)) {
    HGDIOBJ old = SelectObject(dc_, pen_->Handle());
    if (!oldPen_) oldPen_ = old;
    // This table is indexed by TPenMode, so its order must follow TypeInfo_TPenMode.
    static const int kRop2[] = {R2_BLACK,       R2_WHITE,      R2_NOP,         R2_NOT,
                                R2_COPYPEN,     R2_NOTCOPYPEN, R2_MERGEPENNOT, R2_MASKPENNOT,
                                R2_MERGENOTPEN, R2_MASKNOTPEN, R2_MERGEPEN,    R2_NOTMERGEPEN,
                                R2_MASKPEN,     R2_NOTMASKPEN, R2_XORPEN,      R2_NOTXORPEN};
    SetROP2(dc_, kRop2[static_cast<int>(pen_->Mode())]);
    state_.Include(csPenValid);
  }
  if (need.Contains(csBrushValid)) {
    HGDIOBJ old = SelectObject(dc_, brush_->Handle());
    if (!oldBrush_) oldBrush_ = old;
    UnrealizeObject(brush_->Handle());
    SetBkColor(dc_, ColorToRGB(brush_->Color()));
    // Only a solid brush makes text and hatch backgrounds opaque; every other style, including
    // hatches, leaves them transparent.
    SetBkMode(dc_, brush_->Style() == TBrushStyle::bsSolid ? OPAQUE : TRANSPARENT);
    state_.Include(csBrushValid);
  }
}

void TCanvas::ObjectChanged(TObject* sender) {
  // The changed object's old GDI handle is deleted by its owner right
  // after this, so select the stock object in its place first.
  if (!dc_) return;
  // Putting a stock object in place and clearing the flag makes the next RequiredState select the
  // changed object's new handle.
  if (sender == font_ && state_.Contains(csFontValid)) {
    SelectObject(dc_, GetStockObject(SYSTEM_FONT));
    state_.Exclude(csFontValid);
  } else if (sender == brush_ && state_.Contains(csBrushValid)) {
    SelectObject(dc_, GetStockObject(NULL_BRUSH));
    state_.Exclude(csBrushValid);
  } else if (sender == pen_ && state_.Contains(csPenValid)) {
    SelectObject(dc_, GetStockObject(BLACK_PEN));
    state_.Exclude(csPenValid);
  }
}

void TCanvas::Changing() {
  if (OnChanging) OnChanging(this);
}
void TCanvas::Changed() {
  if (OnChange) OnChange(this);
}

// Reads the DC's current position, which MoveTo, LineTo and TextOut update.
TPoint TCanvas::PenPos() {
  RequiredState({csHandleValid});
  POINT p{};
  GetCurrentPositionEx(dc_, &p);
  return p;
}

TRect TCanvas::ClipRect() {
  RequiredState({csHandleValid});
  RECT r{};
  GetClipBox(dc_, &r);
  return r;
}

// Every drawing method follows the same order: Changing, RequiredState, the GDI call, then
// Changed. Subclasses such as TBitmapCanvas rely on Changed running after the pixels are written.
void TCanvas::FillRect(const TRect& r) {
  Changing();
  RequiredState({csHandleValid, csBrushValid});
  ::FillRect(dc_, &r, brush_->Handle());
  Changed();
}

void TCanvas::FrameRect(const TRect& r) {
  Changing();
  RequiredState({csHandleValid, csBrushValid});
  ::FrameRect(dc_, &r, brush_->Handle());
  Changed();
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
  Changing();
  RequiredState({csHandleValid, csBrushValid, csPenValid});
  ::Rectangle(dc_, x1, y1, x2, y2);
  Changed();
}

void TCanvas::RoundRect(int x1, int y1, int x2, int y2, int w, int h) {
  Changing();
  RequiredState({csHandleValid, csBrushValid, csPenValid});
  ::RoundRect(dc_, x1, y1, x2, y2, w, h);
  Changed();
}

void TCanvas::Ellipse(int x1, int y1, int x2, int y2) {
  Changing();
  RequiredState({csHandleValid, csBrushValid, csPenValid});
  ::Ellipse(dc_, x1, y1, x2, y2);
  Changed();
}

// An empty point list returns at once, and neither Changing nor Changed fires.
void TCanvas::Polygon(const std::vector<TPoint>& points) {
  if (points.empty()) return;
  Changing();
  RequiredState({csHandleValid, csBrushValid, csPenValid});
  ::Polygon(dc_, points.data(), static_cast<int>(points.size()));
  Changed();
}

void TCanvas::Polyline(const std::vector<TPoint>& points) {
  if (points.empty()) return;
  Changing();
  RequiredState({csHandleValid, csPenValid});
  ::Polyline(dc_, points.data(), static_cast<int>(points.size()));
  Changed();
}

// Only moves the current position, so it fires no change events.
void TCanvas::MoveTo(int x, int y) {
  RequiredState({csHandleValid});
  MoveToEx(dc_, x, y, nullptr);
}

void TCanvas::LineTo(int x, int y) {
  Changing();
  RequiredState({csHandleValid, csPenValid, csBrushValid});
  ::LineTo(dc_, x, y);
  Changed();
}

// Draws at the point given rather than the current position, then advances the current position to
// the end of the text so a following LineTo starts there.
void TCanvas::TextOut(int x, int y, const std::u16string& text) {
  Changing();
  RequiredState({csHandleValid, csFontValid, csBrushValid});
  ExtTextOutW(dc_, x, y, 0, nullptr, WStr(text), static_cast<UINT>(text.size()), nullptr);
  MoveToEx(dc_, x + TextWidth(text), y, nullptr);
  Changed();
}

// Clips the text to r. Unless the brush is clear, ETO_OPAQUE also fills r with the background
// colour set from the brush.
void TCanvas::TextRect(const TRect& r, int x, int y, const std::u16string& text) {
  Changing();
  RequiredState({csHandleValid, csFontValid, csBrushValid});
  UINT options = ETO_CLIPPED;
  if (brush_->Style() != TBrushStyle::bsClear) options |= ETO_OPAQUE;
  ExtTextOutW(dc_, x, y, options, &r, WStr(text), static_cast<UINT>(text.size()), nullptr);
  Changed();
}

// Measures with the canvas font without drawing, so no change events fire.
SIZE TCanvas::TextExtent(const std::u16string& text) {
  RequiredState({csHandleValid, csFontValid});
  SIZE s{};
  GetTextExtentPoint32W(dc_, WStr(text), static_cast<int>(text.size()), &s);
  return s;
}

// A null or empty graphic is skipped. Otherwise the graphic is drawn at its natural size, with (x,
// y) as its top-left corner.
void TCanvas::Draw(int x, int y, TGraphic* graphic) {
  if (!graphic || graphic->Empty()) return;
  Changing();
  RequiredState({csHandleValid});
  graphic->Draw(this, Bounds(x, y, graphic->Width(), graphic->Height()));
  Changed();
}

void TCanvas::StretchDraw(const TRect& r, TGraphic* graphic) {
  // Stretches the graphic to fill r. As with Draw, a null or empty graphic is skipped.
  if (!graphic || graphic->Empty()) return;
  Changing();
  RequiredState({csHandleValid});
  graphic->Draw(this, r);
  Changed();
}

// Asking for source->Handle() may create the source's DC. The rectangles are converted to width
// and height. copyMode_ supplies the raster operation, and COLORONCOLOR makes shrinking drop rows
// instead of blending them.
void TCanvas::CopyRect(const TRect& dest, TCanvas* source, const TRect& src) {
  Changing();
  RequiredState({csHandleValid, csBrushValid});
  HDC from = source->Handle();
  SetStretchBltMode(dc_, COLORONCOLOR);
  StretchBlt(dc_, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, from,
             src.left, src.top, src.right - src.left, src.bottom - src.top, copyMode_);
  Changed();
}

void TCanvas::DrawFocusRect(const TRect& r) {
  Changing();
  RequiredState({csHandleValid, csBrushValid});
  ::DrawFocusRect(dc_, &r);
  Changed();
}

// Returns the COLORREF from GetPixel as a TColor.
TColor TCanvas::Pixel(int x, int y) {
  RequiredState({csHandleValid});
  return static_cast<TColor>(GetPixel(dc_, x, y));
}

// ColorToRGB lets a system colour or clNone be passed.
void TCanvas::SetPixel(int x, int y, TColor c) {
  Changing();
  RequiredState({csHandleValid, csPenValid});
  ::SetPixel(dc_, x, y, ColorToRGB(c));
  Changed();
}

// ---- TGraphic
CL_CLASS(TGraphic) {}

void TGraphic::SetTransparent(bool v) {
  if (v == transparent_) return;
  transparent_ = v;
  Changed();
}

// Every change to a graphic sets modified_ before listeners are told, including changes made
// through a TBitmap's canvas.
void TGraphic::Changed() {
  modified_ = true;
  if (OnChange) OnChange(this);
}

// The file is opened for reading with writers shut out. The stream closes when it leaves scope,
// even if loading throws.
void TGraphic::LoadFromFile(const std::u16string& fileName) {
  TFileStream s(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(s);
}

void TGraphic::SaveToFile(const std::u16string& fileName) {
  TFileStream s(fileName, fmCreate);
  SaveToStream(s);
}

// Graphics without clipboard support throw; TBitmap overrides both directions for CF_DIB.
void TGraphic::LoadFromClipboardFormat(UINT, HANDLE) {
  throw EInvalidGraphic(u"Unsupported clipboard format");
}
void TGraphic::SaveToClipboardFormat(UINT&, HANDLE&) {
  throw EInvalidGraphic(u"Unsupported clipboard format");
}

// The Data property is written only when the graphic is not empty. Reading and writing go through
// the subclass's stream methods.
void TGraphic::DefineProperties(TFiler& filer) {
  filer.DefineBinaryProperty(
      "Data", [this](TStream& s) { LoadFromStream(s); }, [this](TStream& s) { SaveToStream(s); },
      !Empty());
}

// ---- TBitmap
class TBitmapCanvas : public TCanvas {
  CL_DECLARE_CLASS(TBitmapCanvas, TCanvas)
 public:
  // bitmap_ is a back pointer to the owning bitmap; the canvas does not own it.
  explicit TBitmapCanvas(TBitmap* bitmap) : bitmap_(bitmap) {}
  // Release asks Handle() only for a DC that exists, which never raises.
  ~TBitmapCanvas() override { Release(); }  // NOLINT(bugprone-exception-escape)
  // Drops the memory DC so the bitmap can change.
  void Release() {
    // Does nothing when no DC exists, so calling it again is harmless.
    if (!HandleAllocated()) return;
    HDC dc = Handle();
    // The DC is fetched before FreeHandle forgets it. FreeHandle puts back the font, brush and pen
    // first, then the original bitmap is restored, so the DIB is no longer selected when the DC is
    // deleted.
    FreeHandle();
    if (oldBitmap_) SelectObject(dc, oldBitmap_);
    oldBitmap_ = nullptr;
    DeleteDC(dc);
  }

 protected:
  void CreateHandle() override {
    // With no DIB yet, SetSize builds one from the stored size, with negative sizes clamped to 0.
    // A zero side leaves the DC without a bitmap selected.
    if (!bitmap_->bitmap_)
      bitmap_->SetSize(std::max(bitmap_->width_, 0), std::max(bitmap_->height_, 0));
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) throw EOutOfResources(u"Can't create compatible DC");
    if (bitmap_->bitmap_) oldBitmap_ = SelectObject(dc, bitmap_->bitmap_);
    SetHandle(dc);
  }
  // Flushes before notifying, so listeners reading the pixels see the drawing. The bitmap is
  // marked modified before the canvas's own OnChange fires.
  void Changed() override {
    // GDI may batch drawing; the pixels must be readable at once.
    GdiFlush();
    bitmap_->Changed();
    TCanvas::Changed();
  }

 private:
  TBitmap* bitmap_;
  HGDIOBJ oldBitmap_ = nullptr;
};
CL_CLASS(TBitmapCanvas) {}

CL_CLASS(TBitmap) {}

TBitmap::TBitmap() = default;

// The canvas's release never raises (see TBitmapCanvas).
TBitmap::~TBitmap() {  // NOLINT(bugprone-exception-escape)
  // The canvas is freed first; its destructor releases the memory DC, so FreeBitmap never deletes
  // a DIB still selected into a DC.
  Free(canvas_);
  FreeBitmap();
}

// Releases the canvas DC before deleting the DIB. bits_ points into the DIB's memory, so it is
// cleared with it.
void TBitmap::FreeBitmap() {
  if (canvas_) static_cast<TBitmapCanvas*>(canvas_)->Release();
  if (bitmap_) DeleteObject(bitmap_);
  bitmap_ = nullptr;
  bits_ = nullptr;
}

// Builds the new DIB before freeing the old one. Callers may pass the current bits_ as
// copyFromBits, and if allocation throws the old image survives. Any format other than pf24bit
// becomes pf32bit.
void TBitmap::NewImage(int w, int h, TPixelFormat f, const void* copyFromBits, int copyW, int copyH,
                       TPixelFormat copyFormat) {
  if (f != TPixelFormat::pf24bit) f = TPixelFormat::pf32bit;
  HBITMAP bmp = nullptr;
  void* bits = nullptr;
  if (w > 0 && h > 0) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;  // bottom-up
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = f == TPixelFormat::pf24bit ? 24 : 32;
    bi.bmiHeader.biCompression = BI_RGB;
    bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bmp) throw EOutOfResources(u"Can't allocate the DIB handle");
    const int bpp = bi.bmiHeader.biBitCount / 8;
    // Rows are padded to 4 bytes. For w = 5 at 24 bits, (5 * 24 + 31) / 32 * 4 gives 16 bytes per
    // row instead of 15.
    const size_t rowBytes = ((static_cast<size_t>(w) * bpp * 8 + 31) / 32) * 4;
    std::memset(bits, 0, rowBytes * h);
    if (copyFromBits) {
      // Keep the overlapping top-left part; rows are bottom-up in both.
      const int oldBpp = copyFormat == TPixelFormat::pf24bit ? 3 : 4;
      const size_t oldRow = ((static_cast<size_t>(copyW) * oldBpp * 8 + 31) / 32) * 4;
      const int rows = std::min(h, copyH), cols = std::min(w, copyW);
      for (int y = 0; y < rows; ++y) {
        // Both images are bottom-up, so top row y sits at memory row (height - 1 - y) in each.
        // This keeps the top-left overlap of the old and new sizes.
        const uint8_t* src = static_cast<const uint8_t*>(copyFromBits) + oldRow * (copyH - 1 - y);
        uint8_t* dst = static_cast<uint8_t*>(bits) + rowBytes * (h - 1 - y);
        for (int x = 0; x < cols; ++x) {
          std::memcpy(dst + x * bpp, src + x * oldBpp, 3);
          // Colour bytes are always copied. A 32-bit target takes its alpha from a 32-bit source,
          // or 0 when the source is 24-bit.
          if (bpp == 4) dst[x * bpp + 3] = oldBpp == 4 ? src[x * oldBpp + 3] : 0;
        }
      }
    }
  }
  FreeBitmap();
  bitmap_ = bmp;
  bits_ = static_cast<uint8_t*>(bits);
  // With a zero or negative side no DIB is created, and the size is stored clamped to 0.
  width_ = bmp ? w : std::max(w, 0);
  height_ = bmp ? h : std::max(h, 0);
  format_ = f;
}

void TBitmap::SetSize(int w, int h) {
  // Returns early only when nothing would change: the same size and either a DIB already exists or
  // no DIB is possible. The same positive size with no DIB still builds the DIB.
  if (w == width_ && h == height_ && (bitmap_ || w <= 0 || h <= 0)) return;
  // Finishes pending GDI drawing before the old pixels are copied into the new DIB.
  if (bitmap_) GdiFlush();
  NewImage(w, h, format_, bits_, width_, height_, format_);
  // Without a DIB, the requested width and height are kept as given, replacing the clamped values
  // NewImage stored.
  if (!bitmap_) width_ = w, height_ = h;
  Changed();
}

// Converts the existing pixels into a DIB of the new depth. With no DIB yet, only the format is
// recorded for when one is created.
void TBitmap::SetPixelFormat(TPixelFormat f) {
  if (f != TPixelFormat::pf24bit) f = TPixelFormat::pf32bit;
  if (f == format_) return;
  if (bitmap_) {
    GdiFlush();
    NewImage(width_, height_, f, bits_, width_, height_, format_);
  } else {
    format_ = f;
  }
  Changed();
}

// Row 0 is the top line, while memory is bottom-up. With height 10, row 0 is at 9 strides past
// bits_. GdiFlush makes pending drawing visible before the caller touches the memory.
void* TBitmap::ScanLine(int row) {
  if (!bits_ || row < 0 || row >= height_)
    throw EInvalidGraphicOperation(u"Scan line index out of range");
  GdiFlush();
  return bits_ + static_cast<size_t>(RowBytes()) * (height_ - 1 - row);
}

// The canvas is created on first use and owned by the bitmap; its DC is made only when drawing
// needs it.
TCanvas* TBitmap::Canvas() {
  if (!canvas_) canvas_ = New<TBitmapCanvas>(this);
  return canvas_;
}

void TBitmap::Assign(TPersistent* source) {
  // Assigning null empties the bitmap but keeps the pixel format.
  if (!source) {
    NewImage(0, 0, format_, nullptr, 0, 0, format_);
    Changed();
    return;
  }
  if (auto* b = dynamic_cast<TBitmap*>(source)) {
    // Self-assignment returns at once. Copying from itself would otherwise work only because
    // NewImage copies before freeing.
    if (b == this) return;
    // The source's pending drawing is flushed before its pixels are read.
    if (b->bitmap_) GdiFlush();
    NewImage(b->width_, b->height_, b->format_, b->bits_, b->width_, b->height_, b->format_);
    SetTransparent(b->Transparent());
    transparentColor_ = b->transparentColor_;
    transparentMode_ = b->transparentMode_;
    Changed();
    return;
  }
  // Another graphic is drawn onto a white background at its own size. A graphic with a zero side
  // yields an empty bitmap.
  if (auto* g = dynamic_cast<TGraphic*>(source)) {
    // Any other graphic is drawn onto a bitmap of its size.
    NewImage(g->Width(), g->Height(), format_, nullptr, 0, 0, format_);
    if (bitmap_) {
      Canvas()->Brush()->SetColor(clWhite);
      Canvas()->FillRect(Rect(0, 0, width_, height_));
      Canvas()->Draw(0, 0, g);
    }
    Changed();
    return;
  }
  TGraphic::Assign(source);
}

// Takes ownership of bmp: its pixels are copied into a DIB at the current pixel format, then bmp
// is deleted. A null handle empties the bitmap.
void TBitmap::SetHandle(HBITMAP bmp) {
  if (!bmp) {
    Assign(nullptr);
    return;
  }
  BITMAP info{};
  GetObjectW(bmp, sizeof info, &info);
  NewImage(info.bmWidth, std::abs(info.bmHeight), format_, nullptr, 0, 0, format_);
  if (bitmap_) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width_;
    bi.bmiHeader.biHeight = height_;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = static_cast<WORD>(BitsPerPixel());
    bi.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, bmp, 0, height_, bits_, &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
  }
  DeleteObject(bmp);
  Changed();
}

// Hands the DIB to the caller, who must delete it. The bitmap is left empty but keeps its format,
// and no change is signalled.
HBITMAP TBitmap::ReleaseHandle() {
  if (canvas_) static_cast<TBitmapCanvas*>(canvas_)->Release();
  HBITMAP h = bitmap_;
  bitmap_ = nullptr;
  bits_ = nullptr;
  width_ = height_ = 0;
  return h;
}

TColor TBitmap::TransparentColor() {
  // A fixed colour wins unless it is clDefault. Otherwise the colour comes from the image itself,
  // and an image without pixels reports clDefault.
  if (transparentMode_ == TTransparentMode::tmFixed && transparentColor_ != clDefault)
    return transparentColor_;
  if (!bits_) return clDefault;
  // The bottom-left pixel: the first in memory.
  GdiFlush();
  // DIB pixels are stored blue, green, red, so bytes 0x10, 0x20, 0x30 give RGB(0x30, 0x20, 0x10).
  return static_cast<TColor>(RGB(bits_[2], bits_[1], bits_[0]));
}

// Passing clDefault switches back to automatic detection; any other colour is fixed.
void TBitmap::SetTransparentColor(TColor c) {
  transparentColor_ = c;
  transparentMode_ = c == clDefault ? TTransparentMode::tmAuto : TTransparentMode::tmFixed;
  Changed();
}

// Draws through the bitmap's own canvas DC, stretching the whole image into r. A transparent
// bitmap skips pixels of the key colour; otherwise the destination canvas's CopyMode is used.
void TBitmap::Draw(TCanvas* canvas, const TRect& r) {
  if (!bitmap_) return;
  HDC dst = canvas->Handle();
  HDC src = Canvas()->Handle();
  GdiFlush();
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (Transparent()) {
    TransparentBlt(dst, r.left, r.top, w, h, src, 0, 0, width_, height_,
                   ColorToRGB(TransparentColor()));
  } else {
    SetStretchBltMode(dst, COLORONCOLOR);
    StretchBlt(dst, r.left, r.top, w, h, src, 0, 0, width_, height_, canvas->CopyMode());
  }
}

#pragma pack(push, 2)
// Packing to 2 gives the 14-byte on-disk BMP file header. Natural alignment would pad after type
// and move offBits.
struct BmpFileHeader {
  uint16_t type;
  uint32_t size;
  uint16_t reserved1, reserved2;
  uint32_t offBits;
};
#pragma pack(pop)
static_assert(sizeof(BmpFileHeader) == 14, "BITMAPFILEHEADER is 14 bytes");
static_assert(offsetof(BmpFileHeader, offBits) == 10, "bfOffBits at 10");

// Reads a DIB made of an info header, a colour table or masks, and pixels. Every size is checked
// against the buffer before use. Width must be 1 to 0x8000, the absolute height 1 to 0x8000, and
// the format uncompressed or BI_BITFIELDS.
void TBitmap::LoadDIB(const uint8_t* dib, size_t size) {
  if (size < sizeof(BITMAPINFOHEADER)) throw EInvalidGraphic(u"Bitmap image is not valid");
  BITMAPINFOHEADER hdr;
  std::memcpy(&hdr, dib, sizeof hdr);
  if (hdr.biSize < sizeof(BITMAPINFOHEADER) || hdr.biSize > size || hdr.biWidth <= 0 ||
      hdr.biHeight == 0 || hdr.biWidth > 0x8000 || std::abs(hdr.biHeight) > 0x8000 ||
      hdr.biPlanes != 1)
    throw EInvalidGraphic(u"Bitmap image is not valid");
  const int bpp = hdr.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    throw EInvalidGraphic(u"Bitmap image is not valid");
  if (hdr.biCompression != BI_RGB && hdr.biCompression != BI_BITFIELDS)
    throw EInvalidGraphic(u"Bitmap image is not valid");
  // An image of 8 bits or fewer with biClrUsed = 0 has a full table of 2^bpp entries.
  size_t colours = hdr.biClrUsed ? hdr.biClrUsed : (bpp <= 8 ? (size_t{1} << bpp) : 0);
  // BI_BITFIELDS with a 40-byte header is followed by three DWORD masks, which take the place of a
  // three-entry table.
  if (hdr.biCompression == BI_BITFIELDS && hdr.biSize == sizeof(BITMAPINFOHEADER)) colours = 3;
  const size_t rowBytes = ((static_cast<size_t>(hdr.biWidth) * bpp + 31) / 32) * 4;
  const size_t height = static_cast<size_t>(std::abs(hdr.biHeight));
  const size_t offset = hdr.biSize + colours * 4;
  // offset is checked first so size - offset cannot wrap. For example, 8 bits per pixel, width 10,
  // height 4, with a full table: offset = 40 + 1024 = 1064, 12 bytes per row, and 48 pixel bytes
  // must follow.
  if (colours > 256 || offset > size || rowBytes * height > size - offset)
    throw EInvalidGraphic(u"Bitmap image is not valid");
  // Only 24-bit files keep 24 bits; all other depths load into a 32-bit DIB, which SetDIBits fills
  // by converting.
  NewImage(hdr.biWidth, static_cast<int>(height),
           bpp == 24 ? TPixelFormat::pf24bit : TPixelFormat::pf32bit, nullptr, 0, 0, format_);
  HDC dc = GetDC(nullptr);
  // Passes the file's own header, so GDI handles a top-down source (negative height) and the
  // colour table.
  SetDIBits(dc, bitmap_, 0, static_cast<UINT>(height), dib + offset,
            reinterpret_cast<const BITMAPINFO*>(dib), DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  if (bpp == 32) {
    // SetDIBits drops alpha; keep the file's alpha bytes.
    for (size_t y = 0; y < height; ++y) {
      // Our DIB is bottom-up. A bottom-up file keeps the same row index, while a top-down file is
      // read in reverse.
      size_t srcRow = hdr.biHeight > 0 ? y : height - 1 - y;
      const uint8_t* src = dib + offset + rowBytes * srcRow;
      uint8_t* dst = bits_ + static_cast<size_t>(RowBytes()) * y;
      for (int x = 0; x < width_; ++x) dst[x * 4 + 3] = src[x * 4 + 3];
    }
  }
}

// Reads the rest of the stream into memory. The file header's offset field is not used; LoadDIB
// finds the pixels from the info header and table.
void TBitmap::LoadFromStream(TStream& stream) {
  int64_t size = stream.Remaining();
  if (size < static_cast<int64_t>(sizeof(BmpFileHeader)))
    throw EInvalidGraphic(u"Bitmap image is not valid");
  std::vector<uint8_t> data(static_cast<size_t>(size));
  stream.ReadBuffer(data.data(), size);
  BmpFileHeader fh;
  std::memcpy(&fh, data.data(), sizeof fh);
  // Rejects data without the BMP signature in the first two bytes.
  if (fh.type != 0x4D42) throw EInvalidGraphic(u"Bitmap image is not valid");
  LoadDIB(data.data() + sizeof fh, data.size() - sizeof fh);
  Changed();
}

// Always writes an uncompressed, bottom-up BMP with a 40-byte header and no colour table, so the
// pixels start at byte 54. A 5 by 2 24-bit image has 16-byte rows, 32 pixel bytes and a file size
// of 86.
void TBitmap::SaveToStream(TStream& stream) {
  GdiFlush();
  BITMAPINFOHEADER hdr{};
  hdr.biSize = sizeof hdr;
  hdr.biWidth = width_;
  hdr.biHeight = height_;
  hdr.biPlanes = 1;
  hdr.biBitCount = static_cast<WORD>(BitsPerPixel());
  hdr.biCompression = BI_RGB;
  const uint32_t imageSize = bits_ ? static_cast<uint32_t>(RowBytes()) * height_ : 0;
  hdr.biSizeImage = imageSize;
  BmpFileHeader fh{0x4D42, static_cast<uint32_t>(sizeof fh + sizeof hdr + imageSize), 0, 0,
                   static_cast<uint32_t>(sizeof fh + sizeof hdr)};
  stream.WriteBuffer(&fh, sizeof fh);
  stream.WriteBuffer(&hdr, sizeof hdr);
  if (imageSize) stream.WriteBuffer(bits_, imageSize);
}

// Only CF_DIB is accepted. The memory stays locked while LoadDIB runs and is unlocked even if
// LoadDIB throws.
void TBitmap::LoadFromClipboardFormat(UINT format, HANDLE data) {
  if (format != CF_DIB || !data) throw EInvalidGraphic(u"Unsupported clipboard format");
  const void* p = GlobalLock(data);
  if (!p) throw EInvalidGraphic(u"Unsupported clipboard format");
  {
    classlib::TScopeExit cleanup([&] { GlobalUnlock(data); });
    LoadDIB(static_cast<const uint8_t*>(p), GlobalSize(data));
  }
  Changed();
}

void TBitmap::SaveToClipboardFormat(UINT& format, HANDLE& data) {
  // Always a 32-bit DIB, whatever the bitmap's own depth.
  TBitmap copy;
  copy.Assign(this);
  copy.SetPixelFormat(TPixelFormat::pf32bit);
  const size_t imageSize = static_cast<size_t>(copy.RowBytes()) * copy.height_;
  // The returned movable memory belongs to the caller; it holds the 40-byte header immediately
  // followed by the pixels.
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, sizeof(BITMAPINFOHEADER) + imageSize);
  if (!g) throw EOutOfResources(u"Out of system resources");
  auto* p = static_cast<uint8_t*>(GlobalLock(g));
  BITMAPINFOHEADER hdr{};
  hdr.biSize = sizeof hdr;
  hdr.biWidth = copy.width_;
  hdr.biHeight = copy.height_;
  hdr.biPlanes = 1;
  hdr.biBitCount = 32;
  hdr.biCompression = BI_RGB;
  hdr.biSizeImage = static_cast<DWORD>(imageSize);
  std::memcpy(p, &hdr, sizeof hdr);
  if (imageSize) std::memcpy(p + sizeof hdr, copy.bits_, imageSize);
  GlobalUnlock(g);
  format = CF_DIB;
  data = g;
}

void TBitmap::LoadFromResourceName(HINSTANCE instance, const std::u16string& name) {
  // LR_CREATEDIBSECTION loads the resource as a DIB section. SetHandle then copies its pixels and
  // deletes it.
  HBITMAP bmp = static_cast<HBITMAP>(
      LoadImageW(instance, WStr(name), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (!bmp) throw EResNotFound(Format(u"Resource %s not found", {name}));
  SetHandle(bmp);
}

// ---- TIcon
CL_CLASS(TIcon) {}

// The icon owns icon_ and destroys it with itself.
TIcon::~TIcon() {
  if (icon_) DestroyIcon(icon_);
}

// Copies the icon as a duplicate handle made by CopyIcon, so both objects can destroy their own.
// Null empties the icon.
void TIcon::Assign(TPersistent* source) {
  if (!source) {
    SetHandle(nullptr);
    return;
  }
  if (auto* i = dynamic_cast<TIcon*>(source)) {
    if (i == this) return;
    data_ = i->data_;
    width_ = i->width_;
    height_ = i->height_;
    SetHandle(i->icon_ ? CopyIcon(i->icon_) : nullptr);
    // SetHandle clears data_, so the source's file bytes are copied again afterwards; SaveToStream
    // can then write the original file unchanged.
    data_ = i->data_;
    return;
  }
  TGraphic::Assign(source);
}

// GetIconInfo creates copies of the mask and colour bitmaps, which must be deleted here. Without a
// handle, the width_ set for loading is returned.
int TIcon::Width() const {
  if (!icon_) return width_;
  ICONINFO info{};
  if (!GetIconInfo(icon_, &info)) return width_;
  BITMAP b{};
  GetObjectW(info.hbmMask, sizeof b, &b);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return b.bmWidth;
}

int TIcon::Height() const {
  if (!icon_) return height_;
  ICONINFO info{};
  if (!GetIconInfo(icon_, &info)) return height_;
  BITMAP b{};
  GetObjectW(info.hbmMask, sizeof b, &b);
  const bool monochrome = info.hbmColor == nullptr;
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  // A monochrome icon stacks its AND and XOR masks in one bitmap, so a 32 by 64 mask means a
  // 32-pixel-high icon.
  return monochrome ? b.bmHeight / 2 : b.bmHeight;
}

// Takes ownership of icon and destroys the previous handle. The saved file bytes no longer
// describe the image, so they are dropped.
void TIcon::SetHandle(HICON icon) {
  if (icon == icon_) return;
  if (icon_) DestroyIcon(icon_);
  icon_ = icon;
  data_.clear();
  Changed();
}

// The caller becomes owner of the returned handle; no change is signalled.
HICON TIcon::ReleaseHandle() {
  HICON h = icon_;
  icon_ = nullptr;
  data_.clear();
  return h;
}

#pragma pack(push, 1)
// One 16-byte entry of the icon directory; packing to 1 keeps that layout.
struct IcoDirEntry {
  uint8_t width, height, colours, reserved;
  uint16_t planes, bitCount;
  uint32_t bytes, offset;
};
#pragma pack(pop)
static_assert(sizeof(IcoDirEntry) == 16, "ICONDIRENTRY is 16 bytes");

void TIcon::LoadFromStream(TStream& stream) {
  int64_t size = stream.Remaining();
  // Needs at least the 6-byte header, and refuses files over 64 MiB.
  if (size < 6 || size > (64 << 20)) throw EInvalidGraphic(u"Icon image is not valid");
  std::vector<uint8_t> data(static_cast<size_t>(size));
  stream.ReadBuffer(data.data(), size);
  uint16_t hdr[3];
  std::memcpy(hdr, data.data(), sizeof hdr);
  // The header words must be reserved 0 and type 1, the count nonzero, and the directory must fit
  // inside the data.
  if (hdr[0] != 0 || hdr[1] != 1 || hdr[2] == 0 || 6 + size_t{hdr[2]} * 16 > data.size())
    throw EInvalidGraphic(u"Icon image is not valid");
  // Picks the entry with the lowest score, with width_ (or 32) as the target. The width difference
  // weighs 64 per pixel and colour depth breaks ties: at target 32, a 32-bit 32-pixel entry scores
  // -32, an 8-bit one -8, and a 48-pixel 32-bit one 992. On equal scores the first entry wins.
  const int want = width_ ? width_ : 32;
  int best = -1, bestScore = 0;
  for (int i = 0; i < hdr[2]; ++i) {
    IcoDirEntry e;
    std::memcpy(&e, data.data() + 6 + i * 16, sizeof e);
    // Entries whose data lies outside the file, or is too short for a 40-byte header, are skipped.
    if (e.offset > data.size() || e.bytes > data.size() - e.offset || e.bytes < 40) continue;
    // A width byte of 0 stands for 256 pixels.
    const int w = e.width ? e.width : 256;
    int score = std::abs(w - want) * 64 - e.bitCount;
    if (best < 0 || score < bestScore) best = i, bestScore = score;
  }
  if (best < 0) throw EInvalidGraphic(u"Icon image is not valid");
  IcoDirEntry e;
  std::memcpy(&e, data.data() + 6 + best * 16, sizeof e);
  HICON icon = CreateIconFromResourceEx(data.data() + e.offset, e.bytes, TRUE, 0x00030000, 0, 0,
                                        LR_DEFAULTCOLOR);
  if (!icon) throw EInvalidGraphic(u"Icon image is not valid");
  SetHandle(icon);
  // The whole file is kept after SetHandle, which clears data_, so saving writes every image back
  // unchanged.
  data_ = std::move(data);
}

void TIcon::SaveToStream(TStream& stream) {
  if (!data_.empty()) {
    stream.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
    return;
  }
  if (!icon_) return;
  // Made from a handle: write one 32-bit image with its AND mask.
  const int w = Width(), h = Height();
  TBitmap colour;
  colour.SetSize(w, h);
  DrawIconEx(colour.Canvas()->Handle(), 0, 0, icon_, w, h, 0, nullptr, DI_NORMAL);
  GdiFlush();
  const uint32_t maskRow = ((w + 31) / 32) * 4;
  // The image holds a 40-byte header, the colour pixels and an AND mask with rows padded to 4
  // bytes. A 32 by 32 icon takes 40 + 4096 + 128 = 4264 bytes.
  const uint32_t bytes = 40 + w * h * 4 + maskRow * h;
  uint16_t hdr[3] = {0, 1, 1};
  IcoDirEntry e{
      static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(h & 0xFF), 0, 0, 1, 32, bytes, 22};
  BITMAPINFOHEADER bi{};
  bi.biSize = 40;
  bi.biWidth = w;
  // An icon's header height counts the colour and mask parts together, so it is doubled.
  bi.biHeight = h * 2;
  bi.biPlanes = 1;
  bi.biBitCount = 32;
  stream.WriteBuffer(hdr, sizeof hdr);
  stream.WriteBuffer(&e, sizeof e);
  stream.WriteBuffer(&bi, sizeof bi);
  // Rows are written bottom row first, as the icon format stores them.
  for (int y = h - 1; y >= 0; --y) stream.WriteBuffer(colour.ScanLine(y), w * 4);
  // An all-zero AND mask leaves every pixel to the colour data's alpha.
  std::vector<uint8_t> mask(maskRow * h, 0);
  stream.WriteBuffer(mask.data(), static_cast<int64_t>(mask.size()));
}

void TIcon::LoadFromResourceName(HINSTANCE instance, const std::u16string& name) {
  // The stored width_ and height_ pick the size; zero lets LoadImageW use the resource's own size.
  HICON icon = static_cast<HICON>(LoadImageW(instance, WStr(name), IMAGE_ICON, width_, height_, 0));
  if (!icon) throw EResNotFound(Format(u"Resource %s not found", {name}));
  SetHandle(icon);
}

// Stretches the icon to fill r; an icon without a handle draws nothing.
void TIcon::Draw(TCanvas* canvas, const TRect& r) {
  if (icon_)
    DrawIconEx(canvas->Handle(), r.left, r.top, icon_, r.right - r.left, r.bottom - r.top, 0,
               nullptr, DI_NORMAL);
}

// ---- TPicture
namespace {
// Maps a lower-case extension, without its dot, to a description and the graphic class that loads
// it.
struct FileFormat {
  std::string extension;
  std::u16string description;
  TGraphicClass cls;
};
// The bitmap and icon classes are registered once, on the first use of the table, which starts
// with bmp and ico.
std::vector<FileFormat>& Formats() {
  static const bool registered =
      (RegisterClasses({TBitmap::StaticClass(), TIcon::StaticClass()}), true);
  (void)registered;
  static std::vector<FileFormat> formats = {
      {"bmp", u"Bitmaps", TBitmap::StaticClass()},
      {"ico", u"Icons", TIcon::StaticClass()},
  };
  return formats;
}
// Returns the lower-cased text after the last dot, or empty when no dot follows the last slash.
// "pic.BMP" gives "bmp", while "a.b\\file" gives "".
std::string ExtensionOf(const std::u16string& fileName) {
  size_t dot = fileName.find_last_of(u'.');
  size_t slash = fileName.find_last_of(u"\\/");
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return {};
  return LowerCase(WideToUtf8(fileName.substr(dot + 1)));
}
}  // namespace

CL_CLASS(TPicture) {}

TPicture::~TPicture() { Free(graphic_); }

// Takes ownership of g and frees the previous graphic. The new graphic's change events are routed
// to the picture, then the picture signals a change itself.
void TPicture::Replace(TGraphic* g) {
  Free(graphic_);
  graphic_ = g;
  if (graphic_) graphic_->OnChange = EventOf<&TPicture::Changed>(this);
  Changed(this);
}

// Copies g into a new object of the same class, so the caller keeps g. The copy is made before the
// old graphic is freed, so passing the current graphic works. The guard frees the copy if Assign
// throws.
void TPicture::SetGraphic(TGraphic* g) {
  if (!g) {
    Replace(nullptr);
    return;
  }
  auto* copy = static_cast<TGraphic*>(g->ClassType()->Create());
  classlib::TScopeExit failed([&] { Free(copy); });
  copy->Assign(g);
  failed.Dismiss();
  Replace(copy);
}

void TPicture::Assign(TPersistent* source) {
  if (!source) {
    Replace(nullptr);
  } else if (auto* p = dynamic_cast<TPicture*>(source)) {
    SetGraphic(p->graphic_);
  } else if (auto* g = dynamic_cast<TGraphic*>(source)) {
    SetGraphic(g);
  } else {
    TPersistent::Assign(source);
  }
}

// A graphic of another class is discarded and replaced with an empty bitmap.
TBitmap* TPicture::Bitmap() {
  if (auto* b = dynamic_cast<TBitmap*>(graphic_)) return b;
  Replace(New<TBitmap>());
  return static_cast<TBitmap*>(graphic_);
}

// A graphic of another class is discarded and replaced with an empty icon.
TIcon* TPicture::Icon() {
  if (auto* i = dynamic_cast<TIcon*>(graphic_)) return i;
  Replace(New<TIcon>());
  return static_cast<TIcon*>(graphic_);
}

void TPicture::Changed(TObject*) {
  if (OnChange) OnChange(this);
}

// The class is chosen from the file extension. The current graphic is replaced only after the new
// one has loaded, so a failed load leaves it in place.
void TPicture::LoadFromFile(const std::u16string& fileName) {
  std::string ext = ExtensionOf(fileName);
  TGraphicClass cls = FindFormat(ext);
  if (!cls) throw EInvalidGraphic(Format(u"Unknown picture file extension (.%s)", {ext}));
  auto* g = static_cast<TGraphic*>(cls->Create());
  classlib::TScopeExit failed([&] { Free(g); });
  g->LoadFromFile(fileName);
  failed.Dismiss();
  Replace(g);
}

void TPicture::SaveToFile(const std::u16string& fileName) {
  if (graphic_) graphic_->SaveToFile(fileName);
}

// Normalises the extension to lower case without a leading dot. An existing entry for the same
// extension is removed, and the new entry is added at the end of the filter order.
void TPicture::RegisterFileFormat(const std::string& extension, const std::u16string& description,
                                  TGraphicClass cls) {
  std::string ext = LowerCase(extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  auto& f = Formats();
  f.erase(
      std::remove_if(f.begin(), f.end(), [&](const FileFormat& x) { return x.extension == ext; }),
      f.end());
  f.push_back({ext, description, cls});
}

// Removes every entry whose class satisfies InheritsFrom(cls).
void TPicture::UnregisterGraphicClass(TGraphicClass cls) {
  auto& f = Formats();
  f.erase(std::remove_if(f.begin(), f.end(),
                         [&](const FileFormat& x) { return x.cls->InheritsFrom(cls); }),
          f.end());
}

// The extension is normalised the same way as in RegisterFileFormat, so ".BMP" finds "bmp".
TGraphicClass TPicture::FindFormat(const std::string& extension) {
  std::string ext = LowerCase(extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  for (const FileFormat& x : Formats())
    if (x.extension == ext) return x.cls;
  return nullptr;
}

// With the default table and null cls, this returns "Bitmaps (*.bmp)|*.bmp|Icons (*.ico)|*.ico". A
// non-null cls keeps only entries whose class inherits from it.
std::u16string TPicture::GraphicFilter(TGraphicClass cls) {
  std::u16string filter;
  for (const FileFormat& x : Formats()) {
    if (cls && !x.cls->InheritsFrom(cls)) continue;
    std::u16string ext = AsciiToWide(x.extension);
    if (!filter.empty()) filter += u'|';
    filter.append(x.description).append(u" (*.").append(ext).append(u")|*.").append(ext);
  }
  return filter;
}

void TPicture::DefineProperties(TFiler& filer) {
  // The graphic's class name as a short string, then its own stream.
  filer.DefineBinaryProperty(
      "Data",
      [this](TStream& s) {
        // A one-byte length, then the class name. The class must be registered and derive from
        // TGraphic, and the new graphic replaces the current one only after it has loaded.
        uint8_t len = 0;
        s.ReadBuffer(&len, 1);
        std::string name(len, '\0');
        s.ReadBuffer(name.data(), len);
        TClass cls = GetClass(name);
        if (!cls || !cls->InheritsFrom(TGraphic::StaticClass()))
          throw EInvalidGraphic(Format(u"Unknown picture class %s", {name}));
        auto* g = static_cast<TGraphic*>(cls->Create());
        classlib::TScopeExit failed([&] { Free(g); });
        g->LoadFromStream(s);
        failed.Dismiss();
        Replace(g);
      },
      [this](TStream& s) {
        // Called only when the picture holds a non-empty graphic; the class name's length is
        // stored in a single byte.
        const std::string& name = graphic_->ClassName();
        uint8_t len = static_cast<uint8_t>(name.size());
        s.WriteBuffer(&len, 1);
        s.WriteBuffer(name.data(), len);
        graphic_->SaveToStream(s);
      },
      graphic_ && !graphic_->Empty());
}

}  // namespace classlib
