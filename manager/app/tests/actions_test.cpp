// The main window's actions over the engine hosted in this process: create
// through the new-snapshot dialog (typed into inside its modal loop), delete,
// roll back, rename, Glaswint, the schedule switch and the hourly snapshot,
// the long step, and the tray and title-bar handlers. Boxes, the clock, the
// restart and the shell go through their replaceable entries; buttons and
// memos get real input.
#include <windows.h>

#include <gtest/gtest.h>

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/unit_new_snapshot.h"
#include "app/unit_snapshot.h"
#include "classlib/actions.h"
#include "classlib/datetime.h"
#include "classlib/dialogs.h"
#include "classlib/forms.h"
#include "classlib/timers.h"
#include "kit/tray_icon.h"
#include "kit/tray_icon_record.h"
#include "link/engine_records.h"
#include "link/fs_filter.h"
#include "link/hosted_engine_device.h"
#include "link/system_seams.h"
#include "message_pump.h"
#include "scene/sg_bitmap.h"
#include "scene/sg_canvas_gdiplus.h"
#include "scene/sg_primitives.h"
#include "scene/sg_scene.h"
#include "scene/sg_style.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_check_boxes.h"
#include "scenectrls/sg_memo.h"
#include "texts/unit_language.h"
#include "hosted_engine_fixture.h"

namespace kelm::app {
namespace {

using classlib::New;
using classlib::TDateTime;

// ---- boxes with scripted answers, balloons, the clock, restart and shell
struct Box {
  HWND owner;
  std::u16string text, caption;
  UINT flags;
};
std::vector<Box> boxes;
std::deque<int> boxAnswers;  // IDOK once they run out
int RecordBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT flags) {
  boxes.push_back({owner, text, caption, flags});
  if (boxAnswers.empty()) return IDOK;
  const int answer = boxAnswers.front();
  boxAnswers.pop_front();
  return answer;
}

std::vector<std::string> balloons;
BOOL RecordTray(DWORD, kit::TNotifyIconDataA* data) {
  if ((data->uFlags & kit::kNifInfo) && data->szInfo[0]) balloons.push_back(data->szInfo);
  return TRUE;
}

HRESULT WINAPI FakeConnect(LPCWSTR, DWORD, LPCVOID, WORD, LPSECURITY_ATTRIBUTES, HANDLE*) {
  return E_FAIL;  // the filter notice is not what these tests look at
}
HRESULT WINAPI FakeSend(HANDLE, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) { return E_FAIL; }
const link::TFltLib kFakeFltLib{FakeConnect, FakeSend};

TDateTime clockNow = 0;
classlib::TSystemTime FakeClock() { return classlib::DateTimeToSystemTime(clockNow); }
TDateTime Minutes(double m) { return m / (24.0 * 60.0); }
TDateTime Seconds(double s) { return s / (24.0 * 3600.0); }

std::vector<UINT> restarts;
BOOL WINAPI FakeExitWindows(UINT flags, DWORD) {
  restarts.push_back(flags);
  return TRUE;
}
std::vector<std::u16string> opened;
BOOL WINAPI FakeShellExecute(SHELLEXECUTEINFOW* info) {
  opened.push_back(reinterpret_cast<const char16_t*>(info->lpFile));
  info->hProcess = nullptr;
  return TRUE;
}

// ---- what reaches the engine, and the state seen inside its requests
struct Requests {
  int creates = 0, deletes = 0, headerWrites = 0, temporary = 0;
  std::vector<uint8_t> temporaryBytes;
  // The header's count and limit as the manager reads them (0: the engine's).
  uint8_t maxSnapshots = 0;
  std::function<void()> onRead;
} requests;
void WatchAnswers(uint32_t code, void* out, uint32_t returned) {
  switch (code) {
    case link::IOCTL_ENGINE_CREATE_SNAPSHOT:
      ++requests.creates;
      break;
    case link::IOCTL_ENGINE_DELETE_SNAPSHOT:
      ++requests.deletes;
      break;
    case link::IOCTL_ENGINE_WRITE_HEADER:
      ++requests.headerWrites;
      break;
    case link::IOCTL_ENGINE_START_TEMPORARY: {
      // The engine answers no bytes: the answer buffer still holds what
      // was sent only when it is the request's own buffer.
      ++requests.temporary;
      const auto* bytes = static_cast<const uint8_t*>(out);
      requests.temporaryBytes.assign(bytes, bytes + sizeof(link::VolumeRequest));
      EXPECT_EQ(returned, 0u);
      break;
    }
    case link::IOCTL_ENGINE_READ_HEADER:
      if (requests.maxSnapshots)
        static_cast<link::EngineHeader*>(out)->MaxSnapshots = requests.maxSnapshots;
      if (requests.onRead) requests.onRead();
      break;
    default:
      break;
  }
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    RegisterManagerClasses();
    scene::sgStartupScene();
    classlib::Application->Initialize();
    classlib::SetMessageBoxFunc(RecordBox);
    kit::SetShellNotifyIconFunc(RecordTray);
    link::SetFltLib(&kFakeFltLib);
    link::SetHostedAnswerHook(WatchAnswers);
    classlib::SetLocalTimeFunc(FakeClock);
    link::SystemSeams().ExitWindowsEx = FakeExitWindows;
    link::SystemSeams().ShellExecuteExW = FakeShellExecute;
  }
};
[[maybe_unused]] const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

// ---- real input
// The pointer at a screen point, with the button flags given.
INPUT MouseInput(POINT p, DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  in.mi.dx = (p.x * 65536 + w - 1) / w;
  in.mi.dy = (p.y * 65536 + h - 1) / h;
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags;
  return in;
}
void MouseAt(POINT p, DWORD flags = 0) {
  INPUT in = MouseInput(p, flags);
  SendInput(1, &in, sizeof in);
  test::PumpFor(30);
}
void Click(POINT p) {
  MouseAt(p);
  MouseAt(p, MOUSEEVENTF_LEFTDOWN);
  MouseAt(p, MOUSEEVENTF_LEFTUP);
}
void Press(WORD vk) {
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof in[0]);
  test::PumpFor(10);
}
// Lower-case letters and spaces by their keys.
void Type(const std::string& letters) {
  for (char c : letters) Press(c == ' ' ? VK_SPACE : static_cast<WORD>(c - 'a' + 'A'));
  test::PumpFor(30);
}
// The screen point at the middle of a scene object.
POINT CentreOf(scene::TsgVisualObject* o) {
  const scene::TsgRect r = o->GetAbsoluteRect();
  const scene::TsgPoint p =
      o->Scene()->LocalToScreen({(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2});
  return POINT{static_cast<LONG>(p.X), static_cast<LONG>(p.Y)};
}

// ---- the dialog: a script run inside its modal loop once it shows
std::function<void(TfrmNewSnapshot*)> dialogScript;
int dialogsSeen = 0;
UINT_PTR dialogTimer = 0;
void StopDialogTimer() {
  if (dialogTimer) KillTimer(nullptr, dialogTimer);
  dialogTimer = 0;
  dialogScript = nullptr;
}
TfrmNewSnapshot* ShownDialog() {
  for (int i = 0; i < classlib::Screen->FormCount(); ++i) {
    auto* d = dynamic_cast<TfrmNewSnapshot*>(classlib::Screen->Forms(i));
    if (d && d->IsShownModally() && d->HandleAllocated() && IsWindowVisible(d->Handle())) return d;
  }
  return nullptr;
}
void CALLBACK DialogTimer(HWND, UINT, UINT_PTR id, DWORD) {
  TfrmNewSnapshot* dialog = ShownDialog();
  if (!dialog || !dialogScript || id != dialogTimer) return;
  KillTimer(nullptr, id);
  dialogTimer = 0;
  ++dialogsSeen;
  test::PumpFor(100);  // painted and styled
  auto script = std::move(dialogScript);
  dialogScript = nullptr;
  script(dialog);
}
void OnDialog(std::function<void(TfrmNewSnapshot*)> script) {
  StopDialogTimer();
  dialogScript = std::move(script);
  dialogTimer = SetTimer(nullptr, 0, 30, DialogTimer);
}
void TypeInto(scenectrls::TsgMemo* memo, const std::string& letters) {
  Click(CentreOf(memo));
  Press(VK_END);
  Type(letters);
}
void Answer(TfrmNewSnapshot* d, scenectrls::TsgButton* button) {
  Click(CentreOf(button));
  if (d->ModalResult() == classlib::mrNone) ADD_FAILURE() << "the click did not end the dialog";
}

// Runs something from inside the next pumped step (a long step's pump).
class Posted {
 public:
  Posted() {
    wnd_ = classlib::AllocateHWnd([this](classlib::TMessage& m) {
      if (m.Msg == WM_APP && work_) {
        auto work = std::move(work_);
        work_ = nullptr;
        work();
      }
    });
  }
  ~Posted() { classlib::DeallocateHWnd(wnd_); }
  void Post(std::function<void()> work) {
    work_ = std::move(work);
    PostMessageW(wnd_, WM_APP, 0, 0);
  }

 private:
  HWND wnd_;
  std::function<void()> work_;
};

class Actions : public ::testing::Test {
 protected:
  void SetUp() override {
    boxes.clear();
    boxAnswers.clear();
    balloons.clear();
    restarts.clear();
    opened.clear();
    requests = {};
    dialogsSeen = 0;
    StopDialogTimer();
    clockNow = classlib::EncodeDate(2026, 6, 1) + classlib::EncodeTime(10, 0, 0, 0);
    ASSERT_TRUE(test::StartHostedEngine());
    handle = link::OpenEngineDevice();
    form = New<TfrmManager>(classlib::Application);
  }
  void TearDown() override {
    StopDialogTimer();
    if (form) {
      form->Hide();
      classlib::Free(form);
    }
    EXPECT_EQ(LiveNodeStrings(), 0);
    EXPECT_EQ(test::StopHostedEngine(), "");
    test::DropHostedEngine();
  }
  // A snapshot made now, then the clock moved on by `minutesLater`.
  void Snapshot(const std::u16string& name, double minutesLater = 10) {
    ASSERT_TRUE(link::CreateSnapshot(handle, u'C', name, u""));
    clockNow += Minutes(minutesLater);
  }
  std::unique_ptr<link::EngineHeader> ImageHeader() {
    auto header = std::make_unique<link::EngineHeader>();
    EXPECT_TRUE(test::ReadHeaderOnImage(header.get()));
    return header;
  }
  std::vector<PLazyNode> Nodes() {
    std::vector<PLazyNode> nodes;
    for (PLazyNode n = form->SnapshotTree->GetFirst(); n; n = form->SnapshotTree->GetNext(n))
      nodes.push_back(n);
    return nodes;
  }
  std::vector<std::u16string> Names() {
    std::vector<std::u16string> names;
    for (PLazyNode n : Nodes()) names.push_back(form->SnapshotTree->GetText(n, 2));
    return names;
  }
  void Select(std::initializer_list<int> rows) {
    form->SnapshotTree->ClearSelection();
    const std::vector<PLazyNode> nodes = Nodes();
    for (int r : rows) form->SnapshotTree->AddSelection(nodes.at(static_cast<size_t>(r)));
  }
  void ShowWindow() {
    form->Show();
    ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(form->Handle()) != FALSE; }));
    test::PumpFor(150);
  }
  scene::TsgVisualObject* Part(const char* name) {
    return dynamic_cast<scene::TsgVisualObject*>(form->FindComponent(name));
  }
  // The handler as the form bound it: the refusals are checked whatever the
  // update rule last decided (the rules have checks of their own).
  static void Run(classlib::TAction* action) {
    ASSERT_TRUE(action->OnExecute);
    action->OnExecute(action);
  }
  std::u16string LastBox() { return boxes.empty() ? u"" : boxes.back().text; }
  static std::string BoxTexts() {
    std::string all;
    for (const Box& b : boxes) all += std::string(b.text.begin(), b.text.end()) + " | ";
    return all;
  }

  link::EngineHandle handle = link::InvalidEngineHandle();
  TfrmManager* form = nullptr;
};

// A name field holds 24 bytes and a remark 48, each with its terminating
// zero: the boxes take no character that would not be stored.
TEST_F(Actions, TheDialogTakesTwentyThreeAndFortySevenCharactersAndItsCloseImageCancels) {
  auto* dialog = New<TfrmNewSnapshot>(nullptr);
  EXPECT_EQ(dialog->ClientWidth(), 533);
  EXPECT_EQ(dialog->ClientHeight(), 358);
  EXPECT_EQ(dialog->BorderStyle(), classlib::TFormBorderStyle::bsNone);
  EXPECT_EQ(dialog->Caption(), u"Quorvel Varnholt");
  EXPECT_TRUE(dialog->sgSceneTop->Transparency());
  EXPECT_EQ(static_cast<classlib::TComponent*>(dialog->sgSceneTop->Style()),
            form->FindComponent("sgResources1"))
      << "the main form's style book";
  EXPECT_EQ(dialog->btnOK->Text(), u"OK");
  EXPECT_EQ(dialog->btnCancel->Text(), u"Cancel");
  struct Field {
    scenectrls::TsgMemo* memo;
    int maxLength;
  } const fields[] = {{dialog->txtSnapshotName, 23}, {dialog->txtSnapshotInfo, 47}};
  for (const Field& f : fields) {
    EXPECT_EQ(f.memo->MaxLength(), f.maxLength);
    EXPECT_FALSE(f.memo->WordWrap());
  }
  std::u16string typedName, typedRemark;
  OnDialog([&](TfrmNewSnapshot* d) {
    TypeInto(d->txtSnapshotName, std::string(25, 'n'));
    TypeInto(d->txtSnapshotInfo, std::string(49, 'r'));
    typedName = d->txtSnapshotName->Text();
    typedRemark = d->txtSnapshotInfo->Text();
    Click(CentreOf(dynamic_cast<scene::TsgVisualObject*>(d->FindComponent("btnClose"))));
  });
  EXPECT_EQ(dialog->ShowModal(), 2);
  EXPECT_EQ(dialogsSeen, 1);
  EXPECT_EQ(typedName, std::u16string(23, u'n')) << "the 24th character is refused";
  EXPECT_EQ(typedRemark, std::u16string(47, u'r')) << "the 48th character is refused";

  // Its title bar asks the system to move it, only with the left button held.
  std::vector<WPARAM> commands;
  dialog->HandleNeeded();
  auto previous = dialog->WindowProc;
  dialog->WindowProc = [&](classlib::TMessage& m) {
    if (m.Msg == WM_SYSCOMMAND) {
      commands.push_back(m.WParam);
      return;
    }
    previous(m);
  };
  dialog->rgtTopMouseMove(dialog, classlib::TShiftState{}, 5, 5, 1, 1);
  EXPECT_TRUE(commands.empty());
  dialog->rgtTopMouseMove(dialog, classlib::TShiftState{classlib::ssLeft}, 5, 5, 1, 1);
  EXPECT_EQ(commands, std::vector<WPARAM>{0xF011});
  dialog->WindowProc = previous;
  classlib::Free(dialog);
}

// Keys and a click queued at once, as a quick typist and a click right
// after leave them: the dialog's layered scene draws after the input
// waiting, not once per key ahead of it, so OK is taken as soon as the
// keys are (drawn per key, each draw of the whole dialog held a 47-key
// remark's OK for seconds on a loaded machine).
TEST_F(Actions, OKClickedRightAfterALongRemarkIsTakenAfterTheKeysNotAfterADrawPerKey) {
  auto* dialog = New<TfrmNewSnapshot>(nullptr);
  int drawsBefore = 0;
  OnDialog([&](TfrmNewSnapshot* d) {
    Click(CentreOf(d->txtSnapshotInfo));
    test::PumpFor(100);
    drawsBefore = d->sgSceneTop->DrawCount();
    std::vector<INPUT> input;
    for (int i = 0; i < 47; ++i) {
      INPUT key{};
      key.type = INPUT_KEYBOARD;
      key.ki.wVk = static_cast<WORD>('A' + i % 26);
      input.push_back(key);
      key.ki.dwFlags = KEYEVENTF_KEYUP;
      input.push_back(key);
    }
    const POINT ok = CentreOf(d->btnOK);
    for (DWORD flags : {DWORD{0}, DWORD{MOUSEEVENTF_LEFTDOWN}, DWORD{MOUSEEVENTF_LEFTUP}})
      input.push_back(MouseInput(ok, flags));
    SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT));
  });
  EXPECT_EQ(dialog->ShowModal(), classlib::mrOk);
  EXPECT_EQ(dialog->txtSnapshotInfo->Text().size(), 47u) << "every key before the click";
  EXPECT_LE(dialog->sgSceneTop->DrawCount() - drawsBefore, 2) << "a draw per key came first";
  classlib::Free(dialog);
}

// The screen's pixel at a point of a scene object (its own coordinates).
COLORREF PixelOf(scene::TsgVisualObject* o, float x, float y) {
  const scene::TsgRect r = o->GetAbsoluteRect();
  const scene::TsgPoint p = o->Scene()->LocalToScreen({r.Left + x, r.Top + y});
  HDC screen = GetDC(nullptr);
  const COLORREF c = GetPixel(screen, static_cast<int>(p.X), static_cast<int>(p.Y));
  ReleaseDC(nullptr, screen);
  return c;
}

// A remark as long as the box takes and wider than the box: its end is
// drawn, in front of the caret. Letters, a run of spaces, a last "w": were
// the text drawn from its start, letters would stand where the spaces
// belong and the "w" would lie past the box's right edge.
TEST_F(Actions, AFullRemarkShowsItsLastCharacterInFrontOfTheCaret) {
  auto* dialog = New<TfrmNewSnapshot>(nullptr);
  const std::string remark = std::string(31, 'm') + std::string(15, ' ') + "w";
  ASSERT_EQ(remark.size(), 47u);
  bool inkInLast = false, inkInSpaces = true, barShown = false;
  OnDialog([&](TfrmNewSnapshot* d) {
    scenectrls::TsgMemo* memo = d->txtSnapshotInfo;
    TypeInto(memo, remark);
    test::PumpFor(100);
    barShown = memo->HScrollBar() && memo->HScrollBar()->Visible();
    scene::TsgRect cr;
    memo->ContentRect(cr);
    const auto x = [&](int column) { return memo->CaretToPoint({0, column}).X; };
    const float top = memo->CaretToPoint({0, 0}).Y, bottom = top + memo->LineHeight();
    const auto ink = [&](float left, float right) {
      for (float py = top + 1; py < bottom - 1; ++py)
        for (float px = std::max(left, cr.Left); px < std::min(right, cr.Right); ++px) {
          const COLORREF c = PixelOf(memo, px, py);
          if (GetRValue(c) < 0x80 && GetGValue(c) < 0x80 && GetBValue(c) < 0x80) return true;
        }
      return false;
    };
    // The last "w", left of the caret's two columns; the spaces in front.
    inkInLast = x(46) >= cr.Left && x(47) <= cr.Right && ink(x(46), x(47) - 2);
    inkInSpaces = ink(x(32), x(45));
    Answer(d, d->btnCancel);
  });
  EXPECT_EQ(dialog->ShowModal(), 2);
  EXPECT_EQ(dialog->txtSnapshotInfo->Text().size(), 47u);
  EXPECT_TRUE(barShown) << "the remark is wider than its box";
  EXPECT_TRUE(inkInLast) << "the last character is not drawn in front of the caret";
  EXPECT_FALSE(inkInSpaces) << "something is drawn where the spaces stand";
  classlib::Free(dialog);
}

TEST_F(Actions, TheDialogCarriesItsTitleIconCloseImageAndPictureAndShowsThem) {
  auto* dialog = New<TfrmNewSnapshot>(nullptr);
  struct Picture {
    const char* name;
    int width, height;
  } const pictures[] = {{"imgTitleIcon", 19, 18}, {"btnClose", 20, 19}, {"Image2", 50, 50}};
  for (const Picture& p : pictures) {
    auto* image = dynamic_cast<scene::TsgImage*>(dialog->FindComponent(p.name));
    ASSERT_NE(image, nullptr) << p.name;
    EXPECT_EQ(image->Bitmap()->Width(), p.width) << p.name;
    EXPECT_EQ(image->Bitmap()->Height(), p.height) << p.name;
  }
  // The frame around the white page is tiled as the main window's header is.
  auto* root = dynamic_cast<scene::TsgBackground*>(dialog->FindComponent("Root1"));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Fill()->Style(), scene::sgBrushBitmap);
  EXPECT_GT(root->Fill()->Bitmap()->Bitmap()->Width(), 0) << "the tile";
  // Shown: the close image's red cross and the picture's green disc with its
  // white clock hand, where the form places them.
  auto part = [&](const char* name) {
    return dynamic_cast<scene::TsgVisualObject*>(dialog->FindComponent(name));
  };
  COLORREF cross = 0, disc = 0, hand = 0, icon = 0, titleBar = 0;
  OnDialog([&](TfrmNewSnapshot* d) {
    cross = PixelOf(part("btnClose"), 10, 9);
    disc = PixelOf(part("Image2"), 25, 46);
    hand = PixelOf(part("Image2"), 25, 20);
    icon = PixelOf(part("imgTitleIcon"), 9, 16);
    titleBar = PixelOf(part("rgtTop"), 200, 12);
    Answer(d, d->btnCancel);
  });
  EXPECT_EQ(dialog->ShowModal(), 2);
  auto reddish = [](COLORREF c) {
    return GetRValue(c) > GetGValue(c) + 60 && GetRValue(c) > GetBValue(c) + 60;
  };
  auto greenish = [](COLORREF c) {
    return GetGValue(c) > GetRValue(c) + 40 && GetGValue(c) > GetBValue(c) + 20;
  };
  EXPECT_TRUE(reddish(cross)) << "the close image's cross: " << std::hex << cross;
  EXPECT_TRUE(greenish(disc)) << "the picture's disc: " << std::hex << disc;
  EXPECT_EQ(hand, RGB(255, 255, 255)) << "the picture's clock hand";
  EXPECT_TRUE(greenish(icon)) << "the title-bar icon: " << std::hex << icon;
  EXPECT_EQ(titleBar, RGB(0xDC, 0xEA, 0xF1)) << "the title bar itself, to compare";
  classlib::Free(dialog);
}

// A text drawn as the dialog's label draws it (its font, black), on a
// bitmap of its own.
struct DrawnText {
  scene::TsgBitmap* bitmap;
  float width;  // as measured
  DrawnText(scene::TsgFont* font, const std::u16string& text)
      : bitmap(New<scene::TsgBitmap>(kWidth, kHeight)) {
    auto* canvas = New<scene::TsgCanvasGdiPlus>(bitmap);
    canvas->Font()->Assign(font);
    canvas->Fill()->SetSolidColor(0xFF000000u);
    canvas->FillText({0, 0, float(kWidth), float(kHeight)}, text, false, 1, scene::sgTextAlignNear,
                     scene::sgTextAlignCenter);
    width = scene::sgTextWidth(canvas, text);
    classlib::Free(canvas);
  }
  ~DrawnText() { classlib::Free(bitmap); }
  DrawnText(const DrawnText&) = delete;
  DrawnText& operator=(const DrawnText&) = delete;
  // Ink: the glyph's body, its soft edge left out.
  bool Ink(int x, int y) const { return (bitmap->Bits()[y * kWidth + x] >> 24) > 96; }
  static constexpr int kWidth = 400, kHeight = 40;
};

TEST_F(Actions, TheDialogsLabelsDrawTheirFullWidthColonAsTwoDots) {
  // Each label ends in U+FF1A. Drawn in the labels' own face and size, the
  // ink the colon adds to the rest of the text lies where the colon stands
  // and is two dots one above the other: a face without the glyph draws a
  // box there (its sides ink every row from top to bottom) or nothing.
  auto* dialog = New<TfrmNewSnapshot>(nullptr);
  const texts::TLangText labels[] = {texts::ltInputName, texts::ltInputRemarks, texts::ltNameLabel,
                                     texts::ltRemarksLabel};
  for (const texts::TLangText id : labels) {
    const std::u16string text = texts::LangText(id);
    SCOPED_TRACE(std::string(text.begin(), text.end() - 1));
    ASSERT_EQ(text.back(), u'\uFF1A');
    const DrawnText whole(dialog->lblSnapshotName->Font(), text);
    const DrawnText before(dialog->lblSnapshotName->Font(), text.substr(0, text.size() - 1));
    // The colon's own ink, its columns and its runs of rows.
    auto colon = [&](int x, int y) { return whole.Ink(x, y) && !before.Ink(x, y); };
    int left = DrawnText::kWidth, right = -1;
    std::vector<std::pair<int, int>> runs;  // [first, last] row
    std::string picture;                    // what the colon drew, for a failure
    for (int y = 0; y < DrawnText::kHeight; ++y) {
      bool row = false;
      for (int x = 0; x < DrawnText::kWidth; ++x) {
        if (!colon(x, y)) continue;
        row = true;
        left = std::min(left, x);
        right = std::max(right, x);
      }
      if (row && !runs.empty() && runs.back().second == y - 1)
        runs.back().second = y;
      else if (row)
        runs.emplace_back(y, y);
      for (int x = int(before.width) - 4; x < int(whole.width) + 4; ++x)
        picture += colon(x, y) ? '#' : '.';
      picture += '\n';
    }
    SCOPED_TRACE("the colon's ink:\n" + picture);
    ASSERT_GE(right, 0) << "the colon drew nothing";
    EXPECT_GE(left, int(before.width) - 2) << "the colon's ink begins inside the text before it";
    EXPECT_LE(right, int(whole.width) + 2) << "the colon's ink ends past the text";
    ASSERT_EQ(runs.size(), 2u) << "two dots, not " << runs.size() << " runs of inked rows";
    const int gap = runs[1].first - runs[0].second - 1;
    EXPECT_GE(gap, 1) << "the dots stand apart";
    // Each dot is about as tall as it is wide, and far narrower than the
    // place the colon takes.
    EXPECT_LE(right - left + 1, int(whole.width - before.width) / 2 + 1) << "narrow dots";
    for (const auto& [top, bottom] : runs) EXPECT_LE(bottom - top + 1, right - left + 2) << "a dot";
  }
  classlib::Free(dialog);
}

TEST_F(Actions, CreateRefusesInTheWrittenOrderAndAllowsFromThreeMinutes) {
  Snapshot(u"a", 0);
  const TDateTime made = clockNow;
  const int ownCreates = requests.creates;
  form->RefreshSnapshots();
  const std::u16string tooMany =
      u"The system can only support less than 24 snapshot, please delete oldest snapshot before "
      u"create new snapshot!";
  const std::u16string reboot = u"Please reboot the system to complete the rollback operation!";
  const std::u16string tooSoon = u"You should not create a new snapshot within three miniutes!";
  struct Case {
    const char* what;
    bool engine;
    uint32_t known;
    bool pending;
    double minutesAfter;  // the clock against the newest snapshot's time
    std::u16string text;  // empty: the dialog shows
  } const cases[] = {
      {"no engine", false, 24, true, 0, u"The engine does not work right now"},
      {"24 before a pending rollback", true, 24, true, 0, tooMany},
      {"pending before too soon", true, 23, true, 0, reboot},
      {"2:59 after", true, 1, false, 2 + 59 / 60.0, tooSoon},
      {"2:59 before", true, 1, false, -(2 + 59 / 60.0), tooSoon},
      {"3:00 after", true, 1, false, 3, u""},
      {"3:01 ahead", true, 1, false, -(3 + 1 / 60.0), u""},
  };
  const link::EngineHandle engine = form->State.EngineHandle;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    dialogsSeen = 0;
    form->State.EngineHandle = c.engine ? engine : link::InvalidEngineHandle();
    form->State.KnownSnapshotCount = c.known;
    form->State.RollbackPendingFlag = c.pending;
    clockNow = made + Minutes(c.minutesAfter);
    if (c.text.empty()) OnDialog([](TfrmNewSnapshot* d) { Answer(d, d->btnCancel); });
    Run(form->ActCreateSnapshot);
    if (c.text.empty()) {
      EXPECT_EQ(dialogsSeen, 1);
      EXPECT_TRUE(boxes.empty()) << "Cancel says nothing";
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.text);
      EXPECT_EQ(boxes[0].caption, u"Warning");
      EXPECT_EQ(dialogsSeen, 0);
    }
    EXPECT_TRUE(form->ActCreateSnapshot->Enabled()) << "enabled again after the handler";
  }
  form->State.EngineHandle = engine;
  EXPECT_EQ(requests.creates, ownCreates) << "Cancel sends nothing";
  // Refused from 24, switched off only from 32.
  const struct {
    uint32_t known;
    bool enabled;
  } rules[] = {{24, true}, {31, true}, {32, false}};
  for (const auto& r : rules) {
    form->State.KnownSnapshotCount = r.known;
    form->ActCreateSnapshot->Update();
    EXPECT_EQ(form->ActCreateSnapshot->Enabled(), r.enabled) << r.known;
  }
  form->State.KnownSnapshotCount = 1;
}

TEST_F(Actions, CreateByItsButtonSendsTheTypedTextsThenTipsAndTheNewRow) {
  Snapshot(u"a");
  form->RefreshSnapshots();
  ShowWindow();
  // What the boxes hold once typed into is what is stored: a box never
  // shows a character the engine does not keep.
  struct Case {
    std::string name, remark;
    std::string heldName, heldRemark;
    std::string storedName, storedRemark;
  } const cases[] = {
      // The space key is not typed.
      {"first", "typed remark", "first", "typedremark", "first", "typedremark"},
      {"", "", "", "", "New Snapshot", ""},
      {std::string(24, 'x'), std::string(48, 'y'), std::string(23, 'x'), std::string(47, 'y'),
       std::string(23, 'x'), std::string(47, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storedName);
    boxes.clear();
    std::string remark;
    for (char ch : c.remark)
      if (ch != ' ') remark += ch;
    std::u16string heldName, heldRemark;
    OnDialog([&](TfrmNewSnapshot* d) {
      EXPECT_EQ(d->txtInfo->Text(),
                u"It is recommended that you close all other applications before continuing. "
                u"Please do not install any programs or copy files during the creation of a new "
                u"snapshot.");
      EXPECT_EQ(d->lblSnapshotName->Text(), u"Please input the name\uFF1A");
      EXPECT_EQ(d->lblSnapshotInfo->Text(), u"Please input the remarks\uFF1A");
      RECT dr, fr;  // centred on the main window
      GetWindowRect(d->Handle(), &dr);
      GetWindowRect(form->Handle(), &fr);
      EXPECT_NEAR((dr.left + dr.right) / 2.0, (fr.left + fr.right) / 2.0, 1);
      EXPECT_NEAR((dr.top + dr.bottom) / 2.0, (fr.top + fr.bottom) / 2.0, 1);
      if (!c.name.empty()) TypeInto(d->txtSnapshotName, c.name);
      if (!remark.empty()) TypeInto(d->txtSnapshotInfo, remark);
      heldName = d->txtSnapshotName->Text();
      heldRemark = d->txtSnapshotInfo->Text();
      Answer(d, d->btnOK);
    });
    Click(CentreOf(Part("btnCreateSnapshot")));
    ASSERT_TRUE(test::PumpUntil([&] { return !boxes.empty(); }, 5000))
        << "dialogs seen: " << dialogsSeen;
    EXPECT_EQ(boxes[0].text, u"New Snapshot was created successfully!");
    EXPECT_EQ(boxes[0].caption, u"Tips");
    EXPECT_EQ(heldName, classlib::AnsiToWide(c.heldName));
    EXPECT_EQ(heldRemark, classlib::AnsiToWide(c.heldRemark));
    const auto header = ImageHeader();
    EXPECT_EQ(std::string(header->NewestSnapshot.Name), c.storedName);
    EXPECT_EQ(std::string(header->NewestSnapshot.Remark), c.storedRemark);
    EXPECT_EQ(Names().back(), classlib::AnsiToWide(c.storedName)) << "the new row";
    EXPECT_EQ(Nodes().size(), header->SnapshotCount);
    clockNow += Minutes(5);
  }
}

TEST_F(Actions, TheLongStepSwitchesTheActionsOffAndShowsTheHourglassUntilItEndsEvenOnAnError) {
  Snapshot(u"a");
  Snapshot(u"b");
  Snapshot(u"c");
  form->RefreshSnapshots();
  ShowWindow();
  struct Seen {
    bool busy;
    classlib::TCursor cursor;
    bool create, erase, rollback, glaswint;
  };
  std::vector<Seen> seen;
  requests.onRead = [&] {
    seen.push_back({form->State.BusyFlag, classlib::Screen->Cursor(),
                    form->ActCreateSnapshot->Enabled(), form->ActDeleteSnapshot->Enabled(),
                    form->ActRollbackSnapshot->Enabled(), form->actFastProtect->Enabled()});
  };
  Select({0});
  Run(form->ActDeleteSnapshot);
  requests.onRead = nullptr;
  ASSERT_FALSE(seen.empty());
  const Seen& inside = seen.front();  // the fresh read right before the delete
  EXPECT_TRUE(inside.busy);
  EXPECT_EQ(inside.cursor, classlib::crHourGlass);
  EXPECT_FALSE(inside.create || inside.erase || inside.rollback || inside.glaswint);
  EXPECT_EQ(requests.deletes, 1);

  // The engine gone inside the step: the error shows and everything is back.
  Posted posted;
  Select({0});
  posted.Post([] { test::StopHostedEngine(); });
  Run(form->ActDeleteSnapshot);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.rfind(u"Read Error:", 0), 0u)
      << std::string(boxes[0].text.begin(), boxes[0].text.end());
  EXPECT_FALSE(form->State.BusyFlag);
  EXPECT_EQ(classlib::Screen->Cursor(), classlib::crDefault);
  classlib::Application->ProcessMessages();  // the update pass
  EXPECT_TRUE(form->ActCreateSnapshot->Enabled());
  EXPECT_TRUE(form->ActDeleteSnapshot->Enabled());
  EXPECT_TRUE(form->actFastProtect->Enabled());
  test::DropHostedEngine();
  ASSERT_TRUE(test::StartHostedEngine()) << "for the fixture's own stop";
}

TEST_F(Actions, DeleteRefusesInTheWrittenOrder) {
  Snapshot(u"a");
  Snapshot(u"b");
  Snapshot(u"c");
  form->RefreshSnapshots();
  const std::u16string selectOne = u"Please select one snapshot to delete!";
  const std::u16string reboot = u"Please reboot the system to complete the rollback operation!";
  struct Case {
    const char* what;
    std::initializer_list<int> rows;
    bool pending;
    uint32_t known;
    std::u16string text;
    const char16_t* caption;
  } const cases[] = {
      {"none selected", {}, false, 3, selectOne, u"Warning"},
      {"two selected, before the rollback", {0, 1}, true, 3, selectOne, u"Warning"},
      {"rollback pending", {0}, true, 1, reboot, u"Warning"},
      {"the last snapshot",
       {0},
       false,
       1,
       u"Sorry, You can not delete the final snapshot!",
       u"Warning"},
      {"the current row",
       {2},
       false,
       3,
       u"The current snapshot can not be deleted, you can choose to rollback to previous "
       u"snapshot to remove it!",
       u"Tips"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    Select(c.rows);
    form->State.RollbackPendingFlag = c.pending;
    form->State.KnownSnapshotCount = c.known;
    Run(form->ActDeleteSnapshot);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].caption, c.caption);
    EXPECT_EQ(requests.deletes, 0);
    form->RefreshSnapshots();
  }
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  // The current row cannot be chosen for delete at all while enabled.
  Select({2});
  form->ActDeleteSnapshot->Update();
  EXPECT_FALSE(form->ActDeleteSnapshot->Enabled());
  Select({1});
  form->ActDeleteSnapshot->Update();
  EXPECT_TRUE(form->ActDeleteSnapshot->Enabled());
}

TEST_F(Actions, DeleteFindsItsSnapshotAgainAfterTheOldestWasDroppedInsideTheLongStep) {
  for (const char16_t* name : {u"a", u"b", u"c", u"d"}) Snapshot(name);
  form->RefreshSnapshots();
  Select({2});  // "c", number 3
  // Inside the step's pump: the oldest goes and a refresh renumbers the
  // rest ("c" is 2 now) and frees the node the action started from.
  Posted posted;
  posted.Post([&] {
    ASSERT_TRUE(link::DeleteSnapshot(handle, u'C', 1));
    form->RefreshSnapshots();
  });
  Run(form->ActDeleteSnapshot);
  EXPECT_TRUE(boxes.empty()) << std::string(LastBox().begin(), LastBox().end());
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"b", u"d"}));
  EXPECT_EQ(ImageHeader()->SnapshotCount, 2);

  // A snapshot gone before the request: nothing is sent.
  Select({0});
  posted.Post([&] { ASSERT_TRUE(link::DeleteSnapshot(handle, u'C', 1)); });
  const int before = requests.deletes;
  Run(form->ActDeleteSnapshot);
  EXPECT_EQ(requests.deletes, before + 1) << "only the interloper's";
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"d"}));
}

TEST_F(Actions, RollbackAsksToRestartAndTheTargetCancelsItWithTheBootSectorsBack) {
  Snapshot(u"a");
  Snapshot(u"b");
  Snapshot(u"c");
  form->RefreshSnapshots();
  std::string boot;
  ASSERT_TRUE(test::ReadBootSectors(&boot));

  // Cancel at the question: scheduled all the same.
  Select({1});
  boxAnswers = {IDCANCEL};
  Run(form->ActRollbackSnapshot);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            u"In order to rollback to the selected snapshot, your system has to be restarted. Do "
            u"you want to restart now?");
  EXPECT_EQ(boxes[0].flags & MB_OKCANCEL, static_cast<UINT>(MB_OKCANCEL));
  EXPECT_TRUE(restarts.empty());
  auto header = ImageHeader();
  EXPECT_EQ(header->RollbackPending, 1);
  EXPECT_EQ(header->RollbackTarget, 2);
  EXPECT_TRUE(form->State.RollbackPendingFlag);
  std::string replaced;
  ASSERT_TRUE(test::ReadBootSectors(&replaced));
  EXPECT_NE(replaced, boot) << "the pre-boot program is in place";
  const std::u16string reboot = u"Please reboot the system to complete the rollback operation!";
  boxes.clear();
  Run(form->ActCreateSnapshot);
  Select({0});
  Run(form->ActDeleteSnapshot);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, reboot);
  EXPECT_EQ(boxes[1].text, reboot);

  // The target itself cancels, asking nothing; the boot sectors are back.
  boxes.clear();
  Select({1});
  Run(form->ActRollbackSnapshot);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(ImageHeader()->RollbackPending, 0);
  EXPECT_FALSE(form->State.RollbackPendingFlag);
  std::string after;
  ASSERT_TRUE(test::ReadBootSectors(&after));
  EXPECT_EQ(after, boot);

  // Another row, OK at the question: the restart through the seam.
  Select({0});
  Run(form->ActRollbackSnapshot);
  ASSERT_EQ(boxes.size(), 1u);
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_EQ(restarts[0], static_cast<UINT>(EWX_REBOOT));
  EXPECT_EQ(ImageHeader()->RollbackTarget, 1);
  EXPECT_TRUE(Nodes().size() == 3 && form->State.RollbackPendingFlag);
  boxes.clear();

  // The list behind the engine: the oldest dropped and "b" is number 1
  // now; the rollback still aims at "b", and at a snapshot gone not at all.
  boxes.clear();
  restarts.clear();
  Select({0});
  Run(form->ActRollbackSnapshot);  // cancels the rollback to "a"
  Select({1});
  ASSERT_TRUE(link::DeleteSnapshot(handle, u'C', 1));
  boxAnswers = {IDCANCEL};
  Run(form->ActRollbackSnapshot);
  EXPECT_EQ(ImageHeader()->RollbackTarget, 1);
  EXPECT_EQ(ImageHeader()->RollbackPending, 1);
  Select({0});                     // the refresh moved "b" to the first row
  Run(form->ActRollbackSnapshot);  // the target cancels
  ASSERT_EQ(ImageHeader()->RollbackPending, 0);
  Select({0});
  ASSERT_TRUE(link::DeleteSnapshot(handle, u'C', 1));
  boxes.clear();
  Run(form->ActRollbackSnapshot);
  EXPECT_EQ(ImageHeader()->RollbackPending, 0) << "nothing aimed at a snapshot gone";
  EXPECT_TRUE(boxes.empty());

  // No selection.
  boxes.clear();
  form->SnapshotTree->ClearSelection();
  Run(form->ActRollbackSnapshot);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Please select one snapshot to restore to!");
}

TEST_F(Actions, GlaswintSendsItsOwnRequestAndSwitchesTheActionsOffForGood) {
  Snapshot(u"a");
  Snapshot(u"b");
  form->RefreshSnapshots();
  link::EngineHeader h = *ImageHeader();
  h.HourlySchedule = 1;
  ASSERT_TRUE(link::WriteEngineHeader(handle, u'C', h));
  const classlib::TSystemTime now = FakeClock();
  Run(form->actFastProtect);
  EXPECT_TRUE(boxes.empty()) << std::string(LastBox().begin(), LastBox().end());
  ASSERT_EQ(requests.temporary, 1);
  static_assert(sizeof(link::VolumeRequest) == 1024, "one 1,024-byte buffer");
  link::VolumeRequest sent;
  std::memcpy(&sent, requests.temporaryBytes.data(), sizeof sent);
  EXPECT_EQ(sent.VolumeNameKind, 1u);
  EXPECT_EQ(sent.VolumeName[0], u'C');
  EXPECT_EQ(sent.VolumeName[1], 0);
  EXPECT_EQ(std::memcmp(&sent.CreateTime, &now, sizeof now), 0) << "the local time";
  EXPECT_EQ(form->lblProtectOnOff->Text(), u"Glaswint is working now");
  EXPECT_TRUE(form->State.TemporaryModeFlag);
  Select({0});
  classlib::TAction* actions[] = {form->ActCreateSnapshot, form->ActDeleteSnapshot,
                                  form->ActRollbackSnapshot, form->actFastProtect};
  for (classlib::TAction* a : actions) {
    a->Update();
    EXPECT_FALSE(a->Enabled()) << a->Name();
  }
  // An hour later the schedule stays quiet: no request, no balloon.
  clockNow += Minutes(61);
  const int creates = requests.creates;
  form->tmrRefreshTimer(form->tmrRefresh);
  EXPECT_EQ(requests.creates, creates);
  EXPECT_TRUE(balloons.empty()) << balloons.front();
  for (classlib::TAction* a : actions) {
    a->Update();
    EXPECT_FALSE(a->Enabled()) << a->Name();
  }
}

TEST_F(Actions, RenameChangesOnlyThatSlotsNameAndRemark) {
  Snapshot(u"a");
  Snapshot(u"b");
  Snapshot(u"c");
  form->RefreshSnapshots();
  // The handler as the tree's double click calls it.
  auto doubleClick = [&] {
    form->SnapshotTree->OnColumnDblClick(form->SnapshotTree, 1, classlib::TShiftState{});
  };
  struct Case {
    const char* what;
    int row;
    std::string typed;
    std::u16string remark;  // set whole
    std::string storedName, storedRemark;
  } const cases[] = {
      {"an earlier row", 1, "x", u"new remark", "bx", "new remark"},
      {"the current row", 2, "yz", u"", "cyz", ""},
      {"cut to the fields", 0, std::string(23, 'q'), std::u16string(48, u'r'),
       "a" + std::string(22, 'q'), std::string(47, 'r')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = ImageHeader();
    Select({c.row});
    OnDialog([&](TfrmNewSnapshot* d) {
      EXPECT_EQ(d->txtInfo->Text(),
                u"You can change the name or remark of the snapshot and click Ok to save the "
                u"change.");
      EXPECT_EQ(d->lblSnapshotName->Text(), u"Name\uFF1A");
      TypeInto(d->txtSnapshotName, c.typed);
      d->txtSnapshotInfo->SetText(c.remark);
      Answer(d, d->btnOK);
    });
    doubleClick();
    EXPECT_EQ(dialogsSeen, 1) << BoxTexts();
    dialogsSeen = 0;
    const auto after = ImageHeader();
    const link::SnapshotSlot* changed = nullptr;
    if (c.row == 2) {
      changed = &after->NewestSnapshot;
    } else {
      for (const link::SnapshotSlot& s : after->Slots)
        if (s.Used && s.Number == c.row + 1) changed = &s;
    }
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(std::string(changed->Name), c.storedName);
    EXPECT_EQ(std::string(changed->Remark), c.storedRemark);
    // Every other byte as it was.
    link::EngineHeader expected = *before;
    auto* slot = reinterpret_cast<link::SnapshotSlot*>(
        reinterpret_cast<uint8_t*>(&expected) + (reinterpret_cast<const uint8_t*>(changed) -
                                                 reinterpret_cast<const uint8_t*>(after.get())));
    std::memcpy(slot->Name, changed->Name, sizeof slot->Name);
    std::memcpy(slot->Remark, changed->Remark, sizeof slot->Remark);
    EXPECT_EQ(std::memcmp(&expected, after.get(), offsetof(link::EngineHeader, Preserved)), 0);
    EXPECT_EQ(Names().at(static_cast<size_t>(c.row)), classlib::AnsiToWide(c.storedName));
  }
  EXPECT_TRUE(boxes.empty()) << BoxTexts();

  // The snapshot deleted while the dialog was open: nothing is written.
  Select({0});
  OnDialog([&](TfrmNewSnapshot* d) {
    ASSERT_TRUE(link::DeleteSnapshot(handle, u'C', 1));
    form->RefreshSnapshots();  // the node the handler started from goes
    TypeInto(d->txtSnapshotName, "z");
    Answer(d, d->btnOK);
  });
  const int writes = requests.headerWrites;
  doubleClick();
  EXPECT_EQ(requests.headerWrites, writes);
  EXPECT_TRUE(boxes.empty());
  // Cancel writes nothing either.
  Select({0});
  OnDialog([](TfrmNewSnapshot* d) { Answer(d, d->btnCancel); });
  doubleClick();
  EXPECT_EQ(requests.headerWrites, writes);
}

TEST_F(Actions, ARealDoubleClickOnARowRenamesThatSnapshot) {
  Snapshot(u"a");
  Snapshot(u"b");
  Snapshot(u"c");
  form->RefreshSnapshots();
  ShowWindow();
  const classlib::TRect r = form->SnapshotTree->GetDisplayRect(Nodes()[1], 2, false);
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(form->SnapshotTree->Handle(), &p);
  OnDialog([](TfrmNewSnapshot* d) {
    TypeInto(d->txtSnapshotName, "x");
    Answer(d, d->btnOK);
  });
  test::PumpFor(static_cast<int>(GetDoubleClickTime()) + 50);
  MouseAt(p);
  for (int i = 0; i < 2; ++i) {
    MouseAt(p, MOUSEEVENTF_LEFTDOWN);
    MouseAt(p, MOUSEEVENTF_LEFTUP);
  }
  ASSERT_TRUE(test::PumpUntil([] { return dialogsSeen == 1; }));
  test::PumpFor(50);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"a", u"bx", u"c"}));
  const auto header = ImageHeader();
  EXPECT_STREQ(header->NewestSnapshot.Name, "c");
  EXPECT_TRUE(boxes.empty()) << BoxTexts();
}

TEST_F(Actions, TheScheduleSwitchWritesItsByteAndTheHourlySnapshotComesOnTheHour) {
  Snapshot(u"a", 0);
  const TDateTime made = clockNow;
  form->RefreshSnapshots();
  ShowWindow();
  Click(CentreOf(form->chkSchedule));
  ASSERT_TRUE(test::PumpUntil([&] { return requests.headerWrites == 1; }));
  auto header = ImageHeader();
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(header.get())[0x53], 1);
  form->Hide();

  struct Case {
    const char* what;
    TDateTime after;
    bool pending;
    int creates;
  } const cases[] = {
      {"59:59", Minutes(59) + Seconds(59), false, 0},
      {"a rollback pending", Minutes(61), true, 0},
      {"1:00:00", Minutes(60), false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clockNow = made + c.after;
    const int before = requests.creates;
    form->State.RollbackPendingFlag = c.pending;
    form->RunScheduledSnapshot();
    EXPECT_EQ(requests.creates - before, c.creates);
  }
  header = ImageHeader();
  EXPECT_EQ(header->SnapshotCount, 2);
  EXPECT_STREQ(header->NewestSnapshot.Name, "Schedule Snapshot");
  EXPECT_STREQ(header->NewestSnapshot.Remark, "Schedule Snapshot");
  EXPECT_TRUE(balloons.empty());

  // The timer's tick: the refresh shows the new row, and the next hour
  // brings the next one.
  form->tmrRefreshTimer(form->tmrRefresh);
  EXPECT_EQ(Names().back(), u"Schedule Snapshot");
  EXPECT_TRUE(form->tmrRefresh->Enabled());
}

TEST_F(Actions, NoScheduledSnapshotWithoutSnapshotsAndAFullEngineDropsItsOldestFirst) {
  link::EngineHeader h = *ImageHeader();
  h.HourlySchedule = 1;
  ASSERT_TRUE(link::WriteEngineHeader(handle, u'C', h));
  clockNow += Minutes(24 * 60);
  form->tmrRefreshTimer(form->tmrRefresh);
  EXPECT_EQ(requests.creates, 0) << "no snapshot: no scheduled one";

  for (const char16_t* name : {u"a", u"b", u"c"}) Snapshot(name, 0);
  clockNow += Minutes(90);
  form->RefreshSnapshots();
  requests.maxSnapshots = 3;  // the engine full at three
  form->tmrRefreshTimer(form->tmrRefresh);
  EXPECT_TRUE(balloons.empty()) << balloons.front();
  EXPECT_EQ(requests.deletes, 1);
  EXPECT_EQ(requests.creates, 4);
  form->RefreshSnapshots();
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"b", u"c", u"Schedule Snapshot"}));
  EXPECT_EQ(form->State.KnownSnapshotCount, 3u);

  // The engine drops its oldest ("b") right after the manager read the
  // header: the make-room delete of that oldest is refused, "c" stays, and
  // the hourly snapshot still comes in the room the drop made.
  clockNow += Minutes(90);
  bool dropped = false;
  requests.onRead = [&] {
    if (std::exchange(dropped, true)) return;
    ASSERT_TRUE(link::DeleteSnapshot(handle, u'C', 1));
  };
  form->RunScheduledSnapshot();
  requests.onRead = nullptr;
  EXPECT_TRUE(balloons.empty()) << balloons.front();
  form->RefreshSnapshots();
  EXPECT_EQ(Names(),
            (std::vector<std::u16string>{u"c", u"Schedule Snapshot", u"Schedule Snapshot"}));
  requests.maxSnapshots = 0;
}

// Last: the window becomes the application's main form, as in the program,
// so the tray's minimise handling applies, and Exit ends the application.
TEST_F(Actions, TheTrayShowsTheTitleBarImagesHideFeedbackOpensTheMakersPageAndExitEnds) {
  classlib::Free(form);
  classlib::Application->CreateForm(form);
  ASSERT_EQ(classlib::Application->MainForm(), form);
  form->TrayIcon->OnDblClick(form->TrayIcon);
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(form->Handle()) != FALSE; }));
  test::PumpFor(150);
  for (const char* image : {"btnMin", "btnClose"}) {
    SCOPED_TRACE(image);
    if (!IsWindowVisible(form->Handle())) form->TrayIcon->OnDblClick(form->TrayIcon);
    ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(form->Handle()) != FALSE; }));
    test::PumpFor(150);
    Click(CentreOf(Part(image)));
    EXPECT_TRUE(test::PumpUntil([&] { return IsWindowVisible(form->Handle()) == FALSE; }));
    EXPECT_FALSE(IsWindowVisible(classlib::Application->Handle())) << "no task-bar button";
  }
  form->TrayIcon->OnDblClick(form->TrayIcon);
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(form->Handle()) != FALSE; }));
  test::PumpFor(150);
  Click(CentreOf(Part("txtInfo")));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].rfind(u"http://", 0), 0u);
  // Exit closes the main window, which ends the application.
  Run(dynamic_cast<classlib::TAction*>(form->FindComponent("ActExit")));
  EXPECT_TRUE(test::PumpUntil([] { return classlib::Application->Terminated(); }));
}

}  // namespace
}  // namespace kelm::app
