// TLTHeader: the tree's header with its window side. On the portable core
// it adds the header font as a font object of the class library (stored as
// "Header.Font" while the header keeps its own font), the header's popup
// menu, the handling of the tree's messages it sees first, and the repaint
// of the band, one cell or a cell to the band's end.
#pragma once

#include <windows.h>

#include "classlib/graphics.h"
#include "classlib/menus.h"
#include "classlib/wintypes.h"
#include "lazytree/tree_header.h"

namespace kelm::lazytree {

class TBaseLazyTree;

// A font object's values as the header stream keeps them.
THeaderFontValues FontValuesOf(const classlib::TFont& font);

class TLTHeader : public TLTCustomHeader {
  CL_DECLARE_CLASS(TLTHeader, TLTCustomHeader)

 public:
  TLTHeader();
  ~TLTHeader() override;

  // The tree the header belongs to; none before it is given one.
  TBaseLazyTree* Tree() const;

  // The header's font; its changes repaint the header.
  classlib::TFont* Font() const { return font_; }
  // The font assigns from value; an own font stops following the tree's.
  void SetFont(classlib::TFont* value);
  bool IsFontStored() const { return !ParentFont(); }
  THeaderFontValues FontValues() const override;

  // Taken by a right click on the header before the tree is asked for a
  // menu (not owned; the tree clears it when the menu is freed).
  classlib::TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(classlib::TPopupMenu* value);

  // Redraws part of the band (nothing while it is hidden or without a
  // window): all of it for no column, else the column's cell; with toEdge
  // from the cell to the band's end in the reading direction, and to both
  // ends under hoFullRepaintOnResize.
  void RepaintHeaderArea(int column = -1, bool toEdge = false);

  void Assign(classlib::TPersistent* source) override;

  // The tree's messages, before the tree's own handling: the mouse and keys
  // over the header (tracking, dragging, clicks, the popup menu), its timer,
  // the cursor and the parent-font notice. True when consumed, with the
  // message's result set.
  virtual bool DispatchHeaderMessage(classlib::TMessage& message);

 protected:
  void StoreFontValues(const THeaderFontValues& value) override;
  void TakeTreeFont() override;
  // The font's size by MulDiv(size, M, D).
  void ScaleFont(int m, int d) override;

 private:
  void FontChanged(classlib::TObject* sender);

  classlib::TFont* font_ = nullptr;
  classlib::TPopupMenu* popupMenu_ = nullptr;
};

}  // namespace kelm::lazytree
