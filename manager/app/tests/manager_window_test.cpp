// The main window over the engine hosted in this process on a disk image:
// its stored form, creation with and without the engine, and the refresh
// that rebuilds the snapshot list, checked through the tree's node data and
// cell texts. Answers the engine never gives come from the hosted device's
// answer hook; boxes, the tray and the filter library go through their
// replaceable entries.
#include <windows.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <gtest/gtest.h>

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/kelm_startup.h"
#include "app/unit_snapshot.h"
#include "classlib/actions.h"
#include "classlib/codepage.h"
#include "classlib/datetime.h"
#include "classlib/dialogs.h"
#include "classlib/forms.h"
#include "classlib/imglist.h"
#include "classlib/menus.h"
#include "classlib/timers.h"
#include "kit/kt_page_control.h"
#include "kit/tray_icon.h"
#include "kit/tray_icon_record.h"
#include "lazytree/header_paint.h"
#include "link/engine_records.h"
#include "link/fs_filter.h"
#include "link/hosted_engine_device.h"
#include "link/system_helpers.h"
#include "message_pump.h"
#include "scene/sg_bitmap.h"
#include "scene/sg_brush.h"
#include "scene/sg_canvas_gdiplus.h"
#include "scene/sg_control.h"
#include "scene/sg_primitives.h"
#include "scene/sg_scene.h"
#include "scene/sg_style.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_check_boxes.h"
#include "hosted_engine_fixture.h"

namespace kelm::app {
namespace {

using classlib::New;

// ---- boxes, balloons and the filter service, recorded
struct Box {
  HWND owner;
  std::u16string text, caption;
  UINT flags;
};
std::vector<Box> boxes;
int RecordBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT flags) {
  boxes.push_back({owner, text, caption, flags});
  return IDOK;
}

struct Balloon {
  std::string title, text;
  DWORD flags;
};
std::vector<Balloon> balloons;
BOOL RecordTray(DWORD, kit::TNotifyIconDataA* data) {
  if ((data->uFlags & kit::kNifInfo) && data->szInfo[0])
    balloons.push_back({data->szInfoTitle, data->szInfo, data->dwInfoFlags});
  return TRUE;
}

struct FilterService {
  int connects = 0, sends = 0;
  HRESULT sendAnswer = S_OK;
} service;
// The port is a file opened for overlapped use, so the client can attach
// its completion port as it does to the service's.
HRESULT WINAPI FakeConnect(LPCWSTR, DWORD, LPCVOID, WORD, LPSECURITY_ATTRIBUTES, HANDLE* port) {
  ++service.connects;
  wchar_t dir[MAX_PATH], file[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  GetTempFileNameW(dir, L"prt", 0, file);
  *port = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                      FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  return S_OK;
}
HRESULT WINAPI FakeSend(HANDLE, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
  ++service.sends;
  if (FAILED(service.sendAnswer)) SetLastError(ERROR_GEN_FAILURE);
  return service.sendAnswer;
}
const link::TFltLib kFakeFltLib{FakeConnect, FakeSend};

// ---- the answer hook: one alteration at a time, and a count of writes
struct Alteration {
  bool mode = false;
  uint32_t engineMode = 0;
  bool space = false;
  uint32_t freeSectors = 0, totalSectors = 0;
  bool count = false;
  uint8_t snapshotCount = 0;
  int headerWrites = 0;
} alter;
void AlterAnswer(uint32_t code, void* out, uint32_t) {
  if (code == link::IOCTL_ENGINE_QUERY_STATUS) {
    auto* status = static_cast<link::EngineStatus*>(out);
    if (alter.mode) status->EngineMode = alter.engineMode;
    if (alter.space) {
      status->FreeSectors = alter.freeSectors;
      status->TotalSectors = alter.totalSectors;
    }
  } else if (code == link::IOCTL_ENGINE_READ_HEADER && alter.count) {
    static_cast<link::EngineHeader*>(out)->SnapshotCount = alter.snapshotCount;
  } else if (code == link::IOCTL_ENGINE_WRITE_HEADER) {
    ++alter.headerWrites;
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
    link::SetHostedAnswerHook(AlterAnswer);
  }
};
[[maybe_unused]] const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

// One row of the list as the tree holds it.
struct Row {
  uint32_t number;
  uint32_t image;
  bool current, target;
  std::u16string texts[4];
};

class ManagerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    boxes.clear();
    balloons.clear();
    service = {};
    alter = {};
  }
  void TearDown() override {
    if (form) classlib::Free(form);
    EXPECT_EQ(LiveNodeStrings(), 0) << "node strings outlived the form";
    if (hosted) {
      EXPECT_EQ(test::StopHostedEngine(), "");
    }
    test::DropHostedEngine();
  }
  void Boot() {
    ASSERT_TRUE(test::StartHostedEngine());
    hosted = true;
    handle = link::OpenEngineDevice();
  }
  void Open() { form = New<TfrmManager>(classlib::Application); }
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    TLazyStringTree* tree = form->SnapshotTree;
    for (PLazyNode n = tree->GetFirst(); n; n = tree->GetNext(n)) {
      const auto* d = static_cast<const SnapshotNode*>(tree->GetNodeData(n));
      Row r{d->Number, d->ImageIndex, d->IsCurrent != 0, d->IsRollbackTarget != 0, {}};
      for (int c = 0; c < 4; ++c) {
        r.texts[c] = tree->GetText(n, c);
      }
      rows.push_back(r);
    }
    return rows;
  }
  std::vector<PLazyNode> Nodes() {
    std::vector<PLazyNode> nodes;
    for (PLazyNode n = form->SnapshotTree->GetFirst(); n; n = form->SnapshotTree->GetNext(n))
      nodes.push_back(n);
    return nodes;
  }
  void Create(const std::u16string& name, const std::u16string& remark) {
    ASSERT_TRUE(link::CreateSnapshot(handle, u'C', name, remark));
  }
  link::EngineHeader ImageHeader() {
    auto header = std::make_unique<link::EngineHeader>();
    EXPECT_TRUE(test::ReadHeaderOnImage(header.get()));
    return *header;
  }
  static std::u16string DateOf(const link::RecordTime& t) {
    const classlib::TSystemTime st{t.Year, t.Month,  t.DayOfWeek, t.Day,
                                   t.Hour, t.Minute, t.Second,    t.Milliseconds};
    return classlib::DateTimeToStr(classlib::SystemTimeToDateTime(st));
  }

  bool hosted = false;
  link::EngineHandle handle = link::InvalidEngineHandle();
  TfrmManager* form = nullptr;
};

TEST_F(ManagerWindow, TheStoredFormHoldsEveryComponentOfTheWindow) {
  Open();
  struct Part {
    const char* name;
    classlib::TClass cls;
  } const parts[] = {
      {"sgSceneTop", scene::TsgScene::StaticClass()},
      {"rgtTop", scene::TsgRectangle::StaticClass()},
      {"btnMin", scene::TsgImage::StaticClass()},
      {"btnClose", scene::TsgImage::StaticClass()},
      {"PageMain", kit::TKtPageControl::StaticClass()},
      {"TabSnapshot", kit::TKtTabSheet::StaticClass()},
      {"sgSceneSnapshotTop", scene::TsgScene::StaticClass()},
      {"lblProtectOnOff", scene::TsgText::StaticClass()},
      {"lblResource", scene::TsgText::StaticClass()},
      {"btnFastProtect", scenectrls::TsgButton::StaticClass()},
      {"SnapshotTree", TLazyStringTree::StaticClass()},
      {"sgSceneSnapshotBottom", scene::TsgScene::StaticClass()},
      {"chkSchedule", scenectrls::TsgCheckBox::StaticClass()},
      {"btnCreateSnapshot", scenectrls::TsgButton::StaticClass()},
      {"btn", scenectrls::TsgButton::StaticClass()},
      {"Button3", scenectrls::TsgButton::StaticClass()},
      {"sgSceneBottom", scene::TsgScene::StaticClass()},
      {"txtInfo", scene::TsgText::StaticClass()},
      {"Text4", scene::TsgText::StaticClass()},
      {"ActionListMain", classlib::TActionList::StaticClass()},
      {"ImageList32", classlib::TImageList::StaticClass()},
      {"ImageListTray", classlib::TImageList::StaticClass()},
      {"TrayIcon", kit::TTrayIcon::StaticClass()},
      {"PopupTop", classlib::TPopupMenu::StaticClass()},
      {"PopSnapshot", classlib::TPopupMenu::StaticClass()},
      {"tmrRefresh", classlib::TTimer::StaticClass()},
      {"sgResources1", scene::TsgResources::StaticClass()},
  };
  for (const Part& p : parts) {
    classlib::TComponent* c = form->FindComponent(p.name);
    ASSERT_NE(c, nullptr) << p.name;
    EXPECT_TRUE(c->InheritsFrom(p.cls)) << p.name;
  }
  EXPECT_EQ(form->ClientWidth(), 785);
  EXPECT_EQ(form->ClientHeight(), 520);
  EXPECT_EQ(form->Color(), static_cast<classlib::TColor>(0x418C00));
  EXPECT_EQ(form->Caption(), u"Quorvel Varnholt");
  EXPECT_EQ(classlib::Application->Title(), u"Quorvel Varnholt");
  // The page control as the manager has it: one page, its tab hidden.
  EXPECT_EQ(form->PageMain->PageCount(), 1);
  EXPECT_EQ(form->PageMain->ActivePageIndex(), 0);
  EXPECT_FALSE(form->PageMain->ShowFullFrame());
  EXPECT_FALSE(form->PageMain->Pages(0)->TabVisible());
  // The tray and the timer.
  EXPECT_TRUE(form->TrayIcon->IconVisible());
  EXPECT_EQ(form->TrayIcon->Hint(), u"Quorvel Varnholt");
  EXPECT_TRUE(form->TrayIcon->MinimizeToTray());
  EXPECT_EQ(form->tmrRefresh->Interval(), 10000u);
  // The texts ApplyLanguage sets.
  EXPECT_EQ(form->chkSchedule->Text(), u"Take a snapshot every hour");
  const char16_t* columns[] = {u"Node", u"Create Time", u"Name", u"remarks"};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(form->SnapshotTree->HeaderObject()->Columns()->Items(i)->Text(), columns[i]);
  EXPECT_EQ(static_cast<scene::TsgText*>(form->FindComponent("txtInfo"))->Text(), u"Feedback");
  struct Caption {
    const char* action;
    const char16_t* text;
  } const captions[] = {{"ActCreateSnapshot", u"Create New snapshot"},
                        {"ActDeleteSnapshot", u"Remove Selected"},
                        {"ActRollbackSnapshot", u"Revert my system to selected"},
                        {"actFastProtect", u"Start Glaswint"},
                        {"ActShow", u"Show Program"},
                        {"ActExit", u"Exit"}};
  for (const Caption& c : captions)
    EXPECT_EQ(static_cast<classlib::TAction*>(form->FindComponent(c.action))->Caption(), c.text);
  EXPECT_EQ(static_cast<scenectrls::TsgButton*>(form->FindComponent("btn"))->Text(),
            u"Remove Selected");
  EXPECT_EQ(static_cast<classlib::TMenuItem*>(form->FindComponent("Quit1"))->Caption(), u"Exit");
}

TEST_F(ManagerWindow, WithoutTheEngineCreationWarnsWithoutOwnerAndGoesOn) {
  Open();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, nullptr) << "the window is hidden at creation";
  EXPECT_EQ(boxes[0].text.rfind(u"Connect Error:", 0), 0u);
  EXPECT_NE(boxes[0].text.find(u"\r\nIf you did not install the product"), std::u16string::npos);
  EXPECT_EQ(boxes[0].caption, u"Warning");
  EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_TOPMOST | MB_SYSTEMMODAL | MB_ICONWARNING));
  EXPECT_EQ(form->State.EngineHandle, link::InvalidEngineHandle());
  EXPECT_EQ(form->lblProtectOnOff->Text(), u"Snapshot Engine is not working");
  // Every later refresh answers with a balloon.
  form->RefreshSnapshots();
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(balloons[0].title, "Warning");
  EXPECT_EQ(balloons[0].text, "The engine does not work right now");
  EXPECT_EQ(balloons[0].flags, 1u) << "the information icon";
}

TEST_F(ManagerWindow, BoxesAreOwnedByTheShownWindowAndTopmostWithoutItWhileHidden) {
  Open();
  boxes.clear();
  form->InfoBox(u"i");
  form->Show();
  form->WarningBox(u"w");
  EXPECT_TRUE(form->ConfirmBox(u"c"));
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_EQ(boxes[0].caption, u"Tips");
  EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_TOPMOST | MB_SYSTEMMODAL | MB_ICONINFORMATION));
  EXPECT_EQ(boxes[1].owner, form->Handle());
  EXPECT_EQ(boxes[1].flags, static_cast<UINT>(MB_ICONWARNING));
  EXPECT_EQ(boxes[2].owner, form->Handle());
  EXPECT_EQ(boxes[2].caption, u"Tips");
  EXPECT_EQ(boxes[2].flags, static_cast<UINT>(MB_OKCANCEL | MB_ICONQUESTION));
  form->Hide();
}

TEST_F(ManagerWindow, RefreshBuildsTheListFromTheEngine) {
  Boot();
  Open();
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(Rows().empty()) << "no snapshot: no row";
  EXPECT_EQ(form->lblProtectOnOff->Text(), u"Snapshot Engine is not working");

  // One: the current state only.
  Create(u"", u"first");
  form->RefreshSnapshots();
  link::EngineHeader h = ImageHeader();
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].number, 1u);
  EXPECT_EQ(rows[0].image, 2u);
  EXPECT_TRUE(rows[0].current);
  EXPECT_EQ(rows[0].texts[0], u"1");
  EXPECT_EQ(rows[0].texts[1], DateOf(h.NewestSnapshot.CreateTime));
  EXPECT_EQ(rows[0].texts[2], u"New Snapshot");
  EXPECT_EQ(rows[0].texts[3], u"first");
  EXPECT_EQ(form->lblProtectOnOff->Text(), u"Snapshot Engine is working now");
  EXPECT_EQ(form->State.KnownSnapshotCount, 1u);

  // Three, with a rollback to 2 pending.
  Create(u"second", u"");
  Create(u"third", u"r3");
  link::SnapshotSlot second{};
  for (const link::SnapshotSlot& slot : ImageHeader().Slots) {
    if (slot.Used == 1 && slot.Number == 2) second = slot;
  }
  ASSERT_EQ(second.Number, 2);
  ASSERT_TRUE(link::SetRollbackTarget(handle, u'C', second, false));
  form->RefreshSnapshots();
  h = ImageHeader();
  rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  const uint32_t images[] = {1, 1, 2};
  const char16_t* names[] = {u"New Snapshot", u"second", u"third"};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].number, i + 1);
    EXPECT_EQ(rows[i].image, images[i]);
    EXPECT_EQ(rows[i].target, i == 1) << i;
    EXPECT_EQ(rows[i].current, i == 2) << i;
    EXPECT_EQ(rows[i].texts[0], classlib::IntToStr(static_cast<int64_t>(i + 1)));
    EXPECT_EQ(rows[i].texts[2], names[i]);
  }
  EXPECT_EQ(rows[2].texts[3], u"r3");
  EXPECT_EQ(rows[2].texts[1], DateOf(h.NewestSnapshot.CreateTime));
  EXPECT_TRUE(form->State.RollbackPendingFlag);
  // Static text is empty; the image only in column 0 or without a column.
  EXPECT_EQ(form->SnapshotTree->GetText(Nodes()[0], 0), u"1");
  std::u16string staticText = u"x";
  form->SnapshotTreeGetText(form->SnapshotTree, Nodes()[0], 0, lazytree::ttStatic, staticText);
  EXPECT_EQ(staticText, u"");
  struct ImageCase {
    lazytree::TLTImageKind kind;
    TColumnIndex column;
    int expected;
  } const imageCases[] = {{lazytree::ikNormal, 0, 2},
                          {lazytree::ikSelected, -1, 2},
                          {lazytree::ikNormal, 1, -7},
                          {lazytree::ikState, 0, -7},
                          {lazytree::ikOverlay, 0, -7}};
  for (const ImageCase& c : imageCases) {
    int index = -7;
    bool ghosted = false;
    classlib::TCustomImageList* list = nullptr;
    form->SnapshotTreeGetImageIndexEx(form->SnapshotTree, Nodes()[2], c.kind, c.column, ghosted,
                                      index, list);
    EXPECT_EQ(index, c.expected) << static_cast<int>(c.kind) << " " << c.column;
  }

  // A deleted snapshot's row goes. The engine numbers the rest 1 to
  // count again; each number keeps its row, and the row of the number no
  // longer there goes.
  ASSERT_TRUE(link::SetRollbackTarget(handle, u'C', second, true));
  const std::vector<PLazyNode> before = Nodes();
  ASSERT_TRUE(link::DeleteSnapshot(handle, u'C', 1));
  form->RefreshSnapshots();
  rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].number, 1u);
  EXPECT_EQ(rows[0].texts[2], u"second");
  EXPECT_EQ(rows[0].image, 1u);
  EXPECT_EQ(rows[1].number, 2u);
  EXPECT_EQ(rows[1].texts[2], u"third");
  EXPECT_TRUE(rows[1].current);
  EXPECT_EQ(rows[1].image, 2u);
  EXPECT_EQ(Nodes(), (std::vector<PLazyNode>{before[0], before[1]}));
  EXPECT_FALSE(rows[0].target) << "the rollback was cancelled";
  EXPECT_FALSE(form->State.RollbackPendingFlag);
  EXPECT_EQ(LiveNodeStrings(), 4);
}

TEST_F(ManagerWindow, StatusLabelsAndTheSpaceLineFollowTheStatusAnswer) {
  Boot();
  Create(u"", u"");
  Open();
  // The refresh at creation fills the space line: nothing empties it
  // until the next refresh.
  EXPECT_EQ(form->lblResource->Text().rfind(u"Cache used: ", 0), 0u)
      << "right after creation: \"" << classlib::WideToUtf8(form->lblResource->Text()) << '"';
  alter.mode = true;
  struct Case {
    uint32_t mode;
    const char16_t* label;  // after the labels of modes 1 then this
  } const modes[] = {{0, u"Snapshot Engine is not working"},
                     {1, u"Snapshot Engine is working now"},
                     {2, u"Glaswint is working now"},
                     {3, u"Glaswint is working now"},  // unknown: the last text stays
                     {7, u"Glaswint is working now"}};
  for (const Case& c : modes) {
    alter.engineMode = c.mode;
    form->RefreshSnapshots();
    EXPECT_EQ(form->lblProtectOnOff->Text(), c.label) << c.mode;
  }
  EXPECT_TRUE(form->State.TemporaryModeFlag);
  alter.engineMode = 1;
  form->RefreshSnapshots();
  EXPECT_TRUE(form->State.TemporaryModeFlag) << "never cleared";
  alter.mode = false;

  alter.space = true;
  struct Space {
    uint32_t freeSectors, totalSectors;
    const char16_t* line;
  } const spaces[] = {
      {2048 * 10, 2048 * 30, u"Cache used: 20 MB - Total Cache: 30 MB"},
      {2048 * 10 + 2047, 2048 * 30 + 2047, u"Cache used: 20 MB - Total Cache: 30 MB"},
      {0, 0xFFFFFFFFu, u"Cache used: 2097151 MB - Total Cache: 2097151 MB"},
      {2048 * 40, 2048 * 30, u"Cache used: 0 MB - Total Cache: 30 MB"},  // free above total
      {5, 0, u""},
  };
  for (const Space& s : spaces) {
    alter.freeSectors = s.freeSectors;
    alter.totalSectors = s.totalSectors;
    form->RefreshSnapshots();
    EXPECT_EQ(form->lblResource->Text(), s.line) << s.freeSectors << "/" << s.totalSectors;
  }
  alter.space = false;
  // The engine's own answer with no snapshot space used yet still shows.
  form->RefreshSnapshots();
  EXPECT_EQ(form->lblResource->Text().rfind(u"Cache used: ", 0), 0u);
}

TEST_F(ManagerWindow, AnInvalidCreationTimeShowsUnknown) {
  Boot();
  Open();
  Create(u"", u"");
  link::RecordTime bad = link::LocalRecordTime();
  bad.Month = 13;
  link::VolumeRequest request =
      link::MakeCreateRequest(u'C', u"raw", u"", bad, link::NewRecordGuid());
  link::SendEngineRequest(handle, link::IOCTL_ENGINE_CREATE_SNAPSHOT, &request, sizeof request,
                          nullptr, 0, u"Create Error:%s");
  ASSERT_EQ(ImageHeader().NewestSnapshot.CreateTime.Month, 13) << "the engine keeps the time";
  form->RefreshSnapshots();
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].texts[1], u"Unknown");
  EXPECT_EQ(rows[1].texts[2], u"raw");
  EXPECT_NE(rows[0].texts[1], u"Unknown");
}

TEST_F(ManagerWindow, TheScheduleBoxFollowsTheHeaderWithoutWritingIt) {
  Boot();
  Open();
  Create(u"", u"");
  for (const bool on : {true, false, true}) {
    link::EngineHeader h = ImageHeader();
    h.HourlySchedule = on ? 1 : 0;
    ASSERT_TRUE(link::WriteEngineHeader(handle, u'C', h));
    alter.headerWrites = 0;
    form->RefreshSnapshots();
    EXPECT_EQ(form->chkSchedule->IsChecked(), on);
    EXPECT_EQ(alter.headerWrites, 0) << "the box's handler fired";
    EXPECT_TRUE(form->chkSchedule->OnChange) << "the handler is attached again";
  }
  // The user's own toggle writes the header.
  form->chkSchedule->SetIsChecked(false);
  EXPECT_EQ(alter.headerWrites, 1);
  EXPECT_EQ(ImageHeader().HourlySchedule, 0);
}

TEST_F(ManagerWindow, AStoppedEngineGivesAWarningBalloonAndLeavesTheList) {
  Boot();
  Open();
  Create(u"a", u"");
  Create(u"b", u"");
  form->RefreshSnapshots();
  const std::vector<PLazyNode> before = Nodes();
  const std::u16string label = form->lblProtectOnOff->Text();
  ASSERT_EQ(test::StopHostedEngine(), "");
  form->RefreshSnapshots();
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(balloons[0].title, "Warning");
  EXPECT_EQ(balloons[0].text.rfind("Fail to get the version :", 0), 0u) << balloons[0].text;
  EXPECT_EQ(Nodes(), before);
  EXPECT_EQ(form->lblProtectOnOff->Text(), label);
  EXPECT_TRUE(boxes.empty());
  hosted = false;
}

TEST_F(ManagerWindow, TheFilterNoticeGoesWhenTheCountLeavesZeroAndAgainAfterItReturns) {
  Boot();
  Open();
  form->RefreshSnapshots();
  EXPECT_EQ(service.sends, 0) << "no snapshot: no notice";
  Create(u"", u"");
  form->RefreshSnapshots();
  EXPECT_EQ(service.sends, 1);
  form->RefreshSnapshots();
  Create(u"", u"");
  form->RefreshSnapshots();
  EXPECT_EQ(service.sends, 1) << "once while snapshots exist";
  // The count back at 0: every row goes with its strings.
  alter.count = true;
  alter.snapshotCount = 0;
  form->RefreshSnapshots();
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(LiveNodeStrings(), 0);
  alter.count = false;
  // A failed send: no box, and the next notice connects afresh.
  service.sendAnswer = E_FAIL;
  form->RefreshSnapshots();
  EXPECT_EQ(service.sends, 2);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(balloons.empty()) << "the refresh went on";
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_FALSE(link::FsFilterConnected());
  service.sendAnswer = S_OK;
  alter.count = true;
  form->RefreshSnapshots();
  alter.count = false;
  form->RefreshSnapshots();
  EXPECT_EQ(service.sends, 3);
  EXPECT_EQ(service.connects, 3);
}

TEST_F(ManagerWindow, ShowingStacksTheAreasInsideTheFrame) {
  Boot();
  Open();
  form->Show();
  test::PumpFor(50);
  EXPECT_EQ(form->sgSceneTop->Left(), 1);
  EXPECT_EQ(form->sgSceneTop->Top(), 1);
  EXPECT_EQ(form->sgSceneTop->Width(), form->Width() - 2);
  EXPECT_EQ(form->PageMain->Left(), 1);
  EXPECT_EQ(form->PageMain->Top(), form->sgSceneTop->Height() - 1);
  EXPECT_EQ(form->PageMain->Width(), form->Width() - 2);
  EXPECT_EQ(form->sgSceneBottom->Top(), form->PageMain->Top() + form->PageMain->Height());
  EXPECT_EQ(form->sgSceneBottom->Width(), form->Width() - 2);
  form->Hide();
}

// The screen's pixel at a client point of a window.
COLORREF ScreenPixel(HWND wnd, int x, int y) {
  POINT p{x, y};
  ClientToScreen(wnd, &p);
  HDC screen = GetDC(nullptr);
  const COLORREF c = GetPixel(screen, p.x, p.y);
  ReleaseDC(nullptr, screen);
  return c;
}

TEST_F(ManagerWindow, TheShownWindowDrawsItsFrameThePagesTopLineAndTheListsBorder) {
  Boot();
  Open();
  form->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(form->Handle()) != FALSE; }));
  test::PumpFor(200);
  HWND wnd = form->Handle();
  const COLORREF frame = RGB(0x00, 0x8C, 0x41);  // the form colour 0x418C00
  // The one-pixel frame round the three areas: left, right and bottom edges.
  EXPECT_EQ(ScreenPixel(wnd, 0, 300), frame);
  EXPECT_EQ(ScreenPixel(wnd, form->ClientWidth() - 1, 300), frame);
  EXPECT_EQ(ScreenPixel(wnd, 400, form->ClientHeight() - 1), frame);
  // The page's top line, with white below it where no child covers the page.
  HWND page = form->PageMain->Handle();
  const COLORREF line = ScreenPixel(page, 5, 0);
  EXPECT_NE(line, RGB(255, 255, 255));
  EXPECT_EQ(ScreenPixel(page, 400, 0), line);
  EXPECT_EQ(ScreenPixel(page, 5, 70), RGB(255, 255, 255)) << "the white page beside the tree";
  // The list's one-pixel ring in its border colour (the form's green) on
  // all four edges, and its header band painted (no longer left black).
  HWND tree = form->SnapshotTree->Handle();
  RECT r;
  GetWindowRect(tree, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  auto at = [&](int x, int y) { return GetPixel(screen, r.left + x, r.top + y); };
  for (POINT p : {POINT{0, h / 2}, POINT{w - 1, h / 2}, POINT{w / 2, 0}, POINT{w / 2, h - 1}})
    EXPECT_EQ(at(p.x, p.y), frame) << "tree ring at " << p.x << "," << p.y;
  const COLORREF header = at(w / 2, 1 + 22 / 2);  // the form stores Header.Height 22
  ReleaseDC(nullptr, screen);
  EXPECT_NE(header, RGB(0, 0, 0)) << "the header band";
  EXPECT_NE(header, frame) << "the header band";
  form->Hide();
}

// A real press, move or release at a screen point.
void SendMouse(DWORD flags, POINT at) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  // Absolute coordinates span the primary screen as 0-65535.
  in.mi.dx = static_cast<LONG>((at.x * 65535 + GetSystemMetrics(SM_CXSCREEN) / 2) /
                               (GetSystemMetrics(SM_CXSCREEN) - 1));
  in.mi.dy = static_cast<LONG>((at.y * 65535 + GetSystemMetrics(SM_CYSCREEN) / 2) /
                               (GetSystemMetrics(SM_CYSCREEN) - 1));
  in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
  SendInput(1, &in, sizeof in);
}

// The list's header as the user meets it: four captions on the system's
// themed header items (or, without themes, on XP buttons), and a real drag
// of the first column's border resizing that column.
TEST_F(ManagerWindow, TheListsHeaderShowsItsButtonsAndABorderDragResizesAColumn) {
  Open();
  form->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(form->Handle()) != FALSE; }));
  test::PumpFor(200);
  TLazyStringTree* tree = form->SnapshotTree;
  lazytree::TLTHeader* header = tree->HeaderObject();
  ASSERT_EQ(header->Columns()->Count(), 4);
  RECT r;
  GetWindowRect(tree->Handle(), &r);
  tree->ComputeHeaderRect();
  const RECT band = tree->HeaderRect();
  const int bandHeight = band.bottom - band.top;
  HTHEME theme = tree->States().Contains(lazytree::tsUseThemes)
                     ? OpenThemeData(tree->Handle(), L"HEADER")
                     : nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  int left = band.left;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const int right = left + header->Columns()->Items(i)->Width();
    const int cellWidth = std::min<int>(right, band.right) - left;
    EXPECT_FALSE(header->Columns()->Items(i)->Text().empty());
    // The cell's button without its caption: the theme's item drawn alone,
    // or the XP button's fill and bottom lines.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, cellWidth, bandHeight);
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (theme) {
      const RECT cell{0, 0, cellWidth, bandHeight};
      DrawThemeBackground(theme, memory, HP_HEADERITEM, HIS_NORMAL, &cell, nullptr);
    } else {
      const RECT cell{0, 0, cellWidth, bandHeight};
      HBRUSH fill = CreateSolidBrush(static_cast<COLORREF>(lazytree::kXPFillNormal));
      FillRect(memory, &cell, fill);
      DeleteObject(fill);
      for (int k = 0; k < 3; ++k)
        SetPixel(memory, cellWidth - 10, bandHeight - 3 + k,
                 static_cast<COLORREF>(lazytree::kXPBottomLines[k]));
    }
    const auto button = [&](int x, int y) { return GetPixel(memory, x - left, y - band.top); };
    const auto shown = [&](int x, int y) { return GetPixel(screen, r.left + x, r.top + y); };
    EXPECT_EQ(shown(right - 10, band.top + 2), button(right - 10, band.top + 2));
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(shown(right - 10, band.bottom - 3 + k), button(right - 10, band.bottom - 3 + k))
          << k;
    // The caption: pixels other than the button's in the cell's middle rows.
    int drawn = 0;
    for (int y = band.top + 5; y < band.bottom - 5; ++y)
      for (int x = left + 2; x < std::min<int>(right - 4, band.right); ++x)
        drawn +=
            shown(x, y) != (theme ? button(x, y) : static_cast<COLORREF>(lazytree::kXPFillNormal));
    EXPECT_GT(drawn, 10) << "caption " << i;
    SelectObject(memory, old);
    DeleteObject(bitmap);
    left = right;
  }
  DeleteDC(memory);
  if (theme) CloseThemeData(theme);
  ReleaseDC(nullptr, screen);

  const int width = header->Columns()->Items(0)->Width();
  // On the border itself: the width follows the mouse's distance from the
  // column's left edge.
  const POINT grip{r.left + band.left + width, r.top + band.top + band.bottom / 2};
  SendMouse(0, grip);
  test::PumpFor(30);
  // A failed step must not leave the button down for the tests after.
  struct Release {
    POINT at;
    ~Release() { SendMouse(MOUSEEVENTF_LEFTUP, at); }
  } release{POINT{grip.x + 40, grip.y}};
  SendMouse(MOUSEEVENTF_LEFTDOWN, grip);
  ASSERT_TRUE(test::PumpUntil([&] { return header->InputStates != 0; }));
  for (int step = 1; step <= 4; ++step) {
    SendMouse(0, POINT{grip.x + 10 * step, grip.y});
    ASSERT_TRUE(test::PumpUntil([&] {
      return header->Columns()->Items(0)->Width() == width + 10 * step;
    })) << header->Columns()->Items(0)->Width();
  }
  SendMouse(MOUSEEVENTF_LEFTUP, release.at);
  ASSERT_TRUE(test::PumpUntil([&] { return header->InputStates == 0; }));
  EXPECT_EQ(header->Columns()->Items(0)->Width(), width + 40);
  EXPECT_EQ(header->Columns()->Items(1)->Width(), 200);
  form->Hide();
}

// ---- the pictures, drawn at build time and stored with the form
struct Argb {
  int a, r, g, b;
};
Argb ImagePixel(classlib::TCustomImageList* list, int index, int x, int y) {
  classlib::TBitmap b;
  EXPECT_TRUE(list->GetBitmap(index, &b));
  const uint32_t p = static_cast<const uint32_t*>(b.ScanLine(y))[x];
  return {static_cast<int>(p >> 24), static_cast<int>((p >> 16) & 0xFF),
          static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}
int OpaquePixels(classlib::TCustomImageList* list, int index) {
  int n = 0;
  for (int y = 0; y < list->Height(); ++y)
    for (int x = 0; x < list->Width(); ++x) n += ImagePixel(list, index, x, y).a == 255;
  return n;
}
bool Greenish(int r, int g, int b) { return g > r + 40 && g > b + 20; }
bool Bluish(int r, int g, int b) { return b > r + 40 && b > g; }

TEST_F(ManagerWindow, TheFormCarriesItsPictures) {
  Open();
  // The snapshot list's images: 0 empty, 1 a snapshot (blue), 2 the
  // current state (green), unmasked.
  auto* images = static_cast<classlib::TImageList*>(form->FindComponent("ImageList32"));
  ASSERT_EQ(form->SnapshotTree->Images, images);
  ASSERT_EQ(images->Count(), 3);
  EXPECT_EQ(images->Width(), 32);
  EXPECT_FALSE(images->Masked());
  EXPECT_EQ(OpaquePixels(images, 0), 0);
  EXPECT_GT(OpaquePixels(images, 1), 200);
  EXPECT_GT(OpaquePixels(images, 2), 200);
  const Argb shot = ImagePixel(images, 1, 6, 22), now = ImagePixel(images, 2, 16, 24);
  EXPECT_TRUE(Bluish(shot.r, shot.g, shot.b)) << shot.r << "," << shot.g << "," << shot.b;
  EXPECT_TRUE(Greenish(now.r, now.g, now.b)) << now.r << "," << now.g << "," << now.b;
  // The tray's one image, and the icon the tray icon made of it.
  auto* tray = static_cast<classlib::TImageList*>(form->FindComponent("ImageListTray"));
  ASSERT_EQ(tray->Count(), 1);
  EXPECT_EQ(tray->Width(), 16);
  EXPECT_EQ(ImagePixel(tray, 0, 0, 0).a, 0) << "a round picture: its corner is clear";
  EXPECT_EQ(ImagePixel(tray, 0, 8, 14).a, 255);
  ASSERT_NE(form->TrayIcon->Icon(), nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(form->TrayIcon->Icon()->Handle(), &info));
  BITMAP colour{};
  GetObjectW(info.hbmColor, sizeof colour, &colour);
  EXPECT_EQ(colour.bmWidth, 16);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  // The scene images at their stored sizes, and the header's tile.
  struct Picture {
    const char* name;
    int width, height;
  } const pictures[] = {
      {"imgLogo", 50, 50}, {"imgTitleIcon", 19, 18}, {"btnMin", 20, 19}, {"btnClose", 20, 19}};
  for (const Picture& p : pictures) {
    auto* image = static_cast<scene::TsgImage*>(form->FindComponent(p.name));
    ASSERT_NE(image, nullptr) << p.name;
    EXPECT_EQ(image->Bitmap()->Width(), p.width) << p.name;
    EXPECT_EQ(image->Bitmap()->Height(), p.height) << p.name;
  }
  auto* logo = static_cast<scene::TsgImage*>(form->FindComponent("imgLogo"))->Bitmap();
  EXPECT_EQ(logo->GetScanline(20)[25], 0xFFFFFFFFu) << "the clock's hand, white";
  EXPECT_EQ(logo->GetScanline(0)[0], 0u) << "outside the disc";
  auto* background = static_cast<scene::TsgBackground*>(form->sgSceneTop->GetRoot());
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background->Fill()->Style(), scene::sgBrushBitmap);
  EXPECT_EQ(background->Fill()->Bitmap()->WrapMode(), scene::sgWrapTile);
  EXPECT_EQ(background->Fill()->Bitmap()->Bitmap()->Height(), 90) << "the header's height";
  // The program's icon.
  HICON icon =
      static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, 48, 48, 0));
  ASSERT_NE(icon, nullptr);
  ASSERT_TRUE(GetIconInfo(icon, &info));
  GetObjectW(info.hbmColor, sizeof colour, &colour);
  EXPECT_EQ(colour.bmWidth, 48) << "the 48-pixel entry, not a scaled one";
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

// The screen's pixels of a window as a 24-bit bitmap file, to look at.
void SaveScreenOf(HWND wnd, const char* path) {
  RECT r{};
  GetWindowRect(wnd, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  SelectObject(mem, old);
  const DWORD size = static_cast<DWORD>((w * 3 + 3) & ~3) * static_cast<DWORD>(h);
  BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader + size), 0, 0,
                      static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader)};
  if (FILE* f = std::fopen(path, "wb")) {
    std::fwrite(&fh, sizeof fh, 1, f);
    std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f);
    std::fwrite(bits, size, 1, f);
    std::fclose(f);
  }
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

TEST_F(ManagerWindow, TheShownWindowShowsItsPicturesAndBackgrounds) {
  Boot();
  Create(u"first", u"");
  Create(u"second", u"");
  Open();
  form->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(form->Handle()) != FALSE; }));
  test::PumpFor(300);
  HWND wnd = form->Handle();
  if (const char* shot = std::getenv("KELM_SCREENSHOT")) {
    test::PumpFor(2000);
    SaveScreenOf(wnd, shot);
  }
  auto rgb = [](COLORREF c) {
    return std::array<int, 3>{GetRValue(c), GetGValue(c), GetBValue(c)};
  };
  // Header: the logo at (14, 8) of the brand area 25 below the scene's top
  // (one pixel inside the frame): its disc and its clock hand.
  const auto disc = rgb(ScreenPixel(wnd, 1 + 14 + 25, 1 + 25 + 8 + 46));
  EXPECT_TRUE(Greenish(disc[0], disc[1], disc[2])) << disc[0] << "," << disc[1] << "," << disc[2];
  EXPECT_EQ(ScreenPixel(wnd, 1 + 14 + 25, 1 + 25 + 8 + 20), RGB(255, 255, 255));
  // The header's tile where nothing covers it: its gradient row 59 (about
  // 243, 248, 251), not the plain colours of the form.
  const auto tile = rgb(ScreenPixel(wnd, 1 + 400, 1 + 59));
  EXPECT_NEAR(tile[0], 243, 2);
  EXPECT_NEAR(tile[1], 248, 2);
  EXPECT_NEAR(tile[2], 251, 2);
  // The close button's red cross and the minimise button's blue bar.
  const auto cross = rgb(ScreenPixel(wnd, 1 + 758 + 10, 1 + 3 + 9));
  EXPECT_GT(cross[0], cross[1] + 60) << "red";
  const auto bar = rgb(ScreenPixel(wnd, 1 + 735 + 10, 1 + 3 + 12));
  EXPECT_TRUE(Bluish(bar[0], bar[1], bar[2]));
  // The lower areas' solid backgrounds, beside their texts.
  auto sceneOf = [&](const char* name) {
    return static_cast<scene::TsgScene*>(form->FindComponent(name))->Handle();
  };
  EXPECT_EQ(ScreenPixel(sceneOf("sgSceneSnapshotTop"), 700, 60), RGB(0xFC, 0xFC, 0xFC));
  EXPECT_EQ(ScreenPixel(sceneOf("sgSceneSnapshotBottom"), 700, 80), RGB(0xFC, 0xFC, 0xFC));
  EXPECT_EQ(ScreenPixel(sceneOf("sgSceneBottom"), 500, 1), RGB(0xE3, 0xEF, 0xF3));
  // The list's rows: the earlier snapshot shows the blue camera, the
  // current state the green disc, in the first column.
  TLazyStringTree* tree = form->SnapshotTree;
  const std::vector<PLazyNode> nodes = Nodes();
  ASSERT_EQ(nodes.size(), 2u);
  auto countIn = [&](PLazyNode node, bool (*kind)(int, int, int)) {
    const classlib::TRect cell = tree->GetDisplayRect(node, 0, false);
    int n = 0;
    for (int y = cell.top; y < cell.bottom; ++y)
      for (int x = cell.left; x < cell.left + 80; ++x) {
        const auto c = rgb(ScreenPixel(tree->Handle(), x, y));
        n += kind(c[0], c[1], c[2]);
      }
    return n;
  };
  EXPECT_GT(countIn(nodes[0], Bluish), 100);
  EXPECT_EQ(countIn(nodes[0], Greenish), 0);
  EXPECT_GT(countIn(nodes[1], Greenish), 100);
  form->Hide();
}

// The lower areas' controls as a person sees them: each button's face and
// its caption, the schedule box's frame, its mark and its caption. Their
// looks come from the program's default style, which the program must
// carry with the library.
struct ControlSpot {
  const char* scene;
  int x, y, width, height;  // the control in its scene, as the form places it
  const char* name;
};
// A window's client area as the screen shows it, read in one copy (a
// screen read per pixel is slow under Wine).
class ScreenOfWindow {
 public:
  explicit ScreenOfWindow(HWND wnd) {
    RECT r{};
    GetClientRect(wnd, &r);
    POINT origin{0, 0};
    ClientToScreen(wnd, &origin);
    width_ = r.right;
    pixels_.assign(static_cast<size_t>(r.right) * static_cast<size_t>(r.bottom), 0);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), r.right, -r.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, r.right, r.bottom, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    std::memcpy(pixels_.data(), bits, pixels_.size() * sizeof(uint32_t));
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
  }
  // As GetPixel answers: red in the low byte.
  COLORREF At(int x, int y) const {
    const uint32_t p =
        pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  // Dark pixels (a caption) inside a rectangle.
  int DarkPixels(int left, int top, int right, int bottom) const {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) {
        const COLORREF c = At(x, y);
        n += GetRValue(c) < 110 && GetGValue(c) < 110 && GetBValue(c) < 110;
      }
    return n;
  }

 private:
  int width_ = 0;
  std::vector<uint32_t> pixels_;
};

TEST_F(ManagerWindow, TheLowerAreasShowTheirButtonsAndTheScheduleBox) {
  Boot();
  Create(u"", u"");
  Open();
  form->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(form->Handle()) != FALSE; }));
  test::PumpFor(300);
  auto sceneOf = [&](const char* name) {
    return static_cast<scene::TsgScene*>(form->FindComponent(name))->Handle();
  };
  const COLORREF face = RGB(0xE9, 0xEB, 0xEE);  // the style's button face
  const ControlSpot buttons[] = {{"sgSceneSnapshotTop", 560, 14, 206, 27, "btnFastProtect"},
                                 {"sgSceneSnapshotBottom", 14, 44, 200, 28, "btnCreateSnapshot"},
                                 {"sgSceneSnapshotBottom", 228, 44, 200, 28, "btn"},
                                 {"sgSceneSnapshotBottom", 442, 44, 220, 28, "Button3"}};
  int enabled = 0;
  for (const ControlSpot& b : buttons) {
    // Face: left of the centred caption, clear of the rounded frame and the
    // focus ring two pixels in. With one snapshot, the current one, the
    // update rules switch delete and rollback off: those show faded.
    auto* control = dynamic_cast<scene::TsgVisualObject*>(form->FindComponent(b.name));
    ASSERT_NE(control, nullptr) << b.name;
    enabled += control->Enabled();
    // A loaded machine paints late: wait, bounded, for the face to show
    // the control's state; the checks below then report what it shows.
    test::PumpUntil([&] {
      const COLORREF c = ScreenOfWindow(sceneOf(b.scene)).At(b.x + 6, b.y + b.height / 2);
      return (c == face) == control->Enabled();
    });
    const ScreenOfWindow shown(sceneOf(b.scene));
    for (POINT p : {POINT{b.x + 6, b.y + b.height / 2}, POINT{b.x + b.width - 6, b.y + 6}}) {
      const COLORREF c = shown.At(p.x, p.y);
      if (control->Enabled()) {
        EXPECT_EQ(c, face) << b.name;
      } else {
        EXPECT_NE(c, face) << b.name << " is off and shows so";
        EXPECT_GT(GetRValue(c), GetRValue(face)) << b.name << " fades towards white";
      }
    }
    EXPECT_GT(shown.DarkPixels(b.x + 3, b.y + 3, b.x + b.width - 3, b.y + b.height - 3), 40)
        << "the caption of the button at " << b.x;
    // No button has the focus: none shows the blue focus ring inside its
    // frame (the style stores it at opacity 0).
    for (int x = b.x + 1; x < b.x + 5; ++x) {
      const COLORREF c = shown.At(x, b.y + b.height / 2);
      EXPECT_LT(GetBValue(c), GetRValue(c) + 60) << "focus ring at " << x << ": " << std::hex << c;
    }
  }

  EXPECT_EQ(enabled, 2) << "Glaswint and create on, delete and rollback off";
  // The schedule box at (14, 7): its white square 13 wide from x 1 and 3
  // below its top, the mark 3 inside it, the caption to its right.
  HWND bottom = sceneOf("sgSceneSnapshotBottom");
  const int markX = 14 + 1 + 6, markY = 7 + 3 + 7;
  EXPECT_GT(ScreenOfWindow(bottom).DarkPixels(14 + 18, 7, 14 + 300, 7 + 20), 40)
      << "the box's caption";
  const COLORREF mark = RGB(0x2F, 0x5F, 0x8F);
  for (const bool on : {true, false, true}) {
    link::EngineHeader h = ImageHeader();
    h.HourlySchedule = on ? 1 : 0;
    ASSERT_TRUE(link::WriteEngineHeader(handle, u'C', h));
    form->RefreshSnapshots();
    ASSERT_EQ(form->chkSchedule->IsChecked(), on);
    // The mark fades in and out over 50 ms on the animation clock.
    const COLORREF want = on ? mark : RGB(255, 255, 255);
    EXPECT_TRUE(test::PumpUntil([&] { return ScreenPixel(bottom, markX, markY) == want; }))
        << (on ? "checked" : "unchecked") << ": " << std::hex << ScreenPixel(bottom, markX, markY);
  }
  // The refreshes filled the space line, and it shows at (14, 44) of the
  // upper area.
  ASSERT_EQ(form->lblResource->Text().rfind(u"Cache used: ", 0), 0u);
  test::PumpFor(100);
  EXPECT_GT(ScreenOfWindow(sceneOf("sgSceneSnapshotTop")).DarkPixels(14, 44, 14 + 400, 44 + 18), 40)
      << "the space line";
  form->Hide();
}

TEST_F(ManagerWindow, MovingWithTheLeftButtonOverTheFormOrTitleBarAsksTheSystemToMove) {
  Open();
  form->Show();
  // What reaches the window, held back from the system's move loop.
  std::vector<std::pair<WPARAM, LPARAM>> commands;
  auto previous = form->WindowProc;
  form->WindowProc = [&](classlib::TMessage& m) {
    if (m.Msg == WM_SYSCOMMAND) {
      commands.emplace_back(m.WParam, m.LParam);
      return;
    }
    previous(m);
  };
  const classlib::TShiftState left{classlib::ssLeft}, none{};
  form->FormMouseMove(form, none, 5, 5);
  form->rgtTopMouseMove(form, none, 5, 5, 1, 1);
  EXPECT_TRUE(commands.empty()) << "no button: no move";
  form->FormMouseMove(form, left, 5, 5);
  form->rgtTopMouseMove(form, left, 5, 5, 1, 1);
  ASSERT_EQ(commands.size(), 2u);
  for (const auto& [w, l] : commands) {
    EXPECT_EQ(w, 0xF012u) << "SC_MOVE with the caption's hit code";
    EXPECT_EQ(l, 0);
  }
  form->WindowProc = previous;
  form->Hide();
}

TEST_F(ManagerWindow, DraggingTheTitleBarMovesTheWindow) {
  Open();
  form->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(form->Handle()) != FALSE; }));
  test::PumpFor(200);
  HWND wnd = form->Handle();
  RECT before{};
  GetWindowRect(wnd, &before);
  // On the title bar, clear of its text and buttons.
  const POINT start{before.left + 500, before.top + 12};
  const POINT grip{start.x + 4, start.y + 2}, end{start.x + 64, start.y + 42};
  // The system's move loop runs inside the move request on this thread; a
  // second thread moves and releases once the loop has begun, and releases
  // anyway if it never does, so nothing waits for ever.
  HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool exited = false;
  // The loop's last proposed left and top: a release queued before the
  // loop has read the last move would end the loop one step short.
  std::atomic<LONG> movingLeft{before.left}, movingTop{before.top};
  auto previous = form->WindowProc;
  form->WindowProc = [&](classlib::TMessage& m) {
    if (m.Msg == WM_ENTERSIZEMOVE) SetEvent(entered);
    if (m.Msg == WM_EXITSIZEMOVE) exited = true;
    if (m.Msg == WM_MOVING) {
      const auto* r = reinterpret_cast<const RECT*>(m.LParam);
      movingLeft = r->left;
      movingTop = r->top;
    }
    previous(m);
  };
  bool loopBegan = false;
  std::thread mover([&] {
    loopBegan = WaitForSingleObject(entered, 5000) == WAIT_OBJECT_0;
    for (int step = 1; loopBegan && step <= 4; ++step) {
      const POINT at{grip.x + (end.x - grip.x) * step / 4, grip.y + (end.y - grip.y) * step / 4};
      SendMouse(0, at);
      // Each step is let through before the next; the wait is bounded so a
      // loop that never proposes the place still ends and the checks report.
      const DWORD until = GetTickCount() + 10000;
      while (
          (movingLeft != before.left + at.x - grip.x || movingTop != before.top + at.y - grip.y) &&
          GetTickCount() < until)
        Sleep(1);
    }
    SendMouse(MOUSEEVENTF_LEFTUP, end);
  });
  SendMouse(0, start);
  test::PumpFor(50);
  SendMouse(MOUSEEVENTF_LEFTDOWN, start);
  SendMouse(0, grip);  // the move that asks the system to move the window
  const bool done = test::PumpUntil([&] { return exited; });
  mover.join();
  form->WindowProc = previous;
  CloseHandle(entered);
  ASSERT_TRUE(loopBegan) << "the title bar's move did not start the system's move loop";
  EXPECT_TRUE(done) << "the release did not end the move loop";
  RECT after{};
  GetWindowRect(wnd, &after);
  EXPECT_NEAR(after.left - before.left, end.x - grip.x, 1);
  EXPECT_NEAR(after.top - before.top, end.y - grip.y, 1);
  EXPECT_EQ(after.right - after.left, before.right - before.left) << "moved, not sized";
  form->Hide();
}

}  // namespace
}  // namespace kelm::app
