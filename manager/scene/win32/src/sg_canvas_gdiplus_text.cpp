// The GDI+ canvas's text: the font family, private fonts, drawing,
// measuring and outlining.
#include <climits>
#include <cmath>

#include "classlib/scope_guards.h"
#include "scene/sg_canvas_gdiplus.h"

namespace kelm::scene {

using namespace gdip;

namespace {

// TextStyle walks this array from the front when the requested style is missing, so the order of
// the entries decides which style is tried first as a fall-back.
constexpr int kStyleBits[] = {0, 1, 2, 3, 4, 8};  // TsgFontStyle in order

// A style value outside the array maps to 0, the array's first entry.
int MappedStyle(TsgFontStyle style) {
  const int i = int(style);
  return i >= 0 && i < 6 ? kStyleBits[i] : 0;
}

bool StyleAvailable(TGPFontFamily* family, int style) {
  return family && family->IsStyleAvailable(style);
}

// Near gives 0 and Far gives 2. Center, and any value the switch does not list, leaves the switch
// and gives 1.
int Alignment(TsgTextAlign a) {
  switch (a) {
    case sgTextAlignNear:
      return 0;
    case sgTextAlignFar:
      return 2;
    case sgTextAlignCenter:
      break;
  }
  return 1;
}

// True when v has a fractional part. For example, 1.5 gives true and 2.0 gives false. Callers test
// the matrix's scale terms with it.
bool Fractional(float v) { return std::trunc(v) != v; }

// Two passes: the first call only measures the UTF-16 length. If conversion fails, n is 0 and an
// empty string comes back.
std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// Reinterprets char16_t as WCHAR, which relies on both being 16-bit units on Windows.
const WCHAR* Text(const std::u16string& s) { return reinterpret_cast<const WCHAR*>(s.c_str()); }

// Alignments are set only on a format that was made. Callers still test *format before using it.
TGPOwned<TGPStringFormat> MakeFormat(int flags, TsgTextAlign align, TsgTextAlign vAlign) {
  auto format = MakeGP<TGPStringFormat>(flags, LANGID(0));
  if (*format) {
    format->SetAlign(Alignment(align));
    format->SetLineAlign(Alignment(vAlign));
  }
  return format;
}

// Converts edges to x, y, width, height. For example, {10, 20, 110, 70} becomes {10, 20, 100, 50}.
GpRectF LayoutRect(const TsgRect& r) { return {r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top}; }

}  // namespace

// Returns the mapped style if the family offers it, otherwise the first available entry of
// kStyleBits. With no family, or no available style, it still returns the mapped style.
int TsgCanvasGdiPlus::TextStyle() const {
  const int mapped = MappedStyle(Font()->Style());
  if (StyleAvailable(fontFamily_.get(), mapped)) return mapped;
  for (int style : kStyleBits)
    if (StyleAvailable(fontFamily_.get(), style)) return style;
  return mapped;
}

// The size is scaled by 0.75 and the DPI scale and given in points. For example, size 16 at scale
// 1 becomes 12 points. The caller owns the released font; nullptr means there is no usable family
// or construction failed.
TGPFont* TsgCanvasGdiPlus::CreateTextFont() {
  if (!Usable(fontFamily_.get())) return nullptr;
  auto font = MakeGP<TGPFont>(fontFamily_.get(), Font()->Size() * 0.75f * dpiScale_, TextStyle(),
                              UnitPoint);
  return *font ? font.release() : nullptr;
}

// Does nothing without a graphics, so it is safe to call before drawing begins.
void TsgCanvasGdiPlus::SetTextHint() {
  if (HasGraphics())
    graphics_->SetTextRenderingHint(Font()->ClearType() ? TextRenderingHintClearTypeGridFit
                                                        : TextRenderingHintAntiAlias);
}

void TsgCanvasGdiPlus::FontChanged(classlib::TObject* sender) {
  (void)sender;
  // Every text paint assigns its control's font, mostly the same family:
  // the lookup (with its fall-backs a walk of the installed fonts) runs
  // only for a family not looked up last time.
  if (Usable(fontFamily_.get()) && familyLookedUp_ && lookedUpFamily_ == Font()->Family()) {
    SetTextHint();
    return;
  }
  // Reset first, so a failed lookup leaves no family from the previous font. The name is recorded
  // even when a fall-back family ends up being used.
  fontFamily_.reset();
  familyLookedUp_ = true;
  lookedUpFamily_ = Font()->Family();
  const std::wstring name = Widen(Font()->Family());
  // The private collection is searched before the installed fonts, so a loaded font wins over an
  // installed one of the same name.
  if (Usable(privateFonts_.get()))
    fontFamily_ = MakeGP<TGPFontFamily>(name.c_str(), privateFonts_.get());
  if (!Usable(fontFamily_.get())) fontFamily_ = MakeGP<TGPFontFamily>(name.c_str(), nullptr);
  if (!fontFamily_->IsAvailable()) {
    TGPFontFamily* generic = TGPFontFamily::GenericSansSerif();
    if (Usable(generic)) fontFamily_.reset(generic->Clone());
  }
  // A machine without the generic family either (Wine's prefix) still draws
  // text, in whatever font is installed.
  if (!Usable(fontFamily_.get())) fontFamily_.reset(TGPFontFamily::CloneAnyInstalled());
  SetTextHint();
}

void TsgCanvasGdiPlus::LoadFontFromStream(classlib::TStream& stream) {
  if (!privateFonts_) privateFonts_ = MakeGP<TGPPrivateFontCollection>();
  // From the position to the end: the font may follow other data.
  const int64_t size = stream.Remaining();
  // AddMemoryFont takes an INT length, hence the INT_MAX limit. A failed collection or an empty
  // remainder adds nothing.
  if (size <= 0 || size > INT_MAX || !*privateFonts_) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // A short read adds no font.
  if (stream.Read(bytes.data(), size) != size) return;
  // The collection may read the bytes later: they live as long as it does.
  if (privateFonts_->AddMemoryFont(bytes.data(), INT(size)) == Ok) {
    // Moving the vector keeps its buffer, so the pointer handed to the collection stays valid.
    fontMemory_.push_back(std::move(bytes));
    // The new font may be the family asked for: look it up again.
    familyLookedUp_ = false;
  }
}

void TsgCanvasGdiPlus::FillText(const TsgRect& r, const std::u16string& text, bool wordWrap,
                                float opacity, TsgTextAlign align, TsgTextAlign vAlign) {
  // Nothing is drawn for a brush of style none, empty text or a missing graphics.
  if (Fill()->Style() == sgBrushNone || text.empty() || !HasGraphics()) return;
  const auto format =
      MakeFormat(StringFormatFlagsNoClip | (wordWrap ? 0 : StringFormatFlagsNoWrap), align, vAlign);
  const TGPOwned<TGPFont> font(CreateTextFont());
  // Fully opaque text is drawn at 0.99 of its alpha.
  ApplyFill(r, opacity == 1 ? 0.99f : opacity);
  const bool fractional = Fractional(Matrix().m11) || Fractional(Matrix().m22);
  if (fractional) graphics_->SetTextRenderingHint(TextRenderingHintAntiAlias);
  if (font && *format && Usable(fillBrush_.get()))
    graphics_->DrawString(Text(text), -1, font.get(), LayoutRect(r), format.get(),
                          fillBrush_.get());
  if (fractional) SetTextHint();
}

void TsgCanvasGdiPlus::MeasureText(TsgRect& r, const std::u16string& text, bool wordWrap,
                                   TsgTextAlign align, TsgTextAlign vAlign) {
  // Without wrapping, the width starts at zero. On success r becomes the union of the measured
  // bounds; otherwise it keeps this value.
  if (!wordWrap) r.Right = r.Left;
  if (text.empty()) return;
  // Without a drawing context, measure through a temporary one.
  TGPOwned<TGPBitmap> tempImage;
  const bool temporary = !HasGraphics();
  if (temporary) {
    tempImage = MakeGP<TGPBitmap>(1, 1, PixelFormat32bppARGB);
    if (!*tempImage) return;
    graphics_ = MakeGP<TGPGraphics>(tempImage.get());
    if (!*graphics_) {
      graphics_.reset();
      return;
    }
    SetupGraphics(true);
    SetTextHint();
  }
  // Graphics goes before the image it draws into, whatever ends the call.
  classlib::TScopeExit dropTemporary([&] {
    if (temporary) graphics_.reset();
  });
  if (Fractional(Matrix().m11) || Fractional(Matrix().m22))
    graphics_->SetTextRenderingHint(TextRenderingHintAntiAlias);

  const auto format = MakeFormat(StringFormatFlagsNoClip | StringFormatFlagsMeasureTrailingSpaces |
                                     (wordWrap ? 0 : StringFormatFlagsNoWrap),
                                 align, vAlign);
  TGPOwned<TGPFont> font(CreateTextFont());
  if (font && *format) {
    // A single range covers the whole text, yet the loop below unions however many regions the
    // format reports.
    const GpCharacterRange range{0, INT(text.size())};
    format->SetMeasurableCharacterRanges(1, &range);
    INT count = 0;
    format->GetMeasurableCharacterRangeCount(count);
    std::vector<TGPOwned<TGPRegion>> regions;
    std::vector<TGPRegion*> list;
    for (INT i = 0; i < count; ++i) {
      regions.push_back(MakeGP<TGPRegion>());
      list.push_back(regions.back().get());
    }
    if (count > 0 && graphics_->MeasureCharacterRanges(Text(text), -1, font.get(), LayoutRect(r),
                                                       format.get(), count, list.data()) == Ok) {
      for (size_t i = 0; i < list.size(); ++i) {
        GpRectF b{};
        if (list[i]->GetBounds(graphics_.get(), b) != Ok) continue;
        const TsgRect br{b.X, b.Y, b.X + b.Width, b.Y + b.Height};
        // The first region replaces r and later ones widen it.
        r = i == 0 ? br : sgUnionRect(r, br);
      }
    }
  }
  font.reset();
  if (!temporary) SetTextHint();
}

// Returns false only for a null path, empty text, or a style the family lacks, with no fall-back
// as in TextStyle. Once the path is cleared, GDI+ failures still return true with the path empty.
bool TsgCanvasGdiPlus::TextToPath(TsgPathData* path, const TsgRect& r, const std::u16string& text,
                                  bool wordWrap, TsgTextAlign align, TsgTextAlign vAlign) {
  if (!path || text.empty()) return false;
  const int style = MappedStyle(Font()->Style());
  if (!StyleAvailable(fontFamily_.get(), style)) return false;
  path->Clear();
  const auto format =
      MakeFormat(wordWrap ? 0 : (StringFormatFlagsNoWrap | StringFormatFlagsMeasureTrailingSpaces),
                 align, vAlign);
  const auto gp = MakeGP<TGPGraphicsPath>(FillModeAlternate);
  if (!*gp || !*format) return true;
  gp->AddString(Text(text), -1, fontFamily_.get(), style, Font()->Size(), LayoutRect(r),
                format.get());
  TPathData data;
  if (gp->GetPathData(data) != Ok) return true;
  const size_t n = size_t(data.Count);
  // A Bezier segment uses three points: two controls and an end, so i skips two more. Close is
  // read from the last point used. For example, Start then three Bezier points with close set on
  // the third gives MoveTo, CurveTo, ClosePath. A Bezier with fewer than three points left ends
  // the conversion.
  for (size_t i = 0; i < n; ++i) {
    const BYTE type = data.Types[i];
    const GpPointF& p = data.Points[i];
    size_t reached = i;
    if ((type & PathPointTypeMask) == PathPointTypeStart) {
      path->MoveTo({p.X, p.Y});
    } else if ((type & PathPointTypeMask) == PathPointTypeBezier) {
      if (i + 2 >= n) break;
      const GpPointF& c2 = data.Points[i + 1];
      const GpPointF& e = data.Points[i + 2];
      path->CurveTo({p.X, p.Y}, {c2.X, c2.Y}, {e.X, e.Y});
      reached = i + 2;
      i += 2;
    } else if ((type & PathPointTypeMask) == PathPointTypeLine) {
      path->LineTo({p.X, p.Y});
    }
    if (data.Types[reached] & PathPointTypeCloseSubpath) path->ClosePath();
  }
  return true;
}

}  // namespace kelm::scene
