// The tree's hint window: the tree's plain hint, or in tooltip mode the
// whole text of a cut-off cell drawn in the cell's font right over it;
// it can fade or slide in.
#pragma once

#include <string>

#include "classlib/controls.h"
#include "lazytree/base_lazy_tree.h"

namespace kelm::lazytree {

class TLazyTreeHintWindow : public classlib::THintWindow {
  CL_DECLARE_CLASS(TLazyTreeHintWindow, THintWindow)
 public:
  explicit TLazyTreeHintWindow(classlib::TComponent* AOwner);
  ~TLazyTreeHintWindow() override;
  void ActivateHintData(TRect rect, const std::u16string& hint, void* data) override;
  TRect CalcHintRect(int maxWidth, const std::u16string& hint, void* data) override;
  void WndProc(classlib::TMessage& message) override;
  // The class library's test, except that while the window is shown a
  // non-client move or a key (0x100 to 0x108) leaves it up: the loop goes
  // on to dispatch them at once, an animation included.
  bool IsHintMsg(const MSG& msg) override;
  const TLTHintData& HintData() const { return data_; }
  // One frame: step 0 draws the buffer; a step size below 1 is the last
  // frame (the buffer as it is, whatever the animation).
  bool AnimationStep(uint32_t step, uint32_t stepSize);

 protected:
  void CreateParams(classlib::TCreateParams& params) override;
  void Paint() override;

 private:
  void DrawBuffer();
  void ResizeBitmaps();
  TLTHintData data_;
  HDC background_ = nullptr;
  HDC buffer_ = nullptr;
  HDC target_ = nullptr;
  HBITMAP bitmaps_[3] = {nullptr, nullptr, nullptr};
  HGDIOBJ oldBitmaps_[3] = {nullptr, nullptr, nullptr};
  int width_ = 0;
  int height_ = 0;
  std::u16string plainText_;
};

// Whether no tree's hint window exists in the process: cleared while one
// exists, set again when it goes, or when a tree's window goes in the
// middle of a hint's animation (`TreeHintWindowGone`).
bool NoTreeHintWindow();
void TreeHintWindowGone();

}  // namespace kelm::lazytree
