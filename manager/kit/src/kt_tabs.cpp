/*
 * Holds the state and geometry of a tab control apart from drawing: a list of tab data, two colour
 * groups that repaint their owner, and a model whose setters either repaint or relayout only when
 * a value really changes. Layout is lazy: TabsChanged marks it stale, and UpdateLayout runs
 * ComputeLayout and PlaceTabs, which store each visible tab's Rect and Row in strip coordinates,
 * where row 0 lies along the card and outer rows have negative y. The geometry methods map those
 * rectangles into control coordinates through AlongShift and StripToControl, and hit testing
 * builds polygon regions that are cached by rectangle. While Loading() holds, setters store values
 * without repainting, and Loaded then marks the layout stale and selects the first tab.
 */
#include "kit/kt_tabs.h"

#include <algorithm>

namespace kelm::kit {

namespace {

// Assigns only when the value differs and reports whether it did, so the setters can skip a
// repaint or relayout when a value is written again unchanged.
template <class T>
bool Change(T& field, T v) {
  if (field == v) return false;
  field = v;
  return true;
}

// The caption as measured: the first "&" (the accelerator mark) removed,
// so "&&" counts as one ampersand; a final "&" is text.
std::u16string WithoutAccelerator(const std::u16string& caption) {
  const size_t k = caption.find(u'&');
  if (k == std::u16string::npos || k + 1 == caption.size()) return caption;
  std::u16string s = caption;
  // Only the first "&" is dropped, so "&A&B" measures as "A&B".
  s.erase(k, 1);
  return s;
}

}  // namespace

// ---- tab data

void TKtTabData::Assign(const TKtTabData& source) {
  // Rect and Row are not copied here, so a copied tab gets its geometry from the next layout.
  Caption = source.Caption;
  Color = source.Color;
  DisabledImageIndex = source.DisabledImageIndex;
  Enabled = source.Enabled;
  Hint = source.Hint;
  ImageIndex = source.ImageIndex;
  Visible = source.Visible;
}

TKtTabData& TKtTabDataList::Add() {
  // Each tab sits on the heap behind a unique_ptr, so the returned reference stays valid when more
  // tabs are appended; it is lost only when that element is replaced or cleared.
  items_.push_back(std::make_unique<TKtTabData>());
  return *items_.back();
}

void TKtTabDataList::Replace(int i, std::unique_ptr<TKtTabData> item) {
  // at() throws std::out_of_range for a bad index, and a negative i also fails because it becomes
  // a huge size_t; the previous item is destroyed.
  items_.at(static_cast<size_t>(i)) = std::move(item);
}

void TKtTabDataList::Assign(const TKtTabDataList& source) {
  // Without this guard, Clear would empty the source before anything was copied.
  if (&source == this) return;
  Clear();
  // Makes a deep copy: each source tab gets a fresh default tab, which is then filled field by
  // field.
  for (const auto& item : source.items_) Add().Assign(*item);
}

// ---- colours

void TKtTabColors::SetHighlightBar(TColor v) {
  // The owner repaints only on a real change.
  if (Change(highlightBar_, v)) owner_->Repaint();
}
void TKtTabColors::SetShadow(TColor v) {
  if (Change(shadow_, v)) owner_->Repaint();
}
void TKtTabColors::SetUnselected(TColor v) {
  if (Change(unselected_, v)) owner_->Repaint();
}
void TKtTabColors::Assign(const TKtTabColors& source) {
  // Goes through the setters, so each colour that differs repaints once, which means up to three
  // repaints per Assign.
  SetHighlightBar(source.highlightBar_);
  SetShadow(source.shadow_);
  SetUnselected(source.unselected_);
}

void TKtTextColors::SetDisabled(TColor v) {
  if (Change(disabled_, v)) owner_->Repaint();
}
void TKtTextColors::SetSelected(TColor v) {
  if (Change(selected_, v)) owner_->Repaint();
}
void TKtTextColors::SetUnselected(TColor v) {
  if (Change(unselected_, v)) owner_->Repaint();
}
void TKtTextColors::Assign(const TKtTextColors& source) {
  // Works like the tab colours: one repaint for each text colour that actually changes.
  SetDisabled(source.disabled_);
  SetSelected(source.selected_);
  SetUnselected(source.unselected_);
}

// ---- the model

TKtTabControlModel::TKtTabControlModel() {
  // By default each hit-test region is a polygon region built from the tab's outline points.
  regionFactory_ = [](const std::vector<TKtPoint>& points) -> std::unique_ptr<TKtRegion> {
    return std::make_unique<TKtPolygonRegion>(points);
  };
}

TKtTabControlModel::~TKtTabControlModel() = default;

void TKtTabControlModel::SetRegionFactory(TKtRegionFactory factory) {
  regionFactory_ = std::move(factory);
  // Cached regions came from the old factory, so all of them are dropped.
  regionCache_.Clear();
}

void TKtTabControlModel::SetControlSize(int32_t width, int32_t height) {
  // The layout is marked stale only when the size changes.
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  TabsChanged();
}

void TKtTabControlModel::TabsChanged() { SetLayoutStale(true); }

void TKtTabControlModel::SetLayoutStale(bool v) {
  // Repaints only on the change to stale. Clearing the flag, or marking an already stale layout
  // stale again, draws nothing.
  if (Change(layoutStale_, v) && v) RepaintTabs();
}

void TKtTabControlModel::RepaintTabs() {
  // hotTrackOnly_ false asks for a full repaint, while RepaintHotTracking sets it true and
  // invalidates only the strip.
  hotTrackOnly_ = false;
  Repaint();
}

void TKtTabControlModel::RepaintHotTracking() {
  if (Loading()) return;
  hotTrackOnly_ = true;
  InvalidateStrip();
}

void TKtTabControlModel::Repaint() {
  // Side effects of setters wait while the form is loading.
  if (!Loading()) Invalidate();
}

// By default every change is allowed and no tab has an image, so the image size stays zero in
// ContentSize.
bool TKtTabControlModel::DoChanging(int) { return true; }

bool TKtTabControlModel::ImageSizeOf(int32_t, TKtSize&) { return false; }

// ---- setters

void TKtTabControlModel::SetAlignTabs(bool v) {
  // Alignment only shares out row space in multi-line mode, so a single-line control skips the
  // relayout.
  if (Change(alignTabs_, v) && multiLine_) Relayout();
}
void TKtTabControlModel::SetBackgroundColor(TColor v) {
  if (!Change(backgroundColor_, v)) return;
  // An explicit colour unlinks the control from its parent's colour, so ParentColorChanged stops
  // overriding it.
  parentBackgroundColor_ = false;
  Repaint();
}
void TKtTabControlModel::SetBoldCurrentTab(bool v) {
  if (Change(boldCurrentTab_, v)) Relayout();
}
void TKtTabControlModel::SetButtonColor(TColor v) {
  if (Change(buttonColor_, v)) Repaint();
}
void TKtTabControlModel::SetCardVisible(bool v) {
  if (Change(cardVisible_, v)) Relayout();
}
void TKtTabControlModel::SetShowCardFrame(bool v) {
  if (Change(showCardFrame_, v)) Relayout();
}
void TKtTabControlModel::SetShowFullFrame(bool v) {
  if (!Change(showFullFrame_, v)) return;
  // The shadow runs along a full frame only.
  if (!v) SetShowShadow(false);
  Relayout();
}
void TKtTabControlModel::SetShowShadow(bool v) {
  if (!Change(showShadow_, v)) return;
  // The shadow turns the full frame on first, so enabling the shadow can cause two relayouts.
  if (v) SetShowFullFrame(true);
  Relayout();
  Repaint();
}
void TKtTabControlModel::SetShowCloseButton(bool v) {
  if (!Change(showCloseButton_, v)) return;
  ButtonsChanged();
  Relayout();
}
void TKtTabControlModel::SetShowCloseButtonOnActiveTab(bool v) {
  if (!Change(showCloseButtonOnActiveTab_, v)) return;
  ButtonsChanged();
  Relayout();
}
void TKtTabControlModel::SetShowMenuButton(bool v) {
  if (!Change(showMenuButton_, v)) return;
  ButtonsChanged();
  Relayout();
}
void TKtTabControlModel::SetUseColoredTabs(bool v) {
  if (Change(useColoredTabs_, v)) Repaint();
}
void TKtTabControlModel::SetCutCornerSize(int32_t v) {
  // Negative sizes are ignored. Only the cut-corner style uses this size, so other styles store it
  // without relayout.
  if (v < 0 || !Change(cutCornerSize_, v)) return;
  if (tabStyle_ == TKtTabStyle::tsCutCorner) Relayout();
}
void TKtTabControlModel::SetFlatColor(TColor v) {
  if (!Change(flatColor_, v)) return;
  ButtonsChanged();
  Repaint();
}
void TKtTabControlModel::SetFlatColorAdjustment(int32_t v) {
  if (!Change(flatColorAdjustment_, v)) return;
  ButtonsChanged();
  Repaint();
}
void TKtTabControlModel::SetImageAlignment(TKtHorizontalAlignment v) {
  if (Change(imageAlignment_, v)) Relayout();
}
void TKtTabControlModel::SetImageMargin(int32_t v) {
  // As with the margin, overlap, height and width setters below, a negative value is ignored and
  // the old value stays.
  if (v >= 0 && Change(imageMargin_, v)) Relayout();
}
void TKtTabControlModel::SetImagePosition(TKtImagePosition v) {
  if (Change(imagePosition_, v)) Relayout();
}
void TKtTabControlModel::SetImageAlignmentVertical(TKtVerticalAlignment v) {
  if (Change(imageAlignmentVertical_, v)) Relayout();
}
void TKtTabControlModel::SetHotTrack(bool v) {
  // The timer is kept while either hot tracking or tab hints is on, so it stops only when both are
  // off.
  if (Change(hotTrack_, v) && !v && !tabHints_) StopHotTrackTimer();
}
void TKtTabControlModel::SetHotTrackColor(TColor v) {
  if (Change(hotTrackColor_, v)) Repaint();
}
void TKtTabControlModel::SetHotTrackColorSource(TKtTabHotTrackColorSource v) {
  if (Change(hotTrackColorSource_, v)) Repaint();
}
void TKtTabControlModel::SetHotTrackColorType(TKtHotTrackColorType v) {
  if (Change(hotTrackColorType_, v)) Repaint();
}
void TKtTabControlModel::SetHotTrackStyle(TKtTabHotTrackStyle v) {
  if (Change(hotTrackStyle_, v)) Repaint();
}
void TKtTabControlModel::SetMargin(int32_t v) {
  if (v >= 0 && Change(margin_, v)) Relayout();
}
void TKtTabControlModel::SetMultiLine(bool v) {
  if (Change(multiLine_, v)) Relayout();
}
void TKtTabControlModel::SetParentBackgroundColor(bool v) {
  if (Change(parentBackgroundColor_, v)) Repaint();
}
void TKtTabControlModel::ParentColorChanged(TColor parentColor) {
  // Follows the parent's colour only while linked to it.
  if (parentBackgroundColor_ && Change(backgroundColor_, parentColor)) Repaint();
}
void TKtTabControlModel::SetRowCount(int32_t v) {
  // ComputeLayout resets rowCount_ to 1 and grows it, so a value set here lasts only until the
  // next layout.
  if (Change(rowCount_, v)) Relayout();
}
void TKtTabControlModel::SetRowIndent(int32_t v) {
  if (Change(rowIndent_, v)) Relayout();
}
void TKtTabControlModel::SetRowOverlap(int32_t v) {
  if (v >= 0 && Change(rowOverlap_, v)) Relayout();
}
void TKtTabControlModel::SetShowFocusRect(bool v) {
  if (Change(showFocusRect_, v)) Repaint();
}
void TKtTabControlModel::SetSoftCorners(bool v) {
  if (Change(softCorners_, v)) Relayout();
}
void TKtTabControlModel::SetTabOverlap(int32_t v) {
  if (Change(tabOverlap_, v)) Relayout();
}
void TKtTabControlModel::SetTextOrientation(TOrientation v) {
  if (!Change(textOrientation_, v)) return;
  // During loading the font check waits for Loaded, which makes it for vertical text.
  if (v == TOrientation::orVertical && !Loading()) FontMayNeedTrueType();
  Relayout();
}
void TKtTabControlModel::SetTabHeight(int32_t v) {
  if (v >= 0 && Change(tabHeight_, v)) Relayout();
}
void TKtTabControlModel::SetTabHints(bool v) {
  if (Change(tabHints_, v) && !v && !hotTrack_) StopHotTrackTimer();
}
void TKtTabControlModel::SetTabOrientation(TKtTabOrientation v) {
  // During loading no relayout happens; Loaded marks the layout stale anyway.
  if (Change(tabOrientation_, v) && !Loading()) Relayout();
}
void TKtTabControlModel::SetTabRegionCacheSize(int32_t v) {
  // Only -1 or a positive capacity is passed on; zero and other negatives are ignored.
  if (v == -1 || v > 0) regionCache_.SetCapacity(v);
}
void TKtTabControlModel::SetTabSequence(TKtTabSequence v) {
  if (Change(tabSequence_, v)) Relayout();
}
void TKtTabControlModel::SetTabStyle(TKtTabStyle v) {
  if (Change(tabStyle_, v)) Relayout();
}
void TKtTabControlModel::SetTabWidth(int32_t v) {
  if (v >= 0 && Change(tabWidth_, v)) Relayout();
}
void TKtTabControlModel::SetTransparent(bool v) {
  if (Change(transparent_, v)) Repaint();
}
void TKtTabControlModel::SetUseGradients(bool v) {
  if (Change(useGradients_, v)) Repaint();
}

// ---- selection

bool TKtTabControlModel::CanChange(int i) {
  // Hidden tabs can never be selected and disabled ones only at design time. The current tab
  // passes without consulting DoChanging.
  if (tabs_.Count() == 0 || i < 0 || i >= tabs_.Count()) return false;
  const TKtTabData& tab = tabs_.Item(i);
  if (!tab.Visible || !(tab.Enabled || Designing())) return false;
  return i == tabIndex_ || DoChanging(i);
}

namespace {
// These values are the Windows virtual-key codes for End, Home and the four arrow keys.
constexpr uint16_t kVkEnd = 0x23;
constexpr uint16_t kVkHome = 0x24;
constexpr uint16_t kVkLeft = 0x25;
constexpr uint16_t kVkUp = 0x26;
constexpr uint16_t kVkRight = 0x27;
constexpr uint16_t kVkDown = 0x28;
}  // namespace

bool TKtTabControlModel::KeyDown(uint16_t key) {
  const int count = tabs_.Count();
  if (count == 0) return false;
  const bool leftSide = tabOrientation_ == TKtTabOrientation::toLeft;
  const bool reverse = tabSequence_ == TKtTabSequence::tsReverse;
  int found = -1;
  if (key == kVkHome || key == kVkEnd) {
    bool fromFirst = key == kVkHome;
    // Home and End swap when exactly one of "left side" and "reverse" holds, because a left strip
    // runs from the bottom up (see StripToControl). A left-side standard control therefore selects
    // the last selectable tab on Home.
    if (leftSide != reverse) fromFirst = !fromFirst;
    if (fromFirst) {
      for (int i = 0; i < count && found < 0; ++i) {
        if (CanChange(i)) found = i;
      }
    } else {
      for (int i = count - 1; i >= 0 && found < 0; --i) {
        if (CanChange(i)) found = i;
      }
    }
  } else if (key >= kVkLeft && key <= kVkDown) {
    bool forward;
    if (leftSide) {
      // On a left strip, Left and Up move forward; elsewhere Right and Down do. A reverse sequence
      // flips either choice.
      forward = (key == kVkLeft || key == kVkUp) != reverse;
    } else {
      forward = (key == kVkRight || key == kVkDown) != reverse;
    }
    // Each tab is tried at most once: with no tab selected there is no
    // "back at the selected tab" to end the walk.
    int i = tabIndex_;
    for (int steps = 0; steps < count; ++steps) {
      // Steps wrap around: forward from count-1 goes to 0, and backward from 0 goes to count-1.
      // With no selection (-1) a forward walk starts at 0 and a backward walk at count-1.
      i = forward ? (i + 1) % count : (i <= 0 ? count - 1 : i - 1);
      // Coming back to the selected tab means no other tab can be chosen.
      if (i == tabIndex_) break;
      if (CanChange(i)) {
        found = i;
        break;
      }
    }
  } else {
    return false;
  }
  if (found >= 0 && found != tabIndex_) {
    // CanChange has already approved found, so keyboardAsked_ lets SetTabIndex skip asking again.
    keyboardAsked_ = true;
    SetTabIndex(found);
    keyboardAsked_ = false;
    // The click fires only if the selection really ended on found after the change handlers ran.
    if (tabIndex_ == found) DoTabClick();
  }
  // A navigation key counts as handled even when the selection does not move; other keys, or
  // having no tabs, return false.
  return true;
}

void TKtTabControlModel::SetTabIndex(int32_t i) {
  // While loading or deferred, the index is stored unchecked, and no repaint, events or button
  // update follow.
  if (Loading() || DeferTabIndex()) {
    tabIndex_ = i;
    return;
  }
  // An out-of-range index clears the selection, so selecting 5 of 3 tabs leaves -1.
  if (i < 0 || i >= tabs_.Count()) {
    tabIndex_ = -1;
    RepaintTabs();
  } else if (i == tabIndex_ || keyboardAsked_ || CanChange(i)) {
    const int32_t oldIndex = tabIndex_;
    const int32_t oldFirst = firstShown_;
    tabIndex_ = i;
    if (multiLine_) {
      // In multi-line mode the selected tab's row rotates to the front, next to the card.
      RotateRowsTo(i);
    } else if (scrollNeeded_) {
      // When the single row scrolls, a tab before the first shown one becomes first. Otherwise the
      // first shown tab advances until the selected tab fits wholly in the room left.
      if (i < firstShown_) {
        firstShown_ = i;
      } else {
        while (firstShown_ < i && !TabShown(i)) ++firstShown_;
      }
    }
    // Repaints only when the selection or the scroll position moved.
    if (firstShown_ != oldFirst || tabIndex_ != oldIndex) {
      RepaintTabs();
      RepaintScroller();
    }
    // Change events fire only when the index actually changed, not when the current tab is
    // selected again.
    if (tabIndex_ != oldIndex) {
      DoChange();
      DoPageChange();
      if (Designing()) NotifyDesignerModified();
    }
  }
  // Runs on every call that is not deferred, including rejected and unchanged ones.
  ButtonsChanged();
}

void TKtTabControlModel::Loaded() {
  // Loading is cleared first so that the calls below take effect instead of being deferred.
  loading_ = false;
  SetLayoutStale(true);
  // A stored index is not kept: the first tab is selected, or none.
  tabIndex_ = 0;
  if (textOrientation_ == TOrientation::orVertical) FontMayNeedTrueType();
  SetTabIndex(0);
}

// ---- sizes

int32_t TKtTabControlModel::Overlap(int32_t d) const {
  // Gives how far neighbouring tabs overlap along the strip for a tab thickness d. For example, a
  // single slant with d = 21 overlaps by 10 and a double slant by 21.
  switch (tabStyle_) {
    case TKtTabStyle::tsSingleSlant:
    case TKtTabStyle::tsBackSlant:
      return d / 2;
    case TKtTabStyle::tsDoubleSlant:
      return d;
    case TKtTabStyle::tsSquareCorners:
      return tabOverlap_ + 1;
    case TKtTabStyle::tsCutCorner:
    case TKtTabStyle::tsRoundCorners:
      return tabOverlap_;
  }
  // Reached only for a value outside the listed styles.
  return 0;
}

TKtSize TKtTabControlModel::ContentSize(const TKtTabData& tab) {
  const bool vertical = textOrientation_ == TOrientation::orVertical;
  auto rotated = [vertical](TKtSize s) { return vertical ? TKtSize{s.cy, s.cx} : s; };
  TKtSize text;
  // Without a measurer or a caption, the text size stays zero.
  if (measurer_ != nullptr && !tab.Caption.empty()) {
    // Lines separated by CR LF stack up.
    const std::u16string caption = WithoutAccelerator(tab.Caption);
    size_t start = 0;
    for (;;) {
      // Splits the caption at each CR LF; the widest line gives the width and the line heights add
      // up. For "Ab\r\nLonger" that is the width of "Longer" and two line heights.
      const size_t end = caption.find(u"\r\n", start);
      const TKtSize line =
          measurer_->TextExtent(caption.substr(start, end - start), boldCurrentTab_);
      text.cx = std::max(text.cx, line.cx);
      text.cy += line.cy;
      if (end == std::u16string::npos) break;
      start = end + 2;
    }
  }
  // Vertical text swaps width and height, so sizes are along and across the text's direction.
  text = rotated(text);
  TKtSize image;
  const bool hasImage = ImageSizeOf(tab.ImageIndex, image);
  // The image margin counts only when there is an image.
  const int32_t gap = hasImage ? imageMargin_ : 0;
  TKtSize c;
  switch (imagePosition_) {
    case TKtImagePosition::ipLeft:
    case TKtImagePosition::ipRight:
      c = {gap + image.cx + text.cx, std::max(image.cy, text.cy)};
      break;
    case TKtImagePosition::ipTop:
    case TKtImagePosition::ipBottom:
      c = {std::max(image.cx, text.cx), gap + image.cy + text.cy};
      break;
    case TKtImagePosition::ipBack:
      c = {std::max(image.cx, text.cx), std::max(image.cy, text.cy)};
      break;
    // A stretched image does not add to the content size.
    case TKtImagePosition::ipStretch:
      c = text;
      break;
  }
  if (measurer_ != nullptr) {
    if (tabWidth_ == 0) {
      // When tab width is not fixed, a minimum width applies: the width of "AAA" for round and
      // square styles, otherwise "A".
      const TKtSize a = rotated(measurer_->TextExtent(RoundOrSquare() ? u"AAA" : u"A", false));
      c.cx = std::max(c.cx, a.cx);
    }
    if (tabHeight_ == 0) c.cy = std::max(c.cy, measurer_->FontHeight());
  }
  if (showCloseButtonOnActiveTab_) {
    // The 20 pixels for the close button are added along the strip, only when the text runs the
    // same way as the strip.
    if (!vertical && Horizontal()) c.cx += 20;
    if (vertical && !Horizontal()) c.cy += 20;
  }
  return c;
}

TKtSize TKtTabControlModel::TabSizeFromContent(TKtSize content) const {
  // Adds a 2-pixel pad, then style borders. For example, round corners turn content 50x15 into
  // 56x21. A cut corner with C = 4 on a top strip with horizontal text gives 66 wide and 22 high.
  const int32_t cw = content.cx + 2;
  const int32_t ch = content.cy + 2;
  const int32_t C = cutCornerSize_;
  const bool vertical = textOrientation_ == TOrientation::orVertical;
  TKtSize s;
  switch (tabStyle_) {
    case TKtTabStyle::tsRoundCorners:
    case TKtTabStyle::tsSquareCorners:
      s = {cw + 4, ch + 4};
      break;
    case TKtTabStyle::tsCutCorner:
      if (Horizontal()) {
        s = vertical ? TKtSize{content.cx + 10, ch + C + 5}
                     : TKtSize{2 * C + cw + 6, content.cy + 7};
      } else {
        s = vertical ? TKtSize{content.cx + 7, 2 * C + ch + 6}
                     : TKtSize{cw + C + 5, content.cy + 10};
      }
      break;
    case TKtTabStyle::tsDoubleSlant:
      // With content 50x15 and no fixed height, a double slant is 2*17+52+4 = 90 long, because its
      // overlap equals the padded thickness.
      s = Horizontal() ? TKtSize{2 * Overlap(ch) + cw + tabHeight_ + 4, ch + 4}
                       : TKtSize{cw + 4, 2 * Overlap(cw) + ch + tabHeight_ + 4};
      break;
    case TKtTabStyle::tsSingleSlant:
    case TKtTabStyle::tsBackSlant:
      s = Horizontal() ? TKtSize{2 * Overlap(ch + 4) + cw + tabHeight_ / 2 + 4, ch + 4}
                       : TKtSize{cw + 4, 2 * Overlap(cw + 4) + ch + tabHeight_ / 2 + 4};
      break;
  }
  // A fixed width or height overrides the computed size after the style has been applied.
  if (tabWidth_ > 0) s.cx = tabWidth_;
  if (tabHeight_ > 0) s.cy = tabHeight_;
  return s;
}

int32_t TKtTabControlModel::ButtonUnit() {
  const bool vertical = textOrientation_ == TOrientation::orVertical;
  // Needs a measurer; ButtonLength and ButtonThickness check for it before calling.
  return measurer_->TextExtent(u"A", false).cy + 4 + (vertical ? 2 : 0);
}

int32_t TKtTabControlModel::FixedTabSize() const {
  const bool vertical = textOrientation_ == TOrientation::orVertical;
  // Gives the fixed tab size across the strip when the text runs along it: tabHeight_ for a
  // horizontal strip with horizontal text, tabWidth_ for a vertical strip with vertical text,
  // otherwise 0.
  if (Horizontal() && !vertical) return tabHeight_;
  if (!Horizontal() && vertical) return tabWidth_;
  return 0;
}

int32_t TKtTabControlModel::ButtonLength() {
  if (tabs_.Count() == 0 || measurer_ == nullptr) return 0;
  const int32_t a = ButtonUnit();
  // With a fixed tab size, buttons are at least as long as the row thickness less 2.
  return FixedTabSize() > 0 ? std::max(a, fixedDimension_ - 2) : a;
}

int32_t TKtTabControlModel::ButtonThickness() {
  if (tabs_.Count() == 0 || measurer_ == nullptr) return 0;
  const int32_t a = ButtonUnit();
  // As thick as the row allows; a fixed tab size at least as large as the
  // buttons lets them fill the row.
  if (FixedTabSize() > 0 && FixedTabSize() >= a) return std::max<int32_t>(fixedDimension_ - 2, 0);
  return std::max<int32_t>(std::min(a, fixedDimension_ - 2), 0);
}

int32_t TKtTabControlModel::ButtonSpace() {
  const int32_t m = ButtonLength();
  // Each shown close or menu button takes its length plus a 2-pixel gap.
  return (showCloseButton_ ? m + 2 : 0) + (showMenuButton_ ? m + 2 : 0);
}

int32_t TKtTabControlModel::AvailableLength() {
  const int32_t m = ButtonLength();
  // Scroll buttons take 2m+2 only when the last layout needed scrolling, so this depends on
  // scrollNeeded_ being current.
  return StripLength() - 2 * margin_ - ButtonSpace() - (scrollNeeded_ ? 2 * m + 2 : 0);
}

// ---- layout

void TKtTabControlModel::UpdateLayout() {
  if (!layoutStale_) return;
  // The flag is cleared before the work, so a call made from inside, such as SetTabIndex, does not
  // lay out again.
  layoutStale_ = false;
  ComputeLayout();
  // The regions were built from the old rectangles.
  regionCache_.Clear();
  // Keep the first shown tab on a shown tab.
  const int count = tabs_.Count();
  auto visible = [&](int i) { return i >= 0 && i < count && tabs_.Item(i).Visible; };
  int firstVisible = 0;
  while (firstVisible < count && !tabs_.Item(firstVisible).Visible) ++firstVisible;
  // When the row does not scroll, firstShown_ goes back to the first visible tab. When it scrolls
  // onto a hidden tab, the search runs forward and then backward; for example, with tab 2 hidden,
  // firstShown_ 2 becomes 3.
  if (!scrollNeeded_ || !visible(firstShown_)) {
    int i = firstShown_;
    if (scrollNeeded_) {
      while (i < count && !visible(i)) ++i;
      if (i >= count) {
        i = std::min(firstShown_, count - 1);
        while (i >= 0 && !visible(i)) --i;
      }
    }
    // Falls back to 0 when no tab is visible.
    firstShown_ = scrollNeeded_ && visible(i) ? i : (firstVisible < count ? firstVisible : 0);
  }
  // The selection moves off a tab that can no longer be selected.
  if (tabIndex_ >= count) tabIndex_ = -1;
  // The nearest selectable tab after the current one is preferred, then the nearest before it. If
  // none exists, the old index stays.
  if (tabIndex_ >= 0 && !CanChange(tabIndex_)) {
    int found = -1;
    for (int i = tabIndex_ + 1; i < count && found < 0; ++i) {
      if (CanChange(i)) found = i;
    }
    for (int i = tabIndex_ - 1; i >= 0 && found < 0; --i) {
      if (CanChange(i)) found = i;
    }
    if (found >= 0) {
      keyboardAsked_ = true;
      SetTabIndex(found);
      keyboardAsked_ = false;
    }
  }
  // Keeps the selected row at the front after a fresh layout, which numbers rows from the first
  // tab again.
  if (multiLine_ && tabIndex_ >= 0) RotateRowsTo(tabIndex_);
}

void TKtTabControlModel::ComputeLayout() {
  // The indices of visible tabs in list order; only these get a Rect and Row here.
  std::vector<int> visible;
  for (int i = 0; i < tabs_.Count(); ++i) {
    if (tabs_.Item(i).Visible) visible.push_back(i);
  }
  std::vector<TKtSize> contents;
  contents.reserve(visible.size());
  int32_t maxAcross = 0;
  for (int i : visible) {
    contents.push_back(ContentSize(tabs_.Item(i)));
    // Across means height for a horizontal strip and width for a vertical one; the largest such
    // value is kept.
    maxAcross = std::max(maxAcross, Horizontal() ? contents.back().cy : contents.back().cx);
  }
  std::vector<int32_t> lengths;
  int32_t f = 0;
  for (TKtSize c : contents) {
    (Horizontal() ? c.cy : c.cx) = maxAcross;
    const TKtSize s = TabSizeFromContent(c);
    lengths.push_back(Horizontal() ? s.cx : s.cy);
    f = std::max(f, Horizontal() ? s.cy : s.cx);
  }
  fixedDimension_ = f;

  rowCount_ = 1;
  if (multiLine_) {
    const int32_t over = Overlap(f);
    const auto maxRows = static_cast<int32_t>(std::max<size_t>(visible.size(), 1));
    // Runs a trial wrap with the current row count, whose indents shrink the room. Whenever more
    // rows are needed, it raises rowCount_ and starts over, up to one row per visible tab. For
    // example, on a 300-pixel strip with rowIndent_ 10, a second row cuts the room to 290 and
    // forces another pass.
    for (bool again = true; again;) {
      again = false;
      const int32_t avail = StripLength() - 2 * margin_ - (rowCount_ - 1) * rowIndent_;
      const int32_t cut = avail - (RoundOrSquare() ? 4 : 0);
      int32_t rows = 1;
      int32_t pos = margin_;
      bool rowEmpty = true;
      for (int32_t length : lengths) {
        // A tab longer than a whole row is cut to fit.
        const int32_t len = std::min(length, cut);
        // A tab wraps when its end would reach the room's end; the first tab of a row never wraps.
        if (!rowEmpty && !(pos + len < avail)) {
          ++rows;
          pos = margin_;
          if (rows > rowCount_ && rowCount_ < maxRows) {
            ++rowCount_;
            again = true;
            break;
          }
        }
        // The next tab starts over-1 pixels before this one's end.
        pos += len - over + 1;
        rowEmpty = false;
      }
    }
  }
  PlaceTabs(visible, lengths);

  scrollNeeded_ = false;
  if (!multiLine_ && !visible.empty()) {
    // The far edge of the last tab in placing order, from the strip's start.
    const TKtRect& last = tabs_.Item(visible.back()).Rect;
    const int32_t farEdge =
        tabSequence_ == TKtTabSequence::tsStandard ? last.right : StripLength() - last.left;
    // Compares with the room less margins and buttons but without scroll buttons, because those
    // depend on this very result.
    scrollNeeded_ = farEdge > StripLength() - 2 * margin_ - ButtonSpace();
  }
}

void TKtTabControlModel::PlaceTabs(const std::vector<int>& visible,
                                   const std::vector<int32_t>& lengths) {
  // Places along u, from the start of the sequence; reverse tabs are then
  // mirrored onto the strip from its far end.
  const int32_t f = fixedDimension_;
  const int32_t over = Overlap(f);
  const int32_t avail = StripLength() - 2 * margin_ - (rowCount_ - 1) * rowIndent_;
  const int32_t cut = avail - (RoundOrSquare() ? 4 : 0);
  std::vector<int32_t> start(visible.size());
  std::vector<int32_t> end(visible.size());
  std::vector<int32_t> row(visible.size());
  int32_t u = margin_;
  int32_t r = 0;
  bool rowEmpty = true;
  for (size_t k = 0; k < visible.size(); ++k) {
    const int32_t len = multiLine_ ? std::min(lengths[k], cut) : lengths[k];
    // Uses the same wrap rule and room as the last pass of ComputeLayout, so rows here match
    // rowCount_.
    if (multiLine_ && !rowEmpty && !(u + len < avail)) {
      ++r;
      u = margin_;
    }
    start[k] = u;
    end[k] = u + len;
    row[k] = r;
    u += len - over + 1;
    rowEmpty = false;
  }
  // Tabs of a fixed length are not stretched.
  const bool fixedLength = Horizontal() ? tabWidth_ > 0 : tabHeight_ > 0;
  if (multiLine_ && alignTabs_ && !fixedLength) {
    // Share each row's free length out among its tabs.
    for (int32_t rr = 0; rr <= r; ++rr) {
      std::vector<size_t> inRow;
      for (size_t k = 0; k < visible.size(); ++k) {
        if (row[k] == rr) inRow.push_back(k);
      }
      if (inRow.empty()) continue;
      int32_t free = StripLength() - 2 * margin_ - (rowCount_ - 1) * rowIndent_ - end[inRow.back()];
      // The last row of a round or square style keeps 2 more pixels free.
      if (RoundOrSquare() && rr == rowCount_ - 1) free -= 2;
      if (free <= 0) continue;
      const auto n = static_cast<int32_t>(inRow.size());
      int32_t shift = 0;
      for (int32_t j = 0; j < n; ++j) {
        // Spreads the free space with the remainder going to the first tabs, and shifts each tab
        // by the growth of those before it. For example, 10 free pixels over 3 tabs grow them by
        // 4, 3 and 3.
        const int32_t grow = free / n + (j < free % n ? 1 : 0);
        start[inRow[j]] += shift;
        end[inRow[j]] += shift + grow;
        shift += grow;
      }
    }
  }
  const int32_t length = StripLength();
  for (size_t k = 0; k < visible.size(); ++k) {
    TKtTabData& tab = tabs_.Item(visible[k]);
    // Rows stack outward. With f 22 and rowOverlap_ 2, row 0 spans 0..22 and row 1 spans -20..2.
    const int32_t y = -(f - rowOverlap_) * row[k];
    if (tabSequence_ == TKtTabSequence::tsStandard) {
      tab.Rect = TKtRect{start[k], y, end[k], y + f};
    } else {
      // Mirrors the span: u from s to e becomes L-e to L-s, so the sequence starts at the strip's
      // far end.
      tab.Rect = TKtRect{length - end[k], y, length - start[k], y + f};
    }
    tab.Row = row[k];
  }
}

void TKtTabControlModel::RotateRowsTo(int i) {
  if (rowCount_ <= 1 || i < 0 || i >= tabs_.Count()) return;
  const int32_t s = tabs_.Item(i).Row;
  if (s == 0) return;
  const int32_t f = fixedDimension_;
  for (int k = 0; k < tabs_.Count(); ++k) {
    TKtTabData& tab = tabs_.Item(k);
    if (!tab.Visible) continue;
    // Rotates rows cyclically so that row s becomes 0. With 3 rows and s = 2, rows 2, 0 and 1
    // become 0, 1 and 2. Only the across coordinates change.
    tab.Row = (tab.Row - s + rowCount_) % rowCount_;
    tab.Rect.top = -(f - rowOverlap_) * tab.Row;
    tab.Rect.bottom = tab.Rect.top + f;
  }
  regionCache_.Clear();
}

// ---- geometry

int32_t TKtTabControlModel::StripThickness() const {
  // Without a card, the strip takes the whole control, less one pixel.
  if (!cardVisible_) return Horizontal() ? height_ - 1 : width_ - 1;
  // For example, f 22, rowOverlap_ 2 and 3 rows give 22 + 20*2 = 62, plus 3 for round or square
  // styles.
  return (RoundOrSquare() ? 3 : 0) + fixedDimension_ +
         (fixedDimension_ - rowOverlap_) * (rowCount_ - 1);
}

TKtRect TKtTabControlModel::TabStripRect() const {
  const int32_t t = StripThickness();
  const int32_t w = width_ - 1;
  const int32_t h = height_ - 1;
  switch (tabOrientation_) {
    case TKtTabOrientation::toTop: {
      // A top strip leaves 2 pixels for the shadow when the sequence is standard.
      const bool shadow = showShadow_ && tabSequence_ == TKtTabSequence::tsStandard;
      return TKtRect{0, 0, shadow ? w - 2 : w, t};
    }
    case TKtTabOrientation::toBottom:
      return TKtRect{0, h - t, w, h};
    case TKtTabOrientation::toLeft:
      return TKtRect{0, 0, t, h};
    case TKtTabOrientation::toRight:
      return TKtRect{w - t, 0, w, h};
  }
  return {};
}

int32_t TKtTabControlModel::StripLength() const {
  const TKtRect s = TabStripRect();
  return Horizontal() ? s.Width() : s.Height();
}

int32_t TKtTabControlModel::AlongShift(int row) const {
  const bool standard = tabSequence_ == TKtTabSequence::tsStandard;
  const int32_t extra = RoundOrSquare() ? 2 : 0;
  const int32_t rowShift = (standard ? 1 : -1) * rowIndent_ * row;
  // Multi-line rows shift only by their indent, plus or minus 2 for round and square styles.
  if (multiLine_) return rowShift + (standard ? extra : -extra);
  // A scrolled row: the first shown tab starts at the margin (ends there
  // for the reverse sequence).
  int ref = firstShown_;
  const int count = tabs_.Count();
  if (ref < 0 || ref >= count || !tabs_.Item(ref).Visible) {
    ref = 0;
    while (ref < count && !tabs_.Item(ref).Visible) ++ref;
    if (ref >= count) return rowShift;
  }
  const TKtRect& r = tabs_.Item(ref).Rect;
  // Single-line scrolling is this shift. For example, if the first shown tab's left is 150 with
  // margin 4 and no extra, every tab moves by -146.
  return rowShift +
         (standard ? margin_ + extra - r.left : StripLength() - margin_ - extra - r.right);
}

TKtPoint TKtTabControlModel::StripToControl(TKtPoint p, int row) const {
  const TKtRect s = TabStripRect();
  const int32_t a = p.x + AlongShift(row);
  // Adds StripThickness - f so that row 0 sits against the card and outer rows, with negative y,
  // sit toward the outer edge.
  const int32_t c = p.y + StripThickness() - fixedDimension_;
  switch (tabOrientation_) {
    case TKtTabOrientation::toTop:
      return {s.left + a, s.top + c};
    case TKtTabOrientation::toBottom:
      return {s.left + a, s.bottom - c};
    case TKtTabOrientation::toLeft:
      // A left strip runs from the bottom upward, and a right strip from the top downward.
      return {s.left + c, s.bottom - a};
    case TKtTabOrientation::toRight:
      return {s.right - c, s.top + a};
  }
  return p;
}

TKtRect TKtTabControlModel::StripRectToControl(const TKtRect& r, int row) const {
  const TKtPoint a = StripToControl({r.left, r.top}, row);
  const TKtPoint b = StripToControl({r.right, r.bottom}, row);
  // Mapping can swap the corners, so the result is normalised to left <= right and top <= bottom.
  return TKtRect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

namespace {
// Grows both ends along the strip and the outer edge (strip top), but not the card edge.
TKtRect Enlarged(TKtRect r) {
  r.left -= 2;
  r.right += 2;
  r.top -= 2;
  return r;
}
}  // namespace

TKtRect TKtTabControlModel::TabRectInControl(int i) const {
  const TKtTabData& tab = tabs_.Item(i);
  // The selected square or round tab stands 2 pixels larger.
  const bool large = i == tabIndex_ && RoundOrSquare();
  return StripRectToControl(large ? Enlarged(tab.Rect) : tab.Rect, tab.Row);
}

std::vector<TKtPoint> TKtTabControlModel::TabPolygonInControl(int i) const {
  const TKtTabData& tab = tabs_.Item(i);
  const bool large = i == tabIndex_ && RoundOrSquare();
  std::vector<TKtPoint> points =
      TabPolygon(tabStyle_, softCorners_, large ? Enlarged(tab.Rect) : tab.Rect, cutCornerSize_);
  for (TKtPoint& p : points) p = StripToControl(p, tab.Row);
  return points;
}

TKtRect TKtTabControlModel::TabContentRect(int i) const {
  const TKtTabData& tab = tabs_.Item(i);
  const bool large = i == tabIndex_ && RoundOrSquare();
  const TKtRect r = large ? Enlarged(tab.Rect) : tab.Rect;
  const bool vertical = textOrientation_ == TOrientation::orVertical;
  // Insets in strip coordinates: near and far end along the strip, the
  // outer edge and the card side across it; the slants keep the text off
  // their sloping ends.
  int32_t nearIn = 0, farIn = 0, outerIn = 0, cardIn = 0;
  // The slant's length along the strip comes from the overlap at this tab's thickness. A single
  // slant keeps text off its far end and a back slant off its near end.
  const int32_t slant = 2 * Overlap(r.bottom - r.top) + 2;
  switch (tabStyle_) {
    case TKtTabStyle::tsSingleSlant:
      nearIn = 1 + 2, farIn = 1 + slant - 2, outerIn = 1, cardIn = 1;
      break;
    case TKtTabStyle::tsBackSlant:
      nearIn = 1 + slant - 2, farIn = 1 + 2, outerIn = 1, cardIn = 1;
      break;
    case TKtTabStyle::tsDoubleSlant:
      nearIn = farIn = Overlap(r.bottom - r.top), outerIn = 1, cardIn = 1;
      break;
    case TKtTabStyle::tsCutCorner:
      nearIn = farIn = vertical ? 4 : cutCornerSize_ + 3;
      outerIn = vertical ? cutCornerSize_ + 3 : 3;
      cardIn = 1;
      break;
    case TKtTabStyle::tsRoundCorners:
    case TKtTabStyle::tsSquareCorners:
      nearIn = farIn = vertical ? 2 : 4;
      outerIn = cardIn = vertical ? 4 : 2;
      break;
  }
  // A focus rectangle takes one more pixel on every side.
  if (showFocusRect_) ++nearIn, ++farIn, ++outerIn, ++cardIn;
  TKtRect in{r.left + nearIn, r.top + outerIn, r.right - farIn, r.bottom - cardIn};
  // A tab too small for its insets keeps an empty rectangle, never an
  // inverted one.
  if (in.right < in.left) in.right = in.left = (r.left + r.right) / 2;
  if (in.bottom < in.top) in.bottom = in.top = (r.top + r.bottom) / 2;
  return StripRectToControl(in, tab.Row);
}

TKtRect TKtTabControlModel::CardRect(int row) const {
  TKtRect card;
  // With a card but no tabs, the card is the client rectangle.
  if (tabs_.Count() == 0 && cardVisible_) {
    card = TabClientRect();
  } else {
    const int32_t fullAlong = Horizontal() ? width_ - 1 : height_ - 1;
    const int32_t fullAcross = Horizontal() ? height_ - 1 : width_ - 1;
    // The card for a given row is shifted outward by step per row and indented by rowIndent_ for
    // each row; a reverse sequence swaps which end is indented. Row 0 starts just past the whole
    // strip.
    const int32_t step = fixedDimension_ - rowOverlap_;
    int32_t a1 = rowIndent_ * row;
    int32_t a2 = fullAlong - rowIndent_ * (rowCount_ - 1 - row);
    if (tabSequence_ == TKtTabSequence::tsReverse) {
      a1 = rowIndent_ * (rowCount_ - 1 - row);
      a2 = fullAlong - rowIndent_ * row;
    }
    const int32_t c1 = StripThickness() - step * row;
    const int32_t c2 = fullAcross - step * row;
    const int32_t w = width_ - 1;
    const int32_t h = height_ - 1;
    switch (tabOrientation_) {
      case TKtTabOrientation::toTop:
        card = {a1, c1, a2, c2};
        break;
      case TKtTabOrientation::toBottom:
        card = {a1, h - c2, a2, h - c1};
        break;
      case TKtTabOrientation::toLeft:
        card = {c1, h - a2, c2, h - a1};
        break;
      case TKtTabOrientation::toRight:
        card = {w - c2, a1, w - c1, a2};
        break;
    }
  }
  // Without a card, the rectangle grows by 3 on every side except the strip side.
  if (!cardVisible_) {
    card.left -= tabOrientation_ == TKtTabOrientation::toLeft ? 0 : 3;
    card.top -= tabOrientation_ == TKtTabOrientation::toTop ? 0 : 3;
    card.right += tabOrientation_ == TKtTabOrientation::toRight ? 0 : 3;
    card.bottom += tabOrientation_ == TKtTabOrientation::toBottom ? 0 : 3;
  }
  return card;
}

TKtRect TKtTabControlModel::DisplayRect() const {
  // Without a card, a rectangle at -2,-2 to -1,-1 lies outside the control.
  if (!cardVisible_) return TKtRect{-2, -2, -1, -1};
  TKtRect r = CardRect(0);
  const bool top = tabOrientation_ == TKtTabOrientation::toTop;
  if (showCardFrame_ && showFullFrame_) {
    ++r.left;
    ++r.top;
    // The top shadow takes 2 pixels only with a standard sequence, as in TabStripRect.
    if (top && tabSequence_ == TKtTabSequence::tsStandard && showShadow_) {
      r.right -= 2;
      r.bottom -= 2;
    }
  } else if (showCardFrame_) {
    if (top) ++r.top;
    ++r.right;
    ++r.bottom;
  } else {
    if (!showFullFrame_) {
      switch (tabOrientation_) {
        case TKtTabOrientation::toLeft:
          --r.left;
          break;
        case TKtTabOrientation::toBottom:
          ++r.bottom;
          break;
        case TKtTabOrientation::toRight:
          ++r.right;
          break;
        case TKtTabOrientation::toTop:
          break;
      }
    }
    ++r.right;
    ++r.bottom;
  }
  return r;
}

bool TKtTabControlModel::TabShown(int i) const {
  if (i < 0 || i >= tabs_.Count() || !tabs_.Item(i).Visible) return false;
  if (multiLine_ || !scrollNeeded_) return true;
  // In a scrolled row, wholly inside the room left by margin and buttons.
  auto* self = const_cast<TKtTabControlModel*>(this);
  const int32_t avail = self->AvailableLength();
  const TKtRect& r = tabs_.Item(i).Rect;
  const int32_t shift = AlongShift(0);
  const int32_t a1 = r.left + shift;
  const int32_t a2 = r.right + shift;
  if (tabSequence_ == TKtTabSequence::tsStandard) return a1 >= margin_ && a2 <= margin_ + avail;
  const int32_t length = StripLength();
  // The reverse test mirrors the standard one against the strip's far end.
  return a2 <= length - margin_ && a1 >= length - margin_ - avail;
}

TKtRegion* TKtTabControlModel::TabRegion(int i) {
  const TKtRect rect = TabRectInControl(i);
  // The cache is keyed by the control rectangle alone.
  if (TKtRegion* cached = regionCache_.Find(rect)) return cached;
  const std::vector<TKtPoint> points = TabPolygonInControl(i);
  // An outline of fewer than 3 points has no region, and callers get null.
  if (points.size() < 3) return nullptr;
  std::unique_ptr<TKtRegion> region = regionFactory_(points);
  if (!region) throw EKtTabControlError(u"Error creating region");
  // The region is owned by regionCache_, which SetRegionFactory, UpdateLayout and RotateRowsTo
  // clear, so the pointer must not be kept past those calls.
  return regionCache_.Add(rect, std::move(region));
}

int TKtTabControlModel::TabAtPoint(TKtPoint p) {
  const int count = tabs_.Count();
  if (count == 0) return -1;
  auto hit = [&](int i) {
    if (!TabShown(i)) return false;
    const TKtRect r = TabRectInControl(i);
    // The polygon's far corners lie on the rectangle's right and bottom.
    const TKtRect closed{r.left, r.top, r.right + 1, r.bottom + 1};
    if (!closed.Contains(p)) return false;
    TKtRegion* region = TabRegion(i);
    return region != nullptr && region->Contains(p);
  };
  // The selected tab is tested first, so it wins where it overlaps a neighbour; the rest are tried
  // from firstShown_ onward, wrapping.
  if (tabIndex_ >= 0 && tabIndex_ < count && hit(tabIndex_)) return tabIndex_;
  const int first = firstShown_ >= 0 && firstShown_ < count ? firstShown_ : 0;
  for (int k = 0; k < count; ++k) {
    const int i = (first + k) % count;
    if (i != tabIndex_ && hit(i)) return i;
  }
  return -1;
}

TKtSpanAlign SpanAlignOf(TKtHorizontalAlignment alignment) {
  switch (alignment) {
    case TKtHorizontalAlignment::haLeft:
      return TKtSpanAlign::saStart;
    case TKtHorizontalAlignment::haRight:
      return TKtSpanAlign::saEnd;
    case TKtHorizontalAlignment::haCenter:
      break;
  }
  // Centre, and any value not listed, centre in the span.
  return TKtSpanAlign::saCentre;
}

TKtSpanAlign SpanAlignOf(TKtVerticalAlignment alignment) {
  switch (alignment) {
    case TKtVerticalAlignment::vaTop:
      return TKtSpanAlign::saStart;
    case TKtVerticalAlignment::vaBottom:
      return TKtSpanAlign::saEnd;
    case TKtVerticalAlignment::vaCenter:
      break;
  }
  return TKtSpanAlign::saCentre;
}

// Swaps start and end; centre stays centre.
TKtSpanAlign Reversed(TKtSpanAlign alignment) {
  switch (alignment) {
    case TKtSpanAlign::saStart:
      return TKtSpanAlign::saEnd;
    case TKtSpanAlign::saEnd:
      return TKtSpanAlign::saStart;
    case TKtSpanAlign::saCentre:
      break;
  }
  return TKtSpanAlign::saCentre;
}

int AlignInSpan(int from, int to, int size, TKtSpanAlign alignment) {
  switch (alignment) {
    case TKtSpanAlign::saStart:
      return from;
    case TKtSpanAlign::saEnd:
      return to - size;
    case TKtSpanAlign::saCentre:
      break;
  }
  // For example, from 10 to 50 with size 20: start gives 10, end 30 and centre 20.
  return from + (to - from - size) / 2;
}

TKtRect SplitCloseStrip(const TKtRect& tab, TKtTabOrientation orientation, TKtTabSequence sequence,
                        TKtRect* rest) {
  const bool horizontal =
      orientation == TKtTabOrientation::toTop || orientation == TKtTabOrientation::toBottom;
  const bool reverse = sequence == TKtTabSequence::tsReverse;
  TKtRect strip = tab;
  TKtRect remainder = tab;
  int32_t& stripEdge =
      horizontal ? (reverse ? strip.right : strip.left) : (reverse ? strip.bottom : strip.top);
  int32_t& restEdge = horizontal ? (reverse ? remainder.left : remainder.right)
                                 : (reverse ? remainder.top : remainder.bottom);
  const int32_t end =
      horizontal ? (reverse ? tab.left : tab.right) : (reverse ? tab.top : tab.bottom);
  // Cuts a kKtCloseStripLength-long strip at the tab's far end along the strip: right or bottom
  // for standard, left or top for reverse. For example, a standard top tab from 0 to 100 yields a
  // strip from 100 - kKtCloseStripLength to 100.
  const int32_t cut = reverse ? end + kKtCloseStripLength : end - kKtCloseStripLength;
  stripEdge = cut;
  restEdge = cut;
  // rest may be null when only the strip is wanted.
  if (rest != nullptr) *rest = remainder;
  return strip;
}

}  // namespace kelm::kit
