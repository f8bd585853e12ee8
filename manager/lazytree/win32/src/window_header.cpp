#include "lazytree/window_header.h"

#include "classlib/classdef.h"
#include "classlib/codepage.h"
#include "lazytree/base_lazy_tree.h"

namespace kelm::lazytree {

TLTHeader::TLTHeader() : font_(classlib::New<classlib::TFont>()) {
  font_->OnChange = classlib::EventOf<&TLTHeader::FontChanged>(this);
}

TLTHeader::~TLTHeader() { classlib::Free(font_); }

TBaseLazyTree* TLTHeader::Tree() const { return dynamic_cast<TBaseLazyTree*>(Host()); }

void TLTHeader::FontChanged(classlib::TObject* /*sender*/) { RepaintHeaderArea(); }

void TLTHeader::SetFont(classlib::TFont* value) {
  font_->Assign(value);
  SetParentFont(false);
}

THeaderFontValues FontValuesOf(const classlib::TFont& font) {
  THeaderFontValues v;
  v.Color = font.Color();
  v.Height = font.Height();
  v.Name = classlib::AnsiToWide(font.Name());
  v.Pitch = static_cast<uint8_t>(font.Pitch());
  v.Style = static_cast<uint8_t>(font.Style().ToInt());
  return v;
}

THeaderFontValues TLTHeader::FontValues() const { return FontValuesOf(*font_); }

void TLTHeader::StoreFontValues(const THeaderFontValues& value) {
  // Built apart and assigned once: one change, one repaint.
  classlib::TFont* f = classlib::New<classlib::TFont>();
  f->Assign(font_);
  f->SetColor(static_cast<classlib::TColor>(value.Color));
  f->SetHeight(value.Height);
  f->SetName(classlib::WideToAnsi(value.Name));
  // A pitch the font does not know is the default one.
  f->SetPitch(static_cast<classlib::TFontPitch>(value.Pitch <= 2 ? value.Pitch : 0));
  f->SetStyle(classlib::TFontStyles::FromInt(value.Style & 0x0F));
  font_->Assign(f);
  classlib::Free(f);
}

void TLTHeader::TakeTreeFont() {
  if (TBaseLazyTree* tree = Tree()) font_->Assign(tree->Font());
}

void TLTHeader::ScaleFont(int m, int d) { font_->SetSize(MulDiv(font_->Size(), m, d)); }

void TLTHeader::SetPopupMenu(classlib::TPopupMenu* value) {
  if (value == popupMenu_) return;
  classlib::TPopupMenu* old = popupMenu_;
  popupMenu_ = value;
  if (TBaseLazyTree* tree = Tree()) tree->HeaderPopupMenuChanged(old, value);
}

void TLTHeader::Assign(classlib::TPersistent* source) {
  if (auto* s = dynamic_cast<TLTHeader*>(source)) {
    // All of the font (its character set too), then the values the
    // stream keeps; the menu is taken as it is.
    font_->Assign(s->Font());
    SetPopupMenu(s->PopupMenu());
  }
  inherited::Assign(source);
}

void TLTHeader::RepaintHeaderArea(int column, bool toEdge) {
  TBaseLazyTree* tree = Tree();
  if (tree == nullptr || !tree->HandleAllocated() || !Options().Contains(hoVisible)) return;
  Sync();
  tree->ComputeHeaderRect();
  const TRect band = tree->HeaderRect();
  RECT r{band.left, band.top, band.right, band.bottom};
  if (Layout().ColumnIndexValid(column)) {
    // The cell where painting puts it: scrolled unless fixed, shifted in a
    // mirrored layout; the band starts at the client area's left edge.
    int left = 0;
    int right = 0;
    Layout().ColumnEdges(column, left, right);
    r.left = band.left + left;
    r.right = band.left + right;
    if (toEdge) {
      // What follows the cell in reading order moves with it.
      const bool both = Options().Contains(hoFullRepaintOnResize);
      if (Layout().View.Mirrored || both) r.left = band.left;
      if (!Layout().View.Mirrored || both) r.right = band.right;
    }
  }
  // From window to client coordinates.
  POINT origin{0, 0};
  ::ClientToScreen(tree->Handle(), &origin);
  RECT window{};
  GetWindowRect(tree->Handle(), &window);
  OffsetRect(&r, window.left - origin.x, window.top - origin.y);
  RedrawWindow(tree->Handle(), &r, nullptr,
               RDW_INVALIDATE | RDW_VALIDATE | RDW_NOINTERNALPAINT | RDW_NOERASE | RDW_NOCHILDREN |
                   RDW_FRAME);
}

// Published in name order after the core's; the font only while it is the
// header's own.
CL_CLASS(TLTHeader) {
  using C = TLTHeader;
  c.Object("Font", &C::Font, &C::SetFont).Stored(&C::IsFontStored);
  c.Object("PopupMenu", &C::PopupMenu, &C::SetPopupMenu);
}

}  // namespace kelm::lazytree
