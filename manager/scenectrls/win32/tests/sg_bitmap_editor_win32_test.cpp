// The bitmap editor form loaded from its resource and driven with real
// clicks and keys: a PNG loaded through the answered open dialog, cropped,
// resized smaller through the sliding panel (which ends the crop), cropped
// again, each read back through AssignToBitmap.
#include <windows.h>

#include <gtest/gtest.h>

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <filesystem>
#include <string>

#include "classlib/dialogs.h"
#include "classlib/forms.h"
#include "classlib/sysutils.h"
#include "scenectrls/sg_bitmap_editor_win32.h"
#include "ctrl_window.h"
#include "message_pump.h"

namespace kelm::scenectrls {
namespace {

using classlib::New;

constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;

std::u16string g_file;
std::u16string g_filter;
int g_asked = 0;

bool AnswerOpen(classlib::TCommonDialog& dialog) {
  auto* open = dynamic_cast<classlib::TOpenDialog*>(&dialog);
  if (!open) return false;
  ++g_asked;
  g_filter = open->Filter;
  open->FileName = g_file;
  return true;
}

bool Cancel(classlib::TCommonDialog&) {
  ++g_asked;
  return false;
}

class BitmapEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    editor = New<TsgBitmapEditor>(nullptr);
    editor->Show();
    ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(editor->Handle()) != 0; }, 5000));
  }
  void TearDown() override {
    test::MouseAt(5, 5);
    classlib::Free(editor);
  }

  void Click(scene::TsgVisualObject* v) {
    const scene::TsgRect r = v->GetAbsoluteRect();
    POINT p{static_cast<int>((r.Left + r.Right) / 2), static_cast<int>((r.Top + r.Bottom) / 2)};
    ClientToScreen(editor->sgScene1->Handle(), &p);
    test::MouseAt(p.x, p.y);
    test::MouseAt(p.x, p.y, MOUSEEVENTF_LEFTDOWN);
    test::MouseAt(p.x, p.y, MOUSEEVENTF_LEFTUP);
  }

  // The editor's result through AssignToBitmap.
  scene::TsgBitmap* Result() {
    auto* out = New<scene::TsgBitmap>(1, 1);
    editor->AssignToBitmap(out);
    return out;
  }

  TsgBitmapEditor* editor = nullptr;
};

// A 40 x 20 picture: its left half red, its right half blue.
std::filesystem::path HalvesPng() {
  std::filesystem::path file =
      std::filesystem::temp_directory_path() / "vh_bitmap_editor_halves.png";
  scene::TsgBitmap halves(40, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) halves.Bits()[y * 40 + x] = x < 20 ? kRed : kBlue;
  EXPECT_TRUE(halves.SaveToFile(file.u16string(), ""));
  return file;
}

TEST_F(BitmapEditor, TheCropButtonShowsItsPicture) {
  ASSERT_NE(editor->Image1, nullptr);
  EXPECT_EQ(editor->Image1->Parent(), static_cast<scene::TsgObject*>(editor->cropButton));
  ASSERT_NE(editor->Image1->Bitmap(), nullptr);
  EXPECT_EQ(editor->Image1->Bitmap()->Width(), 16);
  EXPECT_EQ(editor->Image1->Bitmap()->Height(), 16);
  // On the screen, left of the caption: the second mark's blue stroke where
  // it stands, the kept area between the marks showing the button's face.
  test::PumpFor(100);
  const scene::TsgRect r = editor->Image1->GetAbsoluteRect();
  auto pixel = [&](int x, int y) {
    POINT p{static_cast<int>(r.Left) + x, static_cast<int>(r.Top) + y};
    ClientToScreen(editor->sgScene1->Handle(), &p);
    HDC screen = GetDC(nullptr);
    const COLORREF c = GetPixel(screen, p.x, p.y);
    ReleaseDC(nullptr, screen);
    return c;
  };
  EXPECT_EQ(r.Right - r.Left, 16);
  EXPECT_EQ(r.Bottom - r.Top, 16);
  const COLORREF mark = pixel(11, 8), kept = pixel(8, 8);
  EXPECT_GT(GetBValue(mark), GetRValue(mark) + 30) << std::hex << mark;
  EXPECT_NE(mark, kept);
}

TEST_F(BitmapEditor, LoadsCropsResizesSmallerAndCropsAgain) {
  const std::filesystem::path file = HalvesPng();
  g_file = file.u16string();
  g_asked = 0;
  EXPECT_FALSE(editor->editControl->Enabled()) << "nothing to edit before a bitmap";
  classlib::TCommonDialogFunc previous = classlib::SetCommonDialogFunc(&AnswerOpen);
  Click(editor->Button1);
  const bool loaded = test::PumpUntil([&] { return editor->Bitmap()->Width() == 40; }, 3000);
  classlib::SetCommonDialogFunc(previous);
  std::filesystem::remove(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(g_asked, 1);
  EXPECT_EQ(g_filter.rfind(u"Images|", 0), 0u) << classlib::WideToUtf8(g_filter);
  EXPECT_NE(g_filter.find(u"*.png"), std::u16string::npos);
  EXPECT_EQ(editor->FileName(), g_file);
  EXPECT_TRUE(editor->editControl->Enabled());
  EXPECT_TRUE(editor->btnOk->Enabled());

  // Crop: fitted first (the tiny picture hits the zoom's top, 4), the
  // selection a tenth in: (16, 8) sized 128 x 64 on the preview, so the
  // pixels (4, 2) sized 32 x 16.
  Click(editor->cropButton);
  ASSERT_TRUE(test::PumpUntil([&] { return editor->Selection() != nullptr; }, 2000));
  EXPECT_FLOAT_EQ(editor->Zoom(), 4);
  EXPECT_EQ(editor->cropButton->Text(), u"Full");
  EXPECT_EQ(editor->labelScale->Text(), u"Scale: 400%");
  {
    scene::TsgBitmap* out = Result();
    ASSERT_EQ(out->Width(), 32);
    ASSERT_EQ(out->Height(), 16);
    for (int y : {0, 15}) {
      EXPECT_EQ(out->Bits()[y * 32 + 0], kRed);
      EXPECT_EQ(out->Bits()[y * 32 + 15], kRed) << "column 19 of the picture";
      EXPECT_EQ(out->Bits()[y * 32 + 16], kBlue) << "column 20 of the picture";
      EXPECT_EQ(out->Bits()[y * 32 + 31], kBlue);
    }
    classlib::Free(out);
  }

  // Resize to a width of 20 typed into the sliding panel: 10 proposed.
  Click(editor->btnResize);
  ASSERT_TRUE(test::PumpUntil(
      [&] { return editor->resizeLayout->Visible() && editor->resizeLayout->Position()->Y() == 0; },
      3000));
  EXPECT_FLOAT_EQ(editor->newWidth->Value(), 40);
  EXPECT_FLOAT_EQ(editor->newHeight->Value(), 20);
  Click(editor->newWidth);
  test::Press(VK_HOME);
  test::Press(VK_END, {VK_SHIFT});
  test::Press('2');
  test::Press('0');
  test::Press(VK_RETURN);
  ASSERT_TRUE(test::PumpUntil([&] { return editor->newHeight->Value() == 10; }, 2000))
      << editor->newWidth->Value() << " x " << editor->newHeight->Value();
  Click(editor->Button4);
  ASSERT_TRUE(test::PumpUntil([&] { return !editor->resizeLayout->Visible(); }, 3000));

  // The new bitmap ends the crop: the old selection would reach past it.
  ASSERT_EQ(editor->Bitmap()->Width(), 20);
  ASSERT_EQ(editor->Bitmap()->Height(), 10);
  EXPECT_EQ(editor->Selection(), nullptr);
  EXPECT_EQ(editor->cropButton->Text(), u"Crop");
  EXPECT_EQ(editor->FileName(), g_file) << "a resize keeps the file name";
  {
    scene::TsgBitmap* out = Result();
    ASSERT_EQ(out->Width(), 20);
    ASSERT_EQ(out->Height(), 10);
    EXPECT_EQ(out->Bits()[5 * 20 + 2], kRed);
    EXPECT_EQ(out->Bits()[5 * 20 + 17], kBlue);
    classlib::Free(out);
  }

  // Cropped again on the smaller picture: the pixels (2, 1) sized 16 x 8.
  Click(editor->cropButton);
  ASSERT_TRUE(test::PumpUntil([&] { return editor->Selection() != nullptr; }, 2000));
  {
    scene::TsgBitmap* out = Result();
    ASSERT_EQ(out->Width(), 16);
    ASSERT_EQ(out->Height(), 8);
    EXPECT_EQ(out->Bits()[0], kRed);
    EXPECT_EQ(out->Bits()[7 * 16 + 15], kBlue);
    classlib::Free(out);
  }

  // A selection dragged off the picture copies nothing.
  editor->Selection()->SetBounds(200, 200, 30, 30);
  {
    scene::TsgBitmap* out = Result();
    EXPECT_EQ(out->Width(), 1) << "the target left as it was";
    classlib::Free(out);
  }
}

TEST_F(BitmapEditor, ACancelledDialogOrAFileThatDoesNotLoadChangesNothing) {
  const std::filesystem::path bad =
      std::filesystem::temp_directory_path() / "vh_bitmap_editor_bad.png";
  {
    FILE* f = _wfopen(bad.wstring().c_str(), L"wb");
    fputs("not a picture", f);
    fclose(f);
  }
  struct Row {
    const char* what;
    classlib::TCommonDialogFunc answer;
  };
  for (const Row& row : {Row{"cancelled", &Cancel}, Row{"undecodable", &AnswerOpen}}) {
    SCOPED_TRACE(row.what);
    g_file = bad.u16string();
    g_asked = 0;
    classlib::TCommonDialogFunc previous = classlib::SetCommonDialogFunc(row.answer);
    Click(editor->Button1);
    const bool asked = test::PumpUntil([&] { return g_asked == 1; }, 3000);
    classlib::SetCommonDialogFunc(previous);
    ASSERT_TRUE(asked);
    EXPECT_EQ(editor->Bitmap()->Width(), 1);
    EXPECT_TRUE(editor->FileName().empty());
    EXPECT_FALSE(editor->editControl->Enabled());
    EXPECT_FALSE(editor->btnOk->Enabled());
  }
  std::filesystem::remove(bad);
}

}  // namespace
}  // namespace kelm::scenectrls
