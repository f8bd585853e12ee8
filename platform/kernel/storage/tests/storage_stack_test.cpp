// The emulated storage as the engine meets it: devices answering IRPs with
// NT's statuses and buffered copy-back, Zw opens of names on a volume served
// by the file-system model, and file I/O that leaves the file system through
// the top of the volume's stack.
#include "vh/storage/storage_stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostkernel/call_and_wait.h"
#include "kernel_test.h"
#include "vh/storage/byte_order.h"
#include "vh/storage/installed_machine.h"

namespace vh::storage {
namespace {

// Unsupported codes are expected to fail with this status, and the knobs test stores it through an
// int32_t cast to make a volume refuse a code that it would otherwise answer.
constexpr NTSTATUS kInvalidDeviceRequest = STATUS_INVALID_DEVICE_REQUEST;

// Pairs a request's final status with the IO_STATUS_BLOCK Information, which counts the bytes
// copied back to the caller. The tests check both, because a refusal must move zero bytes and a
// warning such as STATUS_BUFFER_OVERFLOW still reports a partial copy.
struct Answer {
  NTSTATUS status;
  ULONG_PTR information;
};

// Sends one device-control request to `device` and returns its final status and byte count. The
// input buffer is optional, so query codes pass only an output buffer. With buffered I/O the
// output is copied back when the request completes, so after this returns `out` holds exactly what
// the device answered.
Answer Ioctl(PDEVICE_OBJECT device, ULONG code, void* out, ULONG outLength, void* in = nullptr,
             ULONG inLength = 0) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  // FALSE selects IRP_MJ_DEVICE_CONTROL rather than the internal variant, which is the form a
  // program's DeviceIoControl takes.
  PIRP irp = IoBuildDeviceIoControlRequest(code, device, in, inLength, out, outLength, FALSE,
                                           &event, &ioStatus);
  // The event and status block are given both to the IRP and to the helper. The answer is
  // therefore read from ioStatus only after the request has finished.
  NTSTATUS status = hk::CallDriverAndWait(device, irp, &event, &ioStatus);
  return {status, ioStatus.Information};
}

// Sends a read, write or flush at a byte offset as a synchronous FSD request. A flush passes
// length 0 and a null buffer. The offset is signed so that the bad-transfer test can send a
// negative one.
Answer Transfer(PDEVICE_OBJECT device, UCHAR major, LONGLONG offset, ULONG length, void* buffer) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  LARGE_INTEGER position;
  position.QuadPart = offset;
  PIRP irp =
      IoBuildSynchronousFsdRequest(major, device, buffer, length, &position, &event, &ioStatus);
  NTSTATUS status = hk::CallDriverAndWait(device, irp, &event, &ioStatus);
  return {status, ioStatus.Information};
}

// A filter on the volume that records what passes and sends it on.
struct SeenTransfer {
  UCHAR major;
  LONGLONG offset;
  ULONG length;
};
// A global, because a dispatch routine has no context of its own. SetUp clears it, and tests clear
// it again right before the step they measure.
std::vector<SeenTransfer> g_seen;

// Records reads and writes, then forwards every IRP unchanged to the device it sits on, whose
// pointer is kept in the extension. Writes are read through Parameters.Read because the read and
// write parameter layouts place Length and ByteOffset at the same positions.
NTSTATUS CountingFilter(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MajorFunction == IRP_MJ_READ || stack->MajorFunction == IRP_MJ_WRITE) {
    g_seen.push_back({stack->MajorFunction, stack->Parameters.Read.ByteOffset.QuadPart,
                      stack->Parameters.Read.Length});
  }
  // Skipping the stack location hands the lower driver this driver's parameters as they stand. No
  // completion routine is needed, because nothing is inspected on the way back.
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(*static_cast<PDEVICE_OBJECT*>(device->DeviceExtension), irp);
}

// Each test gets a freshly built default machine and its protected volume, normally brought online
// as the mount manager would. Handles opened through Open are closed at teardown, and a counting
// filter is detached there if a test attached one.
class StorageStackTest : public hk::testing::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    g_seen.clear();
    // The tests lean on this default machine: drive C, a partition at sector 2048, 512-byte
    // sectors, and the header file named below.
    ASSERT_EQ(InstalledMachine::Build(MachineOptions{}, &machine_), STATUS_SUCCESS);
    // The mount manager brings an arriving volume online.
    if (ArrivesOnline()) {
      ASSERT_EQ(Ioctl(machine_->ProtectedVolume(), IOCTL_VOLUME_ONLINE, nullptr, 0).status,
                STATUS_SUCCESS);
    }
  }
  virtual bool ArrivesOnline() const { return true; }
  // Handles refer to files on the volume, so they are closed before the filter is detached and the
  // machine is destroyed. The filter is detached from the stack before its device is deleted.
  void TearDown() override {
    for (HANDLE handle : handles_) ZwClose(handle);
    if (filter_ != nullptr) {
      IoDetachDevice(*static_cast<PDEVICE_OBJECT*>(filter_->DeviceExtension));
      IoDeleteDevice(filter_);
    }
    machine_.reset();
    KernelTest::TearDown();
  }

  // Opens an existing object only (FILE_OPEN), case-insensitively, as a kernel handle that shares
  // read and write. SYNCHRONIZE is always added because the synchronous-I/O options need it. A
  // handle is recorded for closing only when the open succeeds.
  NTSTATUS Open(const std::u16string& path, ULONG options, HANDLE* handle,
                ACCESS_MASK access = GENERIC_READ) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    IO_STATUS_BLOCK ioStatus{};
    NTSTATUS status =
        ZwCreateFile(handle, access | SYNCHRONIZE, &attributes, &ioStatus, nullptr, 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, options, nullptr, 0);
    if (NT_SUCCESS(status)) handles_.push_back(*handle);
    return status;
  }

  // Uses EXPECT rather than ASSERT, so a failed open is reported and the test carries on with a
  // null handle.
  HANDLE OpenOrFail(const std::u16string& path, ULONG options = FILE_SYNCHRONOUS_IO_NONALERT) {
    HANDLE handle = nullptr;
    EXPECT_EQ(Open(path, options, &handle), STATUS_SUCCESS) << hk::Narrow(path);
    return handle;
  }

  // Issues a file-system control synchronously on an open handle. The input and output buffers may
  // be null with zero length, as lock and dismount use them.
  Answer FsControl(HANDLE handle, ULONG code, void* in, ULONG inLength, void* out,
                   ULONG outLength) {
    IO_STATUS_BLOCK ioStatus{};
    NTSTATUS status = ZwFsControlFile(handle, nullptr, nullptr, nullptr, &ioStatus, code, in,
                                      inLength, out, outLength);
    return {status, ioStatus.Information};
  }

  // Routes every major function to CountingFilter, so the filter passes everything through, and
  // attaches it on top of the protected volume. File-system I/O that leaves through the volume's
  // stack therefore passes the filter first.
  void AttachCountingFilter() {
    PDRIVER_OBJECT driver = hk::CreateTestDriver(u"\\Driver\\Counting");
    for (auto& routine : driver->MajorFunction) routine = CountingFilter;
    // The extension holds one pointer.  NOLINTNEXTLINE(bugprone-sizeof-expression)
    ASSERT_EQ(IoCreateDevice(driver, sizeof(PDEVICE_OBJECT), nullptr, FILE_DEVICE_DISK, 0, FALSE,
                             &filter_),
              STATUS_SUCCESS);
    *static_cast<PDEVICE_OBJECT*>(filter_->DeviceExtension) =
        IoAttachDeviceToDeviceStack(filter_, machine_->ProtectedVolume());
    // With direct I/O the I/O manager describes data buffers by MDL for this device. Clearing the
    // initializing flag is required before requests can be sent to a newly created device that was
    // attached outside AddDevice.
    filter_->Flags |= DO_DIRECT_IO;
    filter_->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
  }

  Installation& Installed() { return machine_->Installed(); }
  // The installer's default header-file name.
  static constexpr const char16_t* kHeaderFile = u"\\??\\C:\\qvspace.sys";

  // Owns the whole emulated machine. TearDown resets it only after the handles and the filter that
  // depend on it are gone.
  std::unique_ptr<InstalledMachine> machine_;
  std::vector<HANDLE> handles_;
  // Stays null unless AttachCountingFilter ran, which is how TearDown knows whether there is a
  // filter to detach.
  PDEVICE_OBJECT filter_ = nullptr;
};

// ------------------------------------------------------------ control codes

TEST_F(StorageStackTest, VolumeAndDiskAnswerTheStorageCodesAsWindowsDoes) {
  // Each query is answered for the volume with NT's structure sizes and values, and then
  // Partition0 is checked against the whole disk.
  PDEVICE_OBJECT volume = machine_->ProtectedVolume();
  const Partition& partition = Installed().volume->PartitionInfo();

  PARTITION_INFORMATION info{};
  Answer a = Ioctl(volume, IOCTL_DISK_GET_PARTITION_INFO, &info, sizeof info);
  ASSERT_EQ(a.status, STATUS_SUCCESS);
  EXPECT_EQ(a.information, sizeof info);
  // The partition starts at sector 2048, so the byte offset is 2048 × 512 = 1048576.
  EXPECT_EQ(info.StartingOffset.QuadPart, 2048 * 512);
  EXPECT_EQ(static_cast<uint64_t>(info.PartitionLength.QuadPart), partition.ByteLength());
  EXPECT_EQ(info.PartitionNumber, 1u);

  STORAGE_DEVICE_NUMBER number{};
  a = Ioctl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, &number, sizeof number);
  ASSERT_EQ(a.status, STATUS_SUCCESS);
  // 12 bytes is STORAGE_DEVICE_NUMBER's full size: three ULONGs.
  EXPECT_EQ(a.information, 12u);
  EXPECT_EQ(number.DeviceType, static_cast<ULONG>(FILE_DEVICE_DISK));
  EXPECT_EQ(number.DeviceNumber, 0u);
  EXPECT_EQ(number.PartitionNumber, 1u);

  STORAGE_HOTPLUG_INFO hotplug{};
  a = Ioctl(volume, IOCTL_STORAGE_GET_HOTPLUG_INFO, &hotplug, sizeof hotplug);
  ASSERT_EQ(a.status, STATUS_SUCCESS);
  // The device reports its own structure size, 8 bytes, as storage drivers do.
  EXPECT_EQ(hotplug.Size, 8u);
  EXPECT_FALSE(hotplug.DeviceHotplug);

  DISK_GEOMETRY geometry{};
  a = Ioctl(volume, IOCTL_DISK_GET_DRIVE_GEOMETRY, &geometry, sizeof geometry);
  ASSERT_EQ(a.status, STATUS_SUCCESS);
  EXPECT_EQ(geometry.BytesPerSector, 512u);
  EXPECT_EQ(geometry.MediaType, FixedMedia);

  GET_LENGTH_INFORMATION length{};
  a = Ioctl(volume, IOCTL_DISK_GET_LENGTH_INFO, &length, sizeof length);
  ASSERT_EQ(a.status, STATUS_SUCCESS);
  EXPECT_EQ(static_cast<uint64_t>(length.Length.QuadPart), partition.ByteLength());

  // SetUp already brought the volume online, so a repeated online request is also accepted.
  EXPECT_EQ(Ioctl(volume, IOCTL_VOLUME_ONLINE, nullptr, 0).status, STATUS_SUCCESS);
  // A code the volume does not serve is refused rather than silently succeeding.
  EXPECT_EQ(Ioctl(volume, IOCTL_DISK_VERIFY, nullptr, 0).status, kInvalidDeviceRequest);

  // Partition0 is the whole disk.
  a = Ioctl(machine_->Disk0(), IOCTL_DISK_GET_PARTITION_INFO, &info, sizeof info);
  ASSERT_EQ(a.status, STATUS_SUCCESS);
  EXPECT_EQ(info.StartingOffset.QuadPart, 0);
  EXPECT_EQ(static_cast<uint64_t>(info.PartitionLength.QuadPart), Installed().disk->ByteLength());
  EXPECT_EQ(info.PartitionNumber, 0u);
}

// Each short length is one byte less than the answer's structure, for example 31 for the 32-byte
// PARTITION_INFORMATION. Eight guard bytes lie past the stated length, and the whole buffer must
// keep its 0xCC fill, so there is neither a partial copy nor an overrun.
TEST_F(StorageStackTest, ShortOutputBuffersNeverReceiveMoreThanTheyHold) {
  PDEVICE_OBJECT volume = machine_->ProtectedVolume();
  struct Case {
    ULONG code;
    ULONG shortLength;
  };
  const Case cases[] = {{IOCTL_DISK_GET_PARTITION_INFO, 31},
                        {IOCTL_STORAGE_GET_DEVICE_NUMBER, 11},
                        {IOCTL_STORAGE_GET_HOTPLUG_INFO, 7},
                        {IOCTL_DISK_GET_DRIVE_GEOMETRY, 23},
                        {IOCTL_DISK_GET_LENGTH_INFO, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<uint8_t> out(c.shortLength + 8, 0xCC);
    Answer a = Ioctl(volume, c.code, out.data(), c.shortLength);
    EXPECT_EQ(a.status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(a.information, 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(c.shortLength + 8, 0xCC));
  }
}

// The name comes back as a USHORT byte length followed by the UTF-16 name. A caller first asks
// with a small buffer to learn the length, then asks again with room for it.
TEST_F(StorageStackTest, MountDeviceNameIsAskedForInTwoSteps) {
  PDEVICE_OBJECT volume = machine_->ProtectedVolume();
  const std::u16string name = u"\\Device\\HarddiskVolume1";
  uint8_t head[4] = {};
  Answer a = Ioctl(volume, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, head, sizeof head);
  // Four bytes hold the length field but not the name, so the answer is a warning. The warning
  // still copies back the 4 bytes, and the length reads 23 characters × 2 = 46.
  EXPECT_EQ(a.status, STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(a.information, 4u);
  EXPECT_EQ(GetLe16(head), name.size() * 2) << "the warning's copy-back carries the length";

  // Two bytes of length plus 46 bytes of name make a 48-byte buffer, and all 48 are reported
  // copied.
  std::vector<uint8_t> full(2 + name.size() * 2);
  a = Ioctl(volume, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, full.data(), static_cast<ULONG>(full.size()));
  ASSERT_EQ(a.status, STATUS_SUCCESS);
  EXPECT_EQ(a.information, full.size());
  EXPECT_EQ(std::memcmp(full.data() + 2, name.data(), name.size() * 2), 0);
  // A single byte cannot hold even the length field, so this is an error rather than a warning.
  EXPECT_EQ(Ioctl(volume, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, head, 1).status,
            STATUS_INVALID_PARAMETER);
}

TEST_F(StorageStackTest, KnobsFailTheirCodes) {
  // Knobs are changed after the volume is built and take effect on the next request. The status
  // knobs replace the normal answer, and the hotplug knob changes the returned field.
  VolumeKnobs& knobs = machine_->Storage().Knobs(1);
  knobs.deviceNumberStatus =
      static_cast<int32_t>(kInvalidDeviceRequest);  // a volume over several disks
  knobs.partitionInfoStatus = static_cast<int32_t>(kInvalidDeviceRequest);  // a GPT disk
  knobs.hotplug.deviceHotplug = true;
  uint8_t out[32];
  EXPECT_EQ(Ioctl(machine_->ProtectedVolume(), IOCTL_STORAGE_GET_DEVICE_NUMBER, out, 12).status,
            kInvalidDeviceRequest);
  EXPECT_EQ(Ioctl(machine_->ProtectedVolume(), IOCTL_DISK_GET_PARTITION_INFO, out, 32).status,
            kInvalidDeviceRequest);
  STORAGE_HOTPLUG_INFO hotplug{};
  ASSERT_EQ(Ioctl(machine_->ProtectedVolume(), IOCTL_STORAGE_GET_HOTPLUG_INFO, &hotplug, 8).status,
            STATUS_SUCCESS);
  EXPECT_TRUE(hotplug.DeviceHotplug);
}

// ------------------------------------------------------------ transfers

TEST_F(StorageStackTest, VolumeSectorIsDiskSectorPlusThePartitionStart) {
  // A recognisable byte pattern is written through the volume at its sector 7. It must read back
  // from disk 0 at sector 2048 + 7, byte offset 1052160.
  std::vector<uint8_t> data(1024);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  ASSERT_EQ(Transfer(machine_->ProtectedVolume(), IRP_MJ_WRITE, 7 * 512, 1024, data.data()).status,
            STATUS_SUCCESS);
  std::vector<uint8_t> back(1024);
  Answer a = Transfer(machine_->Disk0(), IRP_MJ_READ, (2048 + 7) * 512, 1024, back.data());
  ASSERT_EQ(a.status, STATUS_SUCCESS);
  EXPECT_EQ(a.information, 1024u);
  EXPECT_EQ(back, data);
}

// Every case must fail with STATUS_INVALID_PARAMETER and zero bytes, for both a read and a write,
// and the buffer must stay untouched.
TEST_F(StorageStackTest, BadTransfersMoveNothing) {
  const LONGLONG volumeBytes = static_cast<LONGLONG>(Installed().volume->ByteLength());
  struct Case {
    const char* name;
    LONGLONG offset;
    ULONG length;
  };
  // "block across the end" starts 16384 bytes before the end with a 32768-byte length, so half of
  // it lies past the volume. The buffer is 32768 + 512 bytes long to cover the largest length.
  const Case cases[] = {
      {"offset inside a sector", 100, 512}, {"length not whole sectors", 512, 700},
      {"past the end", volumeBytes, 512},   {"block across the end", volumeBytes - 16384, 32768},
      {"negative offset", -512, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer(32768 + 512, 0x77);
    for (UCHAR major : {UCHAR{IRP_MJ_READ}, UCHAR{IRP_MJ_WRITE}}) {
      Answer a = Transfer(machine_->ProtectedVolume(), major, c.offset, c.length, buffer.data());
      EXPECT_EQ(a.status, STATUS_INVALID_PARAMETER);
      EXPECT_EQ(a.information, 0u);
    }
    EXPECT_EQ(buffer, std::vector<uint8_t>(32768 + 512, 0x77));
  }
  // The very last sector still reads, so the end check rejects only transfers that actually go
  // past the end.
  std::vector<uint8_t> last(512);
  EXPECT_EQ(Transfer(machine_->ProtectedVolume(), IRP_MJ_READ, volumeBytes - 512, 512, last.data())
                .status,
            STATUS_SUCCESS);
}

TEST_F(StorageStackTest, InjectedFaultsReachTheCaller) {
  std::vector<uint8_t> buffer(4096);
  // An error injected at the disk surfaces unchanged through the volume.
  Installed().disk->FailTransfer(1, kStatusDeviceDataError);
  EXPECT_EQ(Transfer(machine_->ProtectedVolume(), IRP_MJ_READ, 0, 4096, buffer.data()).status,
            static_cast<NTSTATUS>(kStatusDeviceDataError));
  Installed().disk->ShortenTransfer(1, 1024);
  // A shortened transfer succeeds with only 1024 of the 4096 bytes reported. A caller that checks
  // only the status would miss this.
  Answer a = Transfer(machine_->ProtectedVolume(), IRP_MJ_READ, 0, 4096, buffer.data());
  EXPECT_EQ(a.status, STATUS_SUCCESS);
  EXPECT_EQ(a.information, 1024u) << "the short transfer a caller must catch";
}

// ------------------------------------------------------------ online and offline

NTSTATUS Pnp(PDEVICE_OBJECT device, UCHAR minor) {
  // Sends a PnP request with no buffer or offset. The minor code is written into the next stack
  // location, because that is the location the called driver reads.
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  PIRP irp =
      IoBuildSynchronousFsdRequest(IRP_MJ_PNP, device, nullptr, 0, nullptr, &event, &ioStatus);
  IoGetNextIrpStackLocation(irp)->MinorFunction = minor;
  return hk::CallDriverAndWait(device, irp, &event, &ioStatus);
}

// The volume as the mount manager finds it on arrival: not yet online.
class OfflineVolumeTest : public StorageStackTest {
 protected:
  // The volume is left offline, as it is right after arrival.
  bool ArrivesOnline() const override { return false; }
};

// An offline volume fails its data and its other control requests "not
// ready" (ERROR_NOT_READY to a program) and moves nothing; the requests the
// mount manager brings it online with still answer, and disk 0 is never
// offline. A removal takes the volume offline again: back, it is a new
// arrival.
TEST_F(OfflineVolumeTest, AVolumeIsOfflineUntilTheOnlineRequestAndAgainOnceRemoved) {
  PDEVICE_OBJECT volume = machine_->ProtectedVolume();
  constexpr LONGLONG kAt = 7 * 512;
  // Reads fill `read`, and queries fill `out`. Both are refilled with 0x77 before every request,
  // so any byte that a refused request moved would show. A write sends the 0x3C `written` bytes.
  std::vector<uint8_t> read(1024, 0x77);
  std::vector<uint8_t> written(1024, 0x3C);
  std::vector<uint8_t> out(512, 0x77);
  struct Case {
    const char* name;
    std::function<Answer()> send;
    bool refused;  // while offline
  };
  const Case cases[] = {
      {"read", [&] { return Transfer(volume, IRP_MJ_READ, kAt, 1024, read.data()); }, true},
      {"write", [&] { return Transfer(volume, IRP_MJ_WRITE, kAt, 1024, written.data()); }, true},
      {"flush", [&] { return Transfer(volume, IRP_MJ_FLUSH_BUFFERS, 0, 0, nullptr); }, true},
      {"partition", [&] { return Ioctl(volume, IOCTL_DISK_GET_PARTITION_INFO, out.data(), 32); },
       true},
      {"hotplug", [&] { return Ioctl(volume, IOCTL_STORAGE_GET_HOTPLUG_INFO, out.data(), 8); },
       true},
      {"number", [&] { return Ioctl(volume, IOCTL_STORAGE_GET_DEVICE_NUMBER, out.data(), 12); },
       true},
      {"name", [&] { return Ioctl(volume, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, out.data(), 512); },
       false},
      {"unique id", [&] { return Ioctl(volume, IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, out.data(), 512); },
       false},
      {"disk 0 read",
       [&] { return Transfer(machine_->Disk0(), IRP_MJ_READ, kAt, 1024, read.data()); }, false},
  };
  // Sends every case in one state. Only cases marked refused, sent while offline, must answer
  // STATUS_DEVICE_NOT_READY with nothing moved. Everything else, including the name and unique-id
  // queries the mount manager needs and reads of disk 0, must succeed.
  const auto sendAll = [&](bool online) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (online ? " online" : " offline"));
      const bool refused = !online && c.refused;
      std::fill(read.begin(), read.end(), 0x77);
      std::fill(out.begin(), out.end(), 0x77);
      const Answer a = c.send();
      EXPECT_EQ(a.status, refused ? STATUS_DEVICE_NOT_READY : STATUS_SUCCESS);
      if (refused) {
        EXPECT_EQ(a.information, 0u);
        EXPECT_EQ(read, std::vector<uint8_t>(1024, 0x77));
        EXPECT_EQ(out, std::vector<uint8_t>(512, 0x77));
      }
    }
  };
  // Reads the volume image directly from the model, bypassing the device stack, so it shows what
  // actually reached storage.
  const auto onImage = [&] {
    std::vector<uint8_t> bytes(1024);
    EXPECT_EQ(Installed().volume->Read(kAt, 1024, bytes.data()).status, kStatusSuccess);
    return bytes;
  };
  const std::vector<uint8_t> before = onImage();
  // The image must differ from the bytes being written, or a write that wrongly landed could not
  // be told apart.
  ASSERT_NE(before, written);

  {
    SCOPED_TRACE("arrived");
    sendAll(false);
    EXPECT_EQ(onImage(), before) << "a write to the offline volume landed";
  }
  ASSERT_EQ(Ioctl(volume, IOCTL_VOLUME_ONLINE, nullptr, 0).status, STATUS_SUCCESS);
  {
    SCOPED_TRACE("online");
    sendAll(true);
    // Once online, the write lands.
    EXPECT_EQ(onImage(), written);
  }
  // After removal the volume counts as a new arrival and is offline again.
  ASSERT_EQ(Pnp(volume, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
  // The write buffer is changed to 0x5D, so the image still holding the 0x3C of the online write
  // proves that the write sent after removal did not land.
  std::fill(written.begin(), written.end(), 0x5D);
  {
    SCOPED_TRACE("removed");
    sendAll(false);
    EXPECT_EQ(onImage(), std::vector<uint8_t>(1024, 0x3C));
  }
}

// ------------------------------------------------------------ names and files

TEST_F(StorageStackTest, NamesOnTheVolumeOpenTheModelsFiles) {
  HANDLE handle;
  EXPECT_EQ(Open(u"\\SystemRoot", FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, &handle,
                 FILE_READ_ATTRIBUTES),
            STATUS_SUCCESS);
  EXPECT_EQ(Open(u"\\??\\C:\\boot\\bcd", FILE_SYNCHRONOUS_IO_NONALERT, &handle), STATUS_SUCCESS);
  EXPECT_EQ(Open(u"\\DosDevices\\c:\\HIBERFIL.SYS", FILE_SYNCHRONOUS_IO_NONALERT, &handle),
            STATUS_SUCCESS);
  EXPECT_EQ(Open(u"\\??\\C:\\nothing.txt", FILE_SYNCHRONOUS_IO_NONALERT, &handle),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(Open(u"\\??\\C:\\boot\\bcd", FILE_DIRECTORY_FILE, &handle),
            static_cast<NTSTATUS>(0xC0000103));
  EXPECT_EQ(Open(u"\\??\\C:\\Windows", FILE_NON_DIRECTORY_FILE, &handle),
            static_cast<NTSTATUS>(0xC00000BA));
  EXPECT_EQ(machine_->Storage().Records(1).creates, 3u);
}

TEST_F(StorageStackTest, FileReadsFollowNtRules) {
  const EngineHeader& header = *Installed().header;
  const auto* headerBytes = reinterpret_cast<const uint8_t*>(&header);
  // Without intermediate buffering, reads must start on a sector boundary, so the 64 KiB read at
  // offset 0 succeeds and offset 100 is refused.
  HANDLE raw =
      OpenOrFail(kHeaderFile, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NO_INTERMEDIATE_BUFFERING);
  std::vector<uint8_t> buffer(65536);
  IO_STATUS_BLOCK ioStatus{};
  LARGE_INTEGER offset{};
  ASSERT_EQ(
      ZwReadFile(raw, nullptr, nullptr, nullptr, &ioStatus, buffer.data(), 65536, &offset, nullptr),
      STATUS_SUCCESS);
  EXPECT_EQ(ioStatus.Information, 65536u);
  EXPECT_EQ(std::memcmp(buffer.data(), headerBytes, 65536), 0)
      << "the header file begins with the header";
  offset.QuadPart = 100;
  EXPECT_EQ(
      ZwReadFile(raw, nullptr, nullptr, nullptr, &ioStatus, buffer.data(), 512, &offset, nullptr),
      STATUS_INVALID_PARAMETER);

  // A cached handle accepts any offset and length, here 10 bytes from offset 3.
  HANDLE cached = OpenOrFail(kHeaderFile);
  offset.QuadPart = 3;
  std::vector<uint8_t> small(10);
  ASSERT_EQ(
      ZwReadFile(cached, nullptr, nullptr, nullptr, &ioStatus, small.data(), 10, &offset, nullptr),
      STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(small.data(), headerBytes + 3, 10), 0);

  FILE_STANDARD_INFORMATION standard{};
  ASSERT_EQ(ZwQueryInformationFile(cached, &ioStatus, &standard, sizeof standard,
                                   FileStandardInformation),
            STATUS_SUCCESS);
  const LONGLONG size = standard.EndOfFile.QuadPart;
  ASSERT_GE(size, 65536);
  EXPECT_GE(standard.AllocationSize.QuadPart, size);
  // A 10-byte read starting 4 bytes before the end of file returns the 4 bytes that exist. A read
  // starting exactly at the end returns STATUS_END_OF_FILE.
  offset.QuadPart = size - 4;
  ASSERT_EQ(
      ZwReadFile(cached, nullptr, nullptr, nullptr, &ioStatus, small.data(), 10, &offset, nullptr),
      STATUS_SUCCESS);
  EXPECT_EQ(ioStatus.Information, 4u) << "a read across the end is short";
  offset.QuadPart = size;
  EXPECT_EQ(
      ZwReadFile(cached, nullptr, nullptr, nullptr, &ioStatus, small.data(), 10, &offset, nullptr),
      STATUS_END_OF_FILE);
  FILE_BASIC_INFORMATION basic{};
  // The information class needs the full structure, so one byte short is a length mismatch.
  EXPECT_EQ(
      ZwQueryInformationFile(cached, &ioStatus, &basic, sizeof basic - 1, FileBasicInformation),
      STATUS_INFO_LENGTH_MISMATCH);
}

TEST_F(StorageStackTest, FileWritesGoDownThroughTheVolumesFilters) {
  // The filter is attached before the file is opened, so the file system's I/O to the volume
  // passes through it.
  AttachCountingFilter();
  HANDLE file = OpenOrFail(u"\\??\\C:\\boot\\bcd", FILE_SYNCHRONOUS_IO_NONALERT);
  const FileRecord* record = Installed().fs->Find(u"\\boot\\bcd");
  ASSERT_NE(record, nullptr);
  std::vector<uint8_t> before(1024, 0x11);
  // The file's first 1024 bytes are set to 0x11 through the model, and g_seen is then cleared, so
  // only the ZwWriteFile below is counted.
  ASSERT_EQ(Installed().fs->WriteFileData(*record, 0, before.data(), before.size()),
            kStatusSuccess);
  g_seen.clear();

  // Five bytes inside the first sector: the sector is read, patched, written.
  IO_STATUS_BLOCK ioStatus{};
  LARGE_INTEGER offset;
  // Bytes 510 to 514 cover the end of sector 0 and the start of sector 1. The read-modify-write
  // therefore reads and writes 1024 bytes starting at the file's first sector.
  offset.QuadPart = 510;
  uint8_t bytes[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(ZwWriteFile(file, nullptr, nullptr, nullptr, &ioStatus, bytes, 5, &offset, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(ioStatus.Information, 5u);
  // The file's first byte lies at the byte offset of its first run's cluster: cluster to sector,
  // times 512.
  const LONGLONG fileStart = static_cast<LONGLONG>(Installed().fs->ClusterToSector(
                                 static_cast<uint64_t>(record->runs[0].lcn))) *
                             512;
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].major, IRP_MJ_READ);
  EXPECT_EQ(g_seen[1].major, IRP_MJ_WRITE);
  EXPECT_EQ(g_seen[1].offset, fileStart);
  EXPECT_EQ(g_seen[1].length, 1024u);

  std::vector<uint8_t> after(1024);
  ASSERT_EQ(Installed().fs->ReadFileData(*record, 0, after.data(), after.size()), kStatusSuccess);
  std::vector<uint8_t> expected = before;
  std::memcpy(&expected[510], bytes, 5);
  EXPECT_EQ(after, expected);
}

TEST_F(StorageStackTest, FileIoWaitsForVolumeRequestsCompletedElsewhere) {
  // In each completion mode the volume finishes its requests differently: pended inline, on
  // another thread, or on another thread at dispatch level. The file system must wait for each one
  // and still return all 1000 bytes from offset 7.
  for (StorageCompletion mode : {StorageCompletion::kPendingInline, StorageCompletion::kOtherThread,
                                 StorageCompletion::kOtherThreadAtDispatch}) {
    machine_->Storage().Knobs(1).completion = mode;
    // Each pass opens a new handle, which TearDown closes.
    HANDLE file = OpenOrFail(kHeaderFile);
    std::vector<uint8_t> buffer(1000);
    IO_STATUS_BLOCK ioStatus{};
    LARGE_INTEGER offset;
    offset.QuadPart = 7;
    ASSERT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &ioStatus, buffer.data(), 1000, &offset,
                         nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(ioStatus.Information, 1000u);
    EXPECT_EQ(std::memcmp(buffer.data(),
                          reinterpret_cast<const uint8_t*>(Installed().header.get()) + 7, 1000),
              0);
  }
  // A thread completing a request must not have recorded any fault.
  EXPECT_TRUE(hk::TakeThreadFaults().empty());
}

// ------------------------------------------------------------ file-system controls

TEST_F(StorageStackTest, RetrievalPointersWalkEndsWithEndOfFile) {
  // The walk asks for one extent at a time, starting from the VCN that the previous answer ended
  // at, until the file system answers STATUS_END_OF_FILE. The guard bounds the loop if the end
  // never comes.
  HANDLE file = OpenOrFail(kHeaderFile);
  const FileRecord* record = Installed().fs->Find(u"\\qvspace.sys");
  ASSERT_NE(record, nullptr);
  LONGLONG vcn = 0;
  std::vector<ClusterRun> runs;
  for (int guard = 0; guard < 100; ++guard) {
    uint8_t out[32];
    // A 32-byte output holds the extent count, the starting VCN at byte 8, and one extent: its
    // next VCN at byte 16 and its LCN at byte 24. STATUS_BUFFER_OVERFLOW means that further
    // extents remain.
    Answer a = FsControl(file, FSCTL_GET_RETRIEVAL_POINTERS, &vcn, sizeof vcn, out, sizeof out);
    if (a.status == STATUS_END_OF_FILE) break;
    ASSERT_TRUE(a.status == STATUS_SUCCESS || a.status == STATUS_BUFFER_OVERFLOW)
        << std::hex << a.status;
    ASSERT_EQ(a.information, 32u);
    const LONGLONG start = static_cast<LONGLONG>(GetLe64(out + 8));
    const LONGLONG next = static_cast<LONGLONG>(GetLe64(out + 16));
    // The run length is the extent's next VCN minus its starting VCN. For example, a start of 0
    // and a next of 3 give 3 clusters at the returned LCN.
    runs.push_back({static_cast<int64_t>(GetLe64(out + 24)), static_cast<uint64_t>(next - start)});
    vcn = next;
  }
  ASSERT_EQ(runs.size(), record->runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].lcn, record->runs[i].lcn);
    EXPECT_EQ(runs[i].clusters, record->runs[i].clusters);
  }
  // 31 bytes cannot hold even one extent, so the call fails rather than warning.
  uint8_t tooSmall[31];
  vcn = 0;
  EXPECT_EQ(
      FsControl(file, FSCTL_GET_RETRIEVAL_POINTERS, &vcn, sizeof vcn, tooSmall, sizeof tooSmall)
          .status,
      STATUS_BUFFER_TOO_SMALL);
}

TEST_F(StorageStackTest, VolumeBitmapAnswersOnVolumeHandlesOnly) {
  HANDLE volume = OpenOrFail(u"\\??\\C:");
  HANDLE file = OpenOrFail(kHeaderFile);
  // A start of 13 is rounded down to 8. The 16-byte header returns that start and the count of
  // clusters from it, and the 64 bytes after the header carry 512 bits of the bitmap.
  LONGLONG start = 13;
  std::vector<uint8_t> out(16 + 64);
  Answer a = FsControl(volume, FSCTL_GET_VOLUME_BITMAP, &start, sizeof start, out.data(),
                       static_cast<ULONG>(out.size()));
  EXPECT_EQ(a.status, STATUS_BUFFER_OVERFLOW) << "more clusters than 512 bits remain";
  EXPECT_EQ(a.information, out.size());
  EXPECT_EQ(GetLe64(out.data()), 8u) << "the start is rounded down to a multiple of 8";
  EXPECT_EQ(GetLe64(out.data() + 8), Installed().fs->GetGeometry().clusterCount - 8);
  // The bitmap is a volume query, so a file handle is refused.
  EXPECT_EQ(FsControl(file, FSCTL_GET_VOLUME_BITMAP, &start, sizeof start, out.data(),
                      static_cast<ULONG>(out.size()))
                .status,
            STATUS_INVALID_PARAMETER);
}

TEST_F(StorageStackTest, MarkHandleNeedsAVolumeHandleOfTheSameVolume) {
  HANDLE volume = OpenOrFail(u"\\??\\C:");
  HANDLE file = OpenOrFail(kHeaderFile);
  HANDLE other = OpenOrFail(u"\\??\\C:\\boot\\bcd");
  // The local struct lays out MARK_HANDLE_INFO's three fields in order. Its first field and its
  // handle-info field are passed as 4 and 1.
  struct {
    ULONG UsnSourceInfo;
    HANDLE VolumeHandle;
    ULONG HandleInfo;
  } info{4, other, 1};
  // The handle passed must be a volume handle on the same volume. A file handle is refused and
  // leaves the file unpinned.
  EXPECT_EQ(FsControl(file, FSCTL_MARK_HANDLE, &info, sizeof info, nullptr, 0).status,
            STATUS_INVALID_PARAMETER);
  EXPECT_FALSE(Installed().fs->Find(u"\\qvspace.sys")->pinned);
  info.VolumeHandle = volume;
  EXPECT_EQ(FsControl(file, FSCTL_MARK_HANDLE, &info, sizeof info, nullptr, 0).status,
            STATUS_SUCCESS);
  EXPECT_TRUE(Installed().fs->Find(u"\\qvspace.sys")->pinned);
  // Four bytes hold only the first field, so the input is too small.
  EXPECT_EQ(FsControl(file, FSCTL_MARK_HANDLE, &info, 4, nullptr, 0).status,
            STATUS_BUFFER_TOO_SMALL);
}

TEST_F(StorageStackTest, LockAndDismountAreVolumeState) {
  HANDLE volume = OpenOrFail(u"\\??\\C:");
  // The second lock is denied because the volume is already locked. Dismount then succeeds, and
  // the model records both states.
  EXPECT_EQ(FsControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(FsControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0).status,
            STATUS_ACCESS_DENIED);
  EXPECT_EQ(FsControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0).status,
            STATUS_SUCCESS);
  EXPECT_TRUE(Installed().fs->IsLocked());
  EXPECT_TRUE(Installed().fs->IsDismounted());
}

TEST_F(StorageStackTest, RequestsAFileSystemCannotServeAreRecorded) {
  // A file-system control that reaches the volume device itself.
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  // The request is built as a device control and its major code is then changed, so a file-system
  // control reaches the volume device itself rather than a file system.
  PIRP irp = IoBuildDeviceIoControlRequest(FSCTL_LOCK_VOLUME, machine_->ProtectedVolume(), nullptr,
                                           0, nullptr, 0, FALSE, &event, &ioStatus);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
  // The call's own return is compared, with no wait, so the volume must refuse the request
  // synchronously.
  EXPECT_EQ(IoCallDriver(machine_->ProtectedVolume(), irp), kInvalidDeviceRequest);
  // A flush without a file object, sent to the file system.
  PDEVICE_OBJECT fs = machine_->Storage().FileSystemDevice(1);
  // A flush sent to the file-system device with no file object is refused and counted.
  EXPECT_EQ(Transfer(fs, IRP_MJ_FLUSH_BUFFERS, 0, 0, nullptr).status, STATUS_INVALID_PARAMETER);
  const VolumeRecords records = machine_->Storage().Records(1);
  EXPECT_EQ(records.foreignFileSystemControls, 1u);
  EXPECT_EQ(records.flushesWithoutFileObject, 1u);
}

TEST_F(StorageStackTest, RegistryHoldsTheInstalledParameterRecord) {
  UNICODE_STRING key;
  RtlInitUnicodeString(&key, machine_->ServiceKey().c_str());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &key, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                             nullptr);
  HANDLE handle;
  // The installed parameter record is stored under the machine's service key as the value
  // "Parameter".
  ASSERT_EQ(ZwOpenKey(&handle, KEY_READ, &attributes), STATUS_SUCCESS);
  UNICODE_STRING value;
  RtlInitUnicodeString(&value, u"Parameter");
  std::vector<uint8_t> answer(2048);
  ULONG length = 0;
  EXPECT_EQ(
      ZwQueryValueKey(handle, &value, KeyValuePartialInformation, answer.data(), 2048, &length),
      STATUS_SUCCESS);
  ZwClose(handle);
  const auto* partial = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(answer.data());
  // The partial-information header precedes the data. The data must be exactly 1024 bytes and
  // match the installed parameters byte for byte.
  ASSERT_EQ(partial->DataLength, 1024u);
  EXPECT_EQ(std::memcmp(partial->Data, &Installed().parameters, 1024), 0);
  EXPECT_EQ(Installed().parameters.ProtectedDrive, u'C');
}

// ------------------------------------------------------------ the mount manager

std::vector<uint8_t> CreatePointInput(const std::u16string& link, const std::u16string& device) {
  // Builds MOUNTMGR_CREATE_POINT_INPUT: four USHORTs giving the link's offset and length and the
  // device name's offset and length, followed by both names. For "\DosDevices\E:" (28 bytes) the
  // device name starts at 8 + 28 = 36.
  std::vector<uint8_t> in(8 + (link.size() + device.size()) * 2);
  PutLe16(&in[0], 8);
  PutLe16(&in[2], static_cast<uint16_t>(link.size() * 2));
  PutLe16(&in[4], static_cast<uint16_t>(8 + link.size() * 2));
  PutLe16(&in[6], static_cast<uint16_t>(device.size() * 2));
  std::memcpy(&in[8], link.data(), link.size() * 2);
  std::memcpy(&in[8 + link.size() * 2], device.data(), device.size() * 2);
  return in;
}

std::vector<uint8_t> DeletePointsInput(const std::u16string& link) {
  // Builds a 24-byte MOUNTMGR_MOUNT_POINT that names only the link: a ULONG offset of 24 and a
  // USHORT length, with the unique-id and device fields left zero. The link follows the header.
  std::vector<uint8_t> in(24 + link.size() * 2, 0);
  PutLe32(&in[0], 24);
  PutLe16(&in[4], static_cast<uint16_t>(link.size() * 2));
  std::memcpy(&in[24], link.data(), link.size() * 2);
  return in;
}

class MountManagerTest : public StorageStackTest {
 protected:
  void SetUp() override {
    StorageStackTest::SetUp();
    // Adding a manager must collide, which confirms that the machine already built one under the
    // well-known name.
    ASSERT_EQ(machine_->Storage().AddMountManager(), STATUS_OBJECT_NAME_COLLISION)
        << "the machine has one";
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, MOUNTMGR_DEVICE_NAME);
    // The device pointer is reached through a referenced file object, which TearDown dereferences
    // before the machine goes away.
    ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_READ_ATTRIBUTES, &file_, &manager_),
              STATUS_SUCCESS);
  }
  void TearDown() override {
    if (file_ != nullptr) ObDereferenceObject(file_);
    StorageStackTest::TearDown();
  }
  // The input vector is taken by value and stays alive for the whole synchronous call.
  Answer Send(ULONG code, std::vector<uint8_t> in, void* out = nullptr, ULONG outLength = 0) {
    return Ioctl(manager_, code, out, outLength, in.data(), static_cast<ULONG>(in.size()));
  }
  PFILE_OBJECT file_ = nullptr;
  PDEVICE_OBJECT manager_ = nullptr;
};

TEST_F(MountManagerTest, CreatePointLinksTheNameItselfAndRefusesASecond) {
  const std::u16string device = u"\\Device\\HarddiskVolume1";
  EXPECT_EQ(Send(IOCTL_MOUNTMGR_CREATE_POINT, CreatePointInput(u"\\DosDevices\\E:", device)).status,
            STATUS_SUCCESS);
  HANDLE handle;
  // The created link works at once: a file opens through E:.
  EXPECT_EQ(Open(u"\\??\\E:\\boot\\bcd", FILE_SYNCHRONOUS_IO_NONALERT, &handle), STATUS_SUCCESS);
  EXPECT_EQ(Send(IOCTL_MOUNTMGR_CREATE_POINT, CreatePointInput(u"\\DosDevices\\E:", device)).status,
            STATUS_OBJECT_NAME_COLLISION);
  // Names that reach past the input.
  std::vector<uint8_t> in = CreatePointInput(u"\\DosDevices\\G:", device);
  // The stated device length runs two bytes past the end of the input, so the request is refused.
  // A 7-byte input cannot hold the 8-byte header either.
  PutLe16(&in[6], static_cast<uint16_t>(device.size() * 2 + 2));
  EXPECT_EQ(Send(IOCTL_MOUNTMGR_CREATE_POINT, in).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Send(IOCTL_MOUNTMGR_CREATE_POINT, std::vector<uint8_t>(7)).status,
            STATUS_INVALID_PARAMETER);
}

TEST_F(MountManagerTest, DeletePointsRemovesTheLinkAndAnswersThePoint) {
  const std::u16string link = u"\\DosDevices\\E:";
  const std::u16string device = u"\\Device\\HarddiskVolume1";
  ASSERT_EQ(Send(IOCTL_MOUNTMGR_CREATE_POINT, CreatePointInput(link, device)).status,
            STATUS_SUCCESS);
  std::vector<uint8_t> out(4096, 0xCC);
  Answer a = Send(IOCTL_MOUNTMGR_DELETE_POINTS, DeletePointsInput(u"\\??\\E:"), out.data(), 4096);
  ASSERT_EQ(a.status, STATUS_SUCCESS);
  const uint32_t size = GetLe32(out.data());
  // 8 bytes of header plus one 24-byte point make 32. The names add (6 + 23) × 2 = 58 bytes, for a
  // Size of 90, with the link counted as this request named it.
  EXPECT_EQ(size, 32 + (6 + device.size()) * 2);
  EXPECT_EQ(a.information, size);
  EXPECT_EQ(GetLe32(out.data() + 4), 1u);
  EXPECT_EQ(
      std::memcmp(out.data() + GetLe32(out.data() + 8 + 16), device.data(), device.size() * 2), 0);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, link.c_str());
  EXPECT_EQ(IoDeleteSymbolicLink(&name), STATUS_OBJECT_NAME_NOT_FOUND)
      << "the manager removed it already";
  // Once deleted, the same link is no longer found.
  EXPECT_EQ(Send(IOCTL_MOUNTMGR_DELETE_POINTS, DeletePointsInput(link), out.data(), 4096).status,
            STATUS_OBJECT_NAME_NOT_FOUND);

  // Too small for the answer: its size, and the warning.
  ASSERT_EQ(Send(IOCTL_MOUNTMGR_CREATE_POINT, CreatePointInput(link, device)).status,
            STATUS_SUCCESS);
  std::vector<uint8_t> small(40, 0xCC);
  // 40 bytes hold the 32-byte head but not the names. Only 32 bytes are copied, together with the
  // full Size, (14 + 23) × 2 + 32 = 106, so a caller can retry with enough room.
  a = Send(IOCTL_MOUNTMGR_DELETE_POINTS, DeletePointsInput(link), small.data(), 40);
  EXPECT_EQ(a.status, STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(a.information, 32u);
  EXPECT_EQ(GetLe32(small.data()), 32 + (link.size() + device.size()) * 2)
      << "the point as this request named it";
  EXPECT_EQ(small[32], 0xCC) << "nothing past the copied head";
}

TEST_F(MountManagerTest, ArrivalQueriesTheDeviceAndGivesOnlyAskedForLetters) {
  const std::u16string device = u"\\Device\\HarddiskVolume1";
  // The arrival input is a USHORT byte length followed by the device name.
  std::vector<uint8_t> in(2 + device.size() * 2);
  PutLe16(in.data(), static_cast<uint16_t>(device.size() * 2));
  std::memcpy(&in[2], device.data(), device.size() * 2);
  // The first arrival has no letter requested, so it creates no link. After a letter is requested,
  // the second arrival creates the F: link. Both arrivals query the device's name.
  ASSERT_EQ(Send(IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION, in).status, STATUS_SUCCESS);
  machine_->Storage().GiveLetterOnArrival(device, u'F');
  ASSERT_EQ(Send(IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION, in).status, STATUS_SUCCESS);
  const StorageStack::MountManagerRecords seen = machine_->Storage().MountManagerSeen();
  ASSERT_EQ(seen.queriedNames.size(), 2u);
  EXPECT_EQ(seen.queriedNames[0], device);
  ASSERT_EQ(seen.createdLinks.size(), 1u);
  HANDLE handle;
  EXPECT_EQ(Open(u"\\??\\F:\\boot\\bcd", FILE_SYNCHRONOUS_IO_NONALERT, &handle), STATUS_SUCCESS);
  // The length is set to the input's whole size, 48 bytes, while only 46 bytes of name follow it,
  // so the request is refused.
  PutLe16(in.data(), static_cast<uint16_t>(in.size()));  // past the input
  EXPECT_EQ(Send(IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION, in).status, STATUS_INVALID_PARAMETER);
}

}  // namespace
}  // namespace vh::storage
