/*
 * Shows a semi-transparent drag picture by drawing it straight onto the screen DC, or hands it to
 * the shell's drag-image helper when that accepts it. BeginDragPicture copies the source into
 * 32-bit DIBs: drag_ holds the prepared picture, background_ the screen under it, and alpha_ the
 * composed frame. RevealDragPicture saves the background and draws. MoveDragPicture restores what
 * the picture leaves, shifts the saved background, saves what it newly covers and redraws.
 * RefreshSavedBackground paints the tree into the saved background when the tree changes
 * underneath, ConcealDragPicture puts the background back, and EndDrag conceals and frees all
 * three DIBs.
 */
#include "lazytree/drag_image.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lazytree/alpha_blend.h"
#include "lazytree/base_lazy_tree.h"
#include "lazytree/blend_rect.h"
#include "lazytree/check_images.h"
#include "classlib/scope_guards.h"

namespace kelm::lazytree {

TLTDragImage::TLTDragImage(TBaseLazyTree* owner)
    : OwnPictureSupported(TreeUnitFlags().MMXAvailable), owner_(owner) {}

TLTDragImage::~TLTDragImage() {
  EndDrag();
  if (mem_) DeleteDC(mem_);
}

// Uses the width_ and height_ set beforehand; false when no DIB could be made.
bool TLTDragImage::Create(TPicture& picture) {
  void* bits = nullptr;
  picture.bitmap = CreateDib32(nullptr, width_, height_, &bits);
  picture.bits = static_cast<uint32_t*>(bits);
  return picture.bitmap != nullptr;
}

void TLTDragImage::Free(TPicture& picture) {
  if (picture.bitmap) DeleteObject(picture.bitmap);
  // Resetting to an empty picture makes a second Free do nothing.
  picture = TPicture{};
}

void TLTDragImage::BeginDragPicture(HBITMAP source, POINT position, POINT hotSpot,
                                    IDataObject* data) {
  EndDrag();
  BITMAP info{};
  // Rejects a null or unreadable bitmap and zero sizes; a negative, top-down height is taken as
  // its absolute value.
  if (!source || !GetObjectW(source, sizeof info, &info) || info.bmWidth <= 0 || info.bmHeight == 0)
    return;
  const int width = info.bmWidth, height = std::abs(info.bmHeight);
  states_ &= static_cast<uint8_t>(~SystemImage);
  if (data) {
    IDragSourceHelper* helper = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IDragSourceHelper, reinterpret_cast<void**>(&helper)))) {
      SHDRAGIMAGE image{};
      image.sizeDragImage = SIZE{width, height};
      // The shell helper gets the centre as its offset, not hotSpot.
      image.ptOffset = POINT{width / 2, height / 2};
      image.hbmpDragImage = static_cast<HBITMAP>(CopyImage(source, IMAGE_BITMAP, width, height, 0));
      image.crColorKey = ColorToRef(ColorKey);
      // On success the service owns the copy.
      if (image.hbmpDragImage && SUCCEEDED(helper->InitializeFromBitmap(&image, data)))
        states_ |= SystemImage;
      else if (image.hbmpDragImage)
        DeleteObject(image.hbmpDragImage);
      helper->Release();
    }
  }
  if (!OwnPictureSupported || SystemImageInUse()) return;
  width_ = width;
  height_ = height;
  last_ = hotSpot;
  if (!mem_) mem_ = CreateCompatibleDC(nullptr);
  // Any failed allocation goes through EndDrag, which frees whatever was made.
  if (!mem_ || !Create(drag_) || !Create(alpha_) || !Create(background_)) {
    // Out of GDI resources: the drag goes on without a picture.
    EndDrag();
    return;
  }
  HDC src = CreateCompatibleDC(nullptr);
  HGDIOBJ oldSrc = SelectObject(src, source);
  HGDIOBJ old = SelectObject(mem_, drag_.bitmap);
  BitBlt(mem_, 0, 0, width_, height_, src, 0, 0, SRCCOPY);
  SelectObject(mem_, old);
  SelectObject(src, oldSrc);
  DeleteDC(src);
  GdiFlush();
  const size_t count = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  // With a bias, the copy in alpha_ is blended back into drag_ at constant alpha 255 before
  // keying. The header image's 206 becomes -50 as int8_t.
  if (PreBlendBias != 0) {
    std::memcpy(alpha_.bits, drag_.bits, count * sizeof(uint32_t));
    BlendPixels(alpha_.bits, drag_.bits, count, BlendConstant, 255, PreBlendBias);
  }
  MakeDragPictureAlpha(drag_.bits, width_, height_, ColorKey);
  position_ = position;
  // Assigned, not OR-ed: the picture is prepared but hidden until RevealDragPicture, and
  // SystemImage is clear here.
  states_ = Hidden | InDrag | Prepared;
}

// r is in picture coordinates; the screen is read at position_ plus r.
void TLTDragImage::SaveBackground(HDC screen, RECT r) {
  HGDIOBJ old = SelectObject(mem_, background_.bitmap);
  BitBlt(mem_, r.left, r.top, r.right - r.left, r.bottom - r.top, screen, position_.x + r.left,
         position_.y + r.top, SRCCOPY);
  SelectObject(mem_, old);
}

void TLTDragImage::RestoreBackground(HDC screen, RECT r) {
  HGDIOBJ old = SelectObject(mem_, background_.bitmap);
  BitBlt(screen, position_.x + r.left, position_.y + r.top, r.right - r.left, r.bottom - r.top,
         mem_, r.left, r.top, SRCCOPY);
  SelectObject(mem_, old);
}

void TLTDragImage::DrawPicture(HDC screen) {
  GdiFlush();
  const size_t count = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  std::memcpy(alpha_.bits, background_.bits, count * sizeof(uint32_t));
  // Fading or a colour key blends per pixel; otherwise Transparency is a constant alpha.
  const TBlendMode mode = Fade || ColorKey != kNoColorKey ? BlendMaster : BlendConstant;
  BlendPixels(drag_.bits, alpha_.bits, count, mode, Transparency, PostBlendBias);
  HGDIOBJ old = SelectObject(mem_, alpha_.bitmap);
  BitBlt(screen, position_.x, position_.y, width_, height_, mem_, 0, 0, SRCCOPY);
  SelectObject(mem_, old);
}

void TLTDragImage::RevealDragPicture() {
  // Only this exact state reveals, so a shell image, a visible picture or an unprepared drag draw
  // nothing.
  if (states_ != (Hidden | InDrag | Prepared)) return;
  states_ &= static_cast<uint8_t>(~Hidden);
  GdiFlush();
  HDC screen = GetDC(nullptr);
  SaveBackground(screen, RECT{0, 0, width_, height_});
  DrawPicture(screen);
  ReleaseDC(nullptr, screen);
}

// r and region are in tree client coordinates; only their overlap with the picture is repainted.
void TLTDragImage::RefreshSavedBackground(TBaseLazyTree& tree, RECT r, HRGN region, bool updateNow,
                                          bool nonClient) {
  if (!Visible() || !tree.HandleAllocated()) return;
  POINT client{0, 0};
  ClientToScreen(tree.Handle(), &client);
  RECT screen = r;
  OffsetRect(&screen, client.x, client.y);
  const RECT picture = DragImageRect();
  RECT cut{};
  if (!IntersectRect(&cut, &screen, &picture)) return;
  // In the background picture's coordinates.
  RECT part = cut;
  // Example: client origin at screen (100,100), r (150,120,250,180) and a 100x50 picture at
  // (300,200) give cut (300,220,350,250) and part (0,20,50,50).
  OffsetRect(&part, -position_.x, -position_.y);
  HGDIOBJ old = SelectObject(mem_, background_.bitmap);
  const int saved = SaveDC(mem_);
  HRGN clip = CreateRectRgnIndirect(&part);
  if (region) {
    HRGN moved = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(moved, region, nullptr, RGN_COPY);
    // The region is moved from client into picture coordinates before being intersected with the
    // cut.
    OffsetRgn(moved, client.x - position_.x, client.y - position_.y);
    CombineRgn(clip, clip, moved, RGN_AND);
    DeleteObject(moved);
  }
  SelectClipRgn(mem_, clip);
  DeleteObject(clip);
  auto* canvas = classlib::New<classlib::TCanvas>();
  {
    // The canvas lets go of mem_ without deleting it, and the DC's clip and bitmap are put back.
    classlib::TScopeExit cleanup([&] {
      canvas->SetHandle(nullptr);
      classlib::Free(canvas);
      RestoreDC(mem_, saved);
      SelectObject(mem_, old);
    });
    canvas->SetHandle(mem_);
    // The cut's part of the client area, in tree coordinates.
    RECT inClient = cut;
    OffsetRect(&inClient, -client.x, -client.y);
    // The cut in client coordinates, moved by the tree's scroll offsets into tree coordinates.
    const TRect window{inClient.left + tree.EffectiveOffsetX(), inClient.top - tree.OffsetY(),
                       inClient.right + tree.EffectiveOffsetX(), inClient.bottom - tree.OffsetY()};
    tree.PaintTree(canvas, window, TPoint{part.left, part.top}, 0x3F);
    if (nonClient) {
      RECT frame{};
      GetWindowRect(tree.Handle(), &frame);
      // The viewport origin puts the window frame's top-left at its place in the picture, so
      // WM_PRINT draws the frame over the client paint.
      SetViewportOrgEx(mem_, frame.left - position_.x, frame.top - position_.y, nullptr);
      SendMessageW(tree.Handle(), WM_PRINT, reinterpret_cast<WPARAM>(mem_), PRF_NONCLIENT);
    }
  }
  // Otherwise the refreshed background is used by the next draw.
  if (updateNow) {
    GdiFlush();
    HDC dc = GetDC(nullptr);
    DrawPicture(dc);
    ReleaseDC(nullptr, dc);
  }
}

void TLTDragImage::ConcealDragPicture() {
  if (!Visible()) return;
  states_ |= Hidden;
  HDC screen = GetDC(nullptr);
  RestoreBackground(screen, RECT{0, 0, width_, height_});
  ReleaseDC(nullptr, screen);
}

POINT TLTDragImage::Restricted(POINT p) const {
  // The result is last_ minus p, subtracted from the position, so the picture follows the cursor.
  // From last_ (100,100) to p (110,95), d is (-10,5); dmrHorizontalOnly makes it (-10,0), moving
  // the picture 10 right.
  POINT d{last_.x - p.x, last_.y - p.y};
  if (Restriction == dmrHorizontalOnly) d.y = 0;
  if (Restriction == dmrVerticalOnly) d.x = 0;
  return d;
}

bool TLTDragImage::DragPictureWouldMove(POINT p) const {
  const POINT d = Restricted(p);
  return Visible() && (d.x != 0 || d.y != 0);
}

bool TLTDragImage::MoveDragPicture(POINT p, bool force) {
  const POINT d = Restricted(p);
  if (d.x == 0 && d.y == 0 && !force) return false;
  // Returns whether the picture was visible and redrawn; last_ is updated either way.
  const bool moved = Visible();
  if (moved) {
    HDC screen = GetDC(nullptr);
    const int dx = d.x, dy = d.y;
    // With no overlap left, or when forced, the whole background is swapped. A forced move first
    // lets the owner paint so its pending updates are in the saved background.
    if (std::abs(dx) >= width_ || std::abs(dy) >= height_ || force) {
      RestoreBackground(screen, RECT{0, 0, width_, height_});
      if (force && owner_ && owner_->HandleAllocated()) UpdateWindow(owner_->Handle());
      position_.x -= dx;
      position_.y -= dy;
      SaveBackground(screen, RECT{0, 0, width_, height_});
    } else {
      // The strips the picture leaves go back to the screen first.
      if (dx < 0) RestoreBackground(screen, RECT{0, 0, -dx, height_});
      if (dx > 0) RestoreBackground(screen, RECT{width_ - dx, 0, width_, height_});
      if (dy < 0) RestoreBackground(screen, RECT{0, 0, width_, -dy});
      if (dy > 0) RestoreBackground(screen, RECT{0, height_ - dy, width_, height_});
      // What stays covered moves with the picture; what it newly covers
      // comes from the screen.
      HGDIOBJ old = SelectObject(mem_, background_.bitmap);
      // Example: dx -10 shifts the saved background 10 left; the strip 0..10 went back to the
      // screen above, and the right 10 columns are read anew below.
      ScrollDC(mem_, dx, dy, nullptr, nullptr, nullptr, nullptr);
      SelectObject(mem_, old);
      position_.x -= dx;
      position_.y -= dy;
      if (dx < 0) SaveBackground(screen, RECT{width_ + dx, 0, width_, height_});
      if (dx > 0) SaveBackground(screen, RECT{0, 0, dx, height_});
      if (dy < 0) SaveBackground(screen, RECT{0, height_ + dy, width_, height_});
      if (dy > 0) SaveBackground(screen, RECT{0, 0, width_, dy});
    }
    DrawPicture(screen);
    ReleaseDC(nullptr, screen);
  }
  last_ = p;
  return moved;
}

void TLTDragImage::EndDrag() {
  ConcealDragPicture();
  // Hidden is set by the conceal when the picture was shown; SystemImage is left as it was.
  states_ &= static_cast<uint8_t>(~(InDrag | Prepared));
  Free(drag_);
  Free(alpha_);
  Free(background_);
}

TLTDragImage& TBaseLazyTree::HeaderDragImage() {
  // Created on first use, with Transparency 140 and a pre-blend bias of -50.
  if (!headerDragImage_) {
    headerDragImage_ = std::make_unique<TLTDragImage>(this);
    headerDragImage_->Transparency = 140;
    headerDragImage_->PreBlendBias = static_cast<int8_t>(206);
  }
  return *headerDragImage_;
}

RECT TLTDragImage::DragImageRect() const {
  // Empty while hidden or not dragging.
  if (!Visible()) return RECT{};
  return RECT{position_.x, position_.y, position_.x + width_, position_.y + height_};
}

}  // namespace kelm::lazytree
