// TLTDragImage: a half-transparent picture following the mouse on the
// screen during a drag. It paints straight onto the screen, keeping a copy
// of what lies under it, and blends the picture through its sphere alpha
// over that copy. Given a data object, the shell's drag image service draws
// instead when the system offers it.
#pragma once

#include <objidl.h>
#include <windows.h>

#include <cstdint>

#include "lazytree/drag_picture.h"

namespace kelm::lazytree {

class TBaseLazyTree;

enum TLTDragMoveRestriction : uint8_t { dmrNone, dmrHorizontalOnly, dmrVerticalOnly };

class TLTDragImage {
 public:
  // owner: the tree whose window a forced move updates (may be none).
  explicit TLTDragImage(TBaseLazyTree* owner);
  ~TLTDragImage();
  TLTDragImage(const TLTDragImage&) = delete;
  TLTDragImage& operator=(const TLTDragImage&) = delete;

  uint8_t Transparency = 128;
  int8_t PreBlendBias = 0;
  int8_t PostBlendBias = 0;
  bool Fade = false;
  TLTDragMoveRestriction Restriction = dmrNone;
  uint32_t ColorKey = kNoColorKey;
  // Whether this processor blends our own picture (the tree unit's check).
  bool OwnPictureSupported;

  // Takes a copy of source (any bitmap) as the picture; its top-left corner
  // on the screen at position, the mouse at hotSpot. With a data object the
  // shell's service is tried first.
  void BeginDragPicture(HBITMAP source, POINT position, POINT hotSpot, IDataObject* data);
  // Shows the prepared picture, saving what it covers.
  void RevealDragPicture();
  // Hides it, putting back what it covered.
  void ConcealDragPicture();
  // Follows the mouse at P; answers whether the picture moved.
  bool MoveDragPicture(POINT p, bool force);
  // Hides the picture and lets its bitmaps go.
  void EndDrag();
  // While shown: what the picture covers of r (tree client coordinates) is
  // taken anew from the tree itself, limited to region (client coordinates;
  // none: all of r), with the window's frame and header too when asked;
  // with updateNow the picture is drawn again over it at once.
  void RefreshSavedBackground(TBaseLazyTree& tree, RECT r, HRGN region, bool updateNow,
                              bool nonClient);
  // Whether a move to P would move the picture.
  bool DragPictureWouldMove(POINT p) const;
  // The picture's rectangle on the screen while shown, else empty.
  RECT DragImageRect() const;

  bool Visible() const { return states_ == (InDrag | Prepared); }
  bool SystemImageInUse() const { return (states_ & SystemImage) != 0; }
  POINT ImagePosition() const { return position_; }

 private:
  enum : uint8_t { Hidden = 1, InDrag = 2, Prepared = 4, SystemImage = 8 };
  struct TPicture {
    HBITMAP bitmap = nullptr;
    uint32_t* bits = nullptr;
  };
  bool Create(TPicture& picture);
  void Free(TPicture& picture);
  // Blends the picture over the saved background and shows it.
  void DrawPicture(HDC screen);
  // Copies between the screen and the background picture: r in picture
  // coordinates, the picture's corner at the image position.
  void SaveBackground(HDC screen, RECT r);
  void RestoreBackground(HDC screen, RECT r);
  POINT Restricted(POINT p) const;

  TBaseLazyTree* owner_;
  POINT position_{};
  POINT last_{};
  uint8_t states_ = 0;
  int width_ = 0, height_ = 0;
  TPicture drag_, alpha_, background_;
  HDC mem_ = nullptr;
};

}  // namespace kelm::lazytree
