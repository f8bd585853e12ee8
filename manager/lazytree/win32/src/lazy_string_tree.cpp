/*
 * Implements the string tree and the draw tree on top of the base lazy tree, and registers the
 * string tree's stored properties. The string tree gets each cell's text through OnGetText,
 * starting from the default text, and caches the main column's measured width in a slot reserved
 * in each node's internal data area. Changing text, reinitialising a node, a new font or a new
 * main column clears those cached widths. The draw tree leaves widths, margins, painting and hints
 * to owner events, and DefineProperties adds form entries beyond the registered properties.
 */
#include "lazytree/lazy_string_tree.h"

#include <cstring>

#include "classlib/classdef.h"
#include "classlib/filer.h"
#include "lazytree/lazy_tree_error.h"

namespace kelm::lazytree {

// Registered with no stored properties of its own.
CL_CLASS(TCustomLazyStringTree) { (void)c; }

namespace {
using classlib::EnumTypeInfo;
// Enum and set type information for the properties registered below, each naming its type and the
// names of its values for the stored form.
const classlib::TTypeInfo TypeInfo_TLTNodeAlignment =
    EnumTypeInfo("TLTNodeAlignment", {"naFromBottom", "naFromTop", "naProportional"});
const classlib::TTypeInfo TypeInfo_TLTButtonFillMode = EnumTypeInfo(
    "TLTButtonFillMode", {"fmTreeColor", "fmWindowColor", "fmShaded", "fmTransparent"});
const classlib::TTypeInfo TypeInfo_TLTButtonStyle =
    EnumTypeInfo("TLTButtonStyle", {"bsRectangle", "bsTriangle"});
const classlib::TTypeInfo TypeInfo_TLTLineMode =
    EnumTypeInfo("TLTLineMode", {"lmNormal", "lmBands"});
const classlib::TTypeInfo TypeInfo_TLTLineStyle =
    EnumTypeInfo("TLTLineStyle", {"lsCustomStyle", "lsDotted", "lsSolid"});
const classlib::TTypeInfo TypeInfo_TLTIncrementalSearch =
    EnumTypeInfo("TLTIncrementalSearch", {"isAll", "isNone", "isInitializedOnly", "isVisibleOnly"});
const classlib::TTypeInfo TypeInfo_TCheckImageKind = EnumTypeInfo(
    "TCheckImageKind", {"ckLightCheck", "ckDarkCheck", "ckLightTick", "ckDarkTick", "ckCustom",
                        "ckFlat", "ckXP", "ckSystemFlat", "ckSystemDefault"});
const classlib::TTypeInfo TypeInfo_TLTNodeAttachMode = EnumTypeInfo(
    "TLTNodeAttachMode",
    {"amNoWhere", "amInsertBefore", "amInsertAfter", "amAddChildFirst", "amAddChildLast"});
const classlib::TTypeInfo TypeInfo_TLTDrawSelectionMode =
    EnumTypeInfo("TLTDrawSelectionMode", {"smDottedRectangle", "smBlendedRectangle"});
const classlib::TTypeInfo TypeInfo_TLTDragType = EnumTypeInfo("TLTDragType", {"dtOLE", "dtNative"});
const classlib::TTypeInfo TypeInfo_TLTDragImageKind =
    EnumTypeInfo("TLTDragImageKind", {"diComplete", "diMainColumnOnly", "diNoImage"});
const classlib::TTypeInfo TypeInfo_TLTDragOperation =
    EnumTypeInfo("TLTDragOperation", {"doCopy", "doMove", "doLink"});
// Built over the drag operation enum, so DragOperations is stored as a set of those names.
const classlib::TTypeInfo TypeInfo_TLTDragOperations =
    classlib::SetTypeInfo("TLTDragOperations", &TypeInfo_TLTDragOperation);
const classlib::TTypeInfo TypeInfo_THintAnimationType =
    EnumTypeInfo("THintAnimationType", {"hatNone", "hatFade", "hatSlide", "hatSystemDefault"});
const classlib::TTypeInfo TypeInfo_THintMode =
    EnumTypeInfo("THintMode", {"hmDefault", "hmHint", "hmHintAndDefault", "hmTooltip"});
const classlib::TTypeInfo TypeInfo_TLTSearchDirection =
    EnumTypeInfo("TLTSearchDirection", {"sdForward", "sdBackward"});
const classlib::TTypeInfo TypeInfo_TLTSearchStart =
    EnumTypeInfo("TLTSearchStart", {"ssAlwaysStartOver", "ssLastHit", "ssFocusedNode"});
}  // namespace

// Every published property and event, for stored forms.
CL_CLASS(TLazyStringTree) {
  using C = TLazyStringTree;
  // Each entry names the stored property and gives the member read when writing, the member used
  // when reading, its type information where needed, and its default.
  c.Enum("Alignment", &C::Alignment, &C::SetAlignment, &TypeInfo_TAlignment).Default(0);
  c.Int("AnimationDuration", &C::AnimationDuration, &C::SetAnimationDuration).Default(200);
  c.Int("AutoExpandDelay", &C::AutoExpandDelay, &C::AutoExpandDelay).Default(1000);
  c.Int("AutoScrollDelay", &C::AutoScrollDelay, &C::AutoScrollDelay).Default(1000);
  c.Int("AutoScrollInterval", &C::AutoScrollInterval, &C::SetAutoScrollInterval).Default(1);
  c.Object("Background", &C::Background, &C::SetBackground);
  c.Int("BackgroundOffsetX", &C::BackgroundOffsetX, &C::SetBackgroundOffsetX).Default(0);
  c.Int("BackgroundOffsetY", &C::BackgroundOffsetY, &C::SetBackgroundOffsetY).Default(0);
  c.Enum("ButtonFillMode", &C::ButtonFillMode, &C::SetButtonFillMode, &TypeInfo_TLTButtonFillMode)
      .Default(C::fmTreeColor);
  c.Enum("ButtonStyle", &C::ButtonStyle, &C::SetButtonStyle, &TypeInfo_TLTButtonStyle)
      .Default(C::bsRectangle);
  c.Int("ChangeDelay", &C::ChangeDelay, &C::ChangeDelay).Default(0);
  c.Enum("CheckImageKind", &C::CheckImageKind, &C::SetCheckImageKind, &TypeInfo_TCheckImageKind)
      .Default(C::ckSystemDefault);
  c.Object("CustomCheckImages", &C::CustomCheckImages, &C::SetCustomCheckImages);
  c.Enum("DefaultPasteMode", &C::DefaultPasteMode, &C::DefaultPasteMode,
         &TypeInfo_TLTNodeAttachMode)
      .Default(amAddChildLast);
  c.Int("DragHeight", &C::DragHeight, &C::DragHeight).Default(350);
  c.Enum("DragImageKind", &C::DragImageKind, &C::DragImageKind, &TypeInfo_TLTDragImageKind)
      .Default(diComplete);
  c.Set("DragOperations", &C::DragOperations, &C::DragOperations, &TypeInfo_TLTDragOperations)
      .Default(TLTDragOperations{doCopy, doMove});
  c.Enum("DragType", &C::DragType, &C::DragType, &TypeInfo_TLTDragType).Default(dtOLE);
  c.Int("DragWidth", &C::DragWidth, &C::DragWidth).Default(200);
  c.Enum("DrawSelectionMode", &C::DrawSelectionMode, &C::DrawSelectionMode,
         &TypeInfo_TLTDrawSelectionMode)
      .Default(C::smDottedRectangle);
  c.Int("EditDelay", &C::EditDelay, &C::EditDelay).Default(1000);
  c.Enum("HintAnimation", &C::HintAnimation, &C::HintAnimation, &TypeInfo_THintAnimationType)
      .Default(hatSystemDefault);
  c.Enum("HintMode", &C::HintMode, &C::HintMode, &TypeInfo_THintMode).Default(C::hmDefault);
  c.Int("HotCursor", &C::HotCursor, &C::HotCursor, &classlib::TypeInfo_TCursor)
      .Default(classlib::crDefault);
  c.Enum("IncrementalSearch", &C::IncrementalSearch, &C::SetIncrementalSearch,
         &TypeInfo_TLTIncrementalSearch)
      .Default(C::isNone);
  c.Enum("IncrementalSearchDirection", &C::IncrementalSearchDirection,
         &C::IncrementalSearchDirection, &TypeInfo_TLTSearchDirection)
      .Default(C::sdForward);
  c.Enum("IncrementalSearchStart", &C::IncrementalSearchStart, &C::IncrementalSearchStart,
         &TypeInfo_TLTSearchStart)
      .Default(C::ssFocusedNode);
  c.Int("IncrementalSearchTimeout", &C::IncrementalSearchTimeout, &C::IncrementalSearchTimeout)
      .Default(1000);
  c.Enum("LineMode", &C::LineMode, &C::SetLineMode, &TypeInfo_TLTLineMode).Default(C::lmNormal);
  c.Enum("LineStyle", &C::LineStyle, &C::SetLineStyle, &TypeInfo_TLTLineStyle).Default(C::lsDotted);
  c.Int("SelectionBlendFactor", &C::SelectionBlendFactor, &C::SelectionBlendFactor).Default(128);
  c.Int("SelectionCurveRadius", &C::SelectionCurveRadius, &C::SetSelectionCurveRadius).Default(0);
  c.Bool("WantTabs", &C::WantTabs, &C::WantTabs).Default(0);
  c.Enum("BorderStyle", &C::BorderStyle, &C::SetBorderStyle, &classlib::TypeInfo_TBorderStyle)
      .Default(static_cast<int64_t>(classlib::TBorderStyle::bsSingle));
  c.Int("BottomSpace", &C::BottomSpace, &C::SetBottomSpace).Default(0);
  c.Int("DefaultNodeHeight", &C::DefaultNodeHeightValue, &C::SetDefaultNodeHeightValue).Default(18);
  // Stored as "WideDefaultText" when it differs from "Node".
  c.WStr("DefaultText", &C::DefaultText, &C::SetDefaultText).Stored(false);
  c.Object("Images", &C::Images, &C::SetImages);
  c.Int("Indent", &C::Indent, &C::SetIndent).Default(18);
  c.Int("Margin", &C::Margin, &C::SetMargin).Default(4);
  c.Enum("NodeAlignment", &C::NodeAlignment, &C::SetNodeAlignment, &TypeInfo_TLTNodeAlignment)
      .Default(C::naProportional);
  c.Int("NodeDataSize", &C::NodeDataSize, &C::SetNodeDataSizeValue).Default(-1);
  c.Int("RootNodeCount", &C::RootNodeCount, &C::SetRootNodeCountValue).Default(0);
  c.Object("StateImages", &C::StateImages, &C::SetStateImages);
  c.Int("TextMargin", &C::TextMargin, &C::SetTextMargin).Default(4);
// The event list is expanded through three macros: LT_EVENT and LT_STORE_EVENT entries are
// registered as stored events, while LT_LIBRARY_EVENT entries expand to nothing and are not
// stored.
#define LT_EVENT(Name, ...) c.Event(#Name, &C::Name, &C::Name);
#define LT_STORE_EVENT(Name) c.Event(#Name, &C::Name, &C::Name);
#define LT_LIBRARY_EVENT(Name)
#include "lazytree/lazy_tree_events.def"
#undef LT_EVENT
#undef LT_STORE_EVENT
#undef LT_LIBRARY_EVENT
}

// Only TLazyStringTree is registered with the class library; the custom base classes here are not.
void RegisterLazyTreeClasses() { classlib::RegisterClasses({TLazyStringTree::StaticClass()}); }

CL_CLASS(TCustomLazyDrawTree) { (void)c; }

TCustomLazyStringTree::TCustomLazyStringTree(classlib::TComponent* AOwner)
    : TBaseLazyTree(AOwner) {}

// Reserves four bytes per node for the cached main-column text width. An offset of 0 means no
// slot, which TextWidthSlot treats as absent.
void TCustomLazyStringTree::AfterConstruction() {
  TBaseLazyTree::AfterConstruction();
  // The width slot comes before the owner's data, reserved while the tree
  // has no node yet.
  widthOffset_ = AllocateInternalDataArea(sizeof(uint32_t));
}

// The slot lies widthOffset_ bytes past the node's start. A null node, the root, or any node
// before the area is reserved has no slot, and a slot holding 0 means the width must be measured
// again.
uint32_t* TCustomLazyStringTree::TextWidthSlot(PLazyNode node) const {
  if (!node || node == RootNode() || widthOffset_ == 0) return nullptr;
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(node) + widthOffset_);
}

void TCustomLazyStringTree::ResetTextWidths() {
  // Clears the cached width of every node, initialised or not, without initialising any, so the
  // next GetNodeWidth measures again.
  for (PLazyNode n = GetFirstNoInit(); n; n = GetNextNoInit(n)) {
    if (uint32_t* slot = TextWidthSlot(n)) *slot = 0;
  }
}

// ---- text

std::u16string TCustomLazyStringTree::GetText(PLazyNode node, TColumnIndex column) {
  LT_ASSERT(node, u"Node must not be nil.");
  // The node is initialised on first use. OnGetText may then replace the default text, so with no
  // handler every cell shows defaultText_.
  if (!node->Has(nsInitialized)) InitNode(node);
  std::u16string text = defaultText_;
  DoGetText(node, column, ttNormal, text);
  return text;
}

void TCustomLazyStringTree::SetText(PLazyNode node, TColumnIndex column,
                                    const std::u16string& value) {
  // The owner stores the new text; InvalidateNode then clears the node's cached width and repaints
  // it.
  DoNewText(node, column, value);
  InvalidateNode(node);
}

int TCustomLazyStringTree::DoIncrementalSearch(PLazyNode node, const std::u16string& searchText) {
  // Without a handler, a node matches when its text in the focused column starts with the search
  // text. It returns 0 for a match and 1 otherwise. The comparison is case-sensitive, so "Ab"
  // matches "Abc" but not "abc".
  if (OnIncrementalSearch) return TBaseLazyTree::DoIncrementalSearch(node, searchText);
  const std::u16string text = GetText(node, FocusedColumn());
  return text.compare(0, searchText.size(), searchText) == 0 ? 0 : 1;
}

std::u16string TCustomLazyStringTree::GetNodeHint(PLazyNode node, TColumnIndex column,
                                                  TLTTooltipLineBreakStyle& lineBreakStyle) {
  // The line-break style is reset before the handler gets the chance to change it.
  lineBreakStyle = hlbDefault;
  std::u16string hint;
  // A handler's hint is used as it stands, even when empty. Without a handler the cell's text is
  // the hint, and a null node gives an empty hint.
  if (OnGetHint) {
    OnGetHint(this, node, column, lineBreakStyle, hint);
    return hint;
  }
  return node ? GetText(node, column) : hint;
}

std::u16string TCustomLazyStringTree::NodeTextForQuery(PLazyNode node) {
  // A node's query text is its text in the header's main column.
  return GetText(node, HeaderMainColumn());
}

void TCustomLazyStringTree::DoGetText(PLazyNode node, TColumnIndex column, TLTTextType textType,
                                      std::u16string& text) {
  if (OnGetText) OnGetText(this, node, column, textType, text);
}

void TCustomLazyStringTree::DoNewText(PLazyNode node, TColumnIndex column,
                                      const std::u16string& text) {
  if (OnNewText) OnNewText(this, node, column, text);
  // The horizontal scroll bar is updated only when no update is in progress, that is, when
  // UpdateCount is 0.
  if (UpdateCount() == 0) UpdateHorizontalScrollBar(true);
}

void TCustomLazyStringTree::DoPaintText(PLazyNode node, TCanvas* canvas, TColumnIndex column,
                                        TLTTextType textType) {
  // The owner gets the canvas before text is measured or painted, so font changes it makes there
  // count in CalculateTextWidth.
  if (OnPaintText) OnPaintText(this, canvas, node, column, textType);
}

void TCustomLazyStringTree::SetDefaultText(const std::u16string& value) {
  // Setting the same text does nothing; a change repaints every node, except while loading.
  if (value == defaultText_) return;
  defaultText_ = value;
  if (!IsLoading()) InvalidateAll();
}

TLTStringOptions TCustomLazyStringTree::StringOptions() const {
  // TreeOptions is cast to the string tree's options type, so it must be a
  // TCustomStringTreeOptions.
  return static_cast<TCustomStringTreeOptions*>(TreeOptions())->StringOptions();
}

void TCustomLazyStringTree::SetStringOptions(TLTStringOptions value) {
  static_cast<TCustomStringTreeOptions*>(TreeOptions())->SetStringOptions(value);
}

bool TCustomLazyStringTree::CellIsEmpty(PLazyNode node, TColumnIndex column) {
  // A cell with text is never empty; for empty text the base test decides.
  if (!GetText(node, column).empty()) return false;
  return TBaseLazyTree::CellIsEmpty(node, column);
}

// ---- measuring

int TCustomLazyStringTree::GetNodeWidth(PLazyNode node, TColumnIndex column, TCanvas* canvas) {
  // Null and root nodes give 0. A multiline node in a valid column takes the column's width. Other
  // columns are measured on every call, while the main column is measured once and cached in the
  // node's slot until something clears it; a cached 0 is measured, for instance to 84, stored, and
  // returned as 84 from then on.
  if (!node || node == RootNode()) return 0;
  const THeaderLayout& layout = HeaderObject()->Layout();
  // column > NoColumn rules out the no-column index before the validity check.
  if (column > NoColumn && node->Has(nsMultiline) && layout.ColumnIndexValid(column))
    return layout.Column(column).Width;
  if (!canvas) canvas = Canvas();
  if (column != HeaderMainColumn())
    return CalculateTextWidth(canvas, node, GetText(node, column), column);
  uint32_t* slot = TextWidthSlot(node);
  if (*slot == 0)
    *slot = static_cast<uint32_t>(CalculateTextWidth(canvas, node, GetText(node, column), column));
  return static_cast<int>(*slot);
}

int TCustomLazyStringTree::CalculateTextWidth(TCanvas* canvas, PLazyNode node,
                                              const std::u16string& text, TColumnIndex column) {
  // Both text margins are always included, so empty text measures 2 * TextMargin; with TextMargin
  // 4 and 60-pixel text, the result is 68.
  int result = 2 * TextMargin;
  if (!text.empty()) {
    // The canvas starts from the tree's font and DoPaintText lets the owner change it, so the
    // measurement matches how the text will be painted.
    canvas->Font()->Assign(Font());
    DoPaintText(node, canvas, column, ttNormal);
    result += DoTextMeasuring(canvas, node, column, text);
  }
  return result;
}

int TCustomLazyStringTree::DoTextMeasuring(TCanvas* canvas, PLazyNode node, TColumnIndex column,
                                           const std::u16string& text) {
  // The canvas selects its font for the extent; DrawTextW then uses it.
  const SIZE size = canvas->TextExtent(text);
  HDC dc = canvas->Handle();
  const auto* chars = reinterpret_cast<const wchar_t*>(text.data());
  const int count = static_cast<int>(text.size());
  int width = size.cx;
  // A multiline node is measured again with word breaks inside the single-line width, so the
  // result is the width of its widest wrapped line.
  if (node->Has(nsMultiline)) {
    UINT format = DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL | DT_END_ELLIPSIS;
    if (Alignment == TAlignment::taRightJustify) format |= DT_RIGHT;
    if (Alignment == TAlignment::taCenter) format |= DT_CENTER;
    if (BiDiMode() != classlib::TBiDiMode::bdLeftToRight) format |= DT_RTLREADING;
    // The height is left at the int maximum, so no line is cut off while measuring.
    RECT r{0, 0, size.cx, 2147483647};
    DrawTextW(dc, chars, count, &r, format);
    width = r.right - r.left;
  }
  // OnMeasureTextWidth has the last word on the width.
  if (OnMeasureTextWidth) OnMeasureTextWidth(this, canvas, node, column, text, width);
  return width;
}

// Returns the height of the text wrapped in the width its cell gives it. Empty s fetches the
// cell's text first. In a valid column the wrap width is the column width less the text margins
// and Margin, and in the main column also less Indent per level (one level with toFixedIndent).
// Outside any column it is the client width. With width 200, TextMargin 4, Margin 4, Indent 18 and
// level 2, text wraps between 44 and 196.
int TCustomLazyStringTree::ComputeNodeHeight(TCanvas* canvas, PLazyNode node, TColumnIndex column,
                                             std::u16string s) {
  if (s.empty()) s = GetText(node, column);
  if (!canvas) canvas = Canvas();
  const THeaderLayout& layout = HeaderObject()->Layout();
  const bool inColumn = layout.ColumnIndexValid(column);
  bool rtl = false;
  TAlignment align = Alignment;
  if (inColumn) {
    rtl = HeaderObject()->Columns()->Items(column)->BiDiMode() != TBiDiMode::bdLeftToRight;
    align = HeaderObject()->Columns()->Items(column)->Alignment();
  } else {
    rtl = BiDiMode() != classlib::TBiDiMode::bdLeftToRight;
  }
  // For right-to-left text, a left or right alignment is swapped while centre is kept.
  if (rtl && align != TAlignment::taCenter)
    align =
        align == TAlignment::taLeftJustify ? TAlignment::taRightJustify : TAlignment::taLeftJustify;
  UINT format = DT_CALCRECT | DT_NOPREFIX | DT_WORDBREAK;
  if (align == TAlignment::taRightJustify) format |= DT_RIGHT;
  if (align == TAlignment::taCenter) format |= DT_CENTER;
  RECT r{0, 0, 0, 0};
  if (!inColumn) {
    r.right = ClientWidth();
  } else {
    r.left = TextMargin + Margin;
    r.right = layout.Column(column).Width - TextMargin;
    if (column == HeaderMainColumn()) {
      const TLTPaintOptions paint = TreeOptions()->PaintOptions();
      const uint32_t levels = paint.Contains(toFixedIndent) ? 1 : GetNodeLevel(node);
      r.left += static_cast<LONG>(Indent * levels);
    }
  }
  if (rtl) format |= DT_RTLREADING | DT_RIGHT;
  canvas->Font()->Assign(Font());
  canvas->TextExtent(u"");  // selects the font
  DrawTextW(canvas->Handle(), reinterpret_cast<const wchar_t*>(s.data()),
            static_cast<int>(s.size()), &r, format);
  // DT_CALCRECT paints nothing and only sets r's bottom, so the difference is the wrapped height.
  return r.bottom - r.top;
}

// Caches the font's line height and the width of "..." using a memory DC compatible with the
// screen, so the tree's window is not needed. The screen DC is released at once, since the memory
// DC does not depend on it.
void TCustomLazyStringTree::MeasureFont() {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, Font()->Handle());
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  textHeight_ = metrics.tmHeight;
  SIZE size{};
  GetTextExtentPoint32W(dc, L"...", 3, &size);
  ellipsisWidth_ = size.cx;
  SelectObject(dc, old);
  DeleteDC(dc);
}

void TCustomLazyStringTree::WndProc(classlib::TMessage& message) {
  TBaseLazyTree::WndProc(message);
  // After the base has applied the new font, the font metrics and every node's cached width are
  // renewed.
  if (message.Msg == WM_SETFONT) {
    MeasureFont();
    ResetTextWidths();
  }
}

// ---- cached widths follow the text

void TCustomLazyStringTree::InvalidateNode(PLazyNode node) {
  // Inside updates too: a stale width would clip the new text and misplace
  // hits on it.
  if (uint32_t* slot = TextWidthSlot(node)) {
    *slot = 0;
    // The height is marked unmeasured as well, since changed text can change the node's height.
    node->Exclude(nsHeightMeasured);
  }
  TBaseLazyTree::InvalidateNode(node);
}

void TCustomLazyStringTree::ReinitNode(PLazyNode node, bool recursive) {
  // Reinitialisation can change the text, so the cached width is dropped first; only this node's
  // slot is cleared, even when recursive is set.
  if (uint32_t* slot = TextWidthSlot(node)) *slot = 0;
  TBaseLazyTree::ReinitNode(node, recursive);
}

void TCustomLazyStringTree::HeaderMainColumnChanged(int column) {
  TBaseLazyTree::HeaderMainColumnChanged(column);
  // Cached widths belong to the main column, so a new main column clears all of them.
  ResetTextWidths();
}

// ---- stored form

void TCustomLazyStringTree::DefineProperties(classlib::TFiler& filer) {
  TBaseLazyTree::DefineProperties(filer);
  // Reading goes through SetDefaultText, which does not repaint while loading.
  filer.DefineProperty(
      "WideDefaultText", [this](classlib::TReader& r) { SetDefaultText(r.ReadWideString()); },
      [this](classlib::TWriter& w) { w.WriteWideString(defaultText_); }, defaultText_ != u"Node");
  // Older forms name the string options with their old words; never written.
  filer.DefineProperty(
      "StringOptions",
      [this](classlib::TReader& r) {
        // The value must be a set, read as names until an empty name ends it. Only the two old
        // names are known; any other name, or a value that is not a set, fails the read with
        // EReadError.
        if (r.ReadValue() != classlib::TValueType::vaSet)
          throw classlib::EReadError(u"Invalid property value");
        TLTStringOptions options;
        for (std::string name = r.ReadStr(); !name.empty(); name = r.ReadStr()) {
          if (name == "soSaveCaptions") {
            options.Include(toSaveCaptions);
          } else if (name == "soShowStaticText") {
            options.Include(toShowStaticText);
          } else {
            throw classlib::EReadError(u"Invalid property value");
          }
        }
        // options starts empty, so the names read replace the current string options instead of
        // being added to them.
        SetStringOptions(options);
      },
      [](classlib::TWriter&) {}, false);
}

// ---- the draw tree

int TCustomLazyDrawTree::GetNodeWidth(PLazyNode node, TColumnIndex column, TCanvas* canvas) {
  // A draw tree's width starts at the two text margins, and OnQueryNodeWidth may change it; the
  // tree's own canvas stands in when no canvas is given.
  int width = 2 * TextMargin;
  if (OnQueryNodeWidth) OnQueryNodeWidth(this, canvas ? canvas : Canvas(), node, column, width);
  return width;
}

TPoint TCustomLazyDrawTree::GetCellContentMargin(PLazyNode node, TColumnIndex column,
                                                 int marginKind, TCanvas* canvas) {
  // The margins stay zero unless OnQueryContentMargin sets them.
  TPoint margin{0, 0};
  if (OnQueryContentMargin)
    OnQueryContentMargin(this, canvas ? canvas : Canvas(), node, column, marginKind, margin);
  return margin;
}

// Each draw tree hook only forwards to its event, so with no handler nothing is painted and hint
// sizes stay as passed in.
void TCustomLazyDrawTree::DoPaintNode(const TLTPaintInfo& paintInfo) {
  if (OnPaintCell) OnPaintCell(this, paintInfo);
}

void TCustomLazyDrawTree::DoGetHintSize(PLazyNode node, TColumnIndex column, TRect& r) {
  if (OnQueryHintSize) OnQueryHintSize(this, node, column, r);
}

void TCustomLazyDrawTree::DoDrawHint(TCanvas* canvas, PLazyNode node, TRect r,
                                     TColumnIndex column) {
  if (OnPaintHint) OnPaintHint(this, canvas, node, r, column);
}

}  // namespace kelm::lazytree
