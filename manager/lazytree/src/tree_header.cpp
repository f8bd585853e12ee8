/*
 * Implements the header of the lazy tree. TLTFixedAreaConstraints holds four percent limits, and
 * TLTCustomHeader keeps its column geometry, height, options and sort state in layout_. Every
 * visible effect goes to the THeaderHost returned by Host(); when that is null only the stored
 * state changes. Most setters call Sync() first, then change layout_, then repaint or notify
 * unless the header is loading or has no window. Persistence goes through THeaderRecord, built by
 * ToRecord and applied by LoadRecord, which back the byte-stream methods and Assign. The class
 * registrations at the end publish the properties and their default values.
 */
#include "lazytree/tree_header.h"

#include <algorithm>

#include "classlib/classdef.h"
#include "lazytree/lazy_tree_view.h"
#include "classlib/scope_guards.h"

namespace kelm::lazytree {

namespace {

// Symmetric difference: the elements found in exactly one of the two sets. For example, a =
// {hoVisible, hoDrag} and b = {hoDrag, hoAutoResize} give {hoVisible, hoAutoResize}.
template <class E>
classlib::TSet<E> Toggled(classlib::TSet<E> a, classlib::TSet<E> b) {
  return (a - b) + (b - a);
}

}  // namespace

// ---- TLTFixedAreaConstraints

TFixedAreaLimits& TLTFixedAreaConstraints::Limits() {
  // Once a header is attached, its layout's limits are the only storage, and own_ is neither read
  // nor written. Until then own_ holds the values.
  return header_ != nullptr ? header_->Layout().Limits : own_;
}

uint8_t TLTFixedAreaConstraints::Get(TFixedAreaLimits::TIndex index) const {
  // Reads from the same place Limits() writes to, so Get and Set always agree.
  return header_ != nullptr ? header_->Layout().Limits[index] : own_[index];
}

void TLTFixedAreaConstraints::Set(TFixedAreaLimits::TIndex index, uint8_t value) {
  // The header hears about the change only when Limits().Set returns true. A detached object never
  // notifies anyone.
  if (Limits().Set(index, value) && header_ != nullptr) header_->ConstraintsChanged();
}

void TLTFixedAreaConstraints::Assign(classlib::TPersistent* source) {
  auto* s = dynamic_cast<TLTFixedAreaConstraints*>(source);
  if (s == nullptr) {
    inherited::Assign(source);
    return;
  }
  // All four at once: the coupling of minimum and maximum would otherwise
  // depend on the order they arrive in.
  TFixedAreaLimits& mine = Limits();
  // Writing Percent directly bypasses Set, so no notification fires for each field. One
  // ConstraintsChanged follows all four.
  for (int i = 0; i < 4; ++i) mine.Percent[i] = s->Get(static_cast<TFixedAreaLimits::TIndex>(i));
  if (header_ != nullptr) header_->ConstraintsChanged();
}

// ---- TLTCustomHeader

TLTCustomHeader::TLTCustomHeader() : constraints_(classlib::New<TLTFixedAreaConstraints>()) {
  // The back pointer makes Set and Assign write into layout_.Limits and call ConstraintsChanged on
  // this header.
  constraints_->SetHeader(this);
}

void TLTCustomHeader::AfterConstruction() {
  inherited::AfterConstruction();
  // After construction, so that a derived header's own class is asked.
  const classlib::TClass columnsClass = GetColumnsClass();
  // Throws when the class is null or does not descend from TLazyTreeColumns. In that case columns_
  // is never created.
  if (!columnsClass || !columnsClass->InheritsFrom(TLazyTreeColumns::StaticClass()))
    throw classlib::EInvalidCast(u"A header's columns class must descend from TLazyTreeColumns");
  // Created with this header as owner and freed in the destructor.
  columns_ = static_cast<TLazyTreeColumns*>(columnsClass->Create(this));
}

TLTCustomHeader::~TLTCustomHeader() {
  // The tree is going away: nothing is refreshed any more.
  layout_.Host = nullptr;
  // Both objects are freed explicitly, with constraints_ freed before columns_.
  classlib::Free(constraints_);
  classlib::Free(columns_);
}

void TLTCustomHeader::SetAutoSizeIndex(int32_t value) {
  Sync();
  if (value == layout_.AutoSizeIndex) return;
  layout_.AutoSizeIndex = value;
  // Refits only when hoAutoResize is on and loading is over. While loading, FinishLoading does the
  // fit.
  if (layout_.Options.Contains(hoAutoResize) && !Loading()) layout_.FitAutoSizeColumn(false);
}

void TLTCustomHeader::SetImages(classlib::TComponent* value) {
  if (value == images_) return;
  classlib::TComponent* old = images_;
  images_ = value;
  if (Host() == nullptr) return;
  // The host receives both the old and the new component. The full repaint is skipped while
  // loading.
  Host()->HeaderImagesChanged(old, value);
  if (!Loading()) Host()->HeaderRepaint(-1);
}

void TLTCustomHeader::SetBackground(uint32_t value) {
  if (value == background_) return;
  background_ = value;
  if (Host() != nullptr) Host()->HeaderRepaint(-1);
}

void TLTCustomHeader::SetDefaultHeight(int32_t value) {
  Sync();
  // The upper bound is max(MinHeight, MaxHeight), which keeps lo <= hi for std::clamp even when
  // MaxHeight is below MinHeight. For example, min 10, max 5 and value 20 give clamp(20, 10, 10) =
  // 10.
  value =
      std::clamp(value, layout_.MinHeight(), std::max(layout_.MinHeight(), layout_.MaxHeight()));
  // A height that still sits at the old default follows the new one. For example, with default 17
  // and height 17, a new default of 25 sets the height to 25, while a height of 30 stays at 30.
  if (Height() == defaultHeight_) SetHeight(value);
  defaultHeight_ = value;
}

void TLTCustomHeader::HeightChangedFrom(int32_t old) {
  // Does nothing when the height did not actually change, when there is no window or when there is
  // no host. The frame refresh is also skipped while loading or while layout_.Scaling is set.
  if (Height() == old || !HasWindow() || Host() == nullptr) return;
  if (!Loading() && !layout_.Scaling) RefreshFrame();
  Host()->HeaderHeightChanged();
}

void TLTCustomHeader::SetHeight(int32_t value) {
  Sync();
  // The old height is captured before the change because layout_.SetHeight may clamp, so only the
  // resulting Height() decides whether anything changed.
  const int32_t old = Height();
  layout_.SetHeight(value);
  HeightChangedFrom(old);
}

void TLTCustomHeader::SetMainColumn(int32_t value) {
  Sync();
  // While loading the columns may not be there yet: kept as read.
  if (layout_.SetMainColumn(value) && !Loading() && Host() != nullptr)
    Host()->HeaderMainColumnChanged(MainColumn());
}

void TLTCustomHeader::SetMaxHeight(int32_t value) {
  Sync();
  const int32_t old = Height();
  // Changing a bound can move the current height, so the height is compared against the value
  // captured before.
  layout_.SetMaxHeight(value);
  HeightChangedFrom(old);
}

void TLTCustomHeader::SetMinHeight(int32_t value) {
  Sync();
  const int32_t old = Height();
  layout_.SetMinHeight(value);
  HeightChangedFrom(old);
}

void TLTCustomHeader::SetOptions(TLTHeaderOptions value) {
  Sync();
  const TLTHeaderOptions old = layout_.Options;
  if (value == old) return;
  layout_.Options = value;
  const TLTHeaderOptions toggled = Toggled(old, value);
  THeaderHost* host = Host();
  // The auto-size refit runs only when hoAutoResize actually flipped and columns exist. The tree
  // is repainted here only when the option was switched on.
  if (toggled.Contains(hoAutoResize) && layout_.Count() > 0) {
    if (!Loading()) layout_.FitAutoSizeColumn(false);
    if (HasWindow() && host != nullptr) {
      host->HeaderUpdateHorizontalScrollBar();
      if (value.Contains(hoAutoResize)) host->HeaderRepaintTree();
    }
  }
  // Past this point the header is repainted for any option change. The frame is refreshed only
  // when hoVisible flipped.
  if (Loading() || !HasWindow() || host == nullptr) return;
  if (toggled.Contains(hoVisible)) RefreshFrame();
  host->HeaderRepaint(-1);
  host->HeaderRepaintTree();
}

void TLTCustomHeader::SetParentFont(bool value) {
  if (value == parentFont_) return;
  parentFont_ = value;
  // Switching ParentFont on copies the tree font immediately. Switching it off keeps the current
  // font.
  if (value) TakeTreeFont();
}

void TLTCustomHeader::TakeTreeFont() {
  THeaderFontValues tree;
  // Returns without a repaint when there is no host, when the host supplies no font, or when the
  // tree font equals the current one.
  if (Host() == nullptr || !Host()->HeaderTreeFont(tree) || tree == FontValues()) return;
  StoreFontValues(tree);
  Host()->HeaderRepaint(-1);
}

void TLTCustomHeader::TreeFontChanged() {
  if (parentFont_) TakeTreeFont();
}

void TLTCustomHeader::TreeBiDiModeChanged(bool directionalOrder) {
  Sync();
  // Every column updates from the tree's bidirectional mode before the position order is
  // optionally reset.
  for (int i = 0; i < columns_->Count(); ++i) columns_->Items(i)->FollowTreeBiDiMode();
  if (directionalOrder) SetDirectionalOrder();
  if (Host() != nullptr) Host()->HeaderRepaint(-1);
}

void TLTCustomHeader::SetFontValues(const THeaderFontValues& value) {
  // An explicit font always clears ParentFont, even when the values are unchanged. LoadRecord
  // saves and restores the flag around this call.
  parentFont_ = false;
  if (value == FontValues()) return;
  StoreFontValues(value);
  if (Host() != nullptr) Host()->HeaderRepaint(-1);
}

void TLTCustomHeader::SetSortColumn(int32_t value) { InternalSetSortColumn(value); }

void TLTCustomHeader::RefreshFrame() {
  if (THeaderHost* host = Host()) host->HeaderRefreshFrame();
}

void TLTCustomHeader::InternalSetSortColumn(int32_t value) {
  Sync();
  const int32_t old = SortColumn();
  // While loading, the value is only stored. FinishLoading re-applies it once the columns exist.
  if (!layout_.SetSortColumn(value) || Loading()) return;
  if (THeaderHost* host = Host()) {
    // Only the previous and the new sort columns are repainted, each only when it is not negative,
    // and then the host is told the sort changed.
    if (old >= 0) host->HeaderRepaint(old);
    if (SortColumn() >= 0) host->HeaderRepaint(SortColumn());
    host->HeaderSortChanged();
  }
}

void TLTCustomHeader::SetSortDirection(TSortDirection value) {
  // Unlike most setters, this one does not call Sync() and notifies the host even while loading.
  if (value == sortDirection_) return;
  sortDirection_ = value;
  if (THeaderHost* host = Host()) {
    host->HeaderRepaint(-1);
    host->HeaderSortChanged();
  }
}

void TLTCustomHeader::SetStyle(TLTHeaderStyle value) {
  if (value == style_) return;
  style_ = value;
  // Sync() runs after the field is stored; the repaint is skipped while loading.
  Sync();
  if (!Loading() && Host() != nullptr) Host()->HeaderRepaint(-1);
}

bool TLTCustomHeader::UpdateHoverColumn(int x, int y) {
  Sync();
  // Adds Height() to y before hit-testing. For example, with a height of 17, y = -5 becomes 12;
  // PointOnHeaderBottomEdge likewise treats y near 0 as the bottom edge.
  const int column = layout_.ColumnAtPoint(x, y + Height(), true);
  const int old = layout_.HoverIndex;
  // Returns false when the hover column is unchanged. Otherwise the old and new columns are
  // repainted, each only if it is a valid index.
  if (column == old) return false;
  layout_.HoverIndex = column;
  if (THeaderHost* host = Host()) {
    if (layout_.ColumnIndexValid(old)) host->HeaderRepaint(old);
    if (layout_.ColumnIndexValid(column)) host->HeaderRepaint(column);
  }
  return true;
}

// DownIndex moves only to a valid column that has both coAllowClick and coEnabled. The hit column
// is returned even when it was not pressed.
int TLTCustomHeader::UpdatePressedColumn(int x, int y) {
  Sync();
  const int column = layout_.ColumnAtPoint(x, y + Height(), true);
  const int old = layout_.DownIndex;
  if (layout_.ColumnIndexValid(column) && column != old) {
    const TLTColumnOptions o = layout_.Column(column).Options;
    if (o.Contains(coAllowClick) && o.Contains(coEnabled)) {
      layout_.DownIndex = column;
      if (THeaderHost* host = Host()) {
        if (layout_.ColumnIndexValid(old)) host->HeaderRepaint(old);
        host->HeaderRepaint(column);
      }
    }
  }
  return column;
}

void TLTCustomHeader::ProcessHeaderClick(int x, int y, uint8_t button, bool force, bool dblClick) {
  Sync();
  const int hy = y + Height();
  const int column = layout_.ColumnAtPoint(x, hy, true);
  // A click counts only on a valid clickable column, and only when it is forced or lands on the
  // column recorded as pressed in DownIndex. Any other click resets ClickIndex to -1.
  const bool clickable = layout_.ColumnIndexValid(column) &&
                         layout_.Column(column).Options.Contains(coAllowClick) &&
                         (force || column == layout_.DownIndex);
  if (!clickable) {
    layout_.ClickIndex = -1;
    return;
  }
  layout_.ClickIndex = column;
  THeaderHost* host = Host();
  if (host == nullptr) return;
  TLazyTreeColumn& c = *columns_->Items(column);
  // Inside the column's image rectangle, a check box advances to the state the host chooses and is
  // then reported; any other image reports an image click. Outside the image it is a plain header
  // click.
  if (c.HasImage && c.ImageRect.Contains(x, hy)) {
    if (c.CheckBox()) {
      c.SetCheckState(host->HeaderNextCheckState(c.CheckType(), c.CheckState()));
      host->HeaderCheckBoxClick(column);
    } else {
      host->HeaderImageClick(column, button, dblClick, x, hy);
    }
  } else {
    host->HeaderClick(column, button, dblClick, x, hy);
  }
  host->HeaderRepaint(column);
}

void TLTCustomHeader::FitColumnsToContent(bool animated, TSmartAutoFitType type, int start,
                                          int end) {
  Sync();
  // Clamps the range to the existing positions. For example, with 5 columns, start -3 and end -1
  // give 0..4, and end 9 also ends at 4. With no columns, end is -1 and the method returns early.
  start = std::max(0, start);
  end = end < 0 ? layout_.Count() - 1 : std::min(end, layout_.Count() - 1);
  THeaderHost* host = Host();
  if (end < start || host == nullptr) return;
  host->HeaderBeginOperation();
  // HeaderEndOperation runs on every exit after HeaderBeginOperation, including an exception
  // thrown inside the loop.
  classlib::TScopeExit cleanup([&] { host->HeaderEndOperation(); });
  host->HeaderBeforeAutoFitColumns(type);
  // Loops over display positions; ColumnAtPosition maps each position to a column index.
  for (int p = start; p <= end; ++p) {
    const int column = layout_.ColumnAtPosition(p);
    if (!layout_.ColumnIndexValid(column)) continue;
    const TLTColumnOptions options = layout_.Column(column).Options;
    if (!options.Contains(coVisible) || !options.Contains(coResizable)) continue;
    TSmartAutoFitType columnType = type;
    // The before-hook may skip the column or change its fit type for this column only.
    if (!DoBeforeAutoFitColumn(column, columnType)) continue;
    // After a cancel, each remaining column is skipped, including its after-hook, but
    // HeaderAfterAutoFitColumns is still sent.
    if (host->HeaderOperationCanceled()) continue;
    const bool smart = columnType == smaAllColumns ||
                       (columnType == smaUseColumnOption && options.Contains(coSmartResize));
    const int width = host->HeaderWidestContent(column, smart);
    // A negative width from the host leaves the column unchanged, yet the after-hook still runs.
    if (width >= 0) {
      if (animated) {
        layout_.AnimateColumnWidth(column, width);
      } else {
        layout_.SetWidth(column, width);
      }
    }
    DoAfterAutoFitColumn(column);
  }
  host->HeaderAfterAutoFitColumns();
}

// ---- override points

void TLTCustomHeader::DoAfterAutoFitColumn(int column) {
  if (Host() != nullptr) Host()->HeaderAfterAutoFitColumn(column);
}

void TLTCustomHeader::DoAfterColumnWidthTracking(int column) {
  if (Host() != nullptr) Host()->HeaderAfterColumnWidthTracking(column);
}

void TLTCustomHeader::DoAfterHeaderHeightTracking() {
  if (Host() != nullptr) Host()->HeaderAfterHeightTracking();
}

bool TLTCustomHeader::DoBeforeAutoFitColumn(int column, TSmartAutoFitType& type) {
  // With no host, every bool hook returns true, so the default action goes ahead.
  return Host() == nullptr || Host()->HeaderBeforeAutoFitColumn(column, type);
}

void TLTCustomHeader::DoBeforeColumnWidthTracking(int column, classlib::TShiftState shift) {
  if (Host() != nullptr) Host()->HeaderBeforeColumnWidthTracking(column, shift);
}

void TLTCustomHeader::DoBeforeHeaderHeightTracking(classlib::TShiftState shift) {
  if (Host() != nullptr) Host()->HeaderBeforeHeightTracking(shift);
}

bool TLTCustomHeader::DoColumnWidthDblClickResize(int column, int x, int y,
                                                  classlib::TShiftState shift) {
  return Host() == nullptr || Host()->HeaderColumnWidthDblClickResize(column, shift, x, y);
}

bool TLTCustomHeader::DoColumnWidthTracking(int column, classlib::TShiftState shift, int& trackX,
                                            int& trackY, int x, int y) {
  return Host() == nullptr ||
         Host()->HeaderColumnWidthTracking(column, shift, trackX, trackY, x, y);
}

classlib::TPopupMenu* TLTCustomHeader::DoGetPopupMenu(int column, int x, int y) {
  return Host() != nullptr ? Host()->HeaderGetPopupMenu(column, x, y) : nullptr;
}

bool TLTCustomHeader::DoHeaderHeightTracking(int& x, int& y, classlib::TShiftState shift) {
  return Host() == nullptr || Host()->HeaderHeightTracking(x, y, shift);
}

bool TLTCustomHeader::DoHeaderHeightDblClickResize(int x, int y, classlib::TShiftState shift) {
  return Host() == nullptr || Host()->HeaderHeightDblClickResize(shift, x, y);
}

bool TLTCustomHeader::PointInHeader(int x, int y) {
  THeaderRect band;
  // Returns false when there is no host or the host cannot supply the band.
  return Host() != nullptr && Host()->HeaderBandInClient(band) && band.Contains(x, y);
}

bool TLTCustomHeader::PointOnHeaderBottomEdge(int x, int y) {
  // Only a visible header has a bottom edge, and only points within 2 pixels of y = 0 count. The
  // band is extended 2 pixels downward so points just below it also hit.
  if (!Options().Contains(hoVisible) || y < -2 || y > 2 || Host() == nullptr) return false;
  THeaderRect band;
  if (!Host()->HeaderBandInClient(band)) return false;
  band.Bottom += 2;
  return band.Contains(x, y);
}

namespace {

// v * m / d rounded half away from zero, as the system's MulDiv rounds.
int32_t Scaled(int32_t v, int m, int d) {
  // The product is computed in int64_t, so v * m does not overflow. For example, Scaled(15, 3, 2)
  // = (45 + 1) / 2 = 23 and Scaled(-15, 3, 2) = (-45 - 1) / 2 = -23.
  return static_cast<int32_t>((static_cast<int64_t>(v) * m + (v < 0 ? -d : d) / 2) / d);
}

}  // namespace

void TLTCustomHeader::ScaleFont(int m, int d) { font_.Height = Scaled(font_.Height, m, d); }

void TLTCustomHeader::ChangeScale(int m, int d) {
  // A ratio of 1 leaves everything as it is. A zero divisor is ignored rather than dividing by it.
  if (m == d || d == 0) return;
  Sync();
  ScaleFont(m, d);
  // Every width first, the edges and the auto-size column once after.
  layout_.BeginUpdate();
  for (int column = 0; column < layout_.Count(); ++column)
    layout_.SetWidth(column, Scaled(layout_.Column(column).Width, m, d));
  layout_.EndUpdate();
  // A height at its default stays at the (scaled) default.
  const int32_t old = Height();
  // For example, a default and height of 17 scaled by 3/2 both become (51 + 1) / 2 = 26.
  if (defaultHeight_ == old) defaultHeight_ = Scaled(defaultHeight_, m, d);
  layout_.SetHeight(Scaled(old, m, d));
  HeightChangedFrom(old);
  if (Host() == nullptr) return;
  // After rescaling, the host hears that all column widths changed (-1), updates the scroll bar if
  // a window exists, and repaints.
  Host()->HeaderColumnResized(-1);
  if (HasWindow()) Host()->HeaderUpdateHorizontalScrollBar();
  Host()->HeaderRepaint(-1);
}

void TLTCustomHeader::ConstraintsChanged() {
  // The flag is set even without a window; the limits themselves are applied only when a window
  // exists.
  layout_.NeedsScaling = true;
  Sync();
  if (HasWindow()) ApplyFixedAreaLimits();
}

void TLTCustomHeader::ApplyFixedAreaLimits() {
  Sync();
  // Skipped while the header or its columns are loading, and without a window. The host is told
  // about a height change only if the limits actually moved the height.
  if (Loading() || layout_.LoadingColumns || !HasWindow()) return;
  const int32_t old = Height();
  layout_.ApplyFixedAreaLimits();
  if (Host() == nullptr) return;
  RefreshFrame();
  if (Height() != old) Host()->HeaderHeightChanged();
}

// The "Columns" property is written only when CanWriteColumns() allows it and at least one column
// exists.
void TLTCustomHeader::DefineColumns(classlib::TFiler& filer) {
  // No ancestors exist, so the columns are written whenever there are any.
  filer.DefineProperty(
      "Columns",
      [this](classlib::TReader& r) {
        Sync();
        // Positions stay as read until loading ends.
        layout_.View.Loading = true;
        columns_->ReadColumns(r);
      },
      [this](classlib::TWriter& w) { columns_->WriteColumns(w); },
      CanWriteColumns() && columns_->Count() > 0);
}

// Must run after the columns are read. It clears View.Loading, rebuilds the position order,
// optionally applies directional order, recomputes the edges, refits the auto-size column, and
// then re-applies the main and sort columns.
void TLTCustomHeader::FinishLoading(bool directionalOrder) {
  Sync();
  layout_.View.Loading = false;
  layout_.RebuildPositionOrder();
  if (directionalOrder) SetDirectionalOrder();
  layout_.RecomputeColumnEdges(true);
  if (layout_.Options.Contains(hoAutoResize)) layout_.FitAutoSizeColumn(true);
  // Stored unchecked while the columns were still coming.
  layout_.SetMainColumn(layout_.MainColumn());
  layout_.SetSortColumn(layout_.SortColumn());
}

void TLTCustomHeader::SetDirectionalOrder() {
  Sync();
  // An identity order, reversed when the view is mirrored. For example, 3 columns give [0, 1, 2],
  // or [2, 1, 0] when mirrored.
  std::vector<int32_t> order(static_cast<size_t>(layout_.Count()));
  for (size_t p = 0; p < order.size(); ++p) order[p] = static_cast<int32_t>(p);
  if (layout_.View.Mirrored) std::reverse(order.begin(), order.end());
  layout_.SetPositionOrder(order);
}

THeaderRecord TLTCustomHeader::ToRecord() const {
  THeaderRecord r;
  columns_->ToRecord(r);
  r.AutoSizeIndex = layout_.AutoSizeIndex;
  r.Background = background_;
  r.Height = layout_.Height();
  // Options are narrowed to 16 bits, enough for the sixteen option names registered below, and the
  // style is narrowed to 8 bits.
  r.Options = static_cast<uint16_t>(layout_.Options.ToInt());
  r.Style = static_cast<uint8_t>(style_);
  const THeaderFontValues font = FontValues();
  r.FontColor = font.Color;
  r.FontHeight = font.Height;
  r.FontName = font.Name;
  r.FontPitch = font.Pitch;
  r.FontStyle = font.Style;
  r.MainColumn = layout_.MainColumn();
  r.SortColumn = layout_.SortColumn();
  r.SortDirection = sortDirection_;
  r.ParentFont = parentFont_;
  r.MaxHeight = layout_.MaxHeight();
  r.MinHeight = layout_.MinHeight();
  r.DefaultHeight = defaultHeight_;
  r.MaxHeightPercent = layout_.Limits[TFixedAreaLimits::MaxHeight];
  r.MaxWidthPercent = layout_.Limits[TFixedAreaLimits::MaxWidth];
  r.MinHeightPercent = layout_.Limits[TFixedAreaLimits::MinHeight];
  r.MinWidthPercent = layout_.Limits[TFixedAreaLimits::MinWidth];
  return r;
}

void TLTCustomHeader::LoadRecord(const THeaderRecord& r) {
  Sync();
  const int32_t oldHeight = Height();
  columns_->LoadHeaderRecord(r);
  SetBackground(r.Background);
  SetStyle(static_cast<TLTHeaderStyle>(r.Style));
  // The stream's font; whether it follows the tree comes later.
  const bool parent = parentFont_;
  SetFontValues(THeaderFontValues{r.FontColor, r.FontHeight, r.FontName, r.FontPitch, r.FontStyle});
  parentFont_ = parent;
  // Only the lowest bit of the stored direction is used, and only when the record carries sort
  // fields.
  if (r.HasSortFields()) SetSortDirection(static_cast<TSortDirection>(r.SortDirection & 1));
  // ParentFont and DefaultHeight come only from records that carry height limits. The default
  // height is assigned without clamping.
  if (r.HasHeightLimits()) {
    SetParentFont(r.ParentFont);
    defaultHeight_ = r.DefaultHeight;
  }
  // Compares against the height from before the load, so the host hears about a single change at
  // most.
  HeightChangedFrom(oldHeight);
}

std::vector<uint8_t> TLTCustomHeader::SaveToBytes() const {
  classlib::TMemoryStream stream;
  WriteHeaderStream(stream);
  return stream.Bytes();
}

void TLTCustomHeader::LoadFromBytes(const uint8_t* data, size_t size) {
  classlib::TResourceStream stream(data, static_cast<int64_t>(size));
  ReadHeaderStream(stream);
}

void TLTCustomHeader::WriteHeaderStream(classlib::TStream& stream) const {
  const std::vector<uint8_t> bytes = lazytree::WriteHeaderStream(ToRecord());
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TLTCustomHeader::ReadHeaderStream(classlib::TStream& stream) {
  const int64_t start = stream.Position();
  // Reads everything after the current position, but the position is later set to start plus the
  // bytes actually parsed, leaving any trailing data for the next reader.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(stream.Remaining(), 0)));
  THeaderRecord record;
  size_t consumed = 0;
  {
    // Nothing was changed, but the tree hears the end of the read as
    // after any other.
    classlib::TScopeExit failed([&] {
      stream.SetPosition(start);
      if (Host() != nullptr) Host()->HeaderColumnResized(-1);
    });
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    record = ParseHeaderStream(bytes.data(), bytes.size(), &consumed);
    failed.Dismiss();
  }
  stream.SetPosition(start + static_cast<int64_t>(consumed));
  // The record is applied outside the guard, so a failure in LoadRecord does not rewind the
  // stream.
  LoadRecord(record);
}

void TLTCustomHeader::Assign(classlib::TPersistent* source) {
  auto* s = dynamic_cast<TLTCustomHeader*>(source);
  if (s == nullptr) {
    inherited::Assign(source);
    return;
  }
  // Copies the other header through its record, then its images, and then re-applies the
  // fixed-area limits.
  LoadRecord(s->ToRecord());
  SetImages(s->Images());
  ApplyFixedAreaLimits();
}

namespace {

using classlib::EnumTypeInfo;
using classlib::TTypeInfo;

const TTypeInfo TypeInfo_TLTHeaderOption = EnumTypeInfo(
    "TLTHeaderOption", {"hoAutoResize", "hoColumnResize", "hoDblClickResize", "hoDrag",
                        "hoHotTrack", "hoOwnerDraw", "hoRestrictDrag", "hoShowHint", "hoShowImages",
                        "hoShowSortGlyphs", "hoVisible", "hoAutoSpring", "hoFullRepaintOnResize",
                        "hoDisableAnimatedResize", "hoHeightResize", "hoHeightDblClickResize"});
const TTypeInfo TypeInfo_TLTHeaderOptions =
    classlib::SetTypeInfo("TLTHeaderOptions", &TypeInfo_TLTHeaderOption);
const TTypeInfo TypeInfo_TLTHeaderStyle =
    EnumTypeInfo("TLTHeaderStyle", {"hsThickButtons", "hsFlatButtons", "hsPlates", "hsXPStyle"});
const TTypeInfo TypeInfo_TSortDirection =
    EnumTypeInfo("TSortDirection", {"sdAscending", "sdDescending"});
// Each percent is described as a Byte, with a range of 0..255.
const TTypeInfo TypeInfo_Percent = classlib::IntTypeInfo("Byte", 0, 255);

}  // namespace

// Each of the four percent properties defaults to 0.
CL_CLASS(TLTFixedAreaConstraints) {
  using C = TLTFixedAreaConstraints;
  c.Int("MaxHeightPercent", &C::MaxHeightPercent, &C::SetMaxHeightPercent, &TypeInfo_Percent)
      .Default(0);
  c.Int("MaxWidthPercent", &C::MaxWidthPercent, &C::SetMaxWidthPercent, &TypeInfo_Percent)
      .Default(0);
  c.Int("MinHeightPercent", &C::MinHeightPercent, &C::SetMinHeightPercent, &TypeInfo_Percent)
      .Default(0);
  c.Int("MinWidthPercent", &C::MinWidthPercent, &C::SetMinWidthPercent, &TypeInfo_Percent)
      .Default(0);
}

// Published in name order, as the stored form lists them. The columns are
// stored by the tree as "Columns", not under the header's path.
CL_CLASS(TLTCustomHeader) {
  using C = TLTCustomHeader;
  // AutoSizeIndex and DefaultHeight are registered with NoDefault rather than a default value.
  c.Int("AutoSizeIndex", &C::AutoSizeIndex, &C::SetAutoSizeIndex).NoDefault();
  c.Int("Background", &C::Background, &C::SetBackground, &classlib::TypeInfo_Cardinal)
      .Default(static_cast<int64_t>(0xFF00000F));
  c.Object("Columns", &C::Columns, &C::SetColumns).Stored(false);
  c.Int("DefaultHeight", &C::DefaultHeight, &C::SetDefaultHeight).NoDefault();
  c.Object("FixedAreaConstraints", &C::FixedAreaConstraints, &C::SetFixedAreaConstraints);
  // These defaults (17, 10, 10000) lie inside the range that SetDefaultHeight clamps to.
  c.Int("Height", &C::Height, &C::SetHeight).Default(17);
  c.Object("Images", &C::Images, &C::SetImages);
  c.Int("MainColumn", &C::MainColumn, &C::SetMainColumn).Default(0);
  c.Int("MaxHeight", &C::MaxHeight, &C::SetMaxHeight).Default(10000);
  c.Int("MinHeight", &C::MinHeight, &C::SetMinHeight).Default(10);
  c.Set("Options", &C::Options, &C::SetOptions, &TypeInfo_TLTHeaderOptions)
      .Default(static_cast<int64_t>(kDefaultHeaderOptions));
  c.Bool("ParentFont", &C::ParentFont, &C::SetParentFont).Default(false);
  // The default of -1 is negative, so InternalSetSortColumn has no column to repaint for it.
  c.Int("SortColumn", &C::SortColumn, &C::SetSortColumn).Default(-1);
  c.Enum("SortDirection", &C::SortDirection, &C::SetSortDirection, &TypeInfo_TSortDirection)
      .Default(sdAscending);
  c.Enum("Style", &C::Style, &C::SetStyle, &TypeInfo_TLTHeaderStyle)
      .Default(TLTHeaderStyle::hsThickButtons);
}

}  // namespace kelm::lazytree
