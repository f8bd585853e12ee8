// The tree's side of in-place editing: starting an edit on a cell, placing
// the editor over it, and the cell's text information the editor gets.
#include <algorithm>

#include "lazytree/base_lazy_tree.h"
#include "lazytree/lazy_string_tree.h"
#include "lazytree/lazy_tree_error.h"
#include "lazytree/string_edit_link.h"

namespace kelm::lazytree {

bool TBaseLazyTree::EditNode(PLazyNode node, TColumnIndex column) {
  LT_ASSERT(node, u"Node must not be nil.");
  LT_ASSERT(column >= NoColumn && column < header_->Layout().Count(),
            u"Column must be a valid column index (-1 if no header is shown).");
  if (States().Contains(tsEditing) || Options.ReadOnly) return States().Contains(tsEditing);
  if (node != FocusedNode()) SetFocusedNode(node);
  if (node == FocusedNode() && CanEditCell(node, column)) {
    editColumn_ = column;
    if (!node->Has(nsInitialized)) InitNode(node);
    StartEditing();
  }
  return States().Contains(tsEditing);
}

void TBaseLazyTree::CellTextInfo(PLazyNode /*node*/, TColumnIndex /*column*/, classlib::TFont* font,
                                 TRect& r, std::u16string& text) {
  r = TRect{};
  text.clear();
  if (font) font->Assign(Font());
}

// Where the editor goes: the focused node's cell in the edit column (its
// text part unless the node is multi-line).
void TBaseLazyTree::PlaceEditor() {
  PLazyNode node = FocusedNode();
  if (!States().Contains(tsEditing) || !editLink_ || !node) return;
  const bool multiLine = node->Has(nsMultiline);
  TRect r = GetDisplayRect(node, editColumn_, !multiLine, multiLine);
  const THeaderLayout& layout = header_->Layout();
  if (treeOptions_->MiscOptions().Contains(toGridExtensions) &&
      layout.ColumnIndexValid(editColumn_)) {
    int left = 0;
    int right = 0;
    layout.ColumnEdges(editColumn_, left, right);
    TAlignment alignment = ColumnAlignment(editColumn_);
    if (ColumnRightToLeft(editColumn_) && alignment != TAlignment::taCenter)
      alignment = alignment == TAlignment::taLeftJustify ? TAlignment::taRightJustify
                                                         : TAlignment::taLeftJustify;
    if (alignment == TAlignment::taLeftJustify) {
      r.right = right;
    } else {
      r.left = left;
    }
  }
  if (treeOptions_->PaintOptions().Contains(toShowHorzGridLines)) --r.bottom;
  editLink_->SetEditBounds(r);
}

void TCustomLazyStringTree::CellTextInfo(PLazyNode node, TColumnIndex column, classlib::TFont* font,
                                         TRect& r, std::u16string& text) {
  TBaseLazyTree::CellTextInfo(node, column, font, r, text);
  if (!node) return;
  text = GetText(node, column);
  const bool multiLine = node->Has(nsMultiline);
  r = GetDisplayRect(node, column, true, multiLine, true);
  if (TreeOptions()->PaintOptions().Contains(toShowHorzGridLines)) --r.bottom;
  // Centred on the text's height, whichever way the row differs.
  const int height = TextHeight();
  const int grow = (r.top + height - r.bottom) / 2;
  r.top -= grow;
  r.bottom += grow;
}

PLTEditLink TCustomLazyStringTree::DoCreateEditor(PLazyNode node, TColumnIndex column) {
  PLTEditLink link = TBaseLazyTree::DoCreateEditor(node, column);
  return link ? link : NewStringEditLink();
}

}  // namespace kelm::lazytree
