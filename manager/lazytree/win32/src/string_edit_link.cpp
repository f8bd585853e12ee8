/*
 * Edits a string tree's cell in place: TStringEditLink prepares, shows, commits or aborts the
 * edit, while its TLTEdit control turns keys, focus loss and destruction into tree calls. The two
 * point at each other: the link reaches the edit through Edit, and the edit keeps the link alive
 * through the shared pointer RefLink until one side unbinds. Stopped marks a finished edit, after
 * which the edit's handlers leave the tree alone. PrepareEditor sets Tree, Node and Column, which
 * StartEdit, CommitEdit, AbortEdit and SetEditBounds then rely on.
 */
#include "lazytree/string_edit_link.h"

#include <algorithm>

#include "classlib/classdef.h"
#include "lazytree/lazy_string_tree.h"
#include "classlib/scope_guards.h"

namespace kelm::lazytree {

using classlib::TMessage;

CL_CLASS(TLTEdit) {}

namespace {

// Private: the automatic width, posted where it cannot run at once.
constexpr UINT kAutoAdjustMessage = 0xB7D5;

bool MultiLine(const TStringEditLink* link) {
  return link && link->Node && link->Node->Has(nsMultiline);
}

}  // namespace

// maker_ keeps the creating link even after Link is cleared, so the destructor can still clear
// that link's Edit.
TLTEdit::TLTEdit(TStringEditLink* link) : TCustomEdit(nullptr), Link(link), maker_(link) {}

TLTEdit::~TLTEdit() {
  if (maker_) maker_->Edit = nullptr;
}

bool TLTEdit::Bound() const { return Link && !Link->Stopped; }

void TLTEdit::Unbind() {
  Link = nullptr;
  // May drop the last reference: nothing of the link is touched after.
  RefLink.reset();
}

// With a window, freeing waits for the posted CM_RELEASE, so the current message finishes first;
// without a window the object is freed at once.
void TLTEdit::Release() {
  if (HandleAllocated()) {
    PostMessageW(Handle(), classlib::CM_RELEASE, 0, 0);
  } else {
    classlib::Free(this);
  }
}

void TLTEdit::CreateParams(classlib::TCreateParams& params) {
  TCustomEdit::CreateParams(params);
  // Multi-line always, so that the formatting rectangle can be set.
  params.Style |= ES_MULTILINE;
  if (MultiLine(Link)) {
    params.Style &= ~static_cast<DWORD>(WS_HSCROLL | ES_AUTOHSCROLL);
    params.Style |= WS_VSCROLL | ES_AUTOVSCROLL;
  }
  const bool themed = Link && Link->Tree && Link->Tree->States().Contains(tsUseThemes);
  if (themed) {
    params.Style &= ~static_cast<DWORD>(WS_BORDER);
    params.ExStyle |= WS_EX_CLIENTEDGE;
  } else {
    params.Style |= WS_BORDER;
    params.ExStyle &= ~static_cast<DWORD>(WS_EX_CLIENTEDGE);
  }
}

void TLTEdit::AutoAdjustSize() {
  if (!Link || !Link->Tree || MultiLine(Link) || !HandleAllocated()) return;
  SendMessageW(Handle(), WM_SETREDRAW, FALSE, 0);
  const std::u16string text = GetText();
  HDC dc = GetDC(Handle());
  HGDIOBJ old = SelectObject(dc, Font()->Handle());
  SIZE size{};
  GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(text.c_str()),
                        static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(Handle(), dc);
  SendMessageW(Handle(), WM_SETREDRAW, TRUE, 0);
  // The width is the text width plus TextMargin on each side, so 80 pixels of text with a margin
  // of 4 give 88. When the control shrinks, the node is invalidated so the uncovered part of the
  // cell repaints.
  const int width = size.cx + 2 * Link->Tree->TextMargin;
  if (width < Width()) Link->Tree->InvalidateNode(Link->Node);
  TRect r = BoundsRect();
  // A right-aligned edit grows to the left, keeping its right edge; SetEditBounds then applies its
  // minimum width and the client-width limit.
  if (Link->Alignment == TAlignment::taRightJustify) {
    r.left = r.right - width;
  } else {
    r.right = r.left + width;
  }
  Link->SetEditBounds(r);
  InvalidateRect(Handle(), nullptr, TRUE);
}

void TLTEdit::WndProc(TMessage& m) {
  switch (m.Msg) {
    case classlib::CN_COMMAND:
      // Each text change resizes the control, except in multi-line nodes or with grid extensions.
      if (HIWORD(m.WParam) == EN_UPDATE && Link && Link->Tree &&
          !Link->Tree->TreeOptions()->MiscOptions().Contains(toGridExtensions) && !MultiLine(Link))
        AutoAdjustSize();
      break;
    case kAutoAdjustMessage:
      AutoAdjustSize();
      return;
    case classlib::CM_EXIT:
      if (Bound()) {
        TCustomLazyStringTree* tree = Link->Tree;
        if (tree->StringOptions().Contains(toAutoAcceptEditChange)) {
          // Losing focus ends a live edit: it is accepted with toAutoAcceptEditChange and
          // cancelled otherwise.
          tree->EndEditing();
        } else {
          tree->CancelEditing();
        }
      }
      break;
    case classlib::CM_RELEASE:
      classlib::Free(this);
      return;
    case WM_CHAR:
      if (m.WParam == VK_TAB || m.WParam == VK_ESCAPE) return;
      break;
    case WM_GETDLGCODE:
      TCustomEdit::WndProc(m);
      // Arrows, Tab and all other keys stay with the edit instead of going to dialog navigation.
      m.Result |= DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTALLKEYS;
      return;
    case WM_KEYDOWN:
      if (Link && Link->Tree) {
        TCustomLazyStringTree* tree = Link->Tree;
        // Enter commits a single-line edit. A multi-line edit needs Ctrl+Enter (a negative
        // GetKeyState means the key is down), so plain Enter stays in the text.
        if (m.WParam == VK_RETURN && (!MultiLine(Link) || GetKeyState(VK_CONTROL) < 0)) {
          tree->InvalidateNode(Link->Node);
          tree->EndEditing();
          tree->SetFocus();
          return;
        }
        if (m.WParam == VK_ESCAPE) {
          tree->CancelEditing();
          tree->SetFocus();
          return;
        }
        // In single-line edits, Up and Down move the caret like Left and Right.
        if ((m.WParam == VK_UP || m.WParam == VK_DOWN) && !MultiLine(Link))
          m.WParam = m.WParam == VK_UP ? VK_LEFT : VK_RIGHT;
      }
      break;
    case WM_DESTROY:
      if (Bound()) {
        // Modified text is saved only with toAutoAcceptEditChange; Unbind may then drop the last
        // reference to the link.
        if (Link->Tree->StringOptions().Contains(toAutoAcceptEditChange) && Modified())
          Link->Tree->SetText(Link->Node, Link->Column, GetText());
        Unbind();
      }
      break;
    default:
      break;
  }
  TCustomEdit::WndProc(m);
}

TStringEditLink::TStringEditLink() {
  Edit = classlib::New<TLTEdit>(this);
  Edit->SetVisible(false);
  Edit->SetBorderStyle(classlib::TBorderStyle::bsSingle);
}

// The edit's back-pointers are cleared before release, so neither its destructor nor its message
// handlers reach this dying link.
TStringEditLink::~TStringEditLink() {
  if (Edit) {
    Edit->Link = nullptr;
    Edit->maker_ = nullptr;
    Edit->Release();
  }
}

PLTEditLink NewStringEditLink() {
  auto link = std::make_shared<TStringEditLink>();
  // The edit now keeps the link alive, and this cycle is broken when either side unbinds.
  link->Edit->RefLink = link;
  return link;
}

void TStringEditLink::Unbind() {
  TLTEdit* edit = Edit;
  if (!edit) return;
  edit->Link = nullptr;
  // The caller holds the link (the tree's reference), so this is not the last.
  edit->RefLink.reset();
}

bool TStringEditLink::PrepareEditor(TBaseLazyTree* tree, PLazyNode node, TColumnIndex column) {
  auto* stringTree = dynamic_cast<TCustomLazyStringTree*>(tree);
  if (!stringTree || !Edit) return false;
  Tree = stringTree;
  Node = node;
  Column = column;
  std::u16string text;
  Tree->CellTextInfo(node, column, Edit->Font(), TextBounds, text);
  Edit->Font()->SetColor(classlib::clWindowText);
  Edit->SetParent(Tree);
  // The window is recreated after Tree and Node are set, so CreateParams sees this node's
  // multi-line state and the tree's theme.
  Edit->RecreateWnd();
  Edit->HandleNeeded();
  // The cell's text as it is: our edit control is Unicode.
  Edit->SetText(text);
  // Cleared so that untouched text is never written back.
  Edit->SetModified(false);
  const THeaderLayout& layout = Tree->HeaderObject()->Layout();
  if (column <= NoColumn || !layout.ColumnIndexValid(column)) {
    Edit->SetBiDiMode(Tree->BiDiMode());
    Alignment = Tree->Alignment;
  } else {
    TLazyTreeColumn* c = Tree->HeaderObject()->Columns()->Items(column);
    Edit->SetBiDiMode(c->BiDiMode() == TBiDiMode::bdLeftToRight
                          ? classlib::TBiDiMode::bdLeftToRight
                          : classlib::TBiDiMode::bdRightToLeft);
    Alignment = c->Alignment();
  }
  // Under right-to-left alignment, left and right swap while centre stays.
  if (Edit->UseRightToLeftAlignment()) {
    if (Alignment == TAlignment::taLeftJustify) {
      Alignment = TAlignment::taRightJustify;
    } else if (Alignment == TAlignment::taRightJustify) {
      Alignment = TAlignment::taLeftJustify;
    }
  }
  return true;
}

bool TStringEditLink::StartEdit() {
  if (!Edit) return false;
  if (!Stopped) {
    Edit->Show();
    Edit->SelectAll();
    Edit->SetFocus();
  }
  return !Stopped;
}

bool TStringEditLink::CommitEdit() {
  if (Stopped) return false;
  // Stopped is set first, so a re-entrant commit returns false and Bound() turns false for the
  // edit's handlers. The guard sets Stopped back if SetText or Hide throws, and Unbind runs only
  // on success.
  Stopped = true;
  classlib::TScopeExit failed([&] { Stopped = false; });
  if (Edit && Edit->Modified()) Tree->SetText(Node, Column, Edit->GetText());
  if (Edit) Edit->Hide();
  failed.Dismiss();
  Unbind();
  return true;
}

bool TStringEditLink::AbortEdit() {
  if (Stopped) return false;
  // Nothing is written back; as in CommitEdit, setting Stopped makes the edit's handlers leave the
  // tree alone.
  Stopped = true;
  if (Edit) Edit->Hide();
  if (Tree && Tree->HandleAllocated() &&
      !(Tree->States() * TLazyTreeStates{tsEditing, tsEditPending}).Empty())
    Tree->CancelEditing();
  Unbind();
  return true;
}

TRect TStringEditLink::GetEditBounds() { return Edit ? Edit->BoundsRect() : TRect{}; }

void TStringEditLink::ForwardMessage(TMessage& message) {
  if (Edit) Edit->WindowProc(message);
}

void TStringEditLink::SetEditBounds(TRect r) {
  if (Stopped || !Tree || !Edit) return;
  // Left is clamped to 0, and a width under 30 grows away from the alignment side: 10..25
  // left-aligned becomes 10..40, and 100..120 right-aligned becomes 90..120. The right edge is
  // then clamped to the client width.
  r.left = std::max<LONG>(r.left, 0);
  if (r.right - r.left < 30) {
    if (Alignment == TAlignment::taRightJustify) {
      r.left = r.right - 30;
    } else {
      r.right = r.left + 30;
    }
  }
  r.right = std::min<LONG>(r.right, Tree->ClientWidth());
  Edit->SetBoundsRect(r);
  if (!Edit->HandleAllocated()) return;
  RECT format{};
  GetClientRect(Edit->Handle(), &format);
  const int d = Tree->States().Contains(tsUseThemes) ? 3 : 2;
  // The formatting rectangle is the client area widened on each side by d minus TextMargin (2
  // minus 4 shrinks it by 2) and grown by d at the top and bottom.
  InflateRect(&format, d - Tree->TextMargin, d);
  // A single-line edit's text area is shifted down by the gap between the top of the cell text and
  // the top of the control, lining its text up with the cell's.
  if (!Node->Has(nsMultiline)) OffsetRect(&format, 0, TextBounds.top - Edit->Top());
  SendMessageW(Edit->Handle(), EM_SETRECTNP, 0, reinterpret_cast<LPARAM>(&format));
}

}  // namespace kelm::lazytree
