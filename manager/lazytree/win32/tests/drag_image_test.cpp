// The drag picture on the real screen: a patterned window at (0, 0) lies
// under it, and the screen is read back after every step.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <vector>

#include "classlib/forms.h"
#include "lazytree/alpha_blend.h"
#include "lazytree/drag_image.h"
#include "lazytree/lazy_string_tree.h"
#include "lazytree/tree_clipboard.h"
#include "message_pump.h"
#include "print_probe.h"

namespace kelm::lazytree {
namespace {

constexpr int kScreenW = 320, kScreenH = 240;
constexpr int kPicture = 40;
constexpr uint32_t kPictureColor = 0x00C02010;  // 0x00RRGGBB

uint32_t Pattern(int x, int y) {
  return (uint32_t((x * 7) & 255) << 16) | (uint32_t((y * 11) & 255) << 8) |
         uint32_t(((x + y) * 3) & 255);
}

BITMAPINFO Info32(int w, int h) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  return info;
}

LRESULT CALLBACK PatternProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_PAINT) return DefWindowProcW(wnd, msg, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(wnd, &ps);
  std::vector<uint32_t> pixels(size_t(kScreenW) * kScreenH);
  for (int y = 0; y < kScreenH; ++y)
    for (int x = 0; x < kScreenW; ++x) pixels[size_t(y) * kScreenW + x] = Pattern(x, y);
  BITMAPINFO info = Info32(kScreenW, kScreenH);
  SetDIBitsToDevice(dc, 0, 0, kScreenW, kScreenH, 0, 0, 0, kScreenH, pixels.data(), &info,
                    DIB_RGB_COLORS);
  EndPaint(wnd, &ps);
  return 0;
}

// The screen's top-left kScreenW x kScreenH as 0x00RRGGBB.
std::vector<uint32_t> ReadScreen() { return probe::ScreenPixels(nullptr, kScreenW, kScreenH); }

class DragImageScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PatternProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LazyTreeDragPattern";
    RegisterClassW(&wc);
    pattern = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0,
                              kScreenW, kScreenH, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(pattern, nullptr);
    UpdateWindow(pattern);
    test::PumpPending();
    picture = CreateBitmap(kPicture, kPicture, 1, 32, nullptr);
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, picture);
    HBRUSH brush = CreateSolidBrush(RGB(0xC0, 0x20, 0x10));
    RECT r{0, 0, kPicture, kPicture};
    FillRect(mem, &r, brush);
    DeleteObject(brush);
    SelectObject(mem, old);
    DeleteDC(mem);
    image.OwnPictureSupported = true;
    image.Transparency = 200;
  }
  void TearDown() override {
    image.EndDrag();
    DeleteObject(picture);
    DestroyWindow(pattern);
  }
  // The screen as it should be: the pattern, with the picture blended in
  // over its rectangle at a constant alpha.
  std::vector<uint32_t> Expected(const RECT& at) const {
    std::vector<uint32_t> out(size_t(kScreenW) * kScreenH);
    for (int y = 0; y < kScreenH; ++y)
      for (int x = 0; x < kScreenW; ++x) {
        uint32_t p = Pattern(x, y);
        POINT pt{x, y};
        if (PtInRect(&at, pt)) {
          const uint32_t source = kPictureColor;
          BlendPixels(&source, &p, 1, BlendConstant, image.Transparency, 0);
        }
        out[size_t(y) * kScreenW + x] = p & 0xFFFFFF;
      }
    return out;
  }
  // Counts the screen's pixels that differ from what is expected.
  int Wrong(const RECT& at) const {
    const std::vector<uint32_t> seen = ReadScreen(), want = Expected(at);
    int wrong = 0;
    for (size_t i = 0; i < seen.size(); ++i) wrong += seen[i] != want[i];
    return wrong;
  }

  HWND pattern = nullptr;
  HBITMAP picture = nullptr;
  TLTDragImage image{nullptr};
};

TEST_F(DragImageScreen, MovesKeepTheScreenWholeAndConcealRestoresIt) {
  const RECT none{};
  ASSERT_EQ(Wrong(none), 0) << "the pattern is not on the screen";
  image.BeginDragPicture(picture, POINT{50, 60}, POINT{70, 80}, nullptr);
  EXPECT_FALSE(image.Visible());
  image.RevealDragPicture();
  ASSERT_TRUE(image.Visible());
  EXPECT_EQ(Wrong(image.DragImageRect()), 0);
  // Small moves each way exchange strips; a long one moves the picture whole.
  struct Move {
    int x, y;
  } moves[] = {{73, 82}, {69, 81}, {69, 75}, {66, 79}, {200, 150}, {190, 150}, {60, 70}};
  for (const Move& m : moves) {
    SCOPED_TRACE(testing::Message() << m.x << "," << m.y);
    const POINT before = image.ImagePosition();
    EXPECT_TRUE(image.MoveDragPicture(POINT{m.x, m.y}, false));
    const RECT at = image.DragImageRect();
    EXPECT_EQ(at.left, m.x - 20);
    EXPECT_EQ(at.top, m.y - 20);
    EXPECT_NE(image.ImagePosition().x * 1000 + image.ImagePosition().y, before.x * 1000 + before.y);
    EXPECT_EQ(Wrong(at), 0);
  }
  image.ConcealDragPicture();
  EXPECT_FALSE(image.Visible());
  EXPECT_EQ(Wrong(none), 0);
}

TEST_F(DragImageScreen, ASecondMoveToTheSamePointPaintsNothing) {
  image.BeginDragPicture(picture, POINT{50, 60}, POINT{70, 80}, nullptr);
  image.RevealDragPicture();
  ASSERT_TRUE(image.MoveDragPicture(POINT{75, 85}, false));
  // A mark inside the picture shows whether anything is painted again.
  HDC screen = GetDC(nullptr);
  SetPixel(screen, 75, 85, RGB(0, 0xFF, 0));
  EXPECT_FALSE(image.DragPictureWouldMove(POINT{75, 85}));
  EXPECT_FALSE(image.MoveDragPicture(POINT{75, 85}, false));
  EXPECT_EQ(GetPixel(screen, 75, 85), RGB(0, 0xFF, 0));
  // Forced, it is painted again.
  EXPECT_TRUE(image.MoveDragPicture(POINT{75, 85}, true));
  EXPECT_NE(GetPixel(screen, 75, 85), RGB(0, 0xFF, 0));
  ReleaseDC(nullptr, screen);
}

TEST_F(DragImageScreen, HorizontalOnlyIgnoresVerticalMoves) {
  image.Restriction = dmrHorizontalOnly;
  image.BeginDragPicture(picture, POINT{50, 60}, POINT{70, 80}, nullptr);
  image.RevealDragPicture();
  EXPECT_FALSE(image.DragPictureWouldMove(POINT{70, 120}));
  EXPECT_FALSE(image.MoveDragPicture(POINT{70, 120}, false));
  EXPECT_EQ(image.ImagePosition().y, 60);
  EXPECT_TRUE(image.MoveDragPicture(POINT{75, 130}, false));
  EXPECT_EQ(image.ImagePosition().x, 55);
  EXPECT_EQ(image.ImagePosition().y, 60);
  EXPECT_EQ(Wrong(image.DragImageRect()), 0);
}

TEST_F(DragImageScreen, NoOwnPictureWithoutBlendingOrWithTheShellsService) {
  const RECT none{};
  image.OwnPictureSupported = false;
  image.BeginDragPicture(picture, POINT{50, 60}, POINT{70, 80}, nullptr);
  image.RevealDragPicture();
  EXPECT_FALSE(image.Visible());
  EXPECT_FALSE(image.MoveDragPicture(POINT{90, 90}, false));
  EXPECT_EQ(Wrong(none), 0);
  image.EndDrag();

  // With a data object the shell's service is asked; where it takes the
  // picture our own stays unshown.
  image.OwnPictureSupported = true;
  TLazyStringTree* tree = classlib::New<TLazyStringTree>(nullptr);
  auto* data = new TLTDataObject(tree, false);
  data->AddRef();
  image.BeginDragPicture(picture, POINT{50, 60}, POINT{70, 80}, data);
  image.RevealDragPicture();
  EXPECT_NE(image.SystemImageInUse(), image.Visible());
  if (image.SystemImageInUse()) {
    EXPECT_EQ(Wrong(none), 0);
  }
  std::printf("the shell's drag image service %s the picture\n",
              image.SystemImageInUse() ? "took" : "refused");
  image.EndDrag();
  data->Release();
  classlib::Free(tree);
}

// A 300 x 200 tree in colour on a topmost borderless form at the screen's
// corner (client and screen coordinates alike), painted.
TLazyStringTree* TreeAtTheCorner(classlib::TForm*& form, COLORREF color) {
  form = classlib::New<classlib::TForm>(nullptr, 0);
  form->SetBorderStyle(classlib::TFormBorderStyle::bsNone);
  form->SetBounds(0, 0, 300, 200);
  auto* tree = classlib::New<TLazyStringTree>(form);
  tree->SetParent(form);
  tree->SetBorderStyle(classlib::TBorderStyle::bsNone);
  tree->SetBounds(0, 0, 300, 200);
  tree->SetColor(static_cast<classlib::TColor>(color));
  form->Show();
  SetWindowPos(form->Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  tree->Update();
  test::PumpPending();
  return tree;
}

// A tree whose look changes under a shown picture: refreshed, the saved
// background is the tree's new look, so hiding the picture leaves no stale
// pixels; not refreshed, the old look comes back.
TEST(DragImageRefresh, TheSavedBackgroundIsTakenAnewFromTheTree) {
  constexpr COLORREF kOld = RGB(250, 250, 250), kNew = RGB(200, 30, 30);
  for (bool refresh : {true, false}) {
    SCOPED_TRACE(refresh);
    classlib::TForm* form = nullptr;
    TLazyStringTree* tree = TreeAtTheCorner(form, kOld);
    HBITMAP picture = CreateBitmap(kPicture, kPicture, 1, 32, nullptr);
    TLTDragImage image(tree);
    image.OwnPictureSupported = true;
    image.BeginDragPicture(picture, POINT{150, 100}, POINT{170, 120}, nullptr);
    image.RevealDragPicture();
    // The tree repaints itself, over the picture, in its new colour.
    tree->SetColor(static_cast<classlib::TColor>(kNew));
    tree->Update();
    if (refresh) image.RefreshSavedBackground(*tree, RECT{0, 0, 300, 200}, nullptr, true, false);
    image.ConcealDragPicture();
    const std::vector<uint32_t> seen = ReadScreen();
    const uint32_t under = seen[size_t(120) * kScreenW + 170];
    const COLORREF got = RGB((under >> 16) & 0xFF, (under >> 8) & 0xFF, under & 0xFF);
    EXPECT_EQ(got, refresh ? kNew : kOld);
    image.EndDrag();
    DeleteObject(picture);
    classlib::Free(form);
  }
}

// The tree's paints: how many, and whether one reached the picture's
// middle or a point beside it (client coordinates, the screen's alike).
class TPaintWatch : public TObject {
 public:
  int paints = 0;
  bool under = false, beside = false;
  void BeforePaint(TBaseLazyTree*, TCanvas* canvas) {
    ++paints;
    under = under || PtVisible(canvas->Handle(), 170, 120);
    beside = beside || PtVisible(canvas->Handle(), 20, 20);
  }
};

// Redrawn around a shown picture, a tree that changed paints its new look
// at once everywhere but under the picture (its paints say where they
// reach), the picture is drawn again over the new look, and hiding it
// leaves the new look, not the old.
TEST(DragImageRefresh, ATreeRedrawnAroundThePictureNeverPaintsOverIt) {
  constexpr COLORREF kOld = RGB(250, 250, 250), kNew = RGB(200, 30, 30);
  classlib::TForm* form = nullptr;
  TLazyStringTree* tree = TreeAtTheCorner(form, kOld);
  TPaintWatch watch;
  tree->OnBeforePaint = classlib::EventOf<&TPaintWatch::BeforePaint>(&watch);
  auto at = [](const std::vector<uint32_t>& seen, int x, int y) {
    const uint32_t p = seen[size_t(y) * kScreenW + x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  };
  HBITMAP picture = CreateBitmap(kPicture, kPicture, 1, 32, nullptr);
  TLTDragImage& image = tree->DragImage();
  image.OwnPictureSupported = true;
  image.BeginDragPicture(picture, POINT{150, 100}, POINT{170, 120}, nullptr);
  image.RevealDragPicture();
  const COLORREF overOld = at(ReadScreen(), 170, 120);
  tree->SetColor(static_cast<classlib::TColor>(kNew));  // the whole window waits for a paint
  tree->RedrawAroundDragImage(tree, TRect{400, 0, 500, 50}, false, true);
  EXPECT_EQ(watch.paints, 0) << "outside the client area nothing is done";
  tree->RedrawAroundDragImage(tree, TRect{0, 0, 300, 200}, false, true);
  EXPECT_GE(watch.paints, 1);
  EXPECT_TRUE(watch.beside) << "painted at once around the picture";
  EXPECT_FALSE(watch.under) << "never under it";
  // Read at once: Wine shows the window's paints later, from a copy that
  // never held the picture.
  const COLORREF overNew = at(ReadScreen(), 170, 120);
  EXPECT_NE(overNew, kNew) << "the picture is there";
  EXPECT_NE(overNew, overOld) << "drawn over the new look";
  image.ConcealDragPicture();
  EXPECT_EQ(at(ReadScreen(), 170, 120), kNew);
  image.EndDrag();
  DeleteObject(picture);
  classlib::Free(form);
}

}  // namespace
}  // namespace kelm::lazytree
