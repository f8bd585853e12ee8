// One call to an installed machine for tests and the main job: disk 0 as an
// image in a fresh temporary folder, the test installer run on it, the disk,
// volume and file-system devices created, drive letters and \SystemRoot
// registered, the mount manager present, and the "Parameter" record seeded under the engine's
// service key. The kernel layer must be reset (or fresh) and is left for the caller to tear down
// after this object is gone.
#pragma once

#include <memory>
#include <string>

#include "vh/storage/folder_lock.h"
#include "vh/storage/installer.h"
#include "vh/storage/storage_stack.h"

namespace vh::storage {

inline constexpr char16_t kEngineServiceKey[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Varnholt";

struct MachineOptions {
  InstallOptions install;  // imagePath is chosen by the machine when empty
  std::u16string serviceKey = kEngineServiceKey;
  bool seedParameter = true;
  bool mountManager = true;  // \Device\MountPointManager (StorageStack::AddMountManager)
  // Called after the installer and before the record is seeded, to edit the
  // image or the record (decoy locations, broken headers, ...).
  void (*adjust)(Installation& installation, void* context) = nullptr;
  void* adjustContext = nullptr;
};

// A machine kept in a folder across runs: the disk image and a small record
// (kept_record.h) of what the image alone does not hold. The folder's lock
// file is held for the machine's life: one process at a time.
inline constexpr char kKeptImageName[] = "disk0.img";
inline constexpr char kKeptRecordName[] = "machine.txt";
inline constexpr char kKeptLockName[] = "machine.lock";

class InstalledMachine {
 public:
  static NTSTATUS Build(const MachineOptions& options, std::unique_ptr<InstalledMachine>* out);
  // Installs a new machine into `folder` (made when missing; refused when it
  // holds a machine already) and keeps it there. Only the protected volume:
  // extra volumes are refused. `why` says what failed.
  static NTSTATUS Keep(const std::string& folder, const MachineOptions& options,
                       std::unique_ptr<InstalledMachine>* out, std::string* why);
  // Builds the same devices over the machine kept in `folder`, installing
  // nothing. A missing or damaged record or image, or a machine another
  // open holds, is refused with the reason in `why`, before any device is
  // made. `options` gives the service key and the mount manager only.
  static NTSTATUS OpenKept(const std::string& folder, const MachineOptions& options,
                           std::unique_ptr<InstalledMachine>* out, std::string* why);
  // Deletes the devices, then the image and its folder.
  ~InstalledMachine();
  InstalledMachine(const InstalledMachine&) = delete;
  InstalledMachine& operator=(const InstalledMachine&) = delete;

  Installation& Installed() { return installation_; }
  StorageStack& Storage() { return *storage_; }
  // The protected volume's device (partition 1), below any filter.
  PDEVICE_OBJECT ProtectedVolume() const { return storage_->VolumeDevice(1); }
  PDEVICE_OBJECT Disk0() const { return storage_->DiskDevice(); }
  const std::string& Folder() const { return folder_; }
  const std::u16string& ServiceKey() const { return serviceKey_; }

  bool IsKept() const { return lock_ != nullptr; }
  // Writes a kept machine's record again from the file system's files and
  // the clock offset (a new file, the clock moved on); a machine that is
  // not kept has no record (STATUS_INVALID_DEVICE_REQUEST).
  NTSTATUS SaveRecord();
  // The simulated clock against the host's, kept in the record.
  int64_t ClockOffsetSeconds() const { return clockOffsetSeconds_; }
  void SetClockOffsetSeconds(int64_t seconds) { clockOffsetSeconds_ = seconds; }

 private:
  InstalledMachine() = default;
  NTSTATUS MakeDevices(const MachineOptions& options, char16_t driveLetter);
  NTSTATUS AdoptRecord(const std::string& recordText, std::string* why);

  std::string folder_;
  std::u16string serviceKey_;
  Installation installation_;
  std::unique_ptr<StorageStack> storage_;  // destroyed before the installation it serves
  std::unique_ptr<FolderLock> lock_;       // a kept machine's, let go last
  std::string keptFolder_;
  char16_t driveLetter_ = u'C';
  int64_t clockOffsetSeconds_ = 0;
};

}  // namespace vh::storage
