// The scene grid: a scroll box whose content holds columns side by side,
// each owning one cell control per visible row; the grid keeps no cell
// data but asks for each visible value and hands edited values back. A
// header strip of draggable, resizable items follows the horizontal scroll.
#pragma once

#include <string>
#include <vector>

#include "classlib/variant.h"
#include "scene/sg_brush.h"
#include "scene/sg_wide_strings.h"
#include "scenectrls/sg_check_boxes.h"
#include "scenectrls/sg_layouts.h"
#include "scenectrls/sg_picture_buttons.h"
#include "scenectrls/sg_popup_box.h"
#include "scenectrls/sg_splitter_expander.h"
#include "scenectrls/sg_text_box.h"
#include "scenectrls/sg_value_controls.h"

namespace kelm::scenectrls {

class TsgCustomGrid;
class TsgHeader;

using TsgOnRealignItemEvent = classlib::TEvent<classlib::TObject*, int, int>;
using TsgOnResizeItemEvent = classlib::TEvent<classlib::TObject*, float&>;
using TOnGetValue = classlib::TEvent<classlib::TObject*, int, int, classlib::TVariant&>;
using TOnSetValue = classlib::TEvent<classlib::TObject*, int, int, const classlib::TVariant&>;
using TOnEdititingDone = classlib::TEvent<classlib::TObject*, int, int>;

// ---- header
class TsgHeaderItem : public TsgCornerButton {
  CL_DECLARE_CLASS(TsgHeaderItem, TsgCornerButton)
 public:
  // Grips are this wide at each edge.
  static constexpr float GripWidth = 3;

  explicit TsgHeaderItem(classlib::TComponent* AOwner);

  // The parent when it is a header, else none.
  TsgHeader* OwnerHeader() const;
  scene::TsgVisualObject* RightGrip() const { return rightGrip_; }
  scene::TsgVisualObject* LeftGrip() const { return leftGrip_; }
  // The new width from a point in this item's coordinates: its x, at
  // least 0, offered to the header's OnResizeItem; then the header
  // realigns.
  void ResizeTo(float x);

  // Only an item of the same header, and only onto an automatic item.
  void DragOver(const scene::TsgDragObject& data, const scene::TsgPoint& point,
                bool& accept) override;
  // The dropped item takes this item's place; the header reports both
  // places as item positions (header items only, the filler counted).
  void DragDrop(const scene::TsgDragObject& data, const scene::TsgPoint& point) override;
  void DragEnd() override;

 private:
  bool Accepts(const scene::TsgDragObject& data) const;
  void RightGripMove(classlib::TObject* sender, scene::TShiftState shift, float x, float y,
                     float dx, float dy);
  void LeftGripMove(classlib::TObject* sender, scene::TShiftState shift, float x, float y, float dx,
                    float dy);

  scene::TsgVisualObject* rightGrip_;
  scene::TsgVisualObject* leftGrip_;
};

class TsgHeader : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgHeader, TsgControl)
 public:
  explicit TsgHeader(classlib::TComponent* AOwner);

  float Radius() const { return radius_; }
  void SetRadius(float v);
  scene::TsgSides Sides() const { return sides_; }
  void SetSides(scene::TsgSides v);
  // Horizontal shift of every item (the grid sets minus its scroll).
  float Offset = 0;
  TsgOnRealignItemEvent OnRealignItem;
  TsgOnResizeItemEvent OnResizeItem;

  // Always the last item.
  TsgHeaderItem* Filler() const { return filler_; }
  // The header items but the filler, in order.
  std::vector<TsgHeaderItem*> Items() const;
  // An item's position among the header items (the filler included), -1
  // when it is not one of them.
  int ItemPosition(const TsgHeaderItem* item) const;

  std::string GetDesignItemClasses() override { return "TsgHeaderItem"; }
  void Paint() override;
  void Realign() override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;

 private:
  float radius_ = 0;
  scene::TsgSides sides_ = scene::sgAllSides;
  TsgHeaderItem* filler_;
  bool realigning_ = false;
};

// ---- cells: each records its grid place as the text of the point
// (column, row); that text, never the cell's slot, names the value.
class TsgGridCellPlace {
 public:
  virtual ~TsgGridCellPlace() = default;
  std::string Place;
};

class TsgTextCell : public TsgTextBox, public TsgGridCellPlace {
  CL_DECLARE_CLASS(TsgTextCell, TsgTextBox)
 public:
  using TsgTextBox::TsgTextBox;
};

class TsgCheckCell : public TsgCheckBox, public TsgGridCellPlace {
  CL_DECLARE_CLASS(TsgCheckCell, TsgCheckBox)
 public:
  using TsgCheckBox::TsgCheckBox;
};

class TsgProgressCell : public TsgProgressBar, public TsgGridCellPlace {
  CL_DECLARE_CLASS(TsgProgressCell, TsgProgressBar)
 public:
  using TsgProgressBar::TsgProgressBar;
};

class TsgPopupCell : public TsgPopupBox, public TsgGridCellPlace {
  CL_DECLARE_CLASS(TsgPopupCell, TsgPopupBox)
 public:
  using TsgPopupBox::TsgPopupBox;
};

class TsgImageCell : public TsgImageControl, public TsgGridCellPlace {
  CL_DECLARE_CLASS(TsgImageCell, TsgImageControl)
 public:
  using TsgImageControl::TsgImageControl;
};

// The recorded place of a cell; (-1, -1) for a control that is no cell.
scene::TsgPoint CellPlace(scene::TsgObject* cell);

// ---- columns
class TsgColumn : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgColumn, TsgControl)
 public:
  explicit TsgColumn(classlib::TComponent* AOwner);

  const std::u16string& Header() const { return header_; }
  void SetHeader(const std::u16string& v);
  bool ReadOnly = false;

  // The nearest ancestor that is a grid, or none.
  TsgCustomGrid* Grid() const;
  // This column's position among the grid's columns, -1 outside a grid.
  int ColumnIndex() const;
  // The shown cell whose recorded row is row, or none.
  scene::TsgControl* CellForRow(int row) const;
  const std::vector<scene::TsgControl*>& Cells() const { return cells_; }
  const classlib::TVariant& SavedValue() const { return savedValue_; }

  // ---- virtual operations added
  // Fills one cell per visible row from the grid's values.
  virtual void UpdateColumn();
  // One new cell of this column's kind.
  virtual scene::TsgControl* CreateCellControl();
  // Only the selected cell may take the focus.
  void UpdateCellFocus();

 protected:
  void CellChanged(classlib::TObject* sender);
  void CheckCellChanged(classlib::TObject* sender);

 private:
  void CellCanFocus(classlib::TObject* sender, bool& accept);
  void CellEnterFocus(classlib::TObject* sender);
  void CellKeyDown(classlib::TObject* sender, uint16_t& key, char16_t& keyChar,
                   scene::TShiftState shift);
  void ReportChange(classlib::TObject* cell);

  std::u16string header_;
  std::vector<scene::TsgControl*> cells_;
  bool filling_ = false, restoring_ = false;
  classlib::TVariant savedValue_;
};

class TsgCheckColumn : public TsgColumn {
  CL_DECLARE_CLASS(TsgCheckColumn, TsgColumn)
 public:
  using TsgColumn::TsgColumn;
  scene::TsgControl* CreateCellControl() override;
};

class TsgProgressColumn : public TsgColumn {
  CL_DECLARE_CLASS(TsgProgressColumn, TsgColumn)
 public:
  using TsgColumn::TsgColumn;
  float Min = 0, Max = 100;
  scene::TsgControl* CreateCellControl() override;
};

class TsgPopupColumn : public TsgColumn {
  CL_DECLARE_CLASS(TsgPopupColumn, TsgColumn)
 public:
  explicit TsgPopupColumn(classlib::TComponent* AOwner);
  ~TsgPopupColumn() override;
  scene::TsgWideStringList* Items() const { return items_; }
  void SetItems(scene::TsgWideStrings* v) { items_->Assign(v); }
  scene::TsgControl* CreateCellControl() override;

 private:
  scene::TsgWideStringList* items_;
};

class TsgImageColumn : public TsgColumn {
  CL_DECLARE_CLASS(TsgImageColumn, TsgColumn)
 public:
  using TsgColumn::TsgColumn;
  scene::TsgControl* CreateCellControl() override;
};

// Keeps one wide string per row.
class TsgStringColumn : public TsgColumn {
  CL_DECLARE_CLASS(TsgStringColumn, TsgColumn)
 public:
  using TsgColumn::TsgColumn;
  std::vector<std::u16string>& Strings() { return strings_; }
  void UpdateColumn() override;

 private:
  std::vector<std::u16string> strings_;
};

// ---- grids
class TsgCustomGrid : public TsgScrollBox {
  CL_DECLARE_CLASS(TsgCustomGrid, TsgScrollBox)
 public:
  explicit TsgCustomGrid(classlib::TComponent* AOwner);
  ~TsgCustomGrid() override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;

  // ---- published
  bool AlternatingRowBackground() const { return alternatingRowBackground_; }
  void SetAlternatingRowBackground(bool v);
  float RowHeight() const { return rowHeight_; }
  void SetRowHeight(float v);
  bool ShowSelectedCell() const { return showSelectedCell_; }
  void SetShowSelectedCell(bool v);
  bool ShowVertLines() const { return showVertLines_; }
  void SetShowVertLines(bool v);
  bool ShowHorzLines() const { return showHorzLines_; }
  void SetShowHorzLines(bool v);
  bool ShowHeader() const { return showHeader_; }
  void SetShowHeader(bool v);
  bool ReadOnly = false;
  TOnEdititingDone OnEdititingDone;
  int RowCount() const { return rowCount_; }
  void SetRowCount(int v);

  // ---- state
  int SelectedRow() const { return selectedRow_; }
  int SelectedColumn() const { return selectedColumn_; }
  scene::TsgBrush* RowBrush() const { return rowBrush_; }
  scene::TsgBrush* LineBrush() const { return lineBrush_; }
  TsgHeader* HeaderPart() const { return header_; }
  scene::TsgVisualObject* SelectionPart() const { return selectionPart_; }
  scene::TsgVisualObject* FocusPart() const { return focusPart_; }
  const std::vector<scene::TsgVisualObject*>& SelectionVisuals() const { return selections_; }

  // ---- derived
  int ColumnCount() const;
  // Column i among the content's columns (other children skipped).
  TsgColumn* Column(int index) const;
  int VisibleRows();
  // The first row in view, -1 without a content.
  int RowAtPoint(float x, float y);
  TsgColumn* ColumnAtPoint(float x, float y);

  // ---- virtual operations added, in slot order
  virtual void UpdateColumns();
  virtual void FocusGrid();
  virtual int TopRow();
  virtual void GetValue(int col, int row, classlib::TVariant& value);
  virtual void SetValue(int col, int row, const classlib::TVariant& value);
  virtual void SetSelectedRow(int row);
  virtual bool CanTypeChar(char16_t ch) {
    (void)ch;
    return true;
  }
  virtual bool CanEdit() { return !ReadOnly; }

  void SetSelectedColumn(int index);
  void UpdateHeader();
  void UpdateSelection();

  // ---- overrides
  std::string GetDesignItemClasses() override;
  void AddObject(scene::TsgObject* child) override;
  void MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void MouseMove(scene::TShiftState shift, float x, float y, float dx, float dy) override;
  void KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) override;
  void ApplyStyle() override;
  void FreeStyle() override;
  void HScrollChange(classlib::TObject* sender) override;
  void VScrollChange(classlib::TObject* sender) override;
  void GetContentBounds(scene::TsgRect& r) override;

 private:
  void PaintRows(classlib::TObject* sender, scene::TsgCanvas* canvas, const scene::TsgRect& r);
  void PaintLines(classlib::TObject* sender, scene::TsgCanvas* canvas, const scene::TsgRect& r);
  void HeaderRealignItem(classlib::TObject* sender, int oldIndex, int newIndex);
  void HeaderResizeItem(classlib::TObject* sender, float& size);
  void SelectAt(float x, float y);
  // The content point (x, y) in the coordinates of part.
  scene::TsgPoint ContentToPart(scene::TsgVisualObject* part, float x, float y);
  void HideSelection();

  bool alternatingRowBackground_ = false, showSelectedCell_ = true, showVertLines_ = true,
       showHorzLines_ = true, showHeader_ = true;
  float rowHeight_ = 21;
  int rowCount_ = 100;
  int selectedRow_ = 0, selectedColumn_ = 0;
  scene::TsgBrush* rowBrush_;
  scene::TsgBrush* lineBrush_;
  TsgHeader* header_ = nullptr;
  scene::TsgVisualObject* selectionPart_ = nullptr;
  scene::TsgVisualObject* focusPart_ = nullptr;
  std::vector<scene::TsgVisualObject*> selections_;
};

class TsgGrid : public TsgCustomGrid {
  CL_DECLARE_CLASS(TsgGrid, TsgCustomGrid)
 public:
  using TsgCustomGrid::TsgCustomGrid;
  TOnGetValue OnGetValue;
  TOnSetValue OnSetValue;
  void GetValue(int col, int row, classlib::TVariant& value) override;
  void SetValue(int col, int row, const classlib::TVariant& value) override;
};

class TsgStringGrid : public TsgCustomGrid {
  CL_DECLARE_CLASS(TsgStringGrid, TsgCustomGrid)
 public:
  explicit TsgStringGrid(classlib::TComponent* AOwner);
  std::string GetDesignItemClasses() override { return "TsgStringColumn"; }
  // Only a string column's rows 0 .. RowCount - 1 are read and written: a
  // cell filled before RowCount shrank may still name a row past the end.
  void GetValue(int col, int row, classlib::TVariant& value) override;
  void SetValue(int col, int row, const classlib::TVariant& value) override;
  // The strings of string column col, sized to RowCount; none for another
  // column.
  std::vector<std::u16string>* ColumnStrings(int col);
};

}  // namespace kelm::scenectrls
