// The string tree's own in-place editor: an edit link that drives a small
// edit control laid over the cell. The tree only talks to the link.
#pragma once

#include <memory>
#include <string>

#include "classlib/controls.h"
#include "lazytree/base_lazy_tree.h"

namespace kelm::lazytree {

class TCustomLazyStringTree;
class TStringEditLink;

// The edit control: keeps its link alive through a counted reference
// until the edit is committed or aborted; freed by its own CM_RELEASE.
class TLTEdit : public classlib::TCustomEdit {
  CL_DECLARE_CLASS(TLTEdit, TCustomEdit)
 public:
  explicit TLTEdit(TStringEditLink* link);
  // Tells the link that made it, which may outlive it (its tree's window
  // frees it with the tree).
  ~TLTEdit() override;
  PLTEditLink RefLink;              // counted
  TStringEditLink* Link = nullptr;  // not counted
  // Posts CM_RELEASE when the window exists; frees at once otherwise.
  void Release();
  void WndProc(classlib::TMessage& message) override;
  // The width the text needs, for a single-line node.
  void AutoAdjustSize();

 protected:
  void CreateParams(classlib::TCreateParams& params) override;

 private:
  bool Bound() const;
  void Unbind();
  friend class TStringEditLink;
  // The link whose Edit this is, bound or not; cleared when the link goes.
  TStringEditLink* maker_ = nullptr;
};

class TStringEditLink : public ILTEditLink {
 public:
  TStringEditLink();
  ~TStringEditLink() override;
  bool StartEdit() override;
  bool AbortEdit() override;
  bool CommitEdit() override;
  bool PrepareEditor(TBaseLazyTree* tree, PLazyNode node, TColumnIndex column) override;
  TRect GetEditBounds() override;
  void ForwardMessage(classlib::TMessage& message) override;
  void SetEditBounds(TRect r) override;

  // None once the edit control was freed (with its tree's window).
  TLTEdit* Edit = nullptr;
  TCustomLazyStringTree* Tree = nullptr;
  PLazyNode Node = nullptr;
  TColumnIndex Column = NoColumn;
  TAlignment Alignment = TAlignment::taLeftJustify;
  TRect TextBounds{};
  bool Stopped = false;

 private:
  void Unbind();
};

// A link that holds itself through its edit control.
PLTEditLink NewStringEditLink();

}  // namespace kelm::lazytree
