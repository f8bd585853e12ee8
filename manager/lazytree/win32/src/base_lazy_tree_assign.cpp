// Assigning one tree's settings to another (not its nodes' contents: the
// root count makes the nodes anew).
#include "lazytree/base_lazy_tree.h"

namespace kelm::lazytree {

// Copies another lazy tree's settings onto this one, one property at a time: layout, look, drag,
// hint and IME behaviour, images, options, the root count and how the selection is drawn.
// Properties that have a setter go through it, and the rest are written as plain fields. A source
// that is not a TBaseLazyTree is passed on to TCustomControl's Assign. A read-only tree keeps all
// its settings.
void TBaseLazyTree::Assign(classlib::TPersistent* source) {
  auto* from = dynamic_cast<TBaseLazyTree*>(source);
  // Any other persistent object goes to the base control's Assign, which decides whether it can
  // take it.
  if (!from) return TCustomControl::Assign(source);
  // A read-only tree ignores the assignment silently, even when the source is a lazy tree.
  if (Options.ReadOnly) return;
  SetAlign(from->Align());
  SetAnchors(from->Anchors());
  AutoScrollDelay = from->AutoScrollDelay;
  SetAutoScrollInterval(from->AutoScrollInterval);
  AutoSize = from->AutoSize;
  SetBackground(from->Background());
  BevelEdges = from->BevelEdges;
  BevelInner = from->BevelInner;
  BevelKind = from->BevelKind;
  BevelOuter = from->BevelOuter;
  BevelWidth = from->BevelWidth;
  SetBiDiMode(from->BiDiMode());
  SetBorderStyle(from->BorderStyle());
  SetBorderWidth(from->BorderWidth());
  ChangeDelay = from->ChangeDelay;
  SetCheckImageKind(from->CheckImageKind());
  SetColor(from->Color());
  SetColors(from->Colors());
  SetConstraints(from->Constraints());
  SetCtl3D(from->Ctl3D());
  SetDefaultNodeHeight(from->DefaultNodeHeight());
  DefaultPasteMode = from->DefaultPasteMode;
  SetDragCursor(from->DragCursor());
  DragImageKind = from->DragImageKind;
  SetDragKind(from->DragKind());
  SetDragMode(from->DragMode());
  SetEnabled(from->Enabled());
  SetFont(from->Font());
  SetHeader(from->HeaderObject());
  HintAnimation = from->HintAnimation;
  HintMode = from->HintMode;
  HotCursor = from->HotCursor;
  SetImages(from->Images);
  ImeMode = from->ImeMode;
  ImeName = from->ImeName;
  SetIndent(from->Indent);
  SetMargin(from->Margin);
  SetNodeAlignment(from->NodeAlignment);
  SetNodeDataSize(from->NodeDataSize());
  SetTreeOptions(from->TreeOptions());
  SetParentBiDiMode(from->ParentBiDiMode());
  SetParentColor(from->ParentColor());
  SetParentCtl3D(from->ParentCtl3D());
  SetParentFont(from->ParentFont());
  SetParentShowHint(from->ParentShowHint());
  SetPopupMenu(from->PopupMenu());
  // Only the count crosses over, so the new root nodes start out uninitialised.
  SetRootNodeCount(from->RootNodeCount());
  SetScrollBarOptions(from->ScrollBarOptions());
  SetShowHint(from->ShowHint());
  SetStateImages(from->StateImages);
  SetTabOrder(from->TabOrder());
  SetTabStop(from->TabStop());
  SetVisible(from->Visible());
  // The selection's look comes last: the curve radius through its setter, then the blend factor
  // and draw mode as plain fields.
  SetSelectionCurveRadius(from->SelectionCurveRadius());
  SelectionBlendFactor = from->SelectionBlendFactor;
  DrawSelectionMode = from->DrawSelectionMode;
}

}  // namespace kelm::lazytree
