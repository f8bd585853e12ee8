/*
 * Installs a machine image and builds the simulated devices over it, either for one run or kept in
 * a folder that a later run reopens. Build installs into a fresh temporary folder unless the
 * options name an image, and the destructor removes only that temporary folder. Keep installs into
 * a named folder, builds the devices and writes a checksummed record. OpenKept reads that record,
 * rebuilds the installation through AdoptRecord and builds the same devices. All three paths end
 * in MakeDevices, and both kept paths hold a folder lock until the machine is destroyed.
 */
#include "vh/storage/installed_machine.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "hostkernel/test_hooks.h"
#include "vh/storage/kept_record.h"

namespace vh::storage {

namespace {

// A folder of our own under the system's temporary folder: never one that
// exists already, since the installer overwrites its image.
bool MakeFolder(std::string* folder) {
  // The counter is shared by every call in the process, so two calls in one clock tick with equal
  // random draws still differ in name.
  static std::atomic<unsigned> counter{0};
  std::random_device entropy;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  // create_directory returns false for a folder that already exists, so a name clash moves on to
  // the next attempt. After sixteen clashes or errors the caller gets false. Each name is
  // vh-machine- followed by the tick count, a random number and the counter, joined by dashes.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("vh-machine-" + std::to_string(now) + "-" +
                                  std::to_string(entropy()) + "-" + std::to_string(counter++));
    std::error_code error;
    if (std::filesystem::create_directory(path, error)) {
      *folder = path.string();
      return true;
    }
  }
  return false;
}

}  // namespace

NTSTATUS InstalledMachine::Build(const MachineOptions& options,
                                 std::unique_ptr<InstalledMachine>* out) {
  // Any early return destroys the machine, and its destructor removes a temporary folder already
  // made.
  std::unique_ptr<InstalledMachine> machine(new InstalledMachine);
  InstallOptions install = options.install;
  // An empty image path means a throwaway machine: the image goes into a fresh folder kept in
  // folder_ for the destructor to delete. A caller-given path leaves folder_ empty and the image
  // in place.
  if (install.imagePath.empty()) {
    if (!MakeFolder(&machine->folder_)) return STATUS_UNSUCCESSFUL;
    install.imagePath = (std::filesystem::path(machine->folder_) / "disk0.img").string();
  }
  Status status = Install(install, &machine->installation_);
  if (!IsSuccess(status)) return static_cast<NTSTATUS>(status);
  // The hook runs after installation and before any device exists, so the devices are built over
  // whatever it changes.
  if (options.adjust) options.adjust(machine->installation_, options.adjustContext);
  const NTSTATUS result = machine->MakeDevices(options, install.driveLetter);
  if (!NT_SUCCESS(result)) return result;
  *out = std::move(machine);
  return STATUS_SUCCESS;
}

// The devices over the installation: the protected volume with its letter
// and \SystemRoot, the other volumes, the mount manager, the record seeded.
NTSTATUS InstalledMachine::MakeDevices(const MachineOptions& options, char16_t driveLetter) {
  // Each step runs only if every earlier one succeeded, and the first failing status is returned.
  // The registry is touched only after all devices exist.
  Installation& installed = installation_;
  driveLetter_ = driveLetter;
  NTSTATUS result = StorageStack::Create(*installed.disk, &storage_);
  StorageStack& storage = *storage_;
  PDEVICE_OBJECT device;
  if (NT_SUCCESS(result))
    result = storage.AddVolume(*installed.volume, installed.fs.get(), HotplugFlags{}, &device);
  // Partition 1 is the protected volume. \SystemRoot is linked to its device name plus \Windows,
  // for example \Device\HarddiskVolume1\Windows.
  if (NT_SUCCESS(result)) result = storage.AssignDriveLetter(1, driveLetter);
  if (NT_SUCCESS(result)) result = storage.LinkFolder(u"\\SystemRoot", 1, u"\\Windows");
  for (OtherVolume& other : installed.others) {
    if (!NT_SUCCESS(result)) break;
    result = storage.AddVolume(*other.volume, other.fs.get(), other.options.hotplug, &device);
    if (NT_SUCCESS(result)) {
      result = storage.AssignDriveLetter(other.volume->PartitionInfo().number,
                                         other.options.driveLetter);
    }
  }
  if (NT_SUCCESS(result) && options.mountManager) result = storage.AddMountManager();
  if (!NT_SUCCESS(result)) return result;

  serviceKey_ = options.serviceKey;
  if (options.seedParameter) {
    const std::vector<uint8_t> bytes = installed.ParameterBytes();
    hk::SetRegistryValue(options.serviceKey, u"Parameter", REG_BINARY, bytes.data(), bytes.size());
  }
  return STATUS_SUCCESS;
}

NTSTATUS InstalledMachine::Keep(const std::string& folder, const MachineOptions& options,
                                std::unique_ptr<InstalledMachine>* out, std::string* why) {
  const std::filesystem::path dir(folder);
  // A kept record describes a single volume, so extra volumes are refused before anything is
  // written.
  if (!options.install.extraVolumes.empty()) {
    *why = "a kept machine has the protected volume only";
    return STATUS_INVALID_PARAMETER;
  }
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (std::filesystem::exists(dir / kKeptRecordName, error)) {
    *why = "the folder " + folder + " holds a machine already";
    return STATUS_OBJECT_NAME_COLLISION;
  }
  std::unique_ptr<InstalledMachine> machine(new InstalledMachine);
  if (!FolderLock::Take((dir / kKeptLockName).string(), &machine->lock_)) {
    *why = "the folder " + folder + " is in use by another process";
    return STATUS_SHARING_VIOLATION;
  }
  InstallOptions install = options.install;
  // The image always gets the fixed kept name inside the folder, whatever path the options gave,
  // because AdoptRecord looks for it there.
  install.imagePath = (dir / kKeptImageName).string();
  const Status status = Install(install, &machine->installation_);
  if (!IsSuccess(status)) {
    *why = "the installer failed";
    return static_cast<NTSTATUS>(status);
  }
  if (options.adjust) options.adjust(machine->installation_, options.adjustContext);
  // keptFolder_ must be set before SaveRecord, which writes the record into that folder.
  machine->folder_.clear();  // kept: never removed with the machine
  machine->keptFolder_ = folder;
  // Lower-case letters are upper-cased because the record decoder accepts only A to Z on its drive
  // line. For example, u'c' (0x63) minus 32 gives u'C' (0x43); other values pass unchanged.
  NTSTATUS result =
      machine->MakeDevices(options, install.driveLetter >= u'a' && install.driveLetter <= u'z'
                                        ? static_cast<char16_t>(install.driveLetter - 32)
                                        : install.driveLetter);
  // The record is written last. If the devices or the record fail, the folder keeps an image with
  // no record, and a later Keep into it is not refused as a collision.
  if (NT_SUCCESS(result)) result = machine->SaveRecord();
  if (!NT_SUCCESS(result)) {
    *why = "the devices or the record could not be made";
    return result;
  }
  *out = std::move(machine);
  return STATUS_SUCCESS;
}

NTSTATUS InstalledMachine::OpenKept(const std::string& folder, const MachineOptions& options,
                                    std::unique_ptr<InstalledMachine>* out, std::string* why) {
  const std::filesystem::path dir(folder);
  const std::filesystem::path recordPath = dir / kKeptRecordName;
  std::error_code error;
  if (!std::filesystem::is_regular_file(recordPath, error)) {
    *why = "no kept machine in " + folder + ": its record " + kKeptRecordName + " is missing";
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  std::unique_ptr<InstalledMachine> machine(new InstalledMachine);
  if (!FolderLock::Take((dir / kKeptLockName).string(), &machine->lock_)) {
    *why = "the kept machine in " + folder + " is in use by another process";
    return STATUS_SHARING_VIOLATION;
  }
  std::ifstream in(recordPath, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // AdoptRecord builds the image path from keptFolder_, so it is set first.
  machine->keptFolder_ = folder;
  NTSTATUS result = machine->AdoptRecord(text, why);
  if (!NT_SUCCESS(result)) {
    *why = "the kept machine in " + folder + " is damaged: " + *why;
    return result;
  }
  result = machine->MakeDevices(options, machine->driveLetter_);
  if (!NT_SUCCESS(result)) {
    *why = "the devices over the kept machine in " + folder + " could not be made";
    return result;
  }
  *out = std::move(machine);
  return STATUS_SUCCESS;
}

// The installation rebuilt from the record and the image, without a device.
NTSTATUS InstalledMachine::AdoptRecord(const std::string& recordText, std::string* why) {
  // Checks run in order: the record's checksum and syntax, the image length against imageBytes,
  // the partition table, the file system, each file, and last the parameter signature. Any failure
  // returns STATUS_FILE_CORRUPT_ERROR with a reason in *why.
  KeptRecord record;
  if (!DecodeKeptRecord(recordText, &record, why)) return STATUS_FILE_CORRUPT_ERROR;
  const std::filesystem::path image = std::filesystem::path(keptFolder_) / kKeptImageName;
  std::error_code error;
  const uintmax_t bytes = std::filesystem::file_size(image, error);
  if (error || bytes != record.imageBytes) {
    *why = std::string("its disk image ") + kKeptImageName +
           (error ? " is missing" : " has another length than its record says");
    return STATUS_FILE_CORRUPT_ERROR;
  }
  Installation& installed = installation_;
  Status status = Disk::Open(image.string(), &installed.disk);
  if (!IsSuccess(status) || installed.disk->Partitions().empty()) {
    *why = "its disk image has no partition table";
    return STATUS_FILE_CORRUPT_ERROR;
  }
  installed.volume = std::make_unique<Volume>(*installed.disk, installed.disk->Partitions()[0]);
  status = FileSystemModel::Open(*installed.volume, &installed.fs);
  if (!IsSuccess(status)) {
    *why = "its protected volume has no file system";
    return STATUS_FILE_CORRUPT_ERROR;
  }
  // The model may refuse a file's extents; that is reported as files that overlap or lie outside
  // the volume.
  for (FileRecord& file : record.files) {
    const std::u16string path = file.path;
    if (!IsSuccess(installed.fs->Adopt(std::move(file)))) {
      *why = "its files overlap or lie outside the volume";
      return STATUS_FILE_CORRUPT_ERROR;
    }
  }
  // DecodeKeptRecord has already required the parameter line to hold exactly
  // sizeof(EngineParameters) bytes.
  std::memcpy(&installed.parameters, record.parameter.data(), sizeof installed.parameters);
  if (installed.parameters.Signature != kRecordSignature) {
    *why = "its \"Parameter\" record has no 0xAA55 mark";
    return STATUS_FILE_CORRUPT_ERROR;
  }
  installed.pieces = record.pieces;
  driveLetter_ = record.driveLetter;
  clockOffsetSeconds_ = record.clockOffsetSeconds;
  return STATUS_SUCCESS;
}

NTSTATUS InstalledMachine::SaveRecord() {
  if (!IsKept()) return STATUS_INVALID_DEVICE_REQUEST;
  KeptRecord record;
  record.driveLetter = driveLetter_;
  record.parameter = installation_.ParameterBytes();
  record.pieces = installation_.pieces;
  // The file list is taken from the model as it is now, so size changes made since the last save
  // are recorded.
  record.files.assign(installation_.fs->Files().begin(), installation_.fs->Files().end());
  record.clockOffsetSeconds = clockOffsetSeconds_;
  record.imageBytes = installation_.disk->ByteLength();
  // A new record replaces the old one whole: a run stopped midway leaves
  // the old record, never half of the new one.
  const std::filesystem::path dir(keptFolder_);
  const std::filesystem::path temporary = dir / (std::string(kKeptRecordName) + ".new");
  {
    // The inner scope closes the stream before the rename. The flush and state check catch a
    // failed write, so a short record never replaces the old one.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << EncodeKeptRecord(record);
    out.flush();
    if (!out) return STATUS_UNSUCCESSFUL;
  }
  std::error_code error;
  std::filesystem::rename(temporary, dir / kKeptRecordName, error);
  return error ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

InstalledMachine::~InstalledMachine() {
  // Teardown runs from the top down. The storage stack goes first, because its devices and
  // completion threads point into the models. Then the file system, volume and disk go, each built
  // on the one after it.
  storage_.reset();
  installation_.others.clear();
  installation_.fs.reset();
  installation_.volume.reset();
  installation_.disk.reset();  // closes the image before its folder goes
  lock_.reset();
  // Only the temporary folder in folder_ is removed; a kept folder is never touched here.
  if (!folder_.empty()) {
    std::error_code ignored;  // a left-over image is only clutter
    std::filesystem::remove_all(folder_, ignored);
  }
}

}  // namespace vh::storage
