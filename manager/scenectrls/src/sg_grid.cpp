// The scene grid: header items with their grips and drops, columns that
// refill one cell per visible row, editing through the cells, the grid's
// layout, selection, focus frame, painting and keys.
#include "scenectrls/sg_grid.h"

#include <algorithm>
#include <cmath>

#include "classlib/classdef.h"
#include "scene/sg_canvas.h"
#include "scene/sg_classes.h"
#include "scene/sg_hold_updates.h"
#include "scene/sg_primitives.h"
#include "scene/sg_resources.h"
#include "scene/sg_style.h"
#include "scenectrls/sg_panels.h"
#include "classlib/scope_guards.h"
#include "sg_key_codes.h"

namespace kelm::scenectrls {

using namespace keys;

using classlib::TComponent;
using classlib::TVariant;
using scene::HoldSceneUpdates;
using scene::TsgObject;
using scene::TsgPoint;
using scene::TsgRect;
using scene::TsgVisualObject;

namespace {
// The same names the visual object streams DragMode with.
const classlib::TTypeInfo TypeInfo_DragMode =
    classlib::EnumTypeInfo("TsgDragMode", {"sgDragManual", "sgDragAutomatic"});

// Maps a point local to `from` into `to`'s local coordinates by way of absolute space.
TsgPoint MapPoint(TsgVisualObject* from, TsgVisualObject* to, const TsgPoint& p) {
  return to->AbsoluteToLocal(from->LocalToAbsolute(p));
}

// Asks the scene, which knows the focus before the object hears of it.
bool HoldsFocus(TsgVisualObject* v) { return v->Scene() && v->Scene()->GetFocused() == v; }

// A grip is a strip GripWidth wide, docked to one edge of the item. It is hit-testable, locked and
// unstored. Its mouse moves drive resizing through RightGripMove and LeftGripMove.
TsgVisualObject* MakeGrip(TsgHeaderItem* item, scene::TsgAlign align) {
  auto* grip = classlib::New<TsgVisualObject>(item);
  grip->SetWidth(TsgHeaderItem::GripWidth);
  grip->SetLocked(true);
  grip->SetHitTest(true);
  grip->AutoCapture = true;
  grip->SetCursor(crHSplit);
  item->AddObject(grip);
  grip->SetStored(false);
  grip->SetAlign(align);
  return grip;
}
}  // namespace

// ---- TsgHeaderItem
CL_CLASS(TsgHeaderItem) {
  // Header items never take focus. Automatic DragMode lets an item be dragged onto another to
  // reorder the items.
  c.Bool("CanFocused", &TsgHeaderItem::CanFocused, &TsgHeaderItem::CanFocused).Default(false);
  c.Enum("TextAlign", &TsgHeaderItem::TextAlign, &TsgHeaderItem::SetTextAlign,
         &scene::TypeInfo_TsgTextAlign)
      .Default(scene::sgTextAlignNear);
  c.Enum("DragMode", &TsgHeaderItem::DragMode, &TsgHeaderItem::DragMode, &TypeInfo_DragMode)
      .Default(scene::sgDragAutomatic);
}

// Both grips are built in the initializer list: the right grip is added first, then the left one.
TsgHeaderItem::TsgHeaderItem(TComponent* AOwner)
    : TsgCornerButton(AOwner),
      rightGrip_(MakeGrip(this, scene::vaRight)),
      leftGrip_(MakeGrip(this, scene::vaLeft)) {
  CanFocused = false;
  SetTextAlign(scene::sgTextAlignNear);
  DragMode = scene::sgDragAutomatic;
  rightGrip_->OnMouseMove = classlib::EventOf<&TsgHeaderItem::RightGripMove>(this);
  leftGrip_->OnMouseMove = classlib::EventOf<&TsgHeaderItem::LeftGripMove>(this);
}

// This is null when the item's parent is not a header. Every caller checks for that.
TsgHeader* TsgHeaderItem::OwnerHeader() const { return dynamic_cast<TsgHeader*>(Parent()); }

// A negative x is clamped to 0. OnResizeItem may then change the size through its reference before
// the width is applied; the grid's handler raises it to at least 10. For example, dragging to x -5
// gives 0, then 10. The header realigns afterwards.
void TsgHeaderItem::ResizeTo(float x) {
  float size = std::max(x, 0.0f);
  TsgHeader* header = OwnerHeader();
  if (header && header->OnResizeItem) header->OnResizeItem(this, size);
  SetWidth(size);
  if (header) header->Realign();
}

void TsgHeaderItem::RightGripMove(classlib::TObject* sender, scene::TShiftState shift, float x,
                                  float y, float dx, float dy) {
  (void)sender, (void)dx, (void)dy;
  // Only drags with the left button held resize. x is local to the grip, so it is mapped into the
  // item: the new width is the pointer's distance from the item's left edge.
  if (!shift.Contains(classlib::ssLeft)) return;
  ResizeTo(MapPoint(rightGrip_, this, {x, y}).X);
}

void TsgHeaderItem::LeftGripMove(classlib::TObject* sender, scene::TShiftState shift, float x,
                                 float y, float dx, float dy) {
  (void)sender, (void)dx, (void)dy;
  // The left grip resizes the item before this one, so dragging an item's left edge moves the edge
  // it shares with that item. The first item has no item before it, and a sibling that is not a
  // header item is left alone.
  if (!shift.Contains(classlib::ssLeft) || !Parent() || GetIndex() < 1) return;
  auto* previous = dynamic_cast<TsgHeaderItem*>(Parent()->GetChild(GetIndex() - 1));
  if (!previous) return;
  previous->ResizeTo(MapPoint(leftGrip_, previous, {x, y}).X);
}

// A drop is accepted only from a different item of the same header, and only onto an item whose
// DragMode is automatic. The filler is manual, so nothing can be dropped on it.
bool TsgHeaderItem::Accepts(const scene::TsgDragObject& data) const {
  auto* dragged = dynamic_cast<TsgHeaderItem*>(data.Source);
  return dragged && dragged != this && OwnerHeader() && dragged->OwnerHeader() == OwnerHeader() &&
         DragMode == scene::sgDragAutomatic;
}

void TsgHeaderItem::DragOver(const scene::TsgDragObject& data, const TsgPoint& point,
                             bool& accept) {
  inherited::DragOver(data, point, accept);
  // The base class's answer is overridden.
  accept = Accepts(data);
}

void TsgHeaderItem::DragDrop(const scene::TsgDragObject& data, const TsgPoint& point) {
  // Accepts is checked again because DragDrop can be reached whether or not DragOver accepted.
  inherited::DragDrop(data, point);
  // The scene asks DragOver first; a drop that would be refused moves
  // nothing all the same.
  if (!Accepts(data)) return;
  auto* dragged = static_cast<TsgHeaderItem*>(data.Source);
  TsgHeader* header = OwnerHeader();
  // Positions are taken before the move and passed to OnRealignItem. The grid reads them as column
  // indexes.
  const int oldIndex = header->ItemPosition(dragged);
  const int newIndex = header->ItemPosition(this);
  // The dragged item takes the target's child index, which shifts the target and the items after
  // it.
  dragged->SetIndex(GetIndex());
  header->Realign();
  if (header->OnRealignItem) header->OnRealignItem(dragged, oldIndex, newIndex);
}

void TsgHeaderItem::DragEnd() { inherited::DragEnd(); }

// ---- TsgHeader
CL_CLASS(TsgHeader) {
  c.Bool("CanFocused", &TsgHeader::CanFocused, &TsgHeader::CanFocused).Default(false);
  c.Bool("ClipChildren", &TsgHeader::ClipChildren, &TsgHeader::SetClipChildren).Default(true);
  c.Float("Radius", &TsgHeader::Radius, &TsgHeader::SetRadius, &classlib::TypeInfo_Single)
      .FloatDefault(0);
  c.Set("Sides", &TsgHeader::Sides, &TsgHeader::SetSides, &scene::TypeInfo_TsgSides)
      .Default(scene::sgAllSides);
  c.Event("OnRealignItem", &TsgHeader::OnRealignItem, &TsgHeader::OnRealignItem);
  c.Event("OnResizeItem", &TsgHeader::OnResizeItem, &TsgHeader::OnResizeItem);
}

// The filler is manual, locked and unstored. Realign keeps it last and stretches it over the width
// the items leave free.
TsgHeader::TsgHeader(TComponent* AOwner)
    : TsgControl(AOwner), filler_(classlib::New<TsgHeaderItem>(this)) {
  CanFocused = false;
  SetClipChildren(true);
  filler_->SetWidth(50);
  filler_->DragMode = scene::sgDragManual;
  filler_->SetLocked(true);
  AddObject(filler_);
  filler_->SetStored(false);
}

void TsgHeader::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  // The filler pointer is cleared when the filler is freed; Realign checks it.
  if (operation == classlib::TOperation::opRemove && component == filler_) filler_ = nullptr;
}

void TsgHeader::SetRadius(float v) {
  if (v == radius_) return;
  radius_ = v;
  Realign();
}

void TsgHeader::SetSides(scene::TsgSides v) {
  if (v == sides_) return;
  sides_ = v;
  Realign();
}

// Lists header-item children in child order, leaving out the filler.
std::vector<TsgHeaderItem*> TsgHeader::Items() const {
  std::vector<TsgHeaderItem*> items;
  for (int i = 0; i < GetChildrenCount(); ++i)
    if (auto* item = dynamic_cast<TsgHeaderItem*>(GetChild(i)); item && item != filler_)
      items.push_back(item);
  return items;
}

// Counts every header-item child, the filler included, and returns -1 for an item that is not in
// this header. Realign keeps the filler last, so the positions of real items match Items().
int TsgHeader::ItemPosition(const TsgHeaderItem* item) const {
  int n = 0;
  for (int i = 0; i < GetChildrenCount(); ++i) {
    auto* child = dynamic_cast<TsgHeaderItem*>(GetChild(i));
    if (!child) continue;
    if (child == item) return n;
    ++n;
  }
  return -1;
}

void TsgHeader::Paint() {
  inherited::Paint();
  // The design outline is drawn only at design time and only on an unlocked header.
  if (!IsDesignTime() || Locked()) return;
  if (scene::TsgCanvas* canvas = Canvas())
    scene::DrawDesignOutline(canvas, GetLocalRect(), GetAbsoluteOpacity());
}

void TsgHeader::Realign() {
  // realigning_ stays set for the rest of the body and is restored by the guard. Any Realign
  // reached from inside, for example through SetBounds or BringToFront, returns at once.
  if (IsDestroying() || realigning_ || GetChildrenCount() == 0) return;
  classlib::TFlagGuard guard(realigning_);
  inherited::Realign();
  // The filler is moved to the end so it follows every item.
  if (filler_ && filler_->GetIndex() != GetChildrenCount() - 1) filler_->BringToFront();
  const TsgRect r{Margins()->Left(), Margins()->Top(), Width() - Margins()->Right(),
                  Height() - Margins()->Bottom()};
  // Offset shifts every item left when the grid scrolls; UpdateHeader sets it to minus the
  // horizontal scroll. With a left margin of 0 and Offset -30, the first item starts at -30.
  float x = r.Left + Offset;
  bool first = true;
  for (int i = 0; i < GetChildrenCount(); ++i) {
    auto* item = dynamic_cast<TsgHeaderItem*>(GetChild(i));
    if (!item) continue;
    const bool filler = item == filler_;
    if (item->Visible()) {
      // Each visible item gets the full header height. Hidden items keep their child place but
      // take no width, and the filler never moves x forward.
      item->SetBounds(x, r.Top, item->Width(), Height());
      if (!filler) x += item->Width();
    }
    item->SetxRadius(radius_);
    item->SetyRadius(radius_);
    scene::TsgCorners corners = 0;
    // An inner item loses its right side and gets a left side, so two neighbours share one line.
    // The first item keeps the configured left side and the top-left corner. The filler gets the
    // top-right corner and every configured side plus the left one. With sides_ set to all sides,
    // a middle item draws left, top and bottom.
    scene::TsgSides sides = (sides_ & ~scene::sgSideRight) | scene::sgSideLeft;
    if (first) {
      corners |= scene::sgCornerTopLeft;
      sides = sides_ & ~scene::sgSideRight;
    }
    if (filler) {
      corners |= scene::sgCornerTopRight;
      sides = sides_ | scene::sgSideLeft;
    }
    item->SetCorners(corners);
    item->SetSides(sides);
    first = false;
  }
  if (filler_) {
    // The filler takes the space left before the right margin, or 0 when the items overflow. With
    // Width 300, margins 0 and items totalling 250, the filler is 50 wide.
    filler_->SetWidth(x < r.Right ? r.Right - x : 0);
  }
}

// ---- cells
TsgPoint CellPlace(TsgObject* cell) {
  if (auto* placed = dynamic_cast<TsgGridCellPlace*>(cell); placed && !placed->Place.empty())
    return scene::sgStrToPoint(placed->Place);
  return {-1, -1};
}

// These cell classes are registered with no published properties of their own.
CL_CLASS(TsgTextCell) {}
CL_CLASS(TsgCheckCell) {}
CL_CLASS(TsgProgressCell) {}
CL_CLASS(TsgPopupCell) {}
CL_CLASS(TsgImageCell) {}

// ---- TsgColumn
CL_CLASS(TsgColumn) {
  c.Str("Resource", &TsgColumn::Resource, &TsgColumn::SetResource);
  c.WStr("Header", &TsgColumn::Header, &TsgColumn::SetHeader);
  c.Bool("ReadOnly", &TsgColumn::ReadOnly, &TsgColumn::ReadOnly).Default(false);
}

// The column takes no hits and no focus itself; its cells do.
TsgColumn::TsgColumn(TComponent* AOwner) : TsgControl(AOwner) {
  AutoTranslate = true;
  SetWidth(100);
  SetHitTest(false);
  CanFocused = false;
}

// Walks up the parents, because a column sits inside the grid's Content and not directly in the
// grid.
TsgCustomGrid* TsgColumn::Grid() const {
  for (TsgObject* p = Parent(); p; p = p->Parent())
    if (auto* grid = dynamic_cast<TsgCustomGrid*>(p)) return grid;
  return nullptr;
}

// Gives the column's position among the columns, or -1 when it has no grid or is not one of its
// columns.
int TsgColumn::ColumnIndex() const {
  TsgCustomGrid* grid = Grid();
  if (!grid) return -1;
  for (int i = 0, n = grid->ColumnCount(); i < n; ++i)
    if (grid->Column(i) == this) return i;
  return -1;
}

// The new text goes into the header item at the same position. If that item does not exist yet,
// UpdateHeader copies Header() into it later.
void TsgColumn::SetHeader(const std::u16string& v) {
  if (v == header_) return;
  header_ = v;
  TsgCustomGrid* grid = Grid();
  if (!grid || !grid->HeaderPart()) return;
  const std::vector<TsgHeaderItem*> items = grid->HeaderPart()->Items();
  const int index = ColumnIndex();
  if (index >= 0 && index < static_cast<int>(items.size())) items[index]->SetTextProp(v);
}

// Only visible cells count, matched by the row in their Place. A row scrolled out of view gives
// null.
scene::TsgControl* TsgColumn::CellForRow(int row) const {
  for (scene::TsgControl* cell : cells_)
    if (cell->Visible() && static_cast<int>(CellPlace(cell).Y) == row) return cell;
  return nullptr;
}

// CreateCellControl makes one cell; kinds of column override it. The base column makes a text cell
// that reports edits through CellChanged.
scene::TsgControl* TsgColumn::CreateCellControl() {
  auto* cell = classlib::New<TsgTextCell>(this);
  cell->OnChange = classlib::EventOf<&TsgColumn::CellChanged>(this);
  return cell;
}

void TsgColumn::UpdateColumn() {
  TsgCustomGrid* grid = Grid();
  if (!grid) return;
  // filling_ is set while refilling, so the change events raised by SetData are not reported as
  // edits.
  classlib::TFlagGuard guard(filling_);
  // The number of cells is the smaller of RowCount and VisibleRows, and never below 0. With a
  // 100-high viewport and RowHeight 21, VisibleRows is 6, so a grid with 3 rows uses 3 cells.
  const int n = std::max(0, std::min(grid->RowCount(), grid->VisibleRows()));
  // Cells are only ever added, never freed. Cells past n are hidden.
  while (static_cast<int>(cells_.size()) < n) {
    scene::TsgControl* cell = CreateCellControl();
    AddObject(cell);
    // A new cell starts inert (no hits, hidden, locked, unstored) and is wired to the column's
    // focus and key handlers.
    cell->SetHitTest(false);
    cell->SetVisible(false);
    cell->SetLocked(true);
    cell->SetStored(false);
    cell->OnCanFocused = classlib::EventOf<&TsgColumn::CellCanFocus>(this);
    cell->OnEnterFocus = classlib::EventOf<&TsgColumn::CellEnterFocus>(this);
    cell->OnKeyDown = classlib::EventOf<&TsgColumn::CellKeyDown>(this);
    cells_.push_back(cell);
  }
  for (size_t i = static_cast<size_t>(n); i < cells_.size(); ++i) cells_[i]->SetVisible(false);
  const int top = grid->TopRow();
  const int col = ColumnIndex();
  const float rowHeight = grid->RowHeight();
  // Cell i shows row top+i at i x RowHeight inside the column. The column itself sits at top x
  // RowHeight. With top 10 and RowHeight 21, cell 2 is at 42 in a column at 210, which puts it at
  // 252 = row 12 x 21.
  for (int i = 0; i < n; ++i) {
    scene::TsgControl* cell = cells_[static_cast<size_t>(i)];
    // Near the end of the data some slots have no row, and those cells are hidden.
    if (top + i >= grid->RowCount()) {
      cell->SetVisible(false);
      continue;
    }
    TVariant value;
    // The value is asked from the grid on every refill; the column keeps no copy.
    grid->GetValue(col, top + i, value);
    cell->SetVisible(true);
    cell->SetBounds(0, rowHeight * static_cast<float>(i), Width(), rowHeight);
    if (auto* placed = dynamic_cast<TsgGridCellPlace*>(cell))
      placed->Place = scene::sgPointToStr({static_cast<float>(col), static_cast<float>(top + i)});
    cell->SetData(value);
  }
  // Which cell may take focus depends on the new placement.
  UpdateCellFocus();
}

void TsgColumn::UpdateCellFocus() {
  TsgCustomGrid* grid = Grid();
  // In a read-only grid or column the method returns before touching any cell.
  if (!grid || grid->ReadOnly || ReadOnly) return;
  const bool selectedColumn = grid->SelectedColumn() == ColumnIndex();
  for (scene::TsgControl* cell : cells_) {
    if (!cell->Visible()) continue;
    // Only the cell at the selected column and row can take focus and hits. Clicks on other cells
    // fall through to the grid, which selects.
    const bool selected =
        selectedColumn && static_cast<int>(CellPlace(cell).Y) == grid->SelectedRow();
    cell->CanFocused = selected;
    cell->SetHitTest(selected);
    // If the focus sits in a cell that is no longer selected, after a scroll or a change of
    // selection, the grid takes the focus back.
    if (!selected && HoldsFocus(cell)) grid->FocusGrid();
  }
}

void TsgColumn::CellCanFocus(classlib::TObject* sender, bool& accept) {
  (void)sender;
  TsgCustomGrid* grid = Grid();
  // The cell gets focus only when the grid allows editing and the column is not read-only.
  accept = grid && grid->CanEdit() && !ReadOnly;
}

void TsgColumn::CellEnterFocus(classlib::TObject* sender) {
  TsgCustomGrid* grid = Grid();
  auto* cell = dynamic_cast<scene::TsgControl*>(sender);
  if (!grid || !cell) return;
  // Entering a cell selects its column and saves the cell's value for Escape.
  grid->SetSelectedColumn(ColumnIndex());
  savedValue_ = cell->GetData();
}

// Escape restores the value saved when the cell took the focus. In a modal
// form the host turns Escape into the form's cancel before any object sees
// it, so there this restore happens only in modeless forms.
void TsgColumn::CellKeyDown(classlib::TObject* sender, uint16_t& key, char16_t& keyChar,
                            scene::TShiftState shift) {
  TsgCustomGrid* grid = Grid();
  auto* cell = dynamic_cast<scene::TsgControl*>(sender);
  if (!grid || !cell) return;
  // A typed character the grid refuses is cleared to 0.
  if (keyChar != 0 && !grid->CanTypeChar(keyChar)) keyChar = 0;
  switch (key) {
    case kEnter:
      // Leaving the cell reports the change once; the box's own Enter
      // would report it again.
      key = 0;
      grid->FocusGrid();
      break;
    case kEscape: {
      key = 0;
      // restoring_ stops CellChanged from reporting the restored value. Check cells report through
      // CheckCellChanged, which ignores restoring_, so their restored value is still written back.
      classlib::TFlagGuard guard(restoring_);
      cell->SetData(savedValue_);
      grid->FocusGrid();
      break;
    }
    case kUp:
    case kDown:
      // Up and Down leave the cell and are replayed on the grid, which moves the selected row and
      // clears key.
      grid->FocusGrid();
      grid->KeyDown(key, keyChar, shift);
      break;
    default:
      break;
  }
}

void TsgColumn::ReportChange(classlib::TObject* sender) {
  TsgCustomGrid* grid = Grid();
  auto* cell = dynamic_cast<scene::TsgControl*>(sender);
  if (!grid || !cell) return;
  const TsgPoint place = CellPlace(cell);
  const int col = static_cast<int>(place.X), row = static_cast<int>(place.Y);
  // A cell filled before RowCount shrank (still being edited, say) names
  // a row that is gone: its value has nowhere to go.
  if (row < 0 || row >= grid->RowCount() || col < 0 || col >= grid->ColumnCount()) return;
  // This is the path an edit takes back to the grid's SetValue, and from there to OnSetValue or
  // the string storage.
  grid->SetValue(col, row, cell->GetData());
  if (grid->OnEdititingDone) grid->OnEdititingDone(grid, col, row);
}

void TsgColumn::CellChanged(classlib::TObject* sender) {
  // Changes made by a refill or by an Escape restore are not edits.
  if (filling_ || restoring_) return;
  ReportChange(sender);
}

void TsgColumn::CheckCellChanged(classlib::TObject* sender) {
  // A check cell reports even during a restore; only refills are ignored.
  if (filling_) return;
  ReportChange(sender);
}

// ---- column kinds
CL_CLASS(TsgCheckColumn) {}

scene::TsgControl* TsgCheckColumn::CreateCellControl() {
  auto* cell = classlib::New<TsgCheckCell>(this);
  // A check cell reports each toggle through CheckCellChanged.
  cell->OnChange = classlib::EventOf<&TsgCheckColumn::CheckCellChanged>(this);
  return cell;
}

CL_CLASS(TsgProgressColumn) {
  c.Float("Min", &TsgProgressColumn::Min, &TsgProgressColumn::Min, &classlib::TypeInfo_Single)
      .FloatDefault(0);
  c.Float("Max", &TsgProgressColumn::Max, &TsgProgressColumn::Max, &classlib::TypeInfo_Single)
      .FloatDefault(100);
}

scene::TsgControl* TsgProgressColumn::CreateCellControl() {
  auto* cell = classlib::New<TsgProgressCell>(this);
  // Min and Max are read only here, so cells that already exist keep the values they were created
  // with.
  cell->SetMin(Min);
  cell->SetMax(Max);
  return cell;
}

CL_CLASS(TsgPopupColumn) { c.Object("Items", &TsgPopupColumn::Items, &TsgPopupColumn::SetItems); }

TsgPopupColumn::TsgPopupColumn(TComponent* AOwner)
    : TsgColumn(AOwner), items_(classlib::New<scene::TsgWideStringList>()) {}

TsgPopupColumn::~TsgPopupColumn() { classlib::Free(items_); }

scene::TsgControl* TsgPopupColumn::CreateCellControl() {
  auto* cell = classlib::New<TsgPopupCell>(this);
  // Each cell is given the column's items_ list when it is created.
  cell->SetItems(items_);
  return cell;
}

CL_CLASS(TsgImageColumn) {}

scene::TsgControl* TsgImageColumn::CreateCellControl() {
  auto* cell = classlib::New<TsgImageCell>(this);
  // Image cells in a grid offer no file dialog.
  cell->EnableOpenDialog = false;
  return cell;
}

// Its UpdateColumn is published, so a stored form can bind it as a handler.
CL_CLASS(TsgStringColumn) { c.Method<&TsgStringColumn::UpdateColumn>("UpdateColumn"); }

void TsgStringColumn::UpdateColumn() {
  // The strings are sized to RowCount, with a negative count taken as 0, before the base refill
  // asks for values. Shrinking drops the trailing strings.
  if (TsgCustomGrid* grid = Grid())
    strings_.resize(static_cast<size_t>(std::max(grid->RowCount(), 0)));
  inherited::UpdateColumn();
}

// ---- TsgCustomGrid
CL_CLASS(TsgCustomGrid) {
  c.Bool("AlternatingRowBackground", &TsgCustomGrid::AlternatingRowBackground,
         &TsgCustomGrid::SetAlternatingRowBackground)
      .Default(false);
  c.Bool("CanFocused", &TsgCustomGrid::CanFocused, &TsgCustomGrid::CanFocused).Default(true);
  c.Bool("DisableFocusEffect", &TsgCustomGrid::DisableFocusEffect,
         &TsgCustomGrid::DisableFocusEffect)
      .Default(false);
  c.Float("RowHeight", &TsgCustomGrid::RowHeight, &TsgCustomGrid::SetRowHeight,
          &classlib::TypeInfo_Single)
      .FloatDefault(21);
  c.Bool("ShowSelectedCell", &TsgCustomGrid::ShowSelectedCell, &TsgCustomGrid::SetShowSelectedCell)
      .Default(true);
  c.Bool("ShowVertLines", &TsgCustomGrid::ShowVertLines, &TsgCustomGrid::SetShowVertLines)
      .Default(true);
  c.Bool("ShowHorzLines", &TsgCustomGrid::ShowHorzLines, &TsgCustomGrid::SetShowHorzLines)
      .Default(true);
  c.Bool("ShowHeader", &TsgCustomGrid::ShowHeader, &TsgCustomGrid::SetShowHeader).Default(true);
  c.Bool("ReadOnly", &TsgCustomGrid::ReadOnly, &TsgCustomGrid::ReadOnly).Default(false);
  // TabOrder defaults to -1.
  c.Int("TabOrder", &TsgCustomGrid::GetTabOrder, &TsgCustomGrid::SetTabOrder).Default(-1);
  c.Event("OnEdititingDone", &TsgCustomGrid::OnEdititingDone, &TsgCustomGrid::OnEdititingDone);
}

// Both brushes are owned by the grid. ApplyStyle overwrites them when the style holds
// AlternatingRowBackground or LineFill brush objects.
TsgCustomGrid::TsgCustomGrid(TComponent* AOwner)
    : TsgScrollBox(AOwner),
      rowBrush_(classlib::New<scene::TsgBrush>(scene::sgBrushSolid, 0x20000000u)),
      lineBrush_(classlib::New<scene::TsgBrush>(scene::sgBrushSolid, 0xFF202020u)) {
  CanFocused = true;
  AutoCapture = true;
  SetWidth(100);
  SetHeight(100);
  // The grid places its columns itself.
  if (Content()) Content()->AlignDisabled = true;
}

TsgCustomGrid::~TsgCustomGrid() {
  classlib::Free(rowBrush_);
  classlib::Free(lineBrush_);
}

// Clears the style-part pointers and drops a freed selection clone from selections_.
void TsgCustomGrid::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation != classlib::TOperation::opRemove) return;
  if (component == header_) header_ = nullptr;
  if (component == selectionPart_) selectionPart_ = nullptr;
  if (component == focusPart_) focusPart_ = nullptr;
  auto it = std::find(selections_.begin(), selections_.end(), component);
  if (it != selections_.end()) selections_.erase(it);
}

// A semicolon-separated list of class names. The designer's menu turns each one into an "Add ..."
// item.
std::string TsgCustomGrid::GetDesignItemClasses() {
  return "TsgColumn;TsgCheckColumn;TsgProgressColumn;TsgPopupColumn;TsgImageColumn";
}

// ---- derived values
int TsgCustomGrid::ColumnCount() const {
  // Columns are counted among the content's children; other children, such as selection items, are
  // skipped.
  if (!Content()) return 0;
  int n = 0;
  for (int i = 0; i < Content()->GetChildrenCount(); ++i)
    if (dynamic_cast<TsgColumn*>(Content()->GetChild(i))) ++n;
  return n;
}

// index counts columns only. With content children [selection item, colA, colB], Column(1) is
// colB. A negative index gives null.
TsgColumn* TsgCustomGrid::Column(int index) const {
  if (!Content() || index < 0) return nullptr;
  for (int i = 0; i < Content()->GetChildrenCount(); ++i)
    if (auto* column = dynamic_cast<TsgColumn*>(Content()->GetChild(i)))
      if (index-- == 0) return column;
  return nullptr;
}

int TsgCustomGrid::TopRow() {
  TsgScrollBar* bar = VScrollBar();
  if (!bar) return 0;
  // TopRow is the number of whole rows scrolled past: a scroll of 50 with RowHeight 21 gives 2.
  // With no bar it is 0.
  return static_cast<int>(std::trunc(bar->Value() / rowHeight_));
}

int TsgCustomGrid::VisibleRows() {
  // The two extra rows cover the partial rows at the top and bottom edges. A 100-high viewport
  // with RowHeight 21 gives 4 + 2 = 6.
  return static_cast<int>(std::trunc(ViewportHeight() / rowHeight_)) + 2;
}

int TsgCustomGrid::RowAtPoint(float x, float y) {
  if (!Content()) return -1;
  // Content coordinates include the scroll, so the result is a data row, not a row relative to
  // TopRow. It may lie past RowCount; SetSelectedRow clamps it.
  return static_cast<int>(std::trunc(MapPoint(this, Content(), {x, y}).Y / rowHeight_));
}

// A column counts only if it is visible and overlaps the grid's own rect. A point beyond the last
// column gives null.
TsgColumn* TsgCustomGrid::ColumnAtPoint(float x, float y) {
  const TsgPoint abs = LocalToAbsolute({x, y});
  const TsgRect own = GetAbsoluteRect();
  for (int i = 0, n = ColumnCount(); i < n; ++i) {
    TsgColumn* column = Column(i);
    if (!column->Visible()) continue;
    TsgRect meet;
    if (!scene::sgIntersectRect(meet, column->GetAbsoluteRect(), own)) continue;
    if (scene::sgPtInRect(column->AbsoluteToLocal(abs), column->GetLocalRect())) return column;
  }
  return nullptr;
}

TsgPoint TsgCustomGrid::ContentToPart(TsgVisualObject* part, float x, float y) {
  return MapPoint(Content(), part, {x, y});
}

// ---- values
void TsgCustomGrid::GetValue(int col, int row, TVariant& value) {
  (void)col, (void)row;
  // The base grid has no data: every value is empty and writes are ignored.
  value = TVariant();
}

void TsgCustomGrid::SetValue(int col, int row, const TVariant& value) {
  (void)col, (void)row, (void)value;
}

void TsgGrid::GetValue(int col, int row, TVariant& value) {
  // The value is emptied first, so a cell with no handler, or one the handler skips, shows
  // nothing.
  value = TVariant();
  if (OnGetValue) OnGetValue(this, col, row, value);
}

void TsgGrid::SetValue(int col, int row, const TVariant& value) {
  if (OnSetValue) OnSetValue(this, col, row, value);
}

// ---- setters
void TsgCustomGrid::SetRowCount(int v) {
  // A negative count would size the string columns below nothing.
  v = std::max(v, 0);
  if (v == rowCount_) return;
  rowCount_ = v;
  Realign();
  // After realigning, a selection past the new end moves to the last row. With 0 rows the
  // selection index is kept, and UpdateSelection hides it.
  if (selectedRow_ >= rowCount_ && rowCount_ > 0) SetSelectedRow(rowCount_ - 1);
  UpdateSelection();
}

void TsgCustomGrid::SetRowHeight(float v) {
  // The minimum of 5 also keeps TopRow, VisibleRows and RowAtPoint from dividing by zero.
  v = std::max(v, 5.0f);
  if (v == rowHeight_) return;
  rowHeight_ = v;
  Realign();
}

void TsgCustomGrid::SetAlternatingRowBackground(bool v) {
  if (v == alternatingRowBackground_) return;
  alternatingRowBackground_ = v;
  Repaint();
}

void TsgCustomGrid::SetShowHorzLines(bool v) {
  if (v == showHorzLines_) return;
  showHorzLines_ = v;
  Repaint();
}

void TsgCustomGrid::SetShowVertLines(bool v) {
  if (v == showVertLines_) return;
  showVertLines_ = v;
  Repaint();
}

void TsgCustomGrid::SetShowHeader(bool v) {
  if (v == showHeader_) return;
  showHeader_ = v;
  // The flag is kept even without a header, and ApplyStyle applies it to a header found later.
  if (header_) header_->SetVisible(v);
}

void TsgCustomGrid::SetShowSelectedCell(bool v) {
  if (v == showSelectedCell_) return;
  showSelectedCell_ = v;
  UpdateSelection();
}

// The row is clamped to 0..RowCount-1, which gives -1 when there are no rows. The equality test
// runs before clamping.
void TsgCustomGrid::SetSelectedRow(int row) {
  if (row == selectedRow_) return;
  row = std::max(row, 0);
  row = std::min(row, rowCount_ - 1);
  selectedRow_ = row;
  TsgScrollBar* bar = VScrollBar();
  if (bar && bar->Visible() && row >= 0) {
    const float y = static_cast<float>(row) * rowHeight_;
    // A row at or above the top row is scrolled to the top. A row below the bottom is scrolled
    // until its bottom meets the viewport's bottom. With RowHeight 21, a viewport of 100 and
    // scroll 0, row 5 (y 105) is past 79, so the scroll becomes 21 + 105 - 100 = 26.
    if (TopRow() >= row)
      bar->SetValue(y);
    else if (y > ViewportHeight() + bar->Value() - rowHeight_)
      bar->SetValue(rowHeight_ + (y - ViewportHeight()));
  }
  UpdateSelection();
}

// The column index is not clamped. The view then scrolls sideways so the column is in full view. A
// column at x 250, 100 wide, in a 300-wide viewport at scroll 0 sets the scroll to 50.
void TsgCustomGrid::SetSelectedColumn(int index) {
  if (index == selectedColumn_) return;
  selectedColumn_ = index;
  UpdateSelection();
  TsgColumn* column = Column(index);
  TsgScrollBar* bar = HScrollBar();
  if (!column || !bar || !bar->Visible()) return;
  const float x = column->Position()->X();
  if (x < bar->Value())
    bar->SetValue(x);
  else if (x + column->Width() > ViewportWidth() + bar->Value())
    bar->SetValue(x + column->Width() - ViewportWidth());
}

void TsgCustomGrid::FocusGrid() { SetFocus(); }

// ---- children
void TsgCustomGrid::AddObject(TsgObject* child) {
  // Columns and selection items go into Content, so they scroll with the data. The layout is
  // redone at once unless an update is open. Any other child goes to the base class.
  if (Content() && (dynamic_cast<TsgColumn*>(child) || dynamic_cast<TsgSelectionItem*>(child))) {
    Content()->AddObject(child);
    if (UpdateCount() == 0) Realign();
    return;
  }
  inherited::AddObject(child);
}

// ---- layout
void TsgCustomGrid::UpdateColumns() {
  // Each column is moved down to TopRow's offset, so its first cell lines up with the first
  // visible row, and is then refilled.
  const float y = static_cast<float>(TopRow()) * rowHeight_;
  for (int i = 0, n = ColumnCount(); i < n; ++i) {
    TsgColumn* column = Column(i);
    column->Position()->SetY(y);
    column->UpdateColumn();
  }
}

void TsgCustomGrid::GetContentBounds(TsgRect& r) {
  r = GetLocalRect();
  // While an update is open the bounds stay at the local rect and nothing is laid out.
  if (UpdateCount() > 0 || !ContentLayout()) return;
  const float viewWidth = ViewportWidth(), viewHeight = ViewportHeight();
  const int n = ColumnCount();
  if (n > 0) {
    const float top = static_cast<float>(TopRow()) * rowHeight_;
    float x = 0;
    for (int i = 0; i < n; ++i) {
      TsgColumn* column = Column(i);
      // Columns are laid out left to right at their own widths. Each is only as tall as the
      // viewport, because it holds only the visible cells.
      column->SetBounds(x, top, column->Width(), viewHeight);
      column->UpdateColumn();
      x += column->Width();
    }
    // The content covers every row even though cells exist only for the visible ones. Three
    // 100-wide columns and 50 rows of 21 give 300x1050. The lines below make it at least the
    // viewport's size.
    r = {0, 0, x, static_cast<float>(rowCount_) * rowHeight_};
  }
  r.Right = std::max(r.Right, r.Left + viewWidth);
  r.Bottom = std::max(r.Bottom, r.Top + viewHeight);
  UpdateColumns();
  UpdateHeader();
  UpdateSelection();
}

void TsgCustomGrid::HScrollChange(classlib::TObject* sender) {
  inherited::HScrollChange(sender);
  UpdateSelection();
  UpdateHeader();
}

void TsgCustomGrid::VScrollChange(classlib::TObject* sender) {
  scene::IsgScene* sc = Scene();
  // The focused object is taken before refilling, so a cell that lost the focus during the refill
  // can be detected afterwards.
  scene::TsgVisualObject* focusedBefore = sc ? sc->GetFocused() : nullptr;
  {
    // Refilling moves and refills every shown cell, each asking for its
    // own repaint several times over; what changed lies in the viewport,
    // which is repainted once below.
    HoldSceneUpdates hold(sc);
    inherited::VScrollChange(sender);
    UpdateColumns();
    UpdateSelection();
  }
  TsgVisualObject* view = ContentLayout();
  // A cell that lost the focus handed it to the grid, whose focus shows
  // outside the viewport too.
  if (!view || (sc && sc->GetFocused() != focusedBefore)) view = this;
  view->Repaint();
}

void TsgCustomGrid::UpdateHeader() {
  if (!header_) return;
  // Header items scroll sideways with the columns.
  header_->Offset = -HScrollBarValue();
  const int n = ColumnCount();
  std::vector<TsgHeaderItem*> items = header_->Items();
  // Header items are created as needed. Each is locked and unstored, so it is not saved with the
  // form.
  while (static_cast<int>(items.size()) < n) {
    auto* item = classlib::New<TsgHeaderItem>(header_);
    item->SetLocked(true);
    header_->AddObject(item);
    item->SetStored(false);
    items.push_back(item);
  }
  // Items are never freed: those past the columns are only hidden.
  for (size_t i = 0; i < items.size(); ++i) {
    TsgHeaderItem* item = items[i];
    TsgColumn* column = Column(static_cast<int>(i));
    item->SetVisible(column != nullptr);
    if (!column) continue;
    // Each item takes its column's text and width. Items past the last column are hidden.
    item->SetTextProp(column->Header());
    item->SetWidth(column->Width());
  }
  header_->Realign();
}

void TsgCustomGrid::HideSelection() {
  for (TsgVisualObject* s : selections_) s->SetVisible(false);
  if (focusPart_) focusPart_->SetVisible(false);
}

void TsgCustomGrid::UpdateSelection() {
  // Nothing changes until the style supplies a "selection" part and there is at least one column.
  if (!selectionPart_ || !Content() || ColumnCount() == 0) return;
  if (rowCount_ == 0 || selectedRow_ < 0) {
    HideSelection();
    return;
  }
  TsgVisualObject* host = selectionPart_->VisualParent();
  if (!host) return;
  // The selected row's position in the content is mapped into the coordinates of the part that
  // hosts the band. The band is as wide as the viewport or the content, whichever is wider.
  const TsgPoint o = ContentToPart(host, 0, static_cast<float>(selectedRow_) * rowHeight_);
  const float width = std::max(ViewportWidth(), Content()->Width());
  const TsgRect band{o.X, o.Y, o.X + width, o.Y + rowHeight_};
  // The style's "selection" part stays hidden as a template, and the visible band is a clone owned
  // by the grid. If cloning fails, the loop stops and no band is shown.
  while (selections_.empty()) {
    auto* clone = dynamic_cast<TsgVisualObject*>(scene::CloneSceneObject(selectionPart_, this));
    if (!clone) break;
    // The clone's resource name is cleared, so it is not found under the template's name.
    clone->SetResourceName("");
    host->AddObject(clone);
    clone->SetStored(false);
    selections_.push_back(clone);
  }
  for (size_t i = 0; i < selections_.size(); ++i) {
    TsgVisualObject* s = selections_[i];
    // Only the first clone is used; any others stay hidden.
    if (i > 0) {
      s->SetVisible(false);
      continue;
    }
    s->SetBounds(band.Left, band.Top, scene::sgRectWidth(band), scene::sgRectHeight(band));
    s->SetVisible(true);
  }
  if (focusPart_) {
    TsgColumn* column = Column(selectedColumn_);
    if (showSelectedCell_ && column) {
      TsgVisualObject* frameHost = focusPart_->VisualParent();
      const TsgPoint c = MapPoint(column, frameHost, {0, 0});
      const TsgPoint b = MapPoint(host, frameHost, {band.Left, band.Top});
      const scene::TsgBounds* pad = focusPart_->Padding();
      // The focus frame is inset by the focus part's Padding. A column at x 100, 80 wide, with
      // padding 2 on every side gives a frame at 102 that is 76 wide and RowHeight - 4 high.
      focusPart_->SetBounds(c.X + pad->Left(), b.Y + pad->Top(),
                            column->Width() - pad->Left() - pad->Right(),
                            rowHeight_ - pad->Top() - pad->Bottom());
      focusPart_->SetVisible(true);
      // Over the selection bands, which are cloned after it.
      if (focusPart_->GetIndex() != frameHost->GetChildrenCount() - 1) focusPart_->BringToFront();
    } else {
      focusPart_->SetVisible(false);
    }
  }
  // Each column updates which of its cells may take focus for the new selection.
  for (int i = 0, n = ColumnCount(); i < n; ++i) Column(i)->UpdateCellFocus();
}

// ---- header events
void TsgCustomGrid::HeaderRealignItem(classlib::TObject* sender, int oldIndex, int newIndex) {
  (void)sender;
  TsgColumn* moved = Column(oldIndex);
  TsgColumn* target = Column(newIndex);
  // Header positions are read as column indexes. The selected column index follows the moved
  // column only.
  if (oldIndex == selectedColumn_) selectedColumn_ = newIndex;
  // Column positions count columns only; the content may hold other
  // children (a selection item), so the move goes to the target's own
  // child position.
  if (moved && target && moved != target) moved->SetIndex(target->GetIndex());
  Realign();
  UpdateSelection();
}

void TsgCustomGrid::HeaderResizeItem(classlib::TObject* sender, float& size) {
  // The minimum width of 10 is written back through the reference, so the header item gets it too.
  size = std::max(size, 10.0f);
  auto* item = dynamic_cast<TsgHeaderItem*>(sender);
  if (!item || !header_) return;
  // Header positions match column order, because UpdateHeader fills items in column order.
  if (TsgColumn* column = Column(header_->ItemPosition(item))) {
    column->SetWidth(size);
    Realign();
  }
}

// ---- style
void TsgCustomGrid::ApplyStyle() {
  inherited::ApplyStyle();
  if (TsgVisualObject* part = ContentLayout()) {
    // The content layout's paint events draw the row shading before its children and the grid
    // lines after them.
    part->OnBeforePaint = classlib::EventOf<&TsgCustomGrid::PaintRows>(this);
    part->OnPaint = classlib::EventOf<&TsgCustomGrid::PaintLines>(this);
  }
  header_ = dynamic_cast<TsgHeader*>(FindResource("header"));
  if (header_) {
    header_->OnRealignItem = classlib::EventOf<&TsgCustomGrid::HeaderRealignItem>(this);
    header_->OnResizeItem = classlib::EventOf<&TsgCustomGrid::HeaderResizeItem>(this);
    header_->SetVisible(showHeader_);
    // Asks to be told when the header is freed, so Notification clears header_.
    header_->FreeNotification(this);
  }
  selectionPart_ = dynamic_cast<TsgVisualObject*>(FindResource("selection"));
  // The "selection" and "focus" parts start hidden. UpdateSelection shows a clone of the first and
  // positions the second.
  if (selectionPart_) selectionPart_->SetVisible(false);
  focusPart_ = dynamic_cast<TsgVisualObject*>(FindResource("focus"));
  if (focusPart_) focusPart_->SetVisible(false);
  if (auto* b = dynamic_cast<scene::TsgBrushObject*>(FindResource("AlternatingRowBackground")))
    rowBrush_->Assign(b->Brush());
  if (auto* b = dynamic_cast<scene::TsgBrushObject*>(FindResource("LineFill")))
    lineBrush_->Assign(b->Brush());
  UpdateColumns();
  UpdateHeader();
  UpdateSelection();
}

void TsgCustomGrid::FreeStyle() {
  // The pointers are dropped before the base class frees the style, so nothing refers to the freed
  // parts. UpdateSelection clones a new band once a style is applied again.
  header_ = nullptr;
  selectionPart_ = nullptr;
  focusPart_ = nullptr;
  selections_.clear();
  inherited::FreeStyle();
}

// ---- painting
void TsgCustomGrid::PaintRows(classlib::TObject* sender, scene::TsgCanvas* canvas,
                              const TsgRect& r) {
  (void)r;
  auto* part = dynamic_cast<TsgVisualObject*>(sender);
  // Shading is drawn only for the content layout and only when alternating rows are on.
  if (!part || !canvas || !Content() || part != ContentLayout() || !alternatingRowBackground_)
    return;
  const int top = TopRow();
  const int n = std::min(rowCount_, VisibleRows());
  canvas->Fill()->Assign(rowBrush_);
  for (int i = 0; i < n && top + i < rowCount_; ++i) {
    const int row = top + i;
    // Only odd rows are shaded, counted from data row 0, so the stripes stay fixed to the data as
    // it scrolls.
    if (row % 2 == 0) continue;
    const TsgPoint o = ContentToPart(part, 0, static_cast<float>(row) * rowHeight_);
    canvas->FillRect({o.X, o.Y, o.X + Content()->Width(), o.Y + rowHeight_}, 0, 0,
                     scene::sgAllCorners, GetAbsoluteOpacity(), scene::sgCornerRound);
  }
}

void TsgCustomGrid::PaintLines(classlib::TObject* sender, scene::TsgCanvas* canvas,
                               const TsgRect& r) {
  auto* part = dynamic_cast<TsgVisualObject*>(sender);
  if (!part || !canvas || !Content() || part != ContentLayout()) return;
  if (!showHorzLines_ && !showVertLines_) return;
  // The canvas state is saved so the clip set for these lines does not reach later painting.
  const int state = canvas->SaveState();
  canvas->IntersectClipRect(r);
  canvas->Stroke()->Assign(lineBrush_);
  canvas->StrokeThickness = 1;
  const float opacity = GetAbsoluteOpacity();
  const int top = TopRow();
  // Lines stop at the last row of data.
  const int n = std::min(std::min(rowCount_, VisibleRows()), rowCount_ - top);
  if (showHorzLines_) {
    for (int i = 0; i <= n; ++i) {
      // Each horizontal line sits half a unit above its row's top.
      const float y = static_cast<float>(top + i) * rowHeight_ - 0.5f;
      const TsgPoint a = ContentToPart(part, 0, y);
      const TsgPoint b = ContentToPart(part, Content()->Width(), y);
      canvas->DrawLine(a, b, opacity);
    }
  }
  if (showVertLines_ && n > 0) {
    const float y0 = static_cast<float>(top) * rowHeight_;
    const float y1 = y0 + static_cast<float>(n) * rowHeight_;
    for (int i = 0, count = ColumnCount(); i < count; ++i) {
      TsgColumn* column = Column(i);
      // A vertical line is drawn at each column's right edge, half a unit outside it, from the top
      // row down to the last row drawn.
      const float x = column->Position()->X() + column->Width() + 0.5f;
      canvas->DrawLine(ContentToPart(part, x, y0), ContentToPart(part, x, y1), opacity);
    }
  }
  canvas->RestoreState(state);
}

// ---- mouse
void TsgCustomGrid::SelectAt(float x, float y) {
  // A point beyond every column changes only the row and keeps the selected column.
  SetSelectedRow(RowAtPoint(x, y));
  if (TsgColumn* column = ColumnAtPoint(x, y)) SetSelectedColumn(column->ColumnIndex());
}

void TsgCustomGrid::MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x,
                              float y) {
  inherited::MouseDown(button, shift, x, y);
  if (button == scene::TMouseButton::mbLeft) SelectAt(x, y);
}

void TsgCustomGrid::MouseMove(scene::TShiftState shift, float x, float y, float dx, float dy) {
  inherited::MouseMove(shift, x, y, dx, dy);
  // While the left button is held on the pressed grid, dragging moves the selection with the
  // pointer.
  if (shift.Contains(classlib::ssLeft) && Pressed()) SelectAt(x, y);
}

// ---- keys
void TsgCustomGrid::KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) {
  inherited::KeyDown(key, keyChar, shift);
  if (rowCount_ < 1) return;
  TsgColumn* column = Column(selectedColumn_);
  scene::TsgControl* cell = column ? column->CellForRow(selectedRow_) : nullptr;
  // A typed character in an editable column goes to the selected cell. The cell takes the focus
  // and gets the same key, so the first character lands in it. If the cell refuses the focus, the
  // character stays with the grid.
  if (keyChar != 0 && !ReadOnly && column && !column->ReadOnly && cell) {
    cell->SetFocus();
    if (HoldsFocus(cell)) {
      cell->KeyDown(key, keyChar, shift);
      keyChar = 0;
    }
  }
  const bool ctrl = shift.Contains(classlib::ssCtrl);
  // A page is as many rows as are shown, capped at RowCount. SetSelectedRow clamps the result:
  // from row 3 with a page of 6, PageUp goes to row 0.
  const int pageRows = std::min(rowCount_, VisibleRows());
  const int lastColumn = ColumnCount() - 1;
  auto moveColumn = [&](int to) {
    // Column moves are clamped to the existing columns: Left from column 0 stays at 0. With no
    // columns nothing moves.
    if (lastColumn >= 0) SetSelectedColumn(std::clamp(to, 0, lastColumn));
  };
  switch (key) {
    case kPageUp:
      if (selectedRow_ >= 1) SetSelectedRow(selectedRow_ - pageRows);
      break;
    case kPageDown:
      if (selectedRow_ < rowCount_ - 1) SetSelectedRow(selectedRow_ + pageRows);
      break;
    case kEnd:
      if (ctrl)
        SetSelectedRow(rowCount_ - 1);
      else
        moveColumn(lastColumn);
      break;
    case kHome:
      if (ctrl)
        SetSelectedRow(0);
      else
        moveColumn(0);
      break;
    case kLeft:
      moveColumn(selectedColumn_ - 1);
      break;
    case kRight:
      moveColumn(selectedColumn_ + 1);
      break;
    case kUp:
      SetSelectedRow(std::max(selectedRow_ - 1, 0));
      break;
    case kDown:
      SetSelectedRow(std::min(selectedRow_ + 1, rowCount_ - 1));
      break;
    case kF2:
      if (cell && !ReadOnly) cell->SetFocus();
      break;
    default:
      // Other keys leave key as it is. Every key handled above is cleared.
      return;
  }
  key = 0;
}

// ---- TsgGrid, TsgStringGrid
CL_CLASS(TsgGrid) {
  // TsgGrid and TsgStringGrid both stream RowCount with a default of 100.
  c.Int("RowCount", &TsgGrid::RowCount, &TsgGrid::SetRowCount).Default(100);
  c.Event("OnGetValue", &TsgGrid::OnGetValue, &TsgGrid::OnGetValue);
  c.Event("OnSetValue", &TsgGrid::OnSetValue, &TsgGrid::OnSetValue);
}

CL_CLASS(TsgStringGrid) {
  c.Int("RowCount", &TsgStringGrid::RowCount, &TsgStringGrid::SetRowCount).Default(100);
}

TsgStringGrid::TsgStringGrid(TComponent* AOwner) : TsgCustomGrid(AOwner) {
  // Only stored here: the style is applied once the grid is in a scene.
  BeginUpdate();
  SetResource("gridstyle");
  EndUpdate();
}

std::vector<std::u16string>* TsgStringGrid::ColumnStrings(int col) {
  // Only string columns keep text; any other column gives null.
  auto* column = dynamic_cast<TsgStringColumn*>(Column(col));
  if (!column) return nullptr;
  std::vector<std::u16string>& strings = column->Strings();
  // The strings are resized to RowCount on access, so every row index in 0..RowCount-1 is valid.
  if (strings.size() != static_cast<size_t>(RowCount()))
    strings.resize(static_cast<size_t>(RowCount()));
  return &strings;
}

void TsgStringGrid::GetValue(int col, int row, TVariant& value) {
  value = TVariant();
  std::vector<std::u16string>* strings = ColumnStrings(col);
  // A non-string column or a row out of range reads as empty.
  if (strings && row >= 0 && row < RowCount())
    value = TVariant((*strings)[static_cast<size_t>(row)]);
}

void TsgStringGrid::SetValue(int col, int row, const TVariant& value) {
  std::vector<std::u16string>* strings = ColumnStrings(col);
  // The value is stored in its string form. Writes to a non-string column, or to a row out of
  // range, are dropped.
  if (strings && row >= 0 && row < RowCount())
    (*strings)[static_cast<size_t>(row)] = value.ToString();
}

}  // namespace kelm::scenectrls
