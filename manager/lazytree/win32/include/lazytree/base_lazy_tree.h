// TBaseLazyTree: the tree control. The class library's custom control
// carries the portable node store; this part adds the window (timers, the
// redraw switch), the published events and their dispatchers.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classlib/controls.h"
#include "classlib/graphics.h"
#include "classlib/imglist.h"
#include "classlib/menus.h"
#include "classlib/streams.h"
#include "lazytree/cell_layout.h"
#include "lazytree/lazy_tree_view.h"
#include "lazytree/paint_geometry.h"
#include "lazytree/tree_animation.h"
#include "lazytree/tree_export.h"
#include "lazytree/tree_options.h"
#include "lazytree/window_header.h"

namespace kelm::lazytree {

using classlib::TCanvas;
using classlib::TColor;
using classlib::TCursor;
using classlib::TCustomImageList;
using classlib::TDragState;
using classlib::TMouseButton;
using classlib::TObject;
using classlib::TPoint;
using classlib::TPopupMenu;
using classlib::TRect;
using classlib::TShiftState;
using classlib::TStream;

class TBaseLazyTree;
// Built by the header, drag and painting parts of the control.
class TLazyTreeColumn;
class ILTDragManager;
struct THeaderPaintInfo;
class TClipboardFormats;
class TLTDataObject;

using TColumnIndex = int;
inline constexpr TColumnIndex NoColumn = -1;
using THeaderPaintElements = uint32_t;
enum TLTCellPaintMode : uint8_t { cpmPaint, cpmGetContentMargin };
enum TItemEraseAction : uint8_t { eaColor, eaDefault, eaNone };
enum TDropMode : uint8_t { dmNowhere, dmAbove, dmOnNode, dmBelow };
enum TLTDropMarkMode : uint8_t { dmmNone, dmmLeft, dmmRight };
enum TLTImageKind : uint8_t { ikNormal, ikSelected, ikState, ikOverlay };
enum TLTTooltipLineBreakStyle : uint8_t { hlbDefault, hlbForceSingleLine, hlbForceMultiLine };
// Drags that start in the tree: through OLE or the class library's own.
enum TLTDragType : uint8_t { dtOLE, dtNative };
// What the OLE drag's picture shows of the selected rows.
enum TLTDragImageKind : uint8_t { diComplete, diMainColumnOnly, diNoImage };
enum TLTDragOperation : uint8_t { doCopy, doMove, doLink };
using TLTDragOperations = classlib::TSet<TLTDragOperation>;
enum TLTTextType : uint8_t { ttNormal, ttStatic };
enum THintAnimationType : uint8_t { hatNone, hatFade, hatSlide, hatSystemDefault };
using TFormatArray = std::vector<uint16_t>;
using TFormatEtcArray = std::vector<FORMATETC>;

// What a painting pass draws (bits of TLTPaintInfo::PaintOptions).
enum : uint32_t {
  PaintBackground = 0x01,
  PaintColumnColor = 0x02,
  PaintFocusRect = 0x04,
  PaintSelection = 0x08,
  PaintDropMark = 0x10,
  PaintGridLines = 0x20,
  PaintMainOnly = 0x40,
  PaintSelectedOnly = 0x80,
};

// The paint information a cell's painting gets.
struct TLTPaintInfo {
  TCanvas* Canvas = nullptr;
  uint32_t PaintOptions = 0;
  PLazyNode Node = nullptr;
  TColumnIndex Column = NoColumn;
  TRect CellRect{};
  TRect ContentRect{};
  int NodeWidth = 0;
  TAlignment Alignment = TAlignment::taLeftJustify;
  bool RightToLeft = false;
};

// The in-place editor's link: the tree talks to any editor through it.
class ILTEditLink {
 public:
  virtual ~ILTEditLink() = default;
  virtual bool StartEdit() = 0;
  virtual bool AbortEdit() = 0;
  virtual bool CommitEdit() = 0;
  virtual bool PrepareEditor(TBaseLazyTree* tree, PLazyNode node, TColumnIndex column) = 0;
  virtual TRect GetEditBounds() = 0;
  virtual void ForwardMessage(classlib::TMessage& message) = 0;
  virtual void SetEditBounds(TRect r) = 0;
};
class TLTDragImage;

// Released when the last holder lets go.
using PLTEditLink = std::shared_ptr<ILTEditLink>;

// What the tree hands its hint window with a hint request.
struct TLTHintData {
  TBaseLazyTree* Tree = nullptr;
  PLazyNode Node = nullptr;
  TColumnIndex Column = NoColumn;
  TRect HintRect{};  // a tooltip's text rectangle (client coordinates)
  std::u16string DefaultHint;
  std::u16string HintText;
  classlib::TBiDiMode BidiMode = classlib::TBiDiMode::bdLeftToRight;
  TAlignment Alignment = TAlignment::taLeftJustify;
  TLTTooltipLineBreakStyle LineBreakStyle = hlbDefault;
};

class TBaseLazyTree : public classlib::TCustomControl,
                      public TLazyTreeView,
                      public TTreeOptionsHost,
                      public THeaderHost {
  CL_DECLARE_CLASS(TBaseLazyTree, TCustomControl)
 public:
  explicit TBaseLazyTree(classlib::TComponent* AOwner);
  ~TBaseLazyTree() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // ---- events (the node store keeps OnChange, OnFreeNode, OnGetNodeDataSize,
  // OnInitChildren, OnInitNode, OnResetNode, OnStateChange,
  // OnStructureChange and OnUpdating)
  using Tree = TBaseLazyTree*;
  using Header = TLTHeader*;
  using Node = PLazyNode;
#define LT_EVENT(Name, ...) classlib::TEvent<__VA_ARGS__> Name;
#define LT_STORE_EVENT(Name)
#define LT_LIBRARY_EVENT(Name)
#include "lazytree/lazy_tree_events.def"
#undef LT_EVENT
#undef LT_STORE_EVENT
#undef LT_LIBRARY_EVENT
  using TLazyTreeModel::OnChange;

  // ---- properties the class library's control lacks
  enum TBevelCut : uint8_t { bvNone, bvLowered, bvRaised, bvSpace };
  enum TBevelKind : uint8_t { bkNone, bkTile, bkSoft, bkFlat };
  uint8_t BevelEdges = 0x0F;  // left, top, right, bottom
  TBevelCut BevelInner = bvRaised;
  TBevelCut BevelOuter = bvLowered;
  TBevelKind BevelKind = bkNone;
  int BevelWidth = 1;
  int ImeMode = 3;  // imDontCare
  std::u16string ImeName;
  bool AutoSize = false;

  // ---- view state the dispatchers read
  TColumnIndex FocusedColumn() const { return focusedColumn_; }
  void SetFocusedNodeDirect(PLazyNode node) { focusedNode_ = node; }
  TColumnIndex EditColumn() const { return editColumn_; }
  void SetEditColumn(TColumnIndex c) { editColumn_ = c; }
  const PLTEditLink& EditLink() const { return editLink_; }
  THintAnimationType HintAnimation = hatSystemDefault;
  TDropMode LastDropMode = dmNowhere;
  TColor DropMarkColor = classlib::clHighlight;
  bool HasAccessible = false;             // an accessibility object is bound
  bool DisableAutoscrollOnFocus = false;  // toDisableAutoscrollOnFocus
  bool CenterScrollIntoView = false;      // toCenterScrollIntoView

  // ---- dispatchers, in the order of their virtual slots
  virtual void DoAdvancedHeaderDraw(THeaderPaintInfo& paintInfo, THeaderPaintElements elements);
  virtual void DoAfterCellPaint(TCanvas* canvas, PLazyNode node, TColumnIndex column,
                                TRect cellRect);
  virtual void DoAfterItemErase(TCanvas* canvas, PLazyNode node, TRect itemRect);
  virtual void DoAfterItemPaint(TCanvas* canvas, PLazyNode node, TRect itemRect);
  virtual void DoAfterPaint(TCanvas* canvas);
  virtual void UpdateAutoScroll(int x, int y);
  virtual bool DoDragAllowed(PLazyNode node, TColumnIndex column);
  virtual void DoBeforeCellPaint(TCanvas* canvas, PLazyNode node, TColumnIndex column,
                                 TLTCellPaintMode mode, TRect cellRect, TRect& contentRect);
  virtual void DoBeforeItemErase(TCanvas* canvas, PLazyNode node, TRect itemRect, TColor& color,
                                 TItemEraseAction& eraseAction);
  virtual bool DoBeforeItemPaint(TCanvas* canvas, PLazyNode node, TRect itemRect);
  virtual void DoBeforePaint(TCanvas* canvas);
  bool CancelEditing() override;
  virtual void DoEditing(PLazyNode node, TColumnIndex column, bool& allowed);
  void DoChecked(PLazyNode node) override;
  bool DoChecking(PLazyNode node, TCheckState& newState) override;
  void DoCollapsed(PLazyNode node) override;
  bool DoCollapsing(PLazyNode node) override;
  virtual void DoColumnClick(TColumnIndex column, TShiftState shift);
  virtual void DoColumnDblClick(TColumnIndex column, TShiftState shift);
  virtual void DoColumnResize(TColumnIndex column);
  int DoCompareNodes(PLazyNode node1, PLazyNode node2, TColumnIndex column) override;
  virtual IDataObject* DoCreateDataObject();
  virtual ILTDragManager* DoCreateDragManager();
  virtual PLTEditLink DoCreateEditor(PLazyNode node, TColumnIndex column);
  virtual bool DoDragOver(TObject* source, TShiftState shift, TDragState state, TPoint pt,
                          TDropMode mode, uint32_t& effect);
  virtual void ExpandDropTarget();
  virtual void DoDragDrop(TObject* source, IDataObject* dataObject, const TFormatArray& formats,
                          TShiftState shift, TPoint pt, uint32_t& effect, TDropMode mode);
  virtual void StartEditing();
  bool EndEditing() override;
  void DoExpanded(PLazyNode node) override;
  bool DoExpanding(PLazyNode node) override;
  virtual void DoFocusChanged(PLazyNode node, TColumnIndex column);
  virtual bool DoFocusChanging(PLazyNode oldNode, PLazyNode newNode, TColumnIndex oldColumn,
                               TColumnIndex newColumn);
  // The one way the focused node changes; it reports nothing itself.
  virtual void FocusNode(PLazyNode node, bool ask);
  // The focused node as owners set it: FocusNode asking OnFocusChanging,
  // then OnFocusChanged when the focus really moved.
  void SetFocusedNode(PLazyNode node);
  // Focus and column in one step: a column that cannot take the focus
  // keeps the focused one; once the node is focused the edit ends and
  // OnFocusChanged reports a change of either, else the column goes back.
  void SetFocusedNodeAndColumn(PLazyNode node, TColumnIndex column);
  virtual THintAnimationType GetHintAnimation();
  // MarginKind 0: both sides summed, 1: top-left, 2: bottom-right.
  virtual TPoint GetCellContentMargin(PLazyNode node, TColumnIndex column, int marginKind,
                                      TCanvas* canvas = nullptr);
  virtual void DoGetCursor(TCursor& cursor);
  virtual void DoGetHeaderCursor(HICON& cursor);
  virtual TCustomImageList* DoGetImageIndex(PLazyNode node, TLTImageKind kind, TColumnIndex column,
                                            bool& ghosted, int& index);
  virtual void DoGetImageText(PLazyNode node, TLTImageKind kind, TColumnIndex column,
                              std::u16string& imageText);
  virtual void DoGetLineStyle(void*& bits);
  virtual std::u16string GetNodeHint(PLazyNode node, TColumnIndex column,
                                     TLTTooltipLineBreakStyle& lineBreakStyle);
  virtual std::u16string GetNodeTooltip(PLazyNode node, TColumnIndex column,
                                        TLTTooltipLineBreakStyle& lineBreakStyle);
  virtual int GetNodeWidth(PLazyNode node, TColumnIndex column, TCanvas* canvas);
  virtual TPopupMenu* DoGetPopupMenu(PLazyNode node, TColumnIndex column, TPoint p);
  virtual void DoGetUserClipboardFormats(TFormatEtcArray& formats);
  virtual void DoHeaderDragged(TColumnIndex column, int oldPosition);
  virtual void DoHeaderDraggedOut(TColumnIndex column, TPoint dropPosition);
  virtual bool DoHeaderDragging(TColumnIndex column);
  virtual void DoHeaderDraw(TCanvas* canvas, TLazyTreeColumn* column, TRect r, bool hover,
                            bool pressed, TLTDropMarkMode dropMark);
  virtual void DoHeaderDrawQueryElements(THeaderPaintInfo& paintInfo,
                                         THeaderPaintElements& elements);
  virtual void DoHeaderMouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void DoHeaderMouseMove(TShiftState shift, int x, int y);
  virtual void DoHeaderMouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void DoHotChange(PLazyNode oldNode, PLazyNode newNode);
  virtual int DoIncrementalSearch(PLazyNode node, const std::u16string& searchText);
  virtual bool DoKeyAction(WORD& charCode, TShiftState& shift);
  void DoLoadNode(PLazyNode node, TStream* stream) override;
  void DoNodeCopied(PLazyNode node) override;
  bool DoNodeCopying(PLazyNode node, PLazyNode target) override;
  virtual bool DoNodeHeightDblClickResize(PLazyNode node, TColumnIndex column, TShiftState shift,
                                          TPoint p);
  virtual bool DoNodeHeightTracking(PLazyNode node, TColumnIndex column, TShiftState shift,
                                    TPoint& trackPoint, TPoint p);
  void DoNodeMoved(PLazyNode node) override;
  bool DoNodeMoving(PLazyNode node, PLazyNode target) override;
  virtual bool DoPaintBackground(TCanvas* canvas, TRect r);
  // A cell's content; nothing in the base tree.
  virtual void DoPaintNode(const TLTPaintInfo& /*paintInfo*/) {}
  virtual void PaintDropMark(TCanvas* canvas, TRect r);
  virtual void ShowPopupMenu(PLazyNode node, TColumnIndex column, TPoint p);
  // The tree's PopupMenu is set or OnGetPopupMenu answers one for the cell.
  bool HasPopupMenu(PLazyNode node, TColumnIndex column, TPoint p);
  virtual HRESULT DoRenderOLEData(const FORMATETC& formatEtcIn, STGMEDIUM& medium,
                                  bool isClipboard);
  void DoSaveNode(PLazyNode node, TStream* stream) override;
  virtual void DoScroll(int deltaX, int deltaY);
  // Options of SetOffsetXY.
  enum : uint32_t {
    suoRepaintHeader = 1,
    suoRepaintScrollBars = 2,
    suoScrollClientArea = 4,
    suoUpdateNCArea = 8,
    DefaultScrollUpdateFlags = 15,
  };
  // The one way the scroll offsets change: clamped to the ranges; false
  // when nothing moved.
  virtual bool SetOffsetXY(TPoint value, uint32_t options = DefaultScrollUpdateFlags,
                           TRect clipRect = TRect{});
  int OffsetX() const { return offsetX_; }
  int OffsetY() const { return offsetY_; }
  // Scrollable extents, set by the scrolling part from the node totals and
  // the header.
  int RangeX = 0;
  int RangeY = 0;
  bool RightToLeft = false;
  uint32_t AutoScrollDelay = 1000;
  // Where a node's content starts: margin, one indent per level, then the
  // check box and the images of the lists in use.
  int32_t Margin = 4;
  uint32_t Indent = 18;
  TAlignment Alignment = TAlignment::taLeftJustify;
  // Pixels between a cell's text and its edges.
  int32_t TextMargin = 4;
  using TLTNodeAlignment = lazytree::TLTNodeAlignment;
  static constexpr TLTNodeAlignment naFromBottom = lazytree::naFromBottom;
  static constexpr TLTNodeAlignment naFromTop = lazytree::naFromTop;
  static constexpr TLTNodeAlignment naProportional = lazytree::naProportional;
  TLTNodeAlignment NodeAlignment = naProportional;
  // The property setters: each stores and then refreshes what the value
  // changes (repaint, scroll bars, a new window).
  void SetAlignment(TAlignment value);
  void SetMargin(int32_t value);
  void SetIndent(uint32_t value);
  void SetTextMargin(int32_t value);
  void SetNodeAlignment(TLTNodeAlignment value);
  classlib::TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(classlib::TBorderStyle value);
  void SetImages(TCustomImageList* value);
  void SetStateImages(TCustomImageList* value);
  void SetNodeDataSizeValue(int32_t value) { SetNodeDataSize(value); }
  void SetRootNodeCountValue(uint32_t value) { SetRootNodeCount(value); }
  uint32_t DefaultNodeHeightValue() const { return DefaultNodeHeight(); }
  void SetDefaultNodeHeightValue(uint32_t value) { SetDefaultNodeHeight(value); }
  void SetNodeHeight(PLazyNode node, uint32_t height);

  // ---- plain published values (no reaction of their own)
  uint32_t AutoExpandDelay = 1000;
  uint32_t AutoScrollInterval = 1;  // 1..1000
  void SetAutoScrollInterval(uint32_t value);
  uint32_t DragHeight = 350;
  uint32_t DragWidth = 200;
  uint32_t EditDelay = 1000;
  uint32_t IncrementalSearchTimeout = 1000;
  uint8_t SelectionBlendFactor = 128;
  // The rubber band's look: a dotted focus frame, or blended in
  // SelectionRectangleBlendColor and framed in SelectionRectangleBorderColor.
  enum TLTDrawSelectionMode : uint8_t { smDottedRectangle, smBlendedRectangle };
  TLTDrawSelectionMode DrawSelectionMode = smDottedRectangle;
  bool WantTabs = false;

  // ---- published values whose setters refresh the view
  uint32_t AnimationDuration() const { return animationDuration_; }
  // Not compared: a non-zero value turns the animated toggle on, 0 off.
  void SetAnimationDuration(uint32_t value);
  int BackgroundOffset(int index) const { return backgroundOffset_[index & 1]; }
  void SetBackgroundOffset(int index, int value);
  int BackgroundOffsetX() const { return backgroundOffset_[0]; }
  void SetBackgroundOffsetX(int value) { SetBackgroundOffset(0, value); }
  int BackgroundOffsetY() const { return backgroundOffset_[1]; }
  void SetBackgroundOffsetY(int value) { SetBackgroundOffset(1, value); }
  enum TLTButtonFillMode : uint8_t { fmTreeColor, fmWindowColor, fmShaded, fmTransparent };
  enum TLTButtonStyle : uint8_t { bsRectangle, bsTriangle };
  enum TLTLineMode : uint8_t { lmNormal, lmBands };
  enum TLTLineStyle : uint8_t { lsCustomStyle, lsDotted, lsSolid };
  enum TLTIncrementalSearch : uint8_t { isAll, isNone, isInitializedOnly, isVisibleOnly };
  enum TCheckImageKind : uint8_t {
    ckLightCheck,
    ckDarkCheck,
    ckLightTick,
    ckDarkTick,
    ckCustom,
    ckFlat,
    ckXP,
    ckSystemFlat,
    ckSystemDefault
  };
  TLTButtonFillMode ButtonFillMode() const { return buttonFillMode_; }
  void SetButtonFillMode(TLTButtonFillMode value);
  TLTButtonStyle ButtonStyle() const { return buttonStyle_; }
  void SetButtonStyle(TLTButtonStyle value);
  TLTLineMode LineMode() const { return lineMode_; }
  void SetLineMode(TLTLineMode value);
  TLTLineStyle LineStyle() const { return lineStyle_; }
  void SetLineStyle(TLTLineStyle value);
  uint32_t SelectionCurveRadius() const { return selectionCurveRadius_; }
  void SetSelectionCurveRadius(uint32_t value);
  TLTIncrementalSearch IncrementalSearch() const { return incrementalSearch_; }
  void SetIncrementalSearch(TLTIncrementalSearch value);
  const std::u16string& SearchText() const { return searchText_; }
  TCheckImageKind CheckImageKind() const { return checkImageKind_; }
  void SetCheckImageKind(TCheckImageKind value);
  TCustomImageList* CustomCheckImages() const { return customCheckImages_; }
  void SetCustomCheckImages(TCustomImageList* value);
  // The process-wide check image list of a kind; none for ckCustom.
  virtual TCustomImageList* CheckImageListFor(TCheckImageKind kind);
  // The node's image in the check list (check_images.h's order); -1 for
  // none.
  virtual int CheckImageIndex(PLazyNode node);
  // Draws image index of the check list at (x, y) of the row; a selected,
  // not ghosted node's image takes the selection colour as its blend.
  virtual void DrawCheckImage(TCanvas* canvas, PLazyNode node, int x, int y, int index,
                              bool ghosted);
  // The picture behind the nodes (toShowBackground); assigned, never
  // compared.
  classlib::TPicture* Background() const { return background_; }
  void SetBackground(classlib::TPicture* value);
  // The background of r (target coordinates) for a view scrolled by
  // offset: the tree's colour with the picture once at the background
  // offsets, or the picture tiled from them. An empty picture counts as
  // none.
  virtual void PaintStaticBackground(TCanvas* canvas, TRect r, TPoint offset);
  virtual void PaintTiledBackground(TCanvas* canvas, TRect r, TPoint offset);
  // Paints the tree's area window (tree coordinates) onto target at
  // targetPoint, row by row through one 32-bit bitmap; options: the Paint*
  // bits (0x3F for the window, 0x3D for print-client).
  virtual void PaintTree(TCanvas* target, TRect window, TPoint targetPoint, uint32_t paintOptions);
  // Runs step over duration milliseconds (tree_animation.h), inside
  // tsInAnimation; nothing while one runs or for a duration of 0.
  void RunAnimation(uint32_t steps, uint32_t duration, const TAnimationStep& step);
  // toAnimatedToggle: the rows below a shown node slide down (expand) or up
  // (collapse) by height over AnimationDuration before the toggle's repaint.
  void AnimateToggle(PLazyNode node, bool expand, int64_t height) override;
  // The focused column: only a column that can take the focus, and only
  // when OnFocusChanging agrees.
  void SetFocusedColumn(TColumnIndex value);
  // A node's selected state as owners set it: without toMultiSelect the
  // old selection goes first; the first selected node anchors ranges; a
  // focused column that is invalid or hidden moves to the main column (or
  // the first shown column that may take the focus). Nothing while the
  // selection is locked.
  bool Selected(PLazyNode node) const { return node && node->Has(nsSelected); }
  void SetSelected(PLazyNode node, bool value);
  // The view's first and last shown node.
  void SetTopNode(PLazyNode node);
  void SetBottomNode(PLazyNode node);
  TCustomImageList* Images = nullptr;
  TCustomImageList* StateImages = nullptr;
  TCustomImageList* CheckImages = nullptr;
  // A cell's rectangle in client coordinates: the row across the tree
  // (Column -1) or the column's cell; with textOnly the part its text
  // takes. Empty for a node that is not shown.
  virtual TRect GetDisplayRect(PLazyNode node, TColumnIndex column, bool textOnly,
                               bool unclipped = false, bool applyCellContentMargin = false);
  // OnGetCellIsEmpty, empty without a handler.
  virtual bool CellIsEmpty(PLazyNode node, TColumnIndex column);
  bool HasImage(PLazyNode node, TLTImageKind kind, TColumnIndex column);
  // Directions the view may scroll to follow the cursor.
  enum : uint8_t { sdLeft = 1, sdUp = 2, sdRight = 4, sdDown = 8 };
  uint8_t ScrollDirections() const { return scrollDirections_; }
  void SetDropTargetNode(PLazyNode node) { dropTargetNode_ = node; }
  void Clear() override;
  virtual void DoShowScrollbar(int bar, bool show);
  void DoHeaderClick(TColumnIndex column, TMouseButton button, TShiftState shift, int x, int y);
  void DoHeaderImageClick(TColumnIndex column, TMouseButton button, TShiftState shift, int x,
                          int y);
  void DoHeaderCheckBoxClick(TColumnIndex column);
  TLTHeader* HeaderObject() const { return header_; }
  // The picture a dragged header column follows the mouse with (made on
  // first use).
  TLTDragImage& HeaderDragImage();
  // A press the header sees first: no hint, no auto-scroll and no edit
  // waiting in the rows.
  void LeaveScrollAndEditPending();
  // The picture an OLE drag started here shows (made on first use).
  TLTDragImage& DragImage();

  // ---- drags that start in this tree
  TLTDragType DragType = dtOLE;
  TLTDragImageKind DragImageKind = diComplete;
  // What an OLE drag from here allows; empty allows all three.
  TLTDragOperations DragOperations{doCopy, doMove};
  bool DragImageWanted() const { return DragImageKind != diNoImage; }
  // Hides the class library's: a native drag enters tsNativeDragPending
  // and goes there; an OLE drag starts at the last press at once, or once
  // the mouse moved threshold pixels (-1: the screen's threshold).
  void BeginDrag(bool immediate, int threshold = -1);
  // An OLE drag pending or running from here, or the class library's drag.
  bool Dragging() const override;
  // The nodes an OLE drag from here carries, in tree order, while it runs.
  const std::vector<PLazyNode>& DragSelection() const { return dragSelection_; }

  // ---- OLE drag and drop over this tree (the drag manager forwards here;
  // points are screen coordinates)
  // The tree's drag manager: the owner's (OnCreateDragManager) or its own.
  ILTDragManager* DragManager();
  HRESULT ProcessDragEnter(uint32_t keyState, IDataObject* data, POINT screen, uint32_t& effect);
  HRESULT ProcessDragOver(TObject* source, uint32_t keyState, uint32_t& effect, POINT screen,
                          TDragState state);
  void ProcessDragLeave();
  // OnDragDrop places what is dropped; E_FAIL when the drop is refused,
  // E_UNEXPECTED when the handler raised (the application hears of it).
  HRESULT ProcessDrop(IDataObject* data, uint32_t keyState, POINT screen, uint32_t& effect);
  // Move within the tree, copy from elsewhere; Ctrl+Shift link, Ctrl copy,
  // Shift move, each when allowed.
  uint32_t DefaultDropEffect(TBaseLazyTree* source, TShiftState shift, uint32_t allowed);
  static TShiftState KeysToShift(uint32_t keyState);
  // The drag loop of an OLE drag from here.
  virtual HRESULT RunDragAndDrop(uint32_t allowedEffects, IDataObject* data, uint32_t& effect);
  // A drag from here ended: its states left, and the button that began it
  // released for the tree's own handling.
  void ProcessDragFinished();
  // The window as OLE drop target (toAcceptOLEDrop): registered with the
  // window, revoked at WM_NCDESTROY.
  void RegisterDropTarget(bool registered);
  bool DropTargetRegistered() const { return dropRegistered_; }
  void SetHeader(TLTHeader* value) { header_->Assign(value); }
  // The widest content of a column among the visible nodes (with
  // useSmartColumnWidth those in the client area), for auto-fitting.
  virtual int GetMaxColumnWidth(TColumnIndex column, bool useSmartColumnWidth);

  // ---- scrolling and geometry
  // The bars follow the ranges: the vertical one first.
  void UpdateScrollBars(bool doRepaint) override;
  virtual void UpdateVerticalScrollBar(bool doRepaint);
  virtual void UpdateHorizontalScrollBar(bool doRepaint);
  // True when the view moved.
  bool BringNodeIntoView(PLazyNode node, bool center, bool horizontally = false);
  // True for any valid column of a header with visible columns.
  bool BringColumnIntoView(TColumnIndex column, bool center);
  // The horizontal position as the bar shows it (counted from the right
  // edge of the range in a mirrored view).
  int EffectiveOffsetX();
  void SetOffsetX(int value) { SetOffsetXY(TPoint{value, offsetY_}); }
  void SetOffsetY(int value) { SetOffsetXY(TPoint{offsetX_, value}); }
  // Pixels below the last node.
  uint32_t BottomSpace() const { return bottomSpace_; }
  void SetBottomSpace(uint32_t value);
  // The header's strip in window coordinates (empty when it is hidden).
  TRect HeaderRect() const { return headerRect_; }
  virtual void ComputeHeaderRect();
  // The system frame's widths: WS_BORDER, WS_THICKFRAME, WS_EX_CLIENTEDGE.
  virtual TRect BorderInsets();
  // The widest right edge of the nodes in the client area's rows.
  virtual int MaxRightExtent();
  // Where a mirrored view's columns start when they are narrower than the
  // header: the header's width beyond the range, counted without the
  // shown vertical bar's width (excludeScrollBar) or with it.
  virtual int ComputeRTLOffset(bool excludeScrollBar);
  // While tree's drag picture is shown over this tree: the part of
  // treeRect in the client area is painted around the picture (the frame
  // too with updateNCArea) and under it into the picture's saved
  // background, so nothing flickers; reshowDragImage draws the picture
  // over its new background at once.
  void RedrawAroundDragImage(TBaseLazyTree* tree, TRect treeRect, bool updateNCArea,
                             bool reshowDragImage);
  int ButtonWidth = 9;
  void SetDefaultNodeHeight(uint32_t height) override;

  // ---- hit testing
  enum : uint32_t {
    HitAbove = 0x1,
    HitBelow = 0x2,
    HitNowhere = 0x4,
    HitOnItem = 0x8,
    HitOnButtonArea = 0x10,
    HitOnButton = 0x20,
    HitOnCheckBox = 0x40,
    HitOnIndent = 0x80,
    HitOnLabel = 0x100,
    HitLeftOfLabel = 0x200,
    HitRightOfLabel = 0x400,
    HitOnNormalImage = 0x800,
    HitOnStateImage = 0x1000,
    HitLeftOfTree = 0x2000,
    HitRightOfTree = 0x4000,
    HitUpperSplitter = 0x8000,
    HitLowerSplitter = 0x10000,
  };
  struct THitInfo {
    PLazyNode HitNode = nullptr;
    uint32_t HitPositions = 0;
    // -1: no column; -2: no column at that point.
    TColumnIndex HitColumn = NoColumn;
  };
  // Relative: client coordinates, else tree coordinates.
  virtual void GetHitTestInfoAt(int x, int y, bool relative, THitInfo& hitInfo);
  // The position inside the cell; x relative to the cell's left edge,
  // right its width.
  virtual void HitPositionLeftToRight(THitInfo& hitInfo, int x, int right, TAlignment alignment);
  virtual void HitPositionRightToLeft(THitInfo& hitInfo, int x, int right, TAlignment alignment);
  // Both read the cell's layout, the one painting draws.
  void HitPositionInCell(THitInfo& hitInfo, int x, int right, TAlignment alignment,
                         bool rightToLeft);
  // A nesting counter of long operations (auto-fit, export) that a user
  // may cancel; the first Begin clears an earlier cancel.
  void BeginOperation();
  void EndOperation();
  void CancelOperation() { operationCanceled_ = true; }
  bool OperationCanceled() const { return operationCanceled_ && operationCount_ > 0; }

  // ---- options, scroll bar settings and colours (each change asks the
  // tree, through TTreeOptionsHost, for the refresh it needs)
  TCustomLazyTreeOptions* TreeOptions() const { return treeOptions_; }
  void SetTreeOptions(TCustomLazyTreeOptions* value) { treeOptions_->Assign(value); }
  TScrollBarOptions* ScrollBarOptions() const { return scrollBarOptions_; }
  void SetScrollBarOptions(TScrollBarOptions* value) { scrollBarOptions_->Assign(value); }
  TLTColors* Colors() const { return colors_; }
  void SetColors(TLTColors* value) { colors_->Assign(value); }
  // The options class this tree creates.
  virtual classlib::TClass GetOptionsClass() const { return TStringTreeOptions::StaticClass(); }
  // The header, column and hint window classes this tree uses; a derived
  // tree answers its own descendants (asked once the tree is whole).
  virtual classlib::TClass GetHeaderClass() const { return TLTHeader::StaticClass(); }
  virtual classlib::TClass GetColumnClass() const { return TLazyTreeColumn::StaticClass(); }
  virtual classlib::TClass GetHintWindowClass() const;

  // THeaderHost: the header reads the tree's geometry and asks for refreshes.
  void HeaderView(TTreeGeometry& view) override;
  bool HeaderTreeUpdating() const override { return UpdateCount() > 0; }
  void HeaderRepaintTree() override;
  void HeaderRepaint(int column) override;
  void HeaderRefreshFrame() override;
  void HeaderHeightChanged() override;
  void HeaderUpdateHorizontalScrollBar() override;
  void HeaderColumnResized(int column) override { DoColumnResize(column); }
  bool HeaderCanSplitterResizeColumn(int column, int x, int y, bool allowed) override;
  void HeaderCancelEditing() override { CancelEditing(); }
  TCheckState HeaderNextCheckState(TCheckType type, TCheckState state) override {
    return NextCheckState(type, state);
  }
  void HeaderMainColumnChanged(int column) override;
  void HeaderSortChanged() override;
  uint8_t HeaderBiDiMode() const override { return static_cast<uint8_t>(BiDiMode()); }
  uint32_t HeaderColor() const override { return Color(); }
  bool HeaderTreeFont(THeaderFontValues& font) override;
  void HeaderBeginOperation() override { BeginOperation(); }
  void HeaderEndOperation() override { EndOperation(); }
  bool HeaderOperationCanceled() override { return OperationCanceled(); }
  void HeaderBeforeAutoFitColumns(TSmartAutoFitType& type) override;
  bool HeaderBeforeAutoFitColumn(int column, TSmartAutoFitType& type) override;
  void HeaderAfterAutoFitColumn(int column) override;
  void HeaderAfterAutoFitColumns() override;
  int HeaderWidestContent(int column, bool smart) override {
    return GetMaxColumnWidth(column, smart);
  }
  void HeaderClick(int column, uint8_t button, bool dblClick, int x, int y) override;
  void HeaderImageClick(int column, uint8_t button, bool dblClick, int x, int y) override;
  void HeaderCheckBoxClick(int column) override { DoHeaderCheckBoxClick(column); }
  void HeaderImagesChanged(classlib::TComponent* old, classlib::TComponent* now) override;
  // The header's popup menu changed from old to now: the tree hears of the
  // new menu's freeing.
  void HeaderPopupMenuChanged(TPopupMenu* old, TPopupMenu* now);
  // Drops a component's free notice unless the tree or its header still
  // names it.
  void ForgetUnlessNamed(classlib::TComponent* component);
  void HeaderBeforeColumnWidthTracking(int column, TShiftState shift) override;
  bool HeaderColumnWidthTracking(int column, TShiftState shift, int& trackX, int& trackY, int x,
                                 int y) override;
  void HeaderAfterColumnWidthTracking(int column) override;
  void HeaderBeforeHeightTracking(TShiftState shift) override;
  bool HeaderHeightTracking(int& x, int& y, TShiftState shift) override;
  void HeaderAfterHeightTracking() override;
  bool HeaderColumnWidthDblClickResize(int column, TShiftState shift, int x, int y) override;
  bool HeaderHeightDblClickResize(TShiftState shift, int x, int y) override;
  classlib::TPopupMenu* HeaderGetPopupMenu(int column, int x, int y) override;
  bool HeaderBandInClient(THeaderRect& band) override;
  // Scrolls the band and the rows right of edge on the window's DC, a
  // growing column's uncovered strip filled with the tree's colour.
  void HeaderAnimationStep(int column, int edge, int dx) override;
  // Shift, Control and Alt as the keyboard holds them now.
  static TShiftState ReadShiftKeys();

  // ---- input (base_lazy_tree_input.cpp): mouse, keys, focus loss, the
  // edit, scroll and search timers, the tree-view queries, WM_GETOBJECT
  virtual void ProcessMouseDown(classlib::TMessage& message, THitInfo& hitInfo);
  virtual void ProcessMouseUp(classlib::TMessage& message, THitInfo& hitInfo);
  virtual void ProcessMouseDblClick(classlib::TMessage& message, THitInfo& hitInfo);
  virtual void ProcessHotTrack(int x, int y);
  virtual void ProcessIncrementalSearch(char16_t charCode);
  // F1: the help context of the focused node (or the nearest ancestor
  // OnGetHelpContext names), else of the tree or a parent, to the application.
  void ShowFocusedHelp();
  virtual bool AutoScrollAllowed();
  // The cursor over a hot node under toHotTrack (crDefault: the tree's).
  classlib::TCursor HotCursor = classlib::crDefault;
  // Wheel panning (toWheelPanning): a small window at the anchor shows
  // the directions; timer 4 scrolls by the mouse's distance from it.
  virtual void BeginPanning(TPoint anchor);
  virtual void EndPanning();
  bool Panning() const;
  HWND PanningWindow() const { return panningWindow_; }
  // While panning: the cursor by the mouse's place from the anchor
  // (paint_geometry.h's choice), loaded when it changes.
  virtual void UpdatePanningCursor(int x, int y);
  // The panning window's messages: WM_PAINT draws its picture, the rest
  // goes to the default window procedure.
  virtual void PanningWindowHandler(classlib::TMessage& message);
  const char16_t* ShownPanningCursor() const { return panningCursorName_; }
  HCURSOR PanningCursor() const { return panningCursor_; }
  // A cell's font, text rectangle and text for the editor and the hint
  // window: none in the base tree (the font is the tree's).
  virtual void CellTextInfo(PLazyNode node, TColumnIndex column, classlib::TFont* font, TRect& r,
                            std::u16string& text);
  // Focuses node and edits its cell in column (-1: no header); true while
  // an edit runs.
  bool EditNode(PLazyNode node, TColumnIndex column);
  bool IsEditing() const { return States().Contains(tsEditing); }
  // A press may start a rubber band, or one is drawn.
  bool IsMouseSelecting() const {
    return !(States() * TLazyTreeStates{tsDrawSelPending, tsDrawSelecting}).Empty();
  }
  // toEditable, an enabled node and OnEditing's consent.
  virtual bool CanEditCell(PLazyNode node, TColumnIndex column);
  // The text a tree-view query reports (the string tree's main column).
  virtual std::u16string NodeTextForQuery(PLazyNode /*node*/) { return {}; }
  TColumnIndex HotColumn() const { return hotColumn_; }
  PLazyNode LastSearchHit() const { return searchStart_; }
  enum TLTSearchDirection : uint8_t { sdForward, sdBackward };
  enum TLTSearchStart : uint8_t { ssAlwaysStartOver, ssLastHit, ssFocusedNode };
  TLTSearchDirection IncrementalSearchDirection = sdForward;
  TLTSearchStart IncrementalSearchStart = ssFocusedNode;
  enum THintMode : uint8_t { hmDefault, hmHint, hmHintAndDefault, hmTooltip };
  THintMode HintMode = hmDefault;
  // The rubber band in tree coordinates while one is pending or drawn.
  TRect RubberBand() const { return bandRect_; }
  // Forgets the input's remembered nodes before the store frees one.
  void DoFreeNode(PLazyNode node) override;

  // ---- clipboard (base_lazy_tree_clipboard.cpp)
  // The registered formats this tree offers (published).
  TClipboardFormats* ClipboardFormats() const { return clipboardFormats_; }
  void SetClipboardFormats(TClipboardFormats* value);
  // Where pasted nodes go relative to the focused node.
  TLTNodeAttachMode DefaultPasteMode = amAddChildLast;
  // From another tree its settings, in a fixed order (nothing while
  // read-only); other sources as the class library assigns them.
  void Assign(classlib::TPersistent* source) override;
  // The registry's formats for this class that ClipboardFormats allows,
  // then the owner's.
  virtual void CollectClipboardFormats(TFormatEtcArray& formats);
  // "Lazy Tree Data" as a stream or a length-prefixed block; any other
  // format goes to OnRenderOLEData.
  virtual HRESULT RenderData(const FORMATETC& formatEtcIn, STGMEDIUM& medium, bool isClipboard);
  // The tree of this process that a data object came from, or none.
  static TBaseLazyTree* SourceTreeOf(IDataObject* dataObject);
  virtual void CopyToClipboard();
  virtual void CutToClipboard();
  // True when the clipboard held nodes for a tree and they were placed.
  virtual bool PasteFromClipboard();
  // Places the "Lazy Tree Data" of a data object at target (none: the
  // root) by mode, as paste does and as an OnDragDrop handler may:
  // optimized, the nodes of sourceTree (a tree of this process) move here
  // (its drag's nodes while it drags, else its cut or copy set); otherwise
  // the data is read as new nodes. False when the object holds no such
  // data or it could not be read; true under toReadOnly, placing nothing.
  virtual bool InsertTransferredData(TBaseLazyTree* sourceTree, IDataObject* dataObject,
                                     PLazyNode target, TLTNodeAttachMode mode, bool optimized);
  // Every cut/copy mark goes and the pending copy or cut ends.
  void CancelCutOrCopy();
  // A data object of this tree is freed (the clipboard or the drag let go).
  void DataObjectDestroyed(TLTDataObject* object);

  // The window timers the tree runs now (for diagnostics and tests).
  bool TimerRunning(int id) const;
  void WndProc(classlib::TMessage& message) override;

 protected:
  virtual void WMTimer(classlib::TMessage& m);
  void Loaded() override;
  // The form scales: with toAutoChangeScale (outside loading, or once the
  // node height waits for it) the node height and the header follow.
  void ChangeScale(int m, int d) override;
  // "Columns": the header's columns, when there are any.
  void DefineProperties(classlib::TFiler& filer) override;
  void CreateParams(classlib::TCreateParams& params) override;
  // The window made: header layout, scroll bars and the header band.
  void CreateWnd() override;
  // A removed image list is forgotten.
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;
  // The header's main column; none until the header exists.
  virtual TColumnIndex HeaderMainColumn() const { return header_->Layout().MainColumn(); }

  // TTreeOptionsHost
  bool OptionsLoading() const override { return TComponent::IsLoading(); }
  bool OptionsHaveWindow() const override { return HandleAllocated(); }
  bool OptionsDesigning() const override { return TComponent::IsDesigning(); }
  void OptionsRepaint() override { Invalidate(); }
  void OptionsRecreateWindow() override { RecreateWnd(); }
  void OptionsRegisterDropTarget(bool registered) override {
    RegisterDropTarget(registered && !TComponent::IsDesigning());
  }
  void OptionsClearSelection() override { ClearSelection(); }
  int OptionsFocusedColumn() const override { return focusedColumn_; }
  void OptionsFocusMainColumn(bool repaint) override;
  void OptionsPaintChanged(TLTPaintOptions old, TLTPaintOptions now) override;
  // The line images come with painting; a repaint draws them anew.
  void OptionsRebuildLineImages() override {}
  void OptionsRedrawFrame() override;
  bool OptionsUpdating() const override { return UpdateCount() > 0; }
  void OptionsStored() override;

  // The update rectangle WM_PAINT recorded, painted in one pass.
  void Paint() override;
  void WMPaint(classlib::TMessage& message) override;
  void WMPrintClient(classlib::TMessage& message) override;
  // The frame inside the system's border: the bevel on BevelEdges, then the
  // ring of BorderWidth in BorderColor; dc: the window's (0, 0 its corner).
  virtual void PaintBorder(HDC dc);
  // With themes and a client edge the theme's border replaces the
  // system's edge; the bevel, ring and header band as without.
  void WMNCPaint(classlib::TMessage& message);
  // The frame is painted again for the new state.
  void WMEnable(classlib::TMessage& message);
  // bsSingle: Ctl3D chooses between the client edge and the thin border,
  // so the window is made again.
  void CMCtl3DChanged(classlib::TMessage& message) override;
  // tsUseThemes: entered while the system draws themes and toThemeAware is
  // set, left otherwise.
  void UpdateThemeState();
  void PrepareLinePattern();
  void WMPrint(classlib::TMessage& message);
  // Parts of a row, in the row bitmap's coordinates.
  // The line image's steps from the cell's left edge, or mirrored from its
  // right edge.
  virtual void DrawTreeLines(HDC dc, const TLineImage& lines, TRect cell, int vAlign, int originX,
                             int originY, bool rightToLeft = false);
  // hot: the mouse is over the hot node's button under toHotTrack.
  virtual void DrawNodeButton(HDC dc, int x, int y, bool expanded, bool hot = false);
  // A state or normal image of node at (x, y): ghosted or selected images
  // blended under toUseBlendedImages, the overlay (with withOverlay) from
  // OnGetImageIndex's ikOverlay: 0-14 the list's overlay images (set on its
  // Handle), 15 and more drawn as a second image; disabled nodes grey.
  virtual void DrawNodeImage(TCanvas* canvas, PLazyNode node, TCustomImageList* images,
                             TColumnIndex column, int index, int x, int y, bool ghosted,
                             bool withOverlay);
  // The explorer look: themes, toUseExplorerTheme and Windows Vista or later.
  bool ExplorerTheme() const;
  // Grid lines, from the smaller to the larger coordinate inclusive; origin:
  // the row's place in the tree, so the dots continue.
  virtual void DrawHorzLine(HDC dc, int left, int right, int y, int originX, int originY);
  virtual void DrawVertLine(HDC dc, int top, int bottom, int x, int originX, int originY);
  // The column painted after column in a row (display order), or NoColumn
  // to end the row: the next visible column. A row asks it once for each
  // column it reaches, before painting that column's cell.
  virtual TColumnIndex NextPaintColumn(TColumnIndex column);
  // A cell's background, before its lines, images and content: the
  // column's colour (PaintColumnColor), OnBeforeCellPaint (which may move
  // paintInfo.ContentRect), the selection and the explorer look's hot
  // item. Row bitmap coordinates; rowLeft is where the tree's x 0 lies.
  virtual void PaintCellBackground(TLTPaintInfo& paintInfo, int rowLeft);
  virtual void PaintCellSelection(TCanvas* canvas, TRect inner);
  // The erase of a selected full row without blending or the explorer
  // look: one rounded rectangle in the selection's colours.
  void EraseRowAsSelected(TCanvas* canvas, TRect row);
  // The rubber band's part in a row (or the area below the rows): band and
  // row in the bitmap's coordinates.
  virtual void DrawSelectionRectangle(TCanvas* canvas, TRect row, TRect band);
  // toAutoSpanColumns: a left-to-right cell grows over the empty
  // left-to-right cells of the visible columns after it (display order);
  // answers the position of the last one taken.
  virtual size_t SpanPaintCell(PLazyNode node, const std::vector<int32_t>& order, size_t position,
                               TRect& cell);

  // The node store's operations bound to the window.
  bool IsDestroying() const override { return TComponent::IsDestroying(); }
  bool IsLoading() const override { return TComponent::IsLoading(); }
  bool IsDesigning() const override { return TComponent::IsDesigning(); }
  // Only while this tree's own data object is on the clipboard.
  void EmptyOleClipboard() override;
  // The clipboard's nodes are the cut/copy set, a drag's the selection.
  virtual std::vector<PLazyNode> NodesToTransfer(bool isClipboard);

 public:
  // Nothing inside updates; never erasing.
  void InvalidateNode(PLazyNode node) override;
  void InvalidateToBottom(PLazyNode node) override;
  void InvalidateAll() override;
  // A column's strip of the client area; a node's row painted at once.
  void InvalidateColumn(TColumnIndex column);
  void RepaintNode(PLazyNode node);

 protected:
  void SetUpdateState(bool updating) override;
  void StartTimer(int id, uint32_t ms) override;
  void StopTimer(int id) override;
  void DoMeasureItem(PLazyNode node, int& nodeHeight) override;
  int VerticalOffset() const override { return offsetY_; }

  // Steps of the control's other parts.
  void ScrollIntoView(PLazyNode node, bool center, bool horizontally) override {
    BringNodeIntoView(node, center, horizontally);
  }
  bool ScrollExpandedIntoView(PLazyNode node) override;
  // Range of the view from the node totals (and the header's columns).
  int ComputeRangeX();
  int ComputeRangeY();
  // Frame and header messages, scroll bar messages, resizing.
  void WMNCCalcSize(classlib::TMessage& m);
  // An OLE drag from here, its picture centred on p (client coordinates).
  virtual void StartOleDrag(TPoint p);
  // The class library's drags: a user's drag object noted; the end runs
  // the drag-finished step.
  void DoStartDrag(classlib::TDragObject*& dragObject) override;
  void DoEndDrag(TObject* target, int x, int y) override;
  // The class library's drag over this tree (CM_DRAG).
  void CMDrag(classlib::TMessage& m);
  void WMNCHitTest(classlib::TMessage& m);
  void WMScroll(classlib::TMessage& m, bool vertical);
  void WMSize(classlib::TMessage& m);
  // The frame ring inside the system border: BorderWidth and the bevels.
  TRect FrameRing();
  // Mirrored horizontal scrolling.
  bool MirroredView() { return RightToLeft || UseRightToLeftAlignment(); }
  // While editing: the edit link gets the focused cell's bounds.
  virtual void PlaceEditor();
  // While a band is pending or drawn its moving corner follows (x, y)
  // (client coordinates); true when it moved.
  virtual bool UpdateRubberBand(int x, int y);
  // Where a point asks the view to scroll (auto-scroll under a band or a
  // drag, or panning); none unless AutoScrollAllowed.
  virtual uint8_t ScrollDirectionsAt(int x, int y);
  // One auto-scroll step of timer 4 towards the cursor (panning: by the
  // mouse's distance from the anchor).
  virtual void TimerScroll();
  // The rubber band's view of a node: its content across the main column
  // (or the whole row without columns), in tree coordinates.
  bool GetBandExtent(PLazyNode node, int64_t& left, int64_t& right) override;
  void NotifyAccessible(DWORD event);

 private:
  // The validation thread's state messages go to the window: SendMessage
  // from the thread, served by the window procedure (and by peeking while
  // a halt waits). A tree without a window gets none.
  class TWindowStatesSink final : public TChangeStatesSink {
   public:
    explicit TWindowStatesSink(TBaseLazyTree& tree) : tree_(tree) {}
    void Send(uint32_t enter, uint32_t leave) override;
    void Serve() override;
    void Left(std::atomic<TLazyTreeView*>& current) override { current.store(nullptr); }

   private:
    TBaseLazyTree& tree_;
  };
  // Pixels before a node's text in a cell: margin, indentation and check
  // box (main column or no column) and the images the node shows.
  int64_t ContentLead(PLazyNode node, TColumnIndex column);
  // The pictures a cell shows, each with its index (-1: none) and list; the
  // normal one is the selected image for a selected node, as painted.
  struct TCellPictures {
    int CheckIndex = -1;
    TCustomImageList* CheckList = nullptr;
    int StateIndex = -1;
    TCustomImageList* StateList = nullptr;
    int NormalIndex = -1;
    TCustomImageList* NormalList = nullptr;
    bool Ghosted = false;
  };
  TCellPictures CellPictures(PLazyNode node, TColumnIndex column, bool mainColumn);
  // The layout's input for a node's cell from the tree's options and the
  // pictures; the caller adds the cell's edges, height, centre line, label
  // width and grid line.
  TCellLayoutInput CellLayoutInput(PLazyNode node, TColumnIndex column, bool mainColumn,
                                   const TCellPictures& pictures);
  // The layout of a node's cell at x 0 with its width, as the hit test and
  // the measures read it.
  TCellLayout MeasureCell(PLazyNode node, TColumnIndex column, int width, bool rightToLeft,
                          TAlignment alignment);
  // The expand button is drawn (toShowButtons, children, not all of them
  // hidden under toAutoHideButtons).
  bool ShowsButton(PLazyNode node);
  // A vertical grid line takes the cell's right pixel column (columns,
  // toShowVertGridLines, not the last column under hoAutoResize, not a
  // right-to-left cell its owner reports empty).
  bool CellHasVertGridLine(PLazyNode node, TColumnIndex column, bool rightToLeft);
  // The text direction and alignment of a column, or the tree's.
  bool ColumnRightToLeft(TColumnIndex column) const;
  TAlignment ColumnAlignment(TColumnIndex column) const;
  int FontCharHeight();
  // Input: what a press, a key or the search left pending.
  // A router, one line per message to its handler; each answers whether
  // it took the message.
  bool InputMessage(classlib::TMessage& message);
  bool InputLeftButtonDown(classlib::TMessage& message);
  bool InputLeftButtonUp(classlib::TMessage& message);
  bool InputLeftDoubleClick(classlib::TMessage& message);
  bool InputRightButtonDown(classlib::TMessage& message);
  bool InputRightButtonUp(classlib::TMessage& message);
  bool InputRightDoubleClick(classlib::TMessage& message);
  bool InputMiddleButtonDown(classlib::TMessage& message);
  bool InputMiddleButtonUp(classlib::TMessage& message);
  bool InputMiddleDoubleClick(classlib::TMessage& message);
  bool InputNCDestroy(classlib::TMessage& message);
  bool InputMouseMove(classlib::TMessage& message);
  bool InputWheel(classlib::TMessage& message);
  bool InputKeyDown(classlib::TMessage& message);
  bool InputKeyUp(classlib::TMessage& message);
  bool InputChar(classlib::TMessage& message);
  bool InputGetDlgCode(classlib::TMessage& message);
  bool InputSetFocus(classlib::TMessage& message);
  bool InputKillFocus(classlib::TMessage& message);
  bool InputCancelMode(classlib::TMessage& message);
  bool InputContextMenu(classlib::TMessage& message);
  bool InputTimer(classlib::TMessage& message);
  bool InputMouseLeave(classlib::TMessage& message);
  bool InputHintShowPause(classlib::TMessage& message);
  bool InputDlgCodeQuery(classlib::TMessage& message);
  bool InputGetObject(classlib::TMessage& message);
  bool InputTreeViewQuery(classlib::TMessage& message);
  // Keys by table: the navigation keys move the focus, the command keys
  // act, each key one step.
  struct TKeyMove;
  void MoveByKey(WORD key, TShiftState shift);
  bool MoveToParentByBack(TKeyMove& move);
  bool MoveToNextCell(TKeyMove& move);
  bool MoveByPage(TKeyMove& move);
  bool MoveToEnd(TKeyMove& move);
  bool MoveLeft(TKeyMove& move);
  bool MoveRight(TKeyMove& move);
  bool MoveByRow(TKeyMove& move);
  void CommandByKey(WORD key, TShiftState shift, LPARAM keyData);
  bool KeyEscape(TShiftState shift);
  bool KeySpace(TShiftState shift);
  bool KeyApps(TShiftState shift);
  bool KeyExpandAll(TShiftState shift);
  bool KeyAdd(TShiftState shift);
  bool KeySubtract(TShiftState shift);
  bool KeyCollapseAll(TShiftState shift);
  bool KeyHelp(TShiftState shift);
  bool KeyEdit(TShiftState shift);
  // A press: the class library's handling, then the tree's step at the hit
  // when the button selects.
  using TPressStep = void (TBaseLazyTree::*)(classlib::TMessage&, THitInfo&);
  void PressAndStep(classlib::TMessage& message, bool selects, TPressStep step);
  // Only compares: a handle any window may send is never read unless it is ours.
  bool IsNodeOfTree(PLazyNode node);
  // The key OnKeyDown left (0: taken).
  void KeyDown(WORD& key, TShiftState shift) override;
  WORD keyPassed_ = 0;
  void ClearPendingInput(bool cancelMode);
  void PressCheck(PLazyNode node, TLazyTreeState pendingState);
  bool InputHintShow(classlib::TMessage& message);
  void PanningTick();
  bool InputSetCursor(classlib::TMessage& message);
  // The row whose height the mouse drags, its column and its top-left.
  PLazyNode trackNode_ = nullptr;
  TColumnIndex trackColumn_ = NoColumn;
  TPoint trackPoint_{};
  uint32_t autoScrollStart_ = 0;  // ms; 0: no direction found yet
  TPoint panningAnchor_{};
  HWND panningWindow_ = nullptr;
  HBITMAP panningImage_ = nullptr;
  HCURSOR panningCursor_ = nullptr;
  const char16_t* panningCursorName_ = nullptr;
  TLTHintData hintData_;
  TRect lastHintRect_{};
  void EndBand();
  TColumnIndex hotColumn_ = NoColumn;
  bool hotButton_ = false;
  uint32_t rangeAnchorLevel_ = 0;
  PLazyNode checkNode_ = nullptr;
  TCheckState pendingCheckState_{};
  TColumnIndex headerClickIndex_ = NoColumn;
  TShiftState drawSelShift_;
  TRect bandRect_{};  // left, top: the anchor; right, bottom: the moving corner
  TPoint pressPoint_{};
  TWindowStatesSink windowSink_{*this};
  TColumnIndex focusedColumn_ = NoColumn;
  TColumnIndex editColumn_ = NoColumn;
  PLTEditLink editLink_;
  // Replaces the header made by the constructor when the tree's header or
  // column class differs from it.
  void UseOwnHeaderClasses();
  TLTHeader* header_ = nullptr;
  std::unique_ptr<TLTDragImage> headerDragImage_;
  std::unique_ptr<TLTDragImage> dragImage_;
  std::vector<PLazyNode> dragSelection_;
  int dragThreshold_ = 5;
  // The drag picture of the selection around p (client coordinates).
  void PrepareDragImage(TPoint p, IDataObject* data);
  // One auto-scroll step under a drag at a client point.
  void DragScrollStep(POINT client);
  // The drag picture of the tree an OLE drag over this one came from,
  // when the shell draws none.
  TLTDragImage* SourceDragPicture();
  ILTDragManager* dragManager_ = nullptr;  // counted
  bool dropRegistered_ = false;
  PLazyNode DropTargetAt(POINT client, TDropMode& mode);
  void ChangeDropTarget(PLazyNode node);
  void ReleaseDragManager();
  TClipboardFormats* clipboardFormats_ = nullptr;
  // The data object this tree put on the clipboard; not counted, cleared
  // when the object goes.
  IDataObject* clipboardObject_ = nullptr;
  bool PutOnClipboard();
  TCustomLazyTreeOptions* treeOptions_ = nullptr;
  TScrollBarOptions* scrollBarOptions_ = nullptr;
  TLTColors* colors_ = nullptr;
  uint32_t timers_ = 0;  // bit n: timer n runs
  int operationCount_ = 0;
  bool operationCanceled_ = false;
  int offsetX_ = 0;
  uint8_t scrollDirections_ = 0;
  int offsetY_ = 0;
  uint32_t bottomSpace_ = 0;
  classlib::TBorderStyle borderStyle_ = classlib::TBorderStyle::bsSingle;
  uint32_t animationDuration_ = 200;
  int backgroundOffset_[2] = {0, 0};
  TLTButtonFillMode buttonFillMode_ = fmTreeColor;
  TLTButtonStyle buttonStyle_ = bsRectangle;
  TLTLineMode lineMode_ = lmNormal;
  TLTLineStyle lineStyle_ = lsDotted;
  uint32_t selectionCurveRadius_ = 0;
  TLTIncrementalSearch incrementalSearch_ = isNone;
  std::u16string searchText_;
  PLazyNode searchStart_ = nullptr;
  TCheckImageKind checkImageKind_ = ckSystemDefault;
  TCustomImageList* customCheckImages_ = nullptr;
  TRect headerRect_{};
  classlib::TPicture* background_ = nullptr;
  TRect updateRect_{};
  classlib::TBitmap* rowBitmap_ = nullptr;  // while PaintTree runs
  // fmShaded's stored buttons, loaded on first use.
  HBITMAP shadedPlus_ = nullptr;
  HBITMAP shadedMinus_ = nullptr;
  // The line brush's 8 x 8 pattern (a set bit is a gap), from LineStyle and
  // OnGetLineStyle: made with the window and when LineStyle changes.
  uint8_t linePattern_[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
  // Images, StateImages and CustomCheckImages: a changed list repaints.
  classlib::TChangeLink* imageChangeLink_ = nullptr;
  // The header's Images: a changed list repaints the header.
  classlib::TChangeLink* headerImageChangeLink_ = nullptr;
  classlib::TChangeLink* stateChangeLink_ = nullptr;
  classlib::TChangeLink* checkChangeLink_ = nullptr;
  void ImageListChange(TObject* sender);
  void HeaderImageListChange(TObject* sender);
  // Painting, row by row and cell by cell, each step one thing from the
  // cell's layout.
  // The horizontal offset painting lays the rows out by.
  int PaintOffsetX();
  struct TPaintPass;
  struct TPaintRow;
  struct TPaintCell;
  void PaintRows(TCanvas* target, TRect window, TPoint targetPoint, uint32_t paintOptions);
  TPaintPass BeginPaintPass(TCanvas* target, TRect window, TPoint targetPoint,
                            uint32_t paintOptions);
  void PaintRow(TPaintPass& pass, TPaintRow& row);
  void EraseRow(TPaintPass& pass, const TPaintRow& row, TRect itemRect);
  void PaintCells(TPaintPass& pass, const TPaintRow& row);
  TPaintCell LayOutPaintCell(TPaintPass& pass, const TPaintRow& row, TColumnIndex column,
                             TRect cell);
  void PaintCell(TPaintPass& pass, const TPaintRow& row, TPaintCell& cell);
  void PaintCellGridLines(TPaintPass& pass, const TPaintRow& row, TPaintCell& cell);
  // The label's part of a cell's content (all of it under grid
  // extensions), and the explorer look's row across the range.
  TRect CellInnerRect(const TLTPaintInfo& paintInfo) const;
  TRect CellFullRowRect(const TLTPaintInfo& paintInfo, int rowLeft);
  void PaintCellTreeLines(TPaintPass& pass, const TPaintRow& row, const TPaintCell& cell);
  void PaintCellButton(TPaintPass& pass, const TPaintRow& row, const TPaintCell& cell);
  void PaintCellPictures(const TPaintCell& cell);
  void PaintCellFocus(TPaintPass& pass, const TPaintRow& row, const TPaintCell& cell);
  void PaintBelowRows(TPaintPass& pass, int rowTop);
};

}  // namespace kelm::lazytree
