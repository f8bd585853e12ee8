// The main window's actions: create, delete and roll back snapshots, rename
// one, start Glaswint, and the hourly snapshot the timer runs.
//
// A node's data can be freed by any refresh, and a refresh runs inside
// every pumped step (a timer tick, the dialog's modal loop); the engine
// also renumbers the snapshots when it drops the oldest. So an action
// copies what it needs of the node first and, right before it changes the
// engine, finds the snapshot again by its GUID in a fresh header read.
#include "app/unit_snapshot.h"

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "app/unit_new_snapshot.h"
#include "classlib/actions.h"
#include "classlib/codepage.h"
#include "classlib/datetime.h"
#include "classlib/sysutils.h"
#include "kit/tray_icon.h"
#include "link/engine_records.h"
#include "link/system_helpers.h"
#include "scene/sg_primitives.h"
#include "scenectrls/sg_memo.h"
#include "texts/unit_language.h"
#include "classlib/scope_guards.h"

namespace kelm::app {
namespace {

using classlib::TObject;
using texts::LangText;

constexpr char16_t kBalloonTitle[] = u"Warning";
// Fixed in the code, with its exclamation mark, unlike the table's text.
constexpr char16_t kGlaswintNoEngine[] = u"The engine does not work right now!";
constexpr uint32_t kCreateRefusedFrom = 24;
constexpr uint32_t kCreateDisabledFrom = 32;
constexpr uint16_t kSlotSignature = 0xAA55;

// A long step: busy flag and hourglass, then pumped so the window repaints
// and the update rules switch the actions off; undone and pumped again
// however the step ends.
class TLongStep {
 public:
  explicit TLongStep(TManagerState& state) : state_(state) {
    state_.BusyFlag = true;
    classlib::Screen->SetCursor(classlib::crHourGlass);
    classlib::Application->ProcessMessages();
  }
  ~TLongStep() {
    classlib::Screen->SetCursor(classlib::crDefault);
    state_.BusyFlag = false;
    try {
      classlib::Application->ProcessMessages();
    } catch (...) {
      // The window procedures show their own errors; nothing of a message
      // handled here may escape a destructor.
    }
  }
  TLongStep(const TLongStep&) = delete;
  TLongStep& operator=(const TLongStep&) = delete;

 private:
  TManagerState& state_;
};

// Enables an action again when the handler ends, however it ends.
class TReenable {
 public:
  explicit TReenable(classlib::TAction* action) : action_(action) { action_->SetEnabled(false); }
  ~TReenable() { action_->SetEnabled(true); }
  TReenable(const TReenable&) = delete;
  TReenable& operator=(const TReenable&) = delete;

 private:
  classlib::TAction* action_;
};

[[noreturn]] void Refuse(const std::u16string& text) { throw classlib::Exception(text); }

std::u16string Lang(texts::TLangText id) { return LangText(id); }

bool SameGuid(const link::RecordGuid& a, const link::RecordGuid& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Where a snapshot stands in a fresh header, found by its GUID: the newest
// descriptor (its number is the count) or a slot in use; none when gone.
struct TFoundSlot {
  link::SnapshotSlot* slot = nullptr;
  uint32_t number = 0;
};
TFoundSlot FindByGuid(link::EngineHeader& header, const link::RecordGuid& guid) {
  if (header.SnapshotCount >= 1 && SameGuid(header.NewestSnapshot.Guid, guid))
    return {&header.NewestSnapshot, header.SnapshotCount};
  const int count = std::min<int>(header.MaxSnapshots, static_cast<int>(std::size(header.Slots)));
  for (int i = 0; i < count; ++i) {
    link::SnapshotSlot& slot = header.Slots[i];
    if (slot.Used != 0 && slot.Signature == kSlotSignature && SameGuid(slot.Guid, guid))
      return {&slot, slot.Number};
  }
  return {};
}

// The slot listed as the oldest, number 1 (the newest when it is the only one).
link::SnapshotSlot* FindOldest(link::EngineHeader& header) {
  if (header.SnapshotCount == 1) return &header.NewestSnapshot;
  for (link::SnapshotSlot& slot : header.Slots) {
    if (slot.Used != 0 && slot.Signature == kSlotSignature && slot.Number == 1) return &slot;
  }
  return nullptr;
}

std::unique_ptr<link::EngineHeader> ReadHeader(const TManagerState& state) {
  auto header = std::make_unique<link::EngineHeader>();
  link::ReadEngineHeader(state.EngineHandle, state.SystemDrive, *header);
  return header;
}

// A text into a fixed ANSI field: zero-filled, cut on a character boundary
// so its NUL always fits.
template <size_t N>
void PutField(char (&field)[N], const std::u16string& text) {
  std::memset(field, 0, N);
  const std::string ansi = link::FieldText(text, N);
  std::memcpy(field, ansi.data(), std::min(ansi.size(), N - 1));
}

template <size_t N>
std::u16string FieldToText(const char (&field)[N]) {
  char buffer[N + 1] = {};
  std::memcpy(buffer, field, N);
  return classlib::AnsiToWide(buffer);
}

// An invalid time raises the conversion error, shown like any other.
classlib::TDateTime SlotTime(const link::RecordTime& t) {
  return classlib::SystemTimeToDateTime(
      {t.Year, t.Month, t.DayOfWeek, t.Day, t.Hour, t.Minute, t.Second, t.Milliseconds});
}

}  // namespace

const SnapshotNode* TfrmManager::SelectedSnapshot() {
  PLazyNode node = SnapshotTree->GetFirstSelected();
  if (!node) return nullptr;
  return static_cast<const SnapshotNode*>(SnapshotTree->GetNodeData(node));
}

bool TfrmManager::AskNameAndRemark(const std::u16string& info, const std::u16string& nameLabel,
                                   const std::u16string& remarkLabel, std::u16string& name,
                                   std::u16string& remark) {
  auto* dialog = classlib::New<TfrmNewSnapshot>(nullptr);
  bool ok = false;
  {
    classlib::TScopeExit cleanup([&] { classlib::Free(dialog); });
    dialog->txtInfo->SetText(info);
    dialog->lblSnapshotName->SetText(nameLabel);
    dialog->lblSnapshotInfo->SetText(remarkLabel);
    dialog->txtSnapshotName->SetText(name);
    dialog->txtSnapshotInfo->SetText(remark);
    ok = dialog->ShowModal() == classlib::mrOk;
    if (ok) {
      name = dialog->txtSnapshotName->Text();
      remark = dialog->txtSnapshotInfo->Text();
    }
  }
  return ok;
}

void TfrmManager::ActCreateSnapshotExecute(TObject*) {
  TReenable reenable(ActCreateSnapshot);
  try {
    if (State.EngineHandle == link::InvalidEngineHandle()) Refuse(Lang(texts::ltEngineNotRunning));
    if (State.KnownSnapshotCount >= kCreateRefusedFrom) Refuse(Lang(texts::ltTooManySnapshots));
    if (State.RollbackPendingFlag) Refuse(Lang(texts::ltRebootPending));
    for (PLazyNode node = SnapshotTree->GetFirst(); node; node = SnapshotTree->GetNext(node)) {
      const auto* data = static_cast<const SnapshotNode*>(SnapshotTree->GetNodeData(node));
      if (!data || !data->IsCurrent) continue;
      // Minutes either way: a clock set back does not block for ever.
      if (classlib::MinutesBetween(SlotTime(data->Slot.CreateTime), classlib::Now()) <= 2)
        Refuse(Lang(texts::ltTooSoon));
      break;
    }
    std::u16string name, remark;
    if (!AskNameAndRemark(Lang(texts::ltCreateAdvice), Lang(texts::ltInputName),
                          Lang(texts::ltInputRemarks), name, remark))
      return;
    {
      TLongStep step(State);
      link::CreateSnapshot(State.EngineHandle, State.SystemDrive, name, remark);
      InfoBox(Lang(texts::ltCreated));
    }
    RefreshSnapshots();
  } catch (const classlib::Exception& e) {
    WarningBox(e.Message());
  }
}

void TfrmManager::ActCreateSnapshotUpdate(TObject*) {
  ActCreateSnapshot->SetEnabled(!State.BusyFlag && State.KnownSnapshotCount < kCreateDisabledFrom &&
                                !State.TemporaryModeFlag);
}

void TfrmManager::ActDeleteSnapshotExecute(TObject*) {
  try {
    if (State.EngineHandle == link::InvalidEngineHandle()) Refuse(Lang(texts::ltEngineNotRunning));
    if (SnapshotTree->SelectedCount() != 1) Refuse(Lang(texts::ltSelectToDelete));
    if (State.RollbackPendingFlag) Refuse(Lang(texts::ltRebootPending));
    if (!SnapshotTree->GetFirstSelected()) Refuse(Lang(texts::ltSelectToDelete));
    if (State.KnownSnapshotCount == 1) Refuse(Lang(texts::ltDeleteFinal));
    const SnapshotNode* data = SelectedSnapshot();
    if (!data) Refuse(Lang(texts::ltSelectToDelete));
    // The pump below may run a refresh that frees the node.
    const link::RecordGuid guid = data->Slot.Guid;
    const bool current = data->IsCurrent != 0;
    {
      TLongStep step(State);
      TReenable reenable(ActDeleteSnapshot);
      if (current) {
        InfoBox(Lang(texts::ltCurrentNotDeletable));
      } else {
        std::unique_ptr<link::EngineHeader> header = ReadHeader(State);
        const TFoundSlot found = FindByGuid(*header, guid);
        // Sent with its identity: an oldest-drop between this read and the
        // engine's turn is refused rather than taking the next snapshot.
        if (found.slot) {
          link::SnapshotSlot target = *found.slot;
          target.Number = static_cast<uint8_t>(found.number);
          link::DeleteSnapshot(State.EngineHandle, State.SystemDrive, target);
        }
      }
    }
    RefreshSnapshots();
  } catch (const classlib::Exception& e) {
    WarningBox(e.Message());
  }
}

void TfrmManager::ActDeleteSnapshotUpdate(TObject*) {
  bool enabled = !State.BusyFlag && State.KnownSnapshotCount >= 1 &&
                 SnapshotTree->SelectedCount() > 0 && !State.TemporaryModeFlag;
  if (enabled) {
    const SnapshotNode* data = SelectedSnapshot();
    if (data && data->IsCurrent) enabled = false;
  }
  ActDeleteSnapshot->SetEnabled(enabled);
}

void TfrmManager::ActRollbackSnapshotExecute(TObject*) {
  try {
    if (State.EngineHandle == link::InvalidEngineHandle()) Refuse(Lang(texts::ltEngineNotRunning));
    const SnapshotNode* data = SnapshotTree->SelectedCount() == 1 ? SelectedSnapshot() : nullptr;
    if (!data) Refuse(Lang(texts::ltSelectToRestore));
    const bool wasTarget = data->IsRollbackTarget != 0;
    const link::RecordGuid guid = data->Slot.Guid;
    std::unique_ptr<link::EngineHeader> header = ReadHeader(State);
    const TFoundSlot found = FindByGuid(*header, guid);
    // A snapshot gone since the list showed it gets no request.
    if (found.slot) {
      link::SnapshotSlot target = *found.slot;
      target.Number = static_cast<uint8_t>(found.number);
      link::SetRollbackTarget(State.EngineHandle, State.SystemDrive, target, wasTarget);
      if (!wasTarget && ConfirmBox(Lang(texts::ltRestartQuestion))) link::RebootSystem();
    }
    RefreshSnapshots();
  } catch (const classlib::Exception& e) {
    WarningBox(e.Message());
  }
}

void TfrmManager::ActRollbackSnapshotUpdate(TObject*) {
  ActRollbackSnapshot->SetEnabled(!State.BusyFlag && State.KnownSnapshotCount >= 1 &&
                                  SnapshotTree->SelectedCount() > 0 && !State.TemporaryModeFlag);
}

void TfrmManager::actFastProtectExecute(TObject*) {
  try {
    if (State.EngineHandle == link::InvalidEngineHandle()) Refuse(kGlaswintNoEngine);
    {
      TLongStep step(State);
      const std::u16string dir = link::GetSystemDir(true);
      if (!dir.empty()) link::FlushVolume(dir[0]);
      link::VolumeRequest request =
          link::MakeVolumeRequest(State.SystemDrive, link::LocalRecordTime());
      link::SendEngineRequest(State.EngineHandle, link::IOCTL_ENGINE_START_TEMPORARY, &request,
                              sizeof request, &request, sizeof request, u"Control Error:%s");
    }
    RefreshSnapshots();
  } catch (const classlib::Exception& e) {
    WarningBox(e.Message());
  }
}

void TfrmManager::actFastProtectUpdate(TObject*) {
  actFastProtect->SetEnabled(!State.BusyFlag && !State.TemporaryModeFlag);
}

void TfrmManager::SnapshotTreeColumnDblClick(TBaseLazyTree*, TColumnIndex, classlib::TShiftState) {
  // No guard: a failed header request reaches the standard error display.
  const SnapshotNode* data = SelectedSnapshot();
  if (!data) return;
  // The dialog's loop may run a refresh that frees the node.
  const link::RecordGuid guid = data->Slot.Guid;
  std::u16string name = FieldToText(data->Slot.Name);
  std::u16string remark = FieldToText(data->Slot.Remark);
  if (!AskNameAndRemark(Lang(texts::ltRenameHint), Lang(texts::ltNameLabel),
                        Lang(texts::ltRemarksLabel), name, remark))
    return;
  std::unique_ptr<link::EngineHeader> header = ReadHeader(State);
  link::SnapshotSlot* slot = FindByGuid(*header, guid).slot;
  if (!slot) return;
  PutField(slot->Name, name);
  PutField(slot->Remark, remark);
  link::WriteEngineHeader(State.EngineHandle, State.SystemDrive, *header);
  RefreshSnapshots();
}

void TfrmManager::RunScheduledSnapshot() {
  try {
    if (State.EngineHandle == link::InvalidEngineHandle()) Refuse(Lang(texts::ltEngineNotRunning));
    if (State.RollbackPendingFlag) return;
    // The engine refuses a create while Glaswint redirects the writes;
    // asking every tick would only repeat its refusal until the restart.
    if (State.TemporaryModeFlag) return;
    std::unique_ptr<link::EngineHeader> header = ReadHeader(State);
    if (header->HourlySchedule == 0 || header->SnapshotCount < 1) return;
    if (classlib::HoursBetween(SlotTime(header->NewestSnapshot.CreateTime), classlib::Now()) < 1)
      return;
    if (header->SnapshotCount >= header->MaxSnapshots) {
      // Make room: the oldest goes, named by its identity, so that an
      // oldest-drop of the engine's since the read above is refused rather
      // than taking the next snapshot too.
      link::SnapshotSlot* oldest = FindOldest(*header);
      if (!oldest) return;
      link::SnapshotSlot target = *oldest;
      target.Number = 1;
      try {
        link::DeleteSnapshot(State.EngineHandle, State.SystemDrive, target);
      } catch (const classlib::Exception&) {
        // Refused: the room may have been made meanwhile. Only a header
        // still full makes the refusal this tick's answer.
        header = ReadHeader(State);
        if (header->SnapshotCount >= header->MaxSnapshots) throw;
      }
      if (State.KnownSnapshotCount > 0) --State.KnownSnapshotCount;
    }
    const std::u16string name = Lang(texts::ltScheduleSnapshot);
    link::CreateSnapshot(State.EngineHandle, State.SystemDrive, name, name);
  } catch (const classlib::Exception& e) {
    TrayIcon->ShowBalloonHint(kBalloonTitle, e.Message(), kit::bitInfo, 10);
  }
}

}  // namespace kelm::app
