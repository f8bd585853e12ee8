// The main window: creation, layout, texts, message boxes, the refresh that
// rebuilds the snapshot list from the engine, and the list's callbacks.
#include "app/unit_snapshot.h"

#include "app/unit_new_snapshot.h"

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "classlib/actions.h"
#include "classlib/classdef.h"
#include "classlib/codepage.h"
#include "classlib/datetime.h"
#include "classlib/dialogs.h"
#include "classlib/imglist.h"
#include "classlib/menus.h"
#include "classlib/sysutils.h"
#include "classlib/timers.h"
#include "kit/kt_page_control.h"
#include "kit/tray_icon.h"
#include "link/fs_filter.h"
#include "link/system_helpers.h"
#include "scene/sg_primitives.h"
#include "scene/sg_scene.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_check_boxes.h"
#include "scenectrls/sg_registration.h"
#include "texts/unit_language.h"

namespace kelm::app {
namespace {

using classlib::TObject;
using texts::LangText;

// Fixed in the code, not taken from the table.
constexpr char16_t kCaption[] = u"Quorvel Varnholt";
// Shown in the date column when a slot's creation time does not convert to a date.
constexpr char16_t kUnknownTime[] = u"Unknown";
constexpr char16_t kBalloonTitle[] = u"Warning";
constexpr char16_t kMakerHomePage[] = u"http://www.quorvel.com/";
// The lower bound the tree is given as each node's data size.
constexpr int32_t kSnapshotNodeBytes = 152;
// A slot counts only when Used is nonzero and its Signature equals this value; the actions apply
// the same test to find a snapshot by GUID.
constexpr uint16_t kSlotSignature = 0xAA55;
constexpr int kFrame = 1;  // the form colour shows as a frame this wide

// Strings made by NewNodeString and not yet freed; LiveNodeStrings exposes the count so a caller
// can check that every node string was freed.
int g_liveNodeStrings = 0;

// The date text of a slot's creation time; "Unknown" when the time is no
// valid date.
std::u16string DateText(const link::RecordTime& t) {
  // Copied field by field; an invalid record, for example a zeroed one with month 0, fails
  // TrySystemTimeToDateTime and yields "Unknown" instead of raising as SlotTime in the actions
  // does.
  classlib::TSystemTime st;
  st.wYear = t.Year;
  st.wMonth = t.Month;
  st.wDayOfWeek = t.DayOfWeek;
  st.wDay = t.Day;
  st.wHour = t.Hour;
  st.wMinute = t.Minute;
  st.wSecond = t.Second;
  st.wMilliseconds = t.Milliseconds;
  classlib::TDateTime dt = 0;
  if (!classlib::TrySystemTimeToDateTime(st, dt)) return kUnknownTime;
  return classlib::DateTimeToStr(dt);
}

// An ANSI field up to its first NUL, through a zeroed buffer so a field
// without its NUL still ends.
template <size_t N>
std::u16string FieldText(const char (&field)[N]) {
  // The static_assert keeps N below 128, so buffer[N] stays zero: a field of N bytes with no NUL
  // still ends there.
  char buffer[128] = {};
  static_assert(N < sizeof buffer, "the buffer keeps a NUL after the field");
  std::memcpy(buffer, field, N);
  return classlib::AnsiToWide(buffer);
}

}  // namespace

// Each node's number and date text lives on the heap and is counted here; every call must be
// paired with a FreeNodeString.
TNodeString NewNodeString(std::u16string text) {
  ++g_liveNodeStrings;
  return new std::u16string(std::move(text));
}

// A null string is skipped and the pointer is reset after the delete, so FillNode and
// SnapshotTreeFreeNode can both free the same field without freeing it twice, and the count drops
// only for real frees.
void FreeNodeString(TNodeString& s) {
  if (!s) return;
  delete s;
  s = nullptr;
  --g_liveNodeStrings;
}

int LiveNodeStrings() { return g_liveNodeStrings; }

// The form's handlers, each listed under the name the stored form uses for its events.
CL_CLASS(TfrmManager) {
  c.Method<&TfrmManager::FormCreate>("FormCreate");
  c.Method<&TfrmManager::FormShow>("FormShow");
  c.Method<&TfrmManager::FormMouseMove>("FormMouseMove");
  c.Method<&TfrmManager::rgtTopMouseMove>("rgtTopMouseMove");
  c.Method<&TfrmManager::SnapshotTreeGetNodeDataSize>("SnapshotTreeGetNodeDataSize");
  c.Method<&TfrmManager::SnapshotTreeGetText>("SnapshotTreeGetText");
  c.Method<&TfrmManager::SnapshotTreeGetImageIndexEx>("SnapshotTreeGetImageIndexEx");
  c.Method<&TfrmManager::SnapshotTreeFreeNode>("SnapshotTreeFreeNode");
  c.Method<&TfrmManager::SnapshotTreeColumnDblClick>("SnapshotTreeColumnDblClick");
  c.Method<&TfrmManager::ActCreateSnapshotExecute>("ActCreateSnapshotExecute");
  c.Method<&TfrmManager::ActCreateSnapshotUpdate>("ActCreateSnapshotUpdate");
  c.Method<&TfrmManager::ActDeleteSnapshotExecute>("ActDeleteSnapshotExecute");
  c.Method<&TfrmManager::ActDeleteSnapshotUpdate>("ActDeleteSnapshotUpdate");
  c.Method<&TfrmManager::ActRollbackSnapshotExecute>("ActRollbackSnapshotExecute");
  c.Method<&TfrmManager::ActRollbackSnapshotUpdate>("ActRollbackSnapshotUpdate");
  c.Method<&TfrmManager::actFastProtectExecute>("actFastProtectExecute");
  c.Method<&TfrmManager::actFastProtectUpdate>("actFastProtectUpdate");
  c.Method<&TfrmManager::chkScheduleChange>("chkScheduleChange");
  c.Method<&TfrmManager::tmrRefreshTimer>("tmrRefreshTimer");
  c.Method<&TfrmManager::TrayIconDblClick>("TrayIconDblClick");
  c.Method<&TfrmManager::btnMinClick>("btnMinClick");
  c.Method<&TfrmManager::btnCloseClick>("btnCloseClick");
  c.Method<&TfrmManager::txtInfoMouseUp>("txtInfoMouseUp");
  c.Method<&TfrmManager::ActShowExecute>("ActShowExecute");
  c.Method<&TfrmManager::ActExitExecute>("ActExitExecute");
}

TfrmManager::TfrmManager(classlib::TComponent* AOwner)
    : TForm(AOwner), header_(std::make_unique<link::EngineHeader>()) {
  std::memset(header_.get(), 0, sizeof(link::EngineHeader));
  // The stored form was read by TForm's construction; OnCreate has run.
}

TfrmManager::~TfrmManager() = default;

void TfrmManager::BeforeDestruction() {
  // The tree frees its nodes without events when it is destroyed: empty it
  // while the form can still free the nodes' strings.
  if (SnapshotTree) SnapshotTree->Clear();
  // The handle is reset after the close so that any handler still running sees the engine as not
  // running instead of using a closed device.
  if (State.EngineHandle != link::InvalidEngineHandle())
    link::CloseEngineDevice(State.EngineHandle);
  State.EngineHandle = link::InvalidEngineHandle();
  TForm::BeforeDestruction();
}

void TfrmManager::FindComponents() {
  SnapshotTree = FindComponentAs<TLazyStringTree>("SnapshotTree");
  PageMain = FindComponentAs<kit::TKtPageControl>("PageMain");
  TrayIcon = FindComponentAs<kit::TTrayIcon>("TrayIcon");
  sgSceneTop = FindComponentAs<scene::TsgScene>("sgSceneTop");
  sgSceneBottom = FindComponentAs<scene::TsgScene>("sgSceneBottom");
  lblProtectOnOff = FindComponentAs<scene::TsgText>("lblProtectOnOff");
  lblResource = FindComponentAs<scene::TsgText>("lblResource");
  chkSchedule = FindComponentAs<scenectrls::TsgCheckBox>("chkSchedule");
  tmrRefresh = FindComponentAs<classlib::TTimer>("tmrRefresh");
  ActCreateSnapshot = FindComponentAs<classlib::TAction>("ActCreateSnapshot");
  ActDeleteSnapshot = FindComponentAs<classlib::TAction>("ActDeleteSnapshot");
  ActRollbackSnapshot = FindComponentAs<classlib::TAction>("ActRollbackSnapshot");
  actFastProtect = FindComponentAs<classlib::TAction>("actFastProtect");
}

// Any exception from finding the drive, opening the device or the first refresh shows a warning,
// and the window still comes up.
void TfrmManager::FormCreate(TObject*) {
  FindComponents();
  SetCaption(kCaption);
  // The title follows the caption; the new-snapshot dialog takes its own caption from this title.
  classlib::Application->SetTitle(Caption());
  TrayIcon->SetIconVisible(true);
  TrayIcon->SetHint(kCaption);
  PageMain->SetActivePageIndex(0);
  // Starting from zero known snapshots makes the first refresh notify the file-system filter when
  // the engine already holds snapshots.
  State.KnownSnapshotCount = 0;
  State.RollbackPendingFlag = State.BusyFlag = State.TemporaryModeFlag = false;
  lblProtectOnOff->SetText(LangText(texts::ltEngineNotWorking));
  // The texts first: they empty the space line, which the refresh below
  // then fills, so the window shows it from the start rather than after
  // the first tick of the refresh timer.
  ApplyLanguage();
  try {
    // The drive is the first letter of the upper-cased system folder, so "c:\windows" gives 'C';
    // an empty result leaves SystemDrive unchanged.
    std::u16string dir = classlib::WideUpperCase(link::GetSystemDir(true));
    if (!dir.empty()) State.SystemDrive = dir[0];
    State.EngineHandle = link::OpenEngineDevice();
    RefreshSnapshots();
  } catch (const classlib::Exception& e) {
    WarningBox(e.Message());
  }
}

// One guard covers every text, so a failure partway leaves all the later texts as they were
// stored.
void TfrmManager::ApplyLanguage() {
  try {
    chkSchedule->SetText(LangText(texts::ltHourlySchedule));
    const std::pair<const char*, texts::TLangText> actions[] = {
        {"ActCreateSnapshot", texts::ltCreateAction},
        {"ActDeleteSnapshot", texts::ltDeleteAction},
        {"ActRollbackSnapshot", texts::ltRollbackAction},
        {"actFastProtect", texts::ltGlaswintAction},
        {"ActShow", texts::ltShowProgram},
        {"ActExit", texts::ltExit}};
    for (const auto& [name, id] : actions)
      FindComponentAs<classlib::TAction>(name)->SetCaption(LangText(id));
    lblResource->SetText(u"");
    const texts::TLangText columns[] = {texts::ltColumnNode, texts::ltColumnCreateTime,
                                        texts::ltColumnName, texts::ltColumnRemarks};
    auto* cols = SnapshotTree->HeaderObject()->Columns();
    // Only the columns that exist get texts, up to four: a tree with three columns gets the first
    // three.
    for (int i = 0; i < 4 && i < cols->Count(); ++i) cols->Items(i)->SetText(LangText(columns[i]));
    FindComponentAs<scene::TsgText>("txtInfo")->SetText(LangText(texts::ltFeedback));
  } catch (...) {
    // A stored caption stays: the window works without its texts.
  }
}

// With a 600-pixel-wide form, each area is 598 pixels wide and starts at x = 1; the bottom scene
// begins where the page ends.
void TfrmManager::FormShow(TObject*) {
  // The three areas stacked inside the one-pixel frame.
  const int width = Width() - 2 * kFrame;
  sgSceneTop->SetBounds(kFrame, kFrame, width, sgSceneTop->Height());
  PageMain->SetBounds(kFrame, sgSceneTop->Height() - kFrame, width, PageMain->Height());
  sgSceneBottom->SetBounds(kFrame, PageMain->Top() + PageMain->Height(), width,
                           sgSceneBottom->Height());
}

void TfrmManager::FormMouseMove(TObject*, classlib::TShiftState shift, int, int) {
  if (!shift.Contains(classlib::ssLeft)) return;
  ReleaseCapture();
  // The move loop moves the window for the caption's hit code; with the
  // client's (SC_MOVE + 1) it runs until the release but leaves the window
  // where it was.
  SendMessageW(Handle(), WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
}

// The top scene's drag takes the form's path; the coordinates are not used.
void TfrmManager::rgtTopMouseMove(TObject* sender, classlib::TShiftState shift, float, float, float,
                                  float) {
  FormMouseMove(sender, shift, 0, 0);
}

// While the window is hidden in the tray, the box gets no owner and is made topmost and
// system-modal so it still comes to the front; the return value is ShowMessageBox's answer, such
// as IDOK.
int TfrmManager::Box(const std::u16string& text, const std::u16string& caption, UINT flags) {
  if (HandleAllocated() && IsWindowVisible(Handle()))
    return classlib::ShowMessageBox(Handle(), text, caption, flags);
  return classlib::ShowMessageBox(nullptr, text, caption, flags | MB_TOPMOST | MB_SYSTEMMODAL);
}

void TfrmManager::WarningBox(const std::u16string& text) {
  Box(text, LangText(texts::ltWarning), MB_ICONWARNING);
}

void TfrmManager::InfoBox(const std::u16string& text) {
  Box(text, LangText(texts::ltTips), MB_ICONINFORMATION);
}

// True only for OK; closing the box answers IDCANCEL, which counts as No.
bool TfrmManager::ConfirmBox(const std::u16string& text) {
  return Box(text, LangText(texts::ltTips), MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

// Runs on every timer tick and after each action, so an exception becomes a tray balloon rather
// than a modal box.
void TfrmManager::RefreshSnapshots() {
  try {
    if (State.EngineHandle == link::InvalidEngineHandle())
      throw classlib::Exception(LangText(texts::ltEngineNotRunning));
    link::EngineStatus status{};
    link::QueryEngineStatus(State.EngineHandle, State.SystemDrive, status);
    // Mode 2 sets TemporaryModeFlag, and only FormCreate clears it, so once set it stays set for
    // the rest of the process and keeps the create, delete, rollback and temporary-mode actions
    // disabled.
    switch (status.EngineMode) {
      case 0:
        lblProtectOnOff->SetText(LangText(texts::ltEngineNotWorking));
        break;
      case 1:
        lblProtectOnOff->SetText(LangText(texts::ltEngineWorking));
        break;
      case 2:
        lblProtectOnOff->SetText(LangText(texts::ltGlaswintWorking));
        State.TemporaryModeFlag = true;
        break;
      default:
        break;  // an unknown mode keeps the last text
    }
    lblResource->SetText(u"");
    if (status.TotalSectors != 0) {
      // Free space above the total would wrap to thousands of gigabytes
      // used: nothing is used then.
      const uint32_t used =
          status.FreeSectors > status.TotalSectors ? 0 : status.TotalSectors - status.FreeSectors;
      // Shifting by 11 divides by 2048: 4,194,304 total and 1,048,576 free give used 3,145,728, so
      // the line shows 1536 of 2048.
      const uint32_t usedMb = used >> 11;
      const uint32_t totalMb = status.TotalSectors >> 11;
      lblResource->SetText(classlib::Format(LangText(texts::ltSpaceLine), {usedMb, totalMb}));
    }
    // The header is read into header_, which FindSlotIndex and MarkNodeFlags read, so both must
    // run after this read within the same refresh.
    link::ReadEngineHeader(State.EngineHandle, State.SystemDrive, *header_);
    const link::EngineHeader& header = *header_;
    // Rows not stamped by this refresh go. Two refreshes within one tick
    // (the tick is coarse, and stalls under load) would share a stamp and
    // keep the rows of gone snapshots: the stamp always moves on.
    auto stamp = static_cast<uint32_t>(GetTickCount());
    if (stamp == static_cast<uint32_t>(SnapshotTree->Tag())) ++stamp;
    SnapshotTree->SetTag(static_cast<int32_t>(stamp));
    // The filter is notified only when the known count goes from zero to at least one, not on
    // every refresh.
    if (State.KnownSnapshotCount == 0 && header.SnapshotCount > 0)
      link::NotifyFsFilterOfFirstSnapshot();
    State.KnownSnapshotCount = header.SnapshotCount;

    // Numbers 1 to count − 1 come from the slots, and the newest, number count, comes from
    // NewestSnapshot: with a count of 3, slots give rows 1 and 2 and the newest gives row 3. A
    // number without a valid slot gets no fresh stamp, so RemoveStaleNodes drops its row.
    for (uint32_t n = 1; n + 1 <= header.SnapshotCount; ++n) {
      const int slot = FindSlotIndex(n);
      if (slot < 0) continue;
      PLazyNode node = FindNodeByNumber(n);
      // Rows are matched by number, not by GUID, so after the engine renumbers its snapshots a row
      // takes the data of whatever snapshot now has its number.
      if (!node) node = SnapshotTree->AddChild(nullptr);
      auto* data = static_cast<SnapshotNode*>(SnapshotTree->GetNodeData(node));
      if (!data) return;
      FillNode(*data, n, header.Slots[slot], 1);
    }
    if (header.SnapshotCount >= 1) {
      PLazyNode node = FindNodeByNumber(header.SnapshotCount);
      if (!node) node = SnapshotTree->AddChild(nullptr);
      auto* data = static_cast<SnapshotNode*>(SnapshotTree->GetNodeData(node));
      if (!data) return;
      FillNode(*data, header.SnapshotCount, header.NewestSnapshot, 2);
      // The copied descriptor's Number is replaced by the count, so the row carries its position
      // and the actions send it back in that form.
      data->Slot.Number = header.SnapshotCount;
    }
    State.RollbackPendingFlag = header.RollbackPending != 0;
    SnapshotTree->Refresh();
    // Stale rows go only after every current row has been stamped, and the flags are marked last
    // so that they cover only the rows that remain.
    RemoveStaleNodes();
    MarkNodeFlags();
    // OnChange is detached while the box follows the header; otherwise setting it would run
    // chkScheduleChange, which writes the header and refreshes again.
    chkSchedule->OnChange = nullptr;
    chkSchedule->SetIsChecked(header.HourlySchedule != 0);
    chkSchedule->OnChange = classlib::EventOf<&TfrmManager::chkScheduleChange>(this);
  } catch (const classlib::Exception& e) {
    TrayIcon->ShowBalloonHint(kBalloonTitle, e.Message(), kit::bitInfo, 10);
  }
}

// The old strings are freed before new ones are made, so refilling a reused row does not leak; the
// stamp ties the row to the current refresh.
void TfrmManager::FillNode(SnapshotNode& data, uint32_t number, const link::SnapshotSlot& slot,
                           uint32_t imageIndex) {
  data.ImageIndex = imageIndex;
  data.Number = number;
  data.Slot = slot;
  data.RefreshStamp = static_cast<uint32_t>(SnapshotTree->Tag());
  FreeNodeString(data.NumberText);
  data.NumberText = NewNodeString(classlib::IntToStr(static_cast<int64_t>(number)));
  FreeNodeString(data.DateText);
  data.DateText = NewNodeString(DateText(slot.CreateTime));
}

// The scan is bounded by both MaxSnapshots and the array's length, so a MaxSnapshots above the
// array size never reads past it; -1 means no valid slot has that number.
int TfrmManager::FindSlotIndex(uint32_t number) const {
  const link::EngineHeader& header = *header_;
  const int count = std::min<int>(header.MaxSnapshots, static_cast<int>(std::size(header.Slots)));
  for (int i = 0; i < count; ++i) {
    const link::SnapshotSlot& slot = header.Slots[i];
    if (slot.Number == number && slot.Used != 0 && slot.Signature == kSlotSignature) return i;
  }
  return -1;
}

PLazyNode TfrmManager::FindNodeByNumber(uint32_t number) {
  for (PLazyNode node = SnapshotTree->GetFirst(); node; node = SnapshotTree->GetNext(node)) {
    const auto* data = static_cast<const SnapshotNode*>(SnapshotTree->GetNodeData(node));
    if (data && data->Number == number) return node;
  }
  return nullptr;
}

// The next node is taken before the delete, because the deleted node cannot be walked from
// afterwards.
void TfrmManager::RemoveStaleNodes() {
  const auto stamp = static_cast<uint32_t>(SnapshotTree->Tag());
  PLazyNode node = SnapshotTree->GetFirst();
  while (node) {
    PLazyNode next = SnapshotTree->GetNext(node);
    const auto* data = static_cast<const SnapshotNode*>(SnapshotTree->GetNodeData(node));
    if (data && data->RefreshStamp != stamp) SnapshotTree->DeleteNode(node, true);
    node = next;
  }
}

void TfrmManager::MarkNodeFlags() {
  const link::EngineHeader& header = *header_;
  for (PLazyNode node = SnapshotTree->GetFirst(); node; node = SnapshotTree->GetNext(node)) {
    auto* data = static_cast<SnapshotNode*>(SnapshotTree->GetNodeData(node));
    if (!data) continue;
    // A row is the rollback target only while a rollback is pending; with a count of 3, only row 3
    // is marked current.
    data->IsRollbackTarget = header.RollbackPending != 0 && header.RollbackTarget == data->Number;
    data->IsCurrent = data->Number == header.SnapshotCount;
  }
}

void TfrmManager::SnapshotTreeGetNodeDataSize(TObject*, int32_t& size) {
  // The record is 152 bytes on i686; wider pointers make it larger elsewhere.
  size = std::max<int32_t>(kSnapshotNodeBytes, static_cast<int32_t>(sizeof(SnapshotNode)));
}

// Columns 0 and 1 show the strings cached by FillNode; columns 2 and 3 decode the slot's fields on
// every request. Text types other than normal stay empty.
void TfrmManager::SnapshotTreeGetText(TBaseLazyTree* sender, PLazyNode node, TColumnIndex column,
                                      lazytree::TLTTextType textType, std::u16string& cellText) {
  cellText.clear();
  if (textType != lazytree::ttNormal) return;
  const auto* data = static_cast<const SnapshotNode*>(sender->GetNodeData(node));
  if (!data) return;
  switch (column) {
    case 0:
      if (data->NumberText) cellText = *data->NumberText;
      break;
    case 1:
      if (data->DateText) cellText = *data->DateText;
      break;
    case 2:
      cellText = FieldText(data->Slot.Name);
      break;
    case 3:
      cellText = FieldText(data->Slot.Remark);
      break;
    default:
      break;
  }
}

void TfrmManager::SnapshotTreeGetImageIndexEx(TBaseLazyTree* sender, PLazyNode node,
                                              lazytree::TLTImageKind kind, TColumnIndex column,
                                              bool&, int& imageIndex,
                                              classlib::TCustomImageList*&) {
  // Only column 0 or the no-column case gets the row's image: 1 for an older snapshot, 2 for the
  // newest, as FillNode sets them.
  if (kind != lazytree::ikNormal && kind != lazytree::ikSelected) return;
  if (column != 0 && column != lazytree::NoColumn) return;
  const auto* data = static_cast<const SnapshotNode*>(sender->GetNodeData(node));
  if (data) imageIndex = static_cast<int>(data->ImageIndex);
}

// Only the two heap strings need freeing; the slot copy in the node is plain data.
void TfrmManager::SnapshotTreeFreeNode(TObject*, PLazyNode node) {
  auto* data = static_cast<SnapshotNode*>(SnapshotTree->GetNodeData(node));
  if (!data) return;
  FreeNodeString(data->NumberText);
  FreeNodeString(data->DateText);
}

void TfrmManager::chkScheduleChange(TObject*) {
  try {
    if (State.EngineHandle == link::InvalidEngineHandle())
      throw classlib::Exception(LangText(texts::ltEngineNotRunning));
    // A fresh header is read, modified and written back instead of header_, so fields the engine
    // changed since the last refresh are not overwritten with older values.
    auto header = std::make_unique<link::EngineHeader>();
    link::ReadEngineHeader(State.EngineHandle, State.SystemDrive, *header);
    const bool on = chkSchedule->IsChecked();
    header->HourlySchedule = on ? 1 : 0;
    link::DebugPrint(on ? u"Enabled" : u"Disabled");
    link::WriteEngineHeader(State.EngineHandle, State.SystemDrive, *header);
    RefreshSnapshots();
  } catch (const classlib::Exception& e) {
    TrayIcon->ShowBalloonHint(kBalloonTitle, e.Message(), kit::bitInfo, 10);
  }
}

void TfrmManager::tmrRefreshTimer(TObject*) {
  // The timer is off while the refresh and the scheduled snapshot pump messages, so a tick cannot
  // re-enter; both catch their own exceptions, so the timer is always re-enabled.
  tmrRefresh->SetEnabled(false);
  RefreshSnapshots();
  RunScheduledSnapshot();
  tmrRefresh->SetEnabled(true);
}

void TfrmManager::TrayIconDblClick(TObject*) {
  // Goes through the action so the tray double-click and the menu share one way of showing the
  // window.
  FindComponentAs<classlib::TAction>("ActShow")->Execute();
}

void TfrmManager::ActShowExecute(TObject*) {
  if (!Visible()) Show();
  classlib::Application->Restore();
  classlib::Application->BringToFront();
}

void TfrmManager::btnMinClick(TObject*) {
  // Hiding the window also makes Box fall back to ownerless, topmost boxes.
  Hide();
  classlib::Application->Minimize();
}

// The close button only hides the window; the program ends only through ActExit.
void TfrmManager::btnCloseClick(TObject* sender) { btnMinClick(sender); }

void TfrmManager::ActExitExecute(TObject*) { Close(); }

void TfrmManager::txtInfoMouseUp(TObject*, classlib::TMouseButton, classlib::TShiftState, float,
                                 float) {
  link::ShellOpen(kMakerHomePage);
}

// Must run before RunManager creates the main form, so that the class names in the stored forms
// can be found.
void RegisterManagerClasses() {
  scenectrls::RegisterSceneControlClasses();
  lazytree::RegisterLazyTreeClasses();
  classlib::RegisterClasses({TfrmManager::StaticClass(), TfrmNewSnapshot::StaticClass(),
                             kit::TKtPageControl::StaticClass(), kit::TKtTabSheet::StaticClass(),
                             kit::TTrayIcon::StaticClass(), classlib::TActionList::StaticClass(),
                             classlib::TAction::StaticClass(), classlib::TImageList::StaticClass(),
                             classlib::TPopupMenu::StaticClass(),
                             classlib::TMenuItem::StaticClass(), classlib::TTimer::StaticClass(),
                             scene::TsgScene::StaticClass(),
                             // Also links the start-up that lets scene buttons
                             // follow and run their actions.
                             scene::TsgControlActionLink::StaticClass()});
}

}  // namespace kelm::app
