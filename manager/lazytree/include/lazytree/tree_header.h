// TLTCustomHeader: the tree's header as a class-library object, without a
// window. It owns the column layout and the columns (made in the class its
// columns-class getter names), keeps the header values the layout does not
// (background, font values, style, sort direction), publishes them for the
// stored form, reads and writes the header stream through its plain
// record, and asks its tree (THeaderHost) for the refresh each change needs.
// The window side's TLTHeader adds the font object, the popup menu and the
// message handling.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classlib/component.h"
#include "classlib/filer.h"
#include "classlib/streams.h"
#include "lazytree/header_columns.h"
#include "lazytree/header_layout.h"
#include "lazytree/header_stream.h"
#include "lazytree/lazy_tree_model.h"

namespace kelm::lazytree {

enum class TLTHeaderStyle : uint8_t { hsThickButtons, hsFlatButtons, hsPlates, hsXPStyle };

class TLTCustomHeader;

// The four fixed-area percentages of the header (0: no constraint).
class TLTFixedAreaConstraints : public classlib::TPersistent {
  CL_DECLARE_CLASS(TLTFixedAreaConstraints, TPersistent)
 public:
  TLTFixedAreaConstraints() = default;
  // The header whose limits these are; none for a free-standing copy.
  void SetHeader(TLTCustomHeader* header) { header_ = header; }

  uint8_t MaxHeightPercent() const { return Get(TFixedAreaLimits::MaxHeight); }
  void SetMaxHeightPercent(uint8_t v) { Set(TFixedAreaLimits::MaxHeight, v); }
  uint8_t MaxWidthPercent() const { return Get(TFixedAreaLimits::MaxWidth); }
  void SetMaxWidthPercent(uint8_t v) { Set(TFixedAreaLimits::MaxWidth, v); }
  uint8_t MinHeightPercent() const { return Get(TFixedAreaLimits::MinHeight); }
  void SetMinHeightPercent(uint8_t v) { Set(TFixedAreaLimits::MinHeight, v); }
  uint8_t MinWidthPercent() const { return Get(TFixedAreaLimits::MinWidth); }
  void SetMinWidthPercent(uint8_t v) { Set(TFixedAreaLimits::MinWidth, v); }
  // Copies the four values and tells the header once.
  void Assign(classlib::TPersistent* source) override;

 private:
  uint8_t Get(TFixedAreaLimits::TIndex index) const;
  void Set(TFixedAreaLimits::TIndex index, uint8_t value);
  TFixedAreaLimits& Limits();
  TLTCustomHeader* header_ = nullptr;
  TFixedAreaLimits own_;  // used without a header
};

class TLTCustomHeader : public classlib::TPersistent {
  CL_DECLARE_CLASS(TLTCustomHeader, TPersistent)

 public:
  TLTCustomHeader();
  ~TLTCustomHeader() override;
  // The columns, in the class GetColumnsClass names.
  void AfterConstruction() override;

  // The tree; refreshes and the tree's geometry go through it.
  void SetHost(THeaderHost* host) { layout_.Host = host; }
  THeaderHost* Host() const { return layout_.Host; }
  THeaderLayout& Layout() { return layout_; }
  const THeaderLayout& Layout() const { return layout_; }
  TLazyTreeColumns* Columns() const { return columns_; }
  void SetColumns(TLazyTreeColumns* value) { columns_->Assign(value); }
  TLTFixedAreaConstraints* FixedAreaConstraints() const { return constraints_; }
  void SetFixedAreaConstraints(TLTFixedAreaConstraints* value) { constraints_->Assign(value); }

  // ---- published values; each setter compares first, then refreshes
  int32_t AutoSizeIndex() const { return layout_.AutoSizeIndex; }
  void SetAutoSizeIndex(int32_t value);
  uint32_t Background() const { return background_; }
  void SetBackground(uint32_t value);
  int32_t DefaultHeight() const { return defaultHeight_; }
  // Clamped into MinHeight..MaxHeight; a height at the old default follows.
  void SetDefaultHeight(int32_t value);
  int32_t Height() const { return layout_.Height(); }
  void SetHeight(int32_t value);
  int32_t MainColumn() const { return layout_.MainColumn(); }
  void SetMainColumn(int32_t value);
  int32_t MaxHeight() const { return layout_.MaxHeight(); }
  void SetMaxHeight(int32_t value);
  int32_t MinHeight() const { return layout_.MinHeight(); }
  void SetMinHeight(int32_t value);
  TLTHeaderOptions Options() const { return layout_.Options; }
  void SetOptions(TLTHeaderOptions value);
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool value);
  int32_t SortColumn() const { return layout_.SortColumn(); }
  void SetSortColumn(int32_t value);
  TSortDirection SortDirection() const { return sortDirection_; }
  void SetSortDirection(TSortDirection value);
  TLTHeaderStyle Style() const { return style_; }
  void SetStyle(TLTHeaderStyle value);
  // The column images (an image list the tree knows; not owned).
  classlib::TComponent* Images() const { return images_; }
  void SetImages(classlib::TComponent* value);
  // The font as plain values (what the header stream keeps).
  virtual THeaderFontValues FontValues() const { return font_; }
  // An own font stops following the tree's.
  void SetFontValues(const THeaderFontValues& value);

  // The tree's font changed: a header following it takes it.
  void TreeFontChanged();
  // The tree's reading order changed: columns following it take it, and
  // with directionalOrder the columns are shown in its direction.
  void TreeBiDiModeChanged(bool directionalOrder);

  // The mouse at P (client coordinates, the header above 0): the hover
  // column follows (also to none), answering whether it changed.
  bool UpdateHoverColumn(int x, int y);
  // A press at P marks a clickable, enabled column; answers the column hit.
  int UpdatePressedColumn(int x, int y);
  // A click at P: on the pressed column (or any with force) it becomes the
  // click column and fires the click, image or check box event.
  void ProcessHeaderClick(int x, int y, uint8_t button, bool force, bool dblClick);

  // Fits the columns shown at positions start..end (end < 0: the last) to
  // their widest content, inside one cancellable operation of the tree.
  void FitColumnsToContent(bool animated, TSmartAutoFitType type, int start, int end);

  // The fixed-area limits changed: rescale now when the window exists.
  void ConstraintsChanged();
  // Re-validates height and fixed widths against the limits and lays the
  // frame out again (nothing while loading or without a window).
  void ApplyFixedAreaLimits();

  // The stored-form property "Columns" as the tree defines it: read while
  // the tree loads, written when there are columns.
  void DefineColumns(classlib::TFiler& filer);
  // The tree finished loading: the stored positions become the order (or,
  // with directionalOrder, the order of the reading direction), edges are
  // recomputed, the auto-size column fitted, main and sort columns clamped.
  void FinishLoading(bool directionalOrder);
  // Identity order, reversed when the tree is mirrored.
  void SetDirectionalOrder();

  // The header stream of the current version, through WriteHeaderStream.
  std::vector<uint8_t> SaveToBytes() const;
  // A stream of any version read through ReadHeaderStream.
  void LoadFromBytes(const uint8_t* data, size_t size);
  THeaderRecord ToRecord() const;
  void LoadRecord(const THeaderRecord& record);

  void Assign(classlib::TPersistent* source) override;

  // ---- override points of derived headers, in this order. The header's
  // input and fitting go through them; by default each fires the tree's
  // event with the header as sender and answers what the handler left.
  // Whether the stored form carries the columns (when there are any).
  virtual bool CanWriteColumns() const { return true; }
  // The form scales by M / D: the font, the height and the column widths.
  virtual void ChangeScale(int m, int d);
  // Whether a resizable column's border lies under P (client coordinates);
  // sets the track column and point.
  virtual bool LocateBorderColumn(int x, int y) { return layout_.LocateBorderColumn(x, y); }
  virtual void DoAfterAutoFitColumn(int column);
  virtual void DoAfterColumnWidthTracking(int column);
  virtual void DoAfterHeaderHeightTracking();
  // May refuse (false) or change how the column is measured.
  virtual bool DoBeforeAutoFitColumn(int column, TSmartAutoFitType& type);
  virtual void DoBeforeColumnWidthTracking(int column, classlib::TShiftState shift);
  virtual void DoBeforeHeaderHeightTracking(classlib::TShiftState shift);
  virtual bool DoColumnWidthDblClickResize(int column, int x, int y, classlib::TShiftState shift);
  // May refuse, or move the track point the width is measured from.
  virtual bool DoColumnWidthTracking(int column, classlib::TShiftState shift, int& trackX,
                                     int& trackY, int x, int y);
  // The menu for a right click on the column at P (header-relative); none
  // by default.
  virtual classlib::TPopupMenu* DoGetPopupMenu(int column, int x, int y);
  // May refuse, or change P (whose Y is how far the bottom edge moved).
  virtual bool DoHeaderHeightTracking(int& x, int& y, classlib::TShiftState shift);
  virtual bool DoHeaderHeightDblClickResize(int x, int y, classlib::TShiftState shift);
  // What `SetSortColumn` does: the sort column changes and the tree hears of it.
  virtual void InternalSetSortColumn(int32_t value);
  // The class of the column collection the header makes; a derived header
  // names its own descendant of TLazyTreeColumns.
  virtual classlib::TClass GetColumnsClass() const { return TLazyTreeColumns::StaticClass(); }
  // The band's height or visibility changed: the tree lays out its frame again.
  virtual void RefreshFrame();
  // P (client coordinates; the header lies above 0) is in the header band.
  virtual bool PointInHeader(int x, int y);
  // P is on the band's bottom edge, two pixels either side (hoVisible only).
  virtual bool PointOnHeaderBottomEdge(int x, int y);
  // Reads a header stream of any version from the stream's position: parsed
  // whole first (a damaged stream raises the read error, changes nothing
  // and leaves the position), then applied; the stream is left after it.
  // The tree hears that every column may have resized, also on failure.
  virtual void ReadHeaderStream(classlib::TStream& stream);
  // Writes the header stream of the current version at the position.
  virtual void WriteHeaderStream(classlib::TStream& stream) const;

  // What the mouse is doing to the header (the window side's input states).
  uint8_t InputStates = 0;
  // A column drag: where the press was (screen), the column taken, where it
  // would land (-1: nowhere) and on which side of that column.
  struct TColumnDrag {
    int StartX = 0, StartY = 0;
    int Column = -1;
    int DropTarget = -1;
    bool DropBefore = false;
  } Drag;

 protected:
  // Where the font lives: plain values here, a font object on the window
  // side. Store takes a changed value; the header repaints after it.
  virtual void StoreFontValues(const THeaderFontValues& value) { font_ = value; }
  // ParentFont: the tree's font becomes the header's.
  virtual void TakeTreeFont();
  // The form scales by M / D.
  virtual void ScaleFont(int m, int d);
  // The host's geometry, read before every change.
  void Sync() { layout_.SyncView(); }
  bool Loading() const { return layout_.View.Loading; }
  bool HasWindow() const { return layout_.View.HasWindow; }

 private:
  // After the height may have changed from old.
  void HeightChangedFrom(int32_t old);

  THeaderLayout layout_;
  TLazyTreeColumns* columns_ = nullptr;
  TLTFixedAreaConstraints* constraints_ = nullptr;
  uint32_t background_ = 0xFF00000F;
  TLTHeaderStyle style_ = TLTHeaderStyle::hsThickButtons;
  TSortDirection sortDirection_ = sdAscending;
  bool parentFont_ = false;
  int32_t defaultHeight_ = 17;
  THeaderFontValues font_;
  classlib::TComponent* images_ = nullptr;
};

}  // namespace kelm::lazytree
