// The tree's side of its option objects: the window styles they choose,
// the flags its layers read, and the refreshes they ask for.
#include "lazytree/base_lazy_tree.h"

#include <uxtheme.h>

#include "lazytree/check_images.h"

namespace kelm::lazytree {

void TBaseLazyTree::CreateParams(classlib::TCreateParams& params) {
  TCustomControl::CreateParams(params);
  // Both scroll styles are cleared first, so only the case chosen below can set them; with no
  // scroll bar options the tree gets both bars, as with ssBoth.
  params.Style |= WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  params.Style &= ~static_cast<DWORD>(WS_HSCROLL | WS_VSCROLL);
  switch (scrollBarOptions_ != nullptr ? scrollBarOptions_->ScrollBars() : TScrollStyle::ssBoth) {
    case TScrollStyle::ssNone:
      break;
    case TScrollStyle::ssHorizontal:
      params.Style |= WS_HSCROLL;
      break;
    case TScrollStyle::ssVertical:
      params.Style |= WS_VSCROLL;
      break;
    case TScrollStyle::ssBoth:
      params.Style |= WS_HSCROLL | WS_VSCROLL;
      break;
  }
  // Both border forms are cleared, then at most one is set: bsSingle with Ctl3D gives
  // WS_EX_CLIENTEDGE, bsSingle without it gives WS_BORDER, and any other border style gives
  // neither.
  params.Style &= ~static_cast<DWORD>(WS_BORDER);
  params.ExStyle &= ~static_cast<DWORD>(WS_EX_CLIENTEDGE);
  if (borderStyle_ == classlib::TBorderStyle::bsSingle) {
    if (Ctl3D()) {
      params.ExStyle |= WS_EX_CLIENTEDGE;
    } else {
      params.Style |= WS_BORDER;
    }
  }
  // Missing tree options count as full repaint, so the class redraws the whole window on every
  // width or height change unless toFullRepaintOnResize is explicitly left out.
  const bool fullRepaint =
      treeOptions_ == nullptr || treeOptions_->MiscOptions().Contains(toFullRepaintOnResize);
  if (fullRepaint)
    params.WindowClass.style |= CS_HREDRAW | CS_VREDRAW;
  else
    params.WindowClass.style &= ~static_cast<UINT>(CS_HREDRAW | CS_VREDRAW);
}

// CreateParams picks between client edge and flat border only for bsSingle, so only then does a
// Ctl3D change need a new window to take effect.
void TBaseLazyTree::CMCtl3DChanged(classlib::TMessage& message) {
  TCustomControl::CMCtl3DChanged(message);
  if (borderStyle_ == classlib::TBorderStyle::bsSingle) RecreateWnd();
}

// Copies the option sets into the flat flags the layers read; with no tree options it returns at
// once and every flag keeps its previous value.
void TBaseLazyTree::OptionsStored() {
  if (treeOptions_ == nullptr) return;
  const TLTPaintOptions paint = treeOptions_->PaintOptions();
  const TLTAutoOptions autoOptions = treeOptions_->AutoOptions();
  const TLTSelectionOptions selection = treeOptions_->SelectionOptions();
  const TLTMiscOptions misc = treeOptions_->MiscOptions();
  Options.ReadOnly = misc.Contains(toReadOnly);
  Options.VariableNodeHeight = misc.Contains(toVariableNodeHeight);
  Options.AutoSort = autoOptions.Contains(toAutoSort);
  Options.AutoExpand = autoOptions.Contains(toAutoExpand);
  // Children-above goes through its setter, while the other flags are plain assignments with no
  // side effects here.
  SetChildrenAbove(paint.Contains(toChildrenAbove));
  ViewOptions.MultiSelect = selection.Contains(toMultiSelect);
  ViewOptions.SimpleDrawSelection = selection.Contains(toSimpleDrawSelection);
  ViewOptions.SiblingSelectConstraint = selection.Contains(toSiblingSelectConstraint);
  ViewOptions.LevelSelectConstraint = selection.Contains(toLevelSelectConstraint);
  ViewOptions.AutoTristateTracking = autoOptions.Contains(toAutoTristateTracking);
  ViewOptions.AutoFreeOnCollapse = autoOptions.Contains(toAutoFreeOnCollapse);
  ViewOptions.AutoScrollOnExpand = autoOptions.Contains(toAutoScrollOnExpand);
  ViewOptions.InitOnSave = misc.Contains(toInitOnSave);
  DisableAutoscrollOnFocus = autoOptions.Contains(toDisableAutoscrollOnFocus);
  CenterScrollIntoView = selection.Contains(toCenterScrollIntoView);
}

// The focus moves to the header's main column even without a handle; the repaint happens only when
// asked for and a window exists.
void TBaseLazyTree::OptionsFocusMainColumn(bool repaint) {
  focusedColumn_ = HeaderMainColumn();
  if (repaint && HandleAllocated()) Invalidate();
}

void TBaseLazyTree::OptionsPaintChanged(TLTPaintOptions old, TLTPaintOptions now) {
  // True when either toThemeAware or toUseExplorerTheme differs between the old and new sets, e.g.
  // only toUseExplorerTheme turned on.
  const bool themeOptions = old.Contains(toThemeAware) != now.Contains(toThemeAware) ||
                            old.Contains(toUseExplorerTheme) != now.Contains(toUseExplorerTheme);
  if (themeOptions && HandleAllocated() && !OptionsLoading()) {
    // The window theme is set only if themes are already in use or toThemeAware has just been
    // turned on. The explorer theme needs toUseExplorerTheme newly on and Vista or above, so
    // turning toUseExplorerTheme off passes the other argument.
    if (States().Contains(tsUseThemes) ||
        (now.Contains(toThemeAware) && !old.Contains(toThemeAware))) {
      const bool explorer = now.Contains(toUseExplorerTheme) && !old.Contains(toUseExplorerTheme) &&
                            TreeUnitFlags().IsWinVistaOrAbove;
      SetWindowTheme(Handle(), explorer ? L"explorer" : L"", nullptr);
    }
    // Runs after the theme call so tsUseThemes matches the new options before the redraw.
    UpdateThemeState();
    // The header lies in the frame: both are drawn again.
    RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
    return;
  }
  // Reached for non-theme changes, and for theme changes made while loading or before the handle
  // exists; nothing is drawn during loading.
  if (!OptionsLoading()) Invalidate();
}

// Themed needs tree options, toThemeAware and an active system theme; when that already matches
// tsUseThemes no state change is sent, so repeated calls do nothing.
void TBaseLazyTree::UpdateThemeState() {
  const bool themed = treeOptions_ != nullptr &&
                      treeOptions_->PaintOptions().Contains(toThemeAware) && IsThemeActive();
  if (themed == States().Contains(tsUseThemes)) return;
  if (themed) {
    DoStateChange({tsUseThemes});
  } else {
    DoStateChange({}, {tsUseThemes});
  }
}

void TBaseLazyTree::OptionsRedrawFrame() {
  // wParam 1: the whole frame; the client area keeps its pixels.
  if (HandleAllocated()) SendMessageW(Handle(), WM_NCPAINT, 1, 0);
}

// ---- property setters

void TBaseLazyTree::SetAlignment(TAlignment value) {
  // Each setter returns early on an unchanged value, so setting the same value never triggers a
  // redraw.
  if (value == Alignment) return;
  Alignment = value;
  if (!IsLoading()) InvalidateAll();
}

void TBaseLazyTree::SetMargin(int32_t value) {
  if (value == Margin) return;
  Margin = value;
  // Unlike Alignment and TextMargin, the margin repaint also waits for a window handle.
  if (!IsLoading() && HandleAllocated()) InvalidateAll();
}

void TBaseLazyTree::SetIndent(uint32_t value) {
  if (value == Indent) return;
  Indent = value;
  // Inside an update block or while loading, the new indent is stored but scroll bars and painting
  // wait for a later refresh.
  if (IsLoading() || UpdateCount() > 0 || !HandleAllocated()) return;
  UpdateScrollBars(true);
  Invalidate();
}

void TBaseLazyTree::SetTextMargin(int32_t value) {
  if (value == TextMargin) return;
  TextMargin = value;
  if (!IsLoading()) InvalidateAll();
}

void TBaseLazyTree::SetNodeAlignment(TLTNodeAlignment value) {
  if (value == NodeAlignment) return;
  NodeAlignment = value;
  if (HandleAllocated() && !IsLoading()) InvalidateAll();
}

void TBaseLazyTree::SetBorderStyle(classlib::TBorderStyle value) {
  if (value == borderStyle_) return;
  borderStyle_ = value;
  // CreateParams reads borderStyle_, so the new border only shows once the window is created
  // again.
  RecreateWnd();
}

void TBaseLazyTree::SetImages(TCustomImageList* value) {
  if (value == Images) return;
  TCustomImageList* old = Images;
  if (old) old->UnRegisterChanges(imageChangeLink_);
  Images = value;
  // Runs after Images is replaced; before that, old would still equal Images and its free notice
  // would wrongly be kept.
  ForgetUnlessNamed(old);
  if (Images) {
    Images->RegisterChanges(imageChangeLink_);
    Images->FreeNotification(this);
  }
  if (!IsLoading()) InvalidateAll();
}

void TBaseLazyTree::SetStateImages(TCustomImageList* value) {
  if (value == StateImages) return;
  TCustomImageList* old = StateImages;
  if (old) old->UnRegisterChanges(stateChangeLink_);
  StateImages = value;
  ForgetUnlessNamed(old);
  if (StateImages) {
    StateImages->RegisterChanges(stateChangeLink_);
    StateImages->FreeNotification(this);
  }
  // The state image repaint, like Margin, also needs an allocated handle.
  if (HandleAllocated() && !IsLoading()) InvalidateAll();
}

void TBaseLazyTree::HeaderImagesChanged(classlib::TComponent* old, classlib::TComponent* now) {
  // The link follows one list; a header replaced at construction hands the
  // same list on again.
  if (TCustomImageList* followed = headerImageChangeLink_->Sender())
    followed->UnRegisterChanges(headerImageChangeLink_);
  ForgetUnlessNamed(old);
  // Only an image list gets the change link, but any new component, such as a non-list, still gets
  // the free notice.
  if (auto* list = dynamic_cast<TCustomImageList*>(now))
    list->RegisterChanges(headerImageChangeLink_);
  if (now) now->FreeNotification(this);
}

void TBaseLazyTree::HeaderPopupMenuChanged(TPopupMenu* old, TPopupMenu* now) {
  ForgetUnlessNamed(old);
  if (now) now->FreeNotification(this);
}

// The tree and its header may name one component (an image list, a menu)
// and share its one notice: it goes only when nothing here names the
// component any more, or a later free would leave the other side holding it.
void TBaseLazyTree::ForgetUnlessNamed(classlib::TComponent* component) {
  // A null component has nothing to forget.
  if (!component) return;
  if (component == Images || component == StateImages || component == customCheckImages_ ||
      component == PopupMenu())
    return;
  // The header's names are checked only when a header exists.
  if (header_ && (component == header_->Images() || component == header_->PopupMenu())) return;
  component->RemoveFreeNotification(this);
}

void TBaseLazyTree::Notification(classlib::TComponent* component, classlib::TOperation operation) {
  TCustomControl::Notification(component, operation);
  // Only the removal of a real component is handled here; inserts and null pass through after the
  // base class.
  if (operation != classlib::TOperation::opRemove || component == nullptr) return;
  bool removed = false;
  // Separate checks, not else-if, so one component held in several slots is cleared from each.
  if (component == Images) {
    Images = nullptr;
    removed = true;
  }
  if (component == StateImages) {
    StateImages = nullptr;
    removed = true;
  }
  if (component == customCheckImages_) {
    // CheckImages is cleared only when it pointed at the custom list; the kind then falls back to
    // ckSystemDefault.
    if (CheckImages == customCheckImages_) CheckImages = nullptr;
    customCheckImages_ = nullptr;
    SetCheckImageKind(ckSystemDefault);
    removed = true;
  }
  if (header_ && component == header_->Images()) {
    header_->SetImages(nullptr);
    removed = true;
  }
  // A removed header menu is dropped without setting removed, so it alone causes no repaint.
  if (header_ && component == header_->PopupMenu()) header_->SetPopupMenu(nullptr);
  // No repaint while the tree itself is being destroyed.
  if (removed && !IsDestroying()) InvalidateAll();
}

void TBaseLazyTree::SetNodeHeight(PLazyNode node, uint32_t height) {
  // The store halts the cache fill before it touches the heights.
  TLazyTreeView::SetNodeHeight(node, height);
  // The editor is placed again only after the base store has applied the new height.
  PlaceEditor();
}

}  // namespace kelm::lazytree
