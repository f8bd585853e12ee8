// The I/O manager: names, drivers, devices and stacks, IRPs and their
// completion, MDLs, file objects, remove locks.
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string_view>
#include <vector>

#include "hostkernel/call_and_wait.h"
#include "internal.h"

namespace hk::detail {
namespace {

// Tag for the system buffers and DOS-name buffers this unit allocates, so LivePoolBytes can count
// them apart from drivers' blocks.
constexpr ULONG kSystemTag = 0x20206F49;  // 'Io  '
// Bytes appended after each system buffer and filled with kGuardByte; ReleaseSystemBuffer faults
// if any of them changed, i.e. a driver wrote past the requested length.
constexpr std::size_t kSystemBufferGuard = 16;
constexpr unsigned char kGuardByte = 0xFD;

// Stored in HostKind, it decides how completion ends: allocated and asynchronous IRPs must be
// freed by their owner's completion routine, while synchronous and threaded-file ones are finished
// by FinalCompletion. Values start at 1, so a zeroed HostKind matches none.
enum IrpKind : ULONG { kIrpAllocated = 1, kIrpSynchronous, kIrpAsynchronous, kIrpThreadedFile };

// One namespace entry: a device name points at its device, a link holds a target name that is
// resolved again, and a host directory holds a directory path widened byte by byte.
struct NameEntry {
  enum Kind { kDevice, kLink, kHostDirectory } kind;
  PDEVICE_OBJECT device;
  std::u16string target;
};

// One extension per (driver, id) pair; the memory comes from operator new and is released in
// ResetIo.
struct DriverExtensionRecord {
  PDRIVER_OBJECT driver;
  PVOID id;
  void* memory;
};

// Queued by IoRegisterDriverReinitialization and consumed by RunReinitialization.
struct ReinitRecord {
  PDRIVER_OBJECT driver;
  PDRIVER_REINITIALIZE routine;
  PVOID context;
};

// A dispatch call in progress, for the pending-return checks. It belongs to
// the IRP of its generation: once that IRP is freed, a new one may take its
// address (and stack locations) while the old dispatch routine is still on
// its way out, and its marks and completions are none of this frame's.
struct Frame {
  // Generation of the IRP when the dispatch call started, or 0 if the IRP was no longer live.
  unsigned long long generation = 0;
  // Set by IoMarkIrpPending on this stack location while the dispatch routine runs.
  bool markedDuring = false;
  // SL_PENDING_RETURNED was already set on the location when the call began.
  bool premarked = false;
  // Completion passed this location before the dispatch routine returned; the location may already
  // belong to another IRP by the time it returns.
  bool passed = false;
  // The pending mark completion saw at the moment it passed, kept because the stack may be reused
  // afterwards.
  bool markedWhenPassed = false;
};

// Recursive, because code holding it calls other functions that lock it again, e.g.
// IoGetAttachedDeviceReference calling IoGetAttachedDevice.
std::recursive_mutex g_ioLock;
// Keyed by canonical (upper-cased, folded) names; ResolveName looks them up by exact match on
// prefixes.
std::map<std::u16string, NameEntry> g_names;
// The device's name in the caller's original case, which is what ObQueryNameString reports.
std::map<PDEVICE_OBJECT, std::u16string> g_deviceNames;
std::map<PDEVICE_OBJECT, std::u16string> g_dosNames;
// Only devices with a descriptor appear here; UserMayOpen treats every other device as open to
// all.
std::map<PDEVICE_OBJECT, std::u16string> g_deviceSecurity;  // SDDL of secure devices
// Selects the token for user-mode opens and the administrator flag for descriptor checks; ResetIo
// sets it back to true.
bool g_userIsAdministrator = true;
// Copied out under the lock and called without it, in IoCreateDevice.
std::function<void(PDEVICE_OBJECT)> g_deviceCreated;  // a test's hook
// Never destroyed, so what it holds stays reachable to the leak checker
// after static destruction.
std::vector<PDRIVER_OBJECT>& g_drivers = *new std::vector<PDRIVER_OBJECT>;
// Searched linearly by IoAllocateDriverObjectExtension and IoGetDriverObjectExtension.
std::vector<DriverExtensionRecord> g_driverExtensions;
std::vector<ReinitRecord> g_reinit;
// A per-driver counter that RunReinitialization passes as the routine's count; it starts at 1 and
// keeps growing across runs until ResetIo.
std::map<PDRIVER_OBJECT, ULONG> g_reinitCounts;
// Registration order is kept, so ShutdownDevices lists the oldest first.
std::vector<PDEVICE_OBJECT> g_shutdown;
std::vector<PDEVICE_OBJECT> g_lastChance;
// A stack location's address may belong to a new IRP while an older IoCallDriver frame for it is
// still registered, so one key can hold several frames; each user filters them by generation.
std::multimap<PIO_STACK_LOCATION, Frame*> g_frames;
// Keeps each registry path alive, so the Buffer handed to a driver's entry routine points at
// storage that outlives LoadDriver.
std::vector<std::u16string*> g_registryPaths;
// Never destroyed, so what it holds stays reachable to the leak checker
// after static destruction.
std::set<PIRP>& g_liveIrps = *new std::set<PIRP>;  // kept reachable even when abandoned by a fault
// Each live IRP's generation, unique for the run: what ties a frame to it.
// Never destroyed, like the sets around it.
std::map<PIRP, unsigned long long>& g_irpGenerations = *new std::map<PIRP, unsigned long long>;
// Pre-incremented in NewIrp, so live IRPs get 1, 2, 3 and so on; GenerationOf uses 0 to mean "not
// live".
unsigned long long g_lastIrpGeneration = 0;
// Never destroyed, so what it holds stays reachable to the leak checker
// after static destruction.
std::set<PMDL>& g_liveMdls = *new std::set<PMDL>;
// Never destroyed, so what it holds stays reachable to the leak checker
// after static destruction.
std::vector<void*>& g_abandonedIo = *new std::vector<void*>;
// 0 means disarmed; n means the nth NewIrp from the moment of arming fails.
unsigned g_irpFailCountdown = 0;
// Counts PoStartNextPowerIrp calls for PoStartNextPowerIrpCount; reset by ResetIo.
unsigned g_powerStarts = 0;

bool TakeIrpFailure() {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  // Decrements only while armed and reports true exactly when the count reaches zero, which leaves
  // it disarmed. E.g. armed with 2: first call 2→1 false, second 1→0 true, third call false with
  // no change.
  return g_irpFailCountdown != 0 && --g_irpFailCountdown == 0;
}

DEVOBJ_EXTENSION* Ext(PDEVICE_OBJECT device) { return device->DeviceObjectExtension; }

// Host bookkeeping kept beside each device.
struct DeviceHostState {
  // File objects whose create succeeded and that are not yet destroyed; IoDeleteDevice compares
  // this with ReferenceCount.
  LONG openFiles = 0;
  // Set by IoDeleteDevice; afterwards a second delete faults, OpenDevice refuses the device and
  // nothing can attach above it.
  bool deletePending = false;
};
// Entries are added by CreateDevice and erased by DestroyDevice when the device's memory goes.
std::map<PDEVICE_OBJECT, DeviceHostState> g_deviceState;

// The default for every major function of a new driver: it completes the IRP at once, so the
// caller gets a finished request rather than a pending one.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

// The device's destroy callback, run when its last reference goes; every per-device map entry is
// dropped before the memory is poisoned.
void DestroyDevice(void* body) {
  auto* device = static_cast<PDEVICE_OBJECT>(body);
  {
    std::lock_guard<std::recursive_mutex> guard(g_ioLock);
    g_deviceState.erase(device);
    g_deviceNames.erase(device);
    g_dosNames.erase(device);
    g_deviceSecurity.erase(device);
  }
  // Poisoned, so a worker that outlives its device reads garbage at once.
  std::memset(device, 0xDD, sizeof(DEVICE_OBJECT));
}

// Folds one code unit at a time, so the length never changes; ResolveName relies on this to map
// positions in the canonical name back to the caller's.
std::u16string Upcase(const std::u16string& s) {
  std::u16string out = s;
  for (auto& c : out) c = RtlUpcaseUnicodeChar(c);
  return out;
}

}  // namespace

// Length is in bytes, so Length / 2 gives the characters; a missing string or buffer gives an
// empty name, and an odd Length drops its last byte.
std::u16string ToU16(PCUNICODE_STRING s) {
  if (s == nullptr || s->Buffer == nullptr) return {};
  return std::u16string(s->Buffer, s->Length / 2);
}

std::u16string CanonicalName(const std::u16string& name) {
  std::u16string upper = Upcase(name);
  // Views, not static strings: names are still resolved while a machine
  // shuts down in an exit handler, after later-made statics are gone.
  constexpr std::u16string_view dos = u"\\DOSDEVICES\\";
  constexpr std::u16string_view global = u"\\GLOBAL??\\";
  if (upper.compare(0, dos.size(), dos) == 0) return u"\\??\\" + upper.substr(dos.size());
  if (upper.compare(0, global.size(), global) == 0) return u"\\??\\" + upper.substr(global.size());
  return upper;
}

// Resolves a name through symbolic links to a device (or a host directory)
// and the rest of the path after it.

bool ResolveName(const std::u16string& name, Resolved* out) {
  // The lock is held for the whole walk, so names cannot change between link hops.
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  std::u16string path = name;
  // At most 32 rounds: a cycle of links ends in false instead of looping forever.
  for (int depth = 0; depth < 32; ++depth) {
    std::u16string canonical = CanonicalName(path);
    // Longest name that is the whole path or ends at a separator.
    const NameEntry* best = nullptr;
    std::size_t bestLength = 0;
    // Cuts go from the full length downwards and stop only at the end or just before a backslash,
    // so the first hit is the longest match on a component boundary. E.g. "\Device\Disk\part1"
    // with "\DEVICE\DISK" registered: the full 18 characters miss, then cut 12 (canonical[12] is
    // '\') matches, leaving rest "\part1".
    for (std::size_t cut = canonical.size(); cut > 0; --cut) {
      if (cut != canonical.size() && canonical[cut] != u'\\') continue;
      auto it = g_names.find(canonical.substr(0, cut));
      if (it != g_names.end()) {
        best = &it->second;
        bestLength = cut;
        break;
      }
    }
    // No registered name is a prefix; out is left untouched.
    if (best == nullptr) return false;
    // The rest keeps the caller's case; only the prefix was folded.
    std::u16string rest = path.substr(path.size() - (canonical.size() - bestLength));
    // The link's target is joined with the rest and resolved again from scratch in the next round,
    // including canonicalisation.
    if (best->kind == NameEntry::kLink) {
      path = best->target + rest;
      continue;
    }
    // A host directory yields a host path and no device, so callers that need a device
    // (IoGetDeviceObjectPointer, IoAttachDevice) reject it.
    if (best->kind == NameEntry::kHostDirectory) {
      out->hostPath = Narrow(best->target);
      // Backslashes become slashes; every other code unit is cast to a char.
      for (char16_t c : rest) out->hostPath += c == u'\\' ? '/' : static_cast<char>(c);
      out->remainder = rest;
      return true;
    }
    // The remainder keeps its leading backslash, e.g. "\part1"; for an exact match it is empty.
    out->device = best->device;
    out->remainder = rest;
    return true;
  }
  // Reached only after 32 link hops.
  return false;
}

// Clears every table and knob of this unit back to its starting state; the administrator flag
// returns to true.
void ResetIo() {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  g_names.clear();
  g_deviceNames.clear();
  g_dosNames.clear();
  g_deviceSecurity.clear();
  g_userIsAdministrator = true;
  g_deviceCreated = nullptr;
  g_deviceState.clear();
  g_drivers.clear();
  // Extension memory is released only here, together with its records.
  for (auto& record : g_driverExtensions) ::operator delete(record.memory);
  g_driverExtensions.clear();
  g_reinit.clear();
  g_reinitCounts.clear();
  g_shutdown.clear();
  g_lastChance.clear();
  g_frames.clear();
  // IRPs and MDLs still live are moved into g_abandonedIo rather than freed, where they stay
  // reachable; the live sets start empty.
  for (PIRP irp : g_liveIrps) g_abandonedIo.push_back(irp);
  for (PMDL mdl : g_liveMdls) g_abandonedIo.push_back(mdl);
  g_liveIrps.clear();
  g_irpGenerations.clear();
  g_liveMdls.clear();
  g_irpFailCountdown = 0;
  g_powerStarts = 0;
}

// Counts only; an empty string means every IRP and MDL was freed.
std::string IoReport() {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  std::string report;
  if (!g_liveIrps.empty())
    report += "IRPs never freed: " + std::to_string(g_liveIrps.size()) + "\n";
  if (!g_liveMdls.empty())
    report += "MDLs never freed: " + std::to_string(g_liveMdls.size()) + "\n";
  return report;
}

// Descriptors in SDDL, evaluated as the kernel's access check does for the
// rights the open asks. Rights: two-letter generic and file rights or a hex
// mask. Trustees: two-letter aliases of well-known groups.
namespace {
// File rights that generic rights map to, and the generic-execute bit, used by MapGeneric and the
// two-letter right codes.
constexpr ACCESS_MASK kFileAllAccess = 0x001F01FF;
constexpr ACCESS_MASK kFileGenericRead = 0x00120089;
constexpr ACCESS_MASK kFileGenericWrite = 0x00120116;
constexpr ACCESS_MASK kFileGenericExecute = 0x001200A0;
constexpr ACCESS_MASK kGenericExecute = 0x20000000;

// Clears the four generic bits (the top nibble) and ORs in the file rights each one stands for;
// other bits pass through. E.g. GENERIC_READ | 0x1 becomes kFileGenericRead | 0x1.
ACCESS_MASK MapGeneric(ACCESS_MASK mask) {
  ACCESS_MASK out = mask & 0x0FFFFFFF;
  if (mask & GENERIC_ALL) out |= kFileAllAccess;
  if (mask & GENERIC_READ) out |= kFileGenericRead;
  if (mask & GENERIC_WRITE) out |= kFileGenericWrite;
  if (mask & kGenericExecute) out |= kFileGenericExecute;
  return out;
}

// A hex digit's value, or -1.
int HexDigit(char16_t c) {
  // Accepts both cases; anything else gives -1.
  return c >= u'0' && c <= u'9'   ? c - u'0'
         : c >= u'a' && c <= u'f' ? c - u'a' + 10
         : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                  : -1;
}

// Two forms: "0x" followed by hex digits, e.g. "0x1F" gives 0x1F, or a run of two-letter codes
// ORed together, e.g. "GRGW" gives GENERIC_READ | GENERIC_WRITE. Empty text gives true with mask
// 0; "0x" alone is read as a code pair and rejected; hex digits beyond eight push the earliest
// ones out of the 32-bit mask.
bool RightsOf(const std::u16string& text, ACCESS_MASK* mask) {
  *mask = 0;
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    for (size_t i = 2; i < text.size(); ++i) {
      const char16_t c = text[i];
      const int digit = HexDigit(c);
      if (digit < 0) return false;
      *mask = *mask << 4 | static_cast<ACCESS_MASK>(digit);
    }
    return true;
  }
  // An odd length cannot split into pairs, e.g. "GRX".
  if (text.size() % 2 != 0) return false;
  static const struct {
    const char16_t* code;
    ACCESS_MASK mask;
  } kRights[] = {{u"GA", GENERIC_ALL},
                 {u"GR", GENERIC_READ},
                 {u"GW", GENERIC_WRITE},
                 {u"GX", kGenericExecute},
                 {u"FA", kFileAllAccess},
                 {u"FR", kFileGenericRead},
                 {u"FW", kFileGenericWrite},
                 {u"FX", kFileGenericExecute},
                 {u"RC", READ_CONTROL},
                 {u"WD", WRITE_DAC},
                 {u"SD", DELETE}};
  for (size_t i = 0; i < text.size(); i += 2) {
    bool known = false;
    for (const auto& right : kRights) {
      if (text.compare(i, 2, right.code) == 0) {
        *mask |= right.mask;
        known = true;
      }
    }
    // Any unknown pair rejects the whole rights field.
    if (!known) return false;
  }
  return true;
}

// ACE flags, two letters each. Only inherit-only makes an entry not this
// object's own; an unknown code tears the entry.
bool FlagsOf(const std::u16string& text, bool* inheritOnly) {
  *inheritOnly = false;
  // Empty flags are accepted with inheritOnly false.
  if (text.size() % 2 != 0) return false;
  static const char16_t* const kFlags[] = {u"CI", u"OI", u"NP", u"IO", u"ID", u"SA", u"FA"};
  // Every known flag is accepted, but only IO changes the result.
  for (size_t i = 0; i < text.size(); i += 2) {
    bool known = false;
    for (const char16_t* flag : kFlags) known = known || text.compare(i, 2, flag) == 0;
    if (!known) return false;
    if (text.compare(i, 2, u"IO") == 0) *inheritOnly = true;
  }
  return true;
}

// A trustee as SDDL writes it: one of its two-letter aliases or a SID
// string (S-1-authority-subauthority..., MS-DTYP 2.4.2.1: 1 to 15
// subauthorities of 32 bits, decimal without leading zeros, the authority
// in decimal or as 0x and 12 hex digits). The groups the model answers
// for are named by their alias, however they are written; any other
// well-formed trustee is one the caller's token does not hold.
enum class Trustee { kMalformed, kNamed, kOther };

// A parsed SID string: the authority and each subauthority in order.
struct SidValue {
  uint64_t authority = 0;
  std::vector<uint32_t> subauthorities;
};

// Decimal digits of `text` from `at` up to the next '-' or the end.
bool DecimalField(const std::u16string& text, size_t* at, uint64_t limit, uint64_t* value) {
  // At most 10 digits are read, so the value fits in 64 bits before the limit check at the end.
  const size_t start = *at;
  *value = 0;
  while (*at < text.size() && text[*at] != u'-') {
    const char16_t c = text[*at];
    // Rejects a non-digit or an eleventh digit.
    if (c < u'0' || c > u'9' || *at - start >= 10) return false;
    *value = *value * 10 + static_cast<uint64_t>(c - u'0');
    ++*at;
  }
  const size_t digits = *at - start;
  // A field must have digits, and only a lone "0" may start with 0. E.g. "4294967296" passes the
  // digit checks but exceeds the 32-bit limit.
  if (digits == 0 || (digits > 1 && text[start] == u'0')) return false;
  return *value <= limit;
}

// Reads "S-1-", the authority, then one to 15 "-n" subauthorities. E.g. "S-1-5-32-544" gives
// authority 5 and subauthorities {32, 544}; "S-1-5" has none and fails.
bool ParseSid(const std::u16string& text, SidValue* sid) {
  // A string shorter than four characters compares unequal, so the later index at 4 is within the
  // string.
  if (text.compare(0, 4, u"S-1-") != 0) return false;
  size_t at = 4;
  // A hex authority has exactly 12 digits; the loop below substitutes '-' at the end of the text,
  // which HexDigit rejects.
  if (text.compare(at, 2, u"0x") == 0) {
    at += 2;
    for (int i = 0; i < 12; ++i, ++at) {
      // After the 12 digits, the while loop below requires the next character to be '-'.
      const char16_t c = at < text.size() ? text[at] : u'-';
      const int digit = HexDigit(c);
      if (digit < 0) return false;
      sid->authority = sid->authority << 4 | static_cast<uint64_t>(digit);
    }
  } else if (!DecimalField(text, &at, 0xFFFFFFFFu, &sid->authority)) {
    return false;
  }
  while (at < text.size()) {
    // A sixteenth subauthority, or anything but '-' between fields, rejects the SID.
    if (text[at] != u'-' || sid->subauthorities.size() == 15) return false;
    ++at;
    uint64_t value = 0;
    if (!DecimalField(text, &at, 0xFFFFFFFFu, &value)) return false;
    sid->subauthorities.push_back(static_cast<uint32_t>(value));
  }
  // A SID with an authority and no subauthority is malformed.
  return !sid->subauthorities.empty();
}

// Tries the six answered aliases first, then the other known aliases, then a SID string; a SID
// equal to one of the six groups' well-known SIDs is reported under that alias, so "S-1-5-32-544"
// counts as BA. Anything else that parses is kOther, and the rest is kMalformed.
Trustee TrusteeOf(const std::u16string& trustee, std::u16string* alias) {
  static const struct {
    const char16_t* alias;
    uint64_t authority;
    std::vector<uint32_t> subauthorities;
  } kNamedGroups[] = {{u"SY", 5, {18}}, {u"BA", 5, {32, 544}}, {u"WD", 1, {0}},
                      {u"AU", 5, {11}}, {u"IU", 5, {4}},       {u"BU", 5, {32, 545}}};
  // The aliases SDDL knows besides those (MS-DTYP 2.5.1.1).
  static const char16_t* const kOtherAliases[] = {
      u"DA", u"DG", u"DU", u"ED", u"DD", u"DC", u"BG", u"LA", u"LG", u"AO", u"BO",
      u"PO", u"SO", u"PS", u"CO", u"CG", u"PU", u"RE", u"NU", u"SU", u"RC", u"WR",
      u"AN", u"SA", u"CA", u"RS", u"EA", u"PA", u"RU", u"LS", u"NS", u"RD", u"NO",
      u"MU", u"LU", u"IS", u"CY", u"OW", u"ER", u"RO", u"CD", u"AC", u"RA", u"ES",
      u"MS", u"UD", u"HA", u"CN", u"AA", u"RM", u"LW", u"ME", u"MP", u"HI", u"SI"};
  for (const auto& group : kNamedGroups) {
    if (trustee == group.alias) {
      *alias = group.alias;
      return Trustee::kNamed;
    }
  }
  for (const char16_t* other : kOtherAliases) {
    if (trustee == other) return Trustee::kOther;
  }
  SidValue sid;
  if (!ParseSid(trustee, &sid)) return Trustee::kMalformed;
  for (const auto& group : kNamedGroups) {
    if (sid.authority == group.authority && sid.subauthorities == group.subauthorities) {
      *alias = group.alias;
      return Trustee::kNamed;
    }
  }
  return Trustee::kOther;
}

// WD, AU, IU and BU are held by every user-mode caller, and BA only by an administrator; SY and
// all other aliases are never held.
bool UserHasTrustee(const std::u16string& alias, bool administrator) {
  for (const char16_t* everyone : {u"WD", u"AU", u"IU", u"BU"}) {
    if (alias == everyone) return true;
  }
  return administrator && alias == u"BA";
}

// Splits on ';' with no quoting; n separators give n + 1 fields, empty ones kept. E.g.
// "A;;GA;;;WD" gives {"A", "", "GA", "", "", "WD"}.
std::vector<std::u16string> Fields(const std::u16string& ace) {
  std::vector<std::u16string> out(1);
  for (char16_t c : ace) {
    if (c == u';') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}
}  // namespace

// Walks the DACL's ACEs in order, granting and refusing only the desired rights. E.g. for
// "D:(D;;GW;;;WD)(A;;GA;;;WD)" a write is refused at the first ACE, but with the ACEs swapped, the
// allow grants everything first and the call returns true before the deny is read.
bool DescriptorAllowsUser(const std::u16string& sddl, bool administrator, ACCESS_MASK desired) {
  // Desired rights are mapped first, so generic requests compare against the file rights in the
  // ACEs.
  desired = MapGeneric(desired);
  const size_t dacl = sddl.find(u"D:");
  if (dacl == std::u16string::npos) return true;  // no DACL: no check
  // Skips DACL flags such as "P" or "AI" up to the first ACE, or to the ':' of a following
  // section.
  size_t at = dacl + 2;
  while (at < sddl.size() && sddl[at] != u'(' && sddl[at] != u':') ++at;
  // Checked at the text right after "D:", before any ACE, so flags in front of it are not allowed.
  if (sddl.compare(dacl + 2, 17, u"NO_ACCESS_CONTROL") == 0) return true;
  ACCESS_MASK granted = 0;
  // The loop ends at the first character after an ACE that is not '(', e.g. the start of an "S:"
  // section.
  while (at < sddl.size() && sddl[at] == u'(') {
    const size_t close = sddl.find(u')', at);
    if (close == std::u16string::npos) return false;  // a torn descriptor grants nothing
    const std::vector<std::u16string> f = Fields(sddl.substr(at + 1, close - at - 1));
    at = close + 1;
    ACCESS_MASK mask = 0;
    bool inheritOnly = false;
    std::u16string trustee;
    // An ACE needs exactly six fields: type, flags, rights, object type, inherited object type and
    // trustee.
    const Trustee kind = f.size() == 6 ? TrusteeOf(f[5], &trustee) : Trustee::kMalformed;
    // Any malformed part of any ACE tears the whole descriptor, even when an earlier ACE already
    // granted something.
    if (kind == Trustee::kMalformed || !RightsOf(f[2], &mask) || !FlagsOf(f[1], &inheritOnly))
      return false;
    if (inheritOnly) continue;  // not this object's
    // The access check passes over an ACE whose trustee is not in the
    // caller's token, a deny as an allow.
    if (kind == Trustee::kOther || !UserHasTrustee(trustee, administrator)) continue;
    mask = MapGeneric(mask);
    // Types other than "A" and "D" (e.g. audit entries) neither grant nor refuse.
    if (f[0] == u"D") {
      // A deny refuses only desired rights not yet granted, so an earlier allow outranks a later
      // deny.
      if (mask & desired & ~granted) return false;
    } else if (f[0] == u"A") {
      granted |= mask & desired;
    }
    // Returns as soon as every desired right is granted; later ACEs are not read.
    if (desired != 0 && (granted & desired) == desired) return true;
  }
  // An empty request is never granted here; only a missing DACL or NO_ACCESS_CONTROL lets it
  // through.
  return (granted & desired) == desired && desired != 0;
}

// Whether a user-mode caller may open `device` asking for `desired`: a
// device without a descriptor is open to everyone; one with a descriptor
// only as its ACEs allow. A name beyond the device's own is checked only
// under FILE_DEVICE_SECURE_OPEN.
bool UserMayOpen(PDEVICE_OBJECT device, const std::u16string& remainder, ACCESS_MASK desired) {
  // Held while the descriptor is evaluated, so a concurrent SetDeviceSecurity cannot change the
  // text mid-check.
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  auto found = g_deviceSecurity.find(device);
  if (found == g_deviceSecurity.end()) return true;
  // E.g. a descriptor that grants nothing refuses "\Device\Foo" itself but lets "\Device\Foo\x"
  // through, unless the device has FILE_DEVICE_SECURE_OPEN.
  if (!remainder.empty() && (device->Characteristics & FILE_DEVICE_SECURE_OPEN) == 0) return true;
  return DescriptorAllowsUser(found->second, g_userIsAdministrator, desired);
}

// The tokens opens act with: the system's for kernel-mode opens, the
// user's (an administrator's or a standard user's) for user-mode ones.
struct HostToken {
  // Handed out as a PACCESS_TOKEN; SeTokenIsAdmin reads it back from there.
  bool administrator;
};
// Three distinct objects, two with the same contents; TokenFor chooses one by mode and by the
// administrator flag.
const HostToken kSystemToken{true};
const HostToken kAdministratorToken{true};
const HostToken kStandardUserToken{false};

PACCESS_TOKEN TokenFor(KPROCESSOR_MODE mode) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  const HostToken* token = mode == KernelMode      ? &kSystemToken
                           : g_userIsAdministrator ? &kAdministratorToken
                                                   : &kStandardUserToken;
  // PACCESS_TOKEN is a non-const pointer; the token is only read through it, by SeTokenIsAdmin.
  return const_cast<HostToken*>(token);
}

}  // namespace hk::detail

using namespace hk::detail;

// ---------------------------------------------------------------- drivers

namespace {
// One allocation holds the DRIVER_OBJECT, then the DRIVER_EXTENSION, then the name. E.g.
// "\Driver\Foo" has 11 characters: Length 22, MaximumLength 24.
PDRIVER_OBJECT NewDriver(const std::u16string& name) {
  std::size_t nameBytes = name.size() * 2;
  auto* driver = static_cast<PDRIVER_OBJECT>(ObAllocate(
      ObKind::Driver, sizeof(DRIVER_OBJECT) + sizeof(DRIVER_EXTENSION) + nameBytes + 2, nullptr));
  // Excluded from LeakReport's live objects, since drivers are never dereferenced before
  // ResetKernel.
  HeaderOf(driver)->ignoreAtTeardown = true;  // drivers live until the kernel is reset
  driver->Type = IO_TYPE_DRIVER;
  driver->Size = sizeof(DRIVER_OBJECT);
  driver->DriverExtension = reinterpret_cast<PDRIVER_EXTENSION>(driver + 1);
  driver->DriverExtension->DriverObject = driver;
  auto* nameBuffer = reinterpret_cast<PWSTR>(driver->DriverExtension + 1);
  std::memcpy(nameBuffer, name.data(), nameBytes);
  driver->DriverName = {static_cast<USHORT>(nameBytes), static_cast<USHORT>(nameBytes + 2),
                        nameBuffer};
  // The entry routine replaces the ones it serves; the rest keep answering
  // STATUS_INVALID_DEVICE_REQUEST.
  for (auto& routine : driver->MajorFunction) routine = InvalidDeviceRequest;
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  g_drivers.push_back(driver);
  return driver;
}
}  // namespace

namespace hk {
// A driver object whose entry routine is never run.
PDRIVER_OBJECT CreateTestDriver(const std::u16string& name) { return NewDriver(name); }

// An empty function clears the hook.
void OnDeviceCreated(std::function<void(PDEVICE_OBJECT)> hook) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  g_deviceCreated = std::move(hook);
}

// The driver object is returned even when the entry routine fails; the failure is seen only
// through entryStatus.
PDRIVER_OBJECT LoadDriver(const std::u16string& name, PDRIVER_INITIALIZE entry,
                          const std::u16string& registryPath, NTSTATUS* entryStatus) {
  PDRIVER_OBJECT driver = NewDriver(name);
  driver->DriverInit = entry;
  std::u16string* path;
  {
    std::lock_guard<std::recursive_mutex> guard(g_ioLock);
    path = new std::u16string(registryPath);
    g_registryPaths.push_back(path);
  }
  UNICODE_STRING registry{static_cast<USHORT>(path->size() * 2),
                          static_cast<USHORT>(path->size() * 2), &(*path)[0]};
  // Checked after the driver object and path already exist, just before the entry routine is
  // called on the caller's thread.
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) Fault("LoadDriver at raised IRQL");
  NTSTATUS status = entry(driver, &registry);
  if (entryStatus) *entryStatus = status;
  return driver;
}

// The queue is swapped out under the lock and the routines run without it, so a routine may
// register again; that registration waits in the fresh queue for the next call.
void RunReinitialization() {
  std::vector<ReinitRecord> records;
  {
    std::lock_guard<std::recursive_mutex> guard(g_ioLock);
    records.swap(g_reinit);
  }
  for (const ReinitRecord& r : records) {
    ULONG count;
    {
      std::lock_guard<std::recursive_mutex> guard(g_ioLock);
      // The count is per driver and cumulative, so a routine that re-registers sees 1, then 2 on
      // the next run.
      count = ++g_reinitCounts[r.driver];
    }
    r.routine(r.driver, r.context, count);
  }
}

// An empty name removes the entry, after which IoVolumeDeviceToDosName fails for that volume.
void SetVolumeDosName(PDEVICE_OBJECT volume, const std::u16string& dosName) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  if (dosName.empty()) {
    g_dosNames.erase(volume);
  } else {
    g_dosNames[volume] = dosName;
  }
}

// Only files opened afterwards record the VPB in OpenDevice and so go to the file system's stack
// through IoGetRelatedDeviceObject; files already open stay on the volume.
void MountFileSystem(PDEVICE_OBJECT volume, PDEVICE_OBJECT fileSystemDevice) {
  if (volume->Vpb == nullptr) Fault("MountFileSystem on a device without a VPB");
  volume->Vpb->DeviceObject = fileSystemDevice;
  volume->Vpb->Flags |= VPB_MOUNTED;
}

// The directory is widened byte by byte; ResolveName narrows it back the same way.
void MapHostPath(const std::u16string& ntPrefix, const std::string& hostDirectory) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  g_names[CanonicalName(ntPrefix)] = {NameEntry::kHostDirectory, nullptr,
                                      std::u16string(hostDirectory.begin(), hostDirectory.end())};
}

void FailIrpAllocation(unsigned nth) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  g_irpFailCountdown = nth;
}

unsigned PoStartNextPowerIrpCount() {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  return g_powerStarts;
}

// Returns a copy, so the test can keep it after later registrations.
std::vector<PDEVICE_OBJECT> ShutdownDevices(bool lastChance) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  return lastChance ? g_lastChance : g_shutdown;
}

// The event must be the IRP's UserEvent, which FinalCompletion sets after writing the IoStatus
// block. A status other than STATUS_PENDING is returned as it stands, without waiting.
NTSTATUS CallDriverAndWait(PDEVICE_OBJECT device, PIRP irp, PKEVENT event,
                           PIO_STATUS_BLOCK ioStatus) {
  // Lets callers pass a build that failed straight through.
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = IoCallDriver(device, irp);
  if (status == STATUS_PENDING) {
    // Set by the request's final completion, on whatever thread ends it.
    KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus->Status;
  }
  return status;
}
}  // namespace hk

NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT driver, PVOID id, ULONG size,
                                         PVOID* extension) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  *extension = nullptr;
  // A second extension for the same (driver, id) pair collides, and *extension stays null.
  for (const auto& record : g_driverExtensions) {
    if (record.driver == driver && record.id == id) return STATUS_OBJECT_NAME_COLLISION;
  }
  // A failed allocation leaves no record behind.
  void* memory = ::operator new(size, std::nothrow);
  if (memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(memory, 0, size);  // the I/O manager zeroes it
  g_driverExtensions.push_back({driver, id, memory});
  *extension = memory;
  return STATUS_SUCCESS;
}

PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT driver, PVOID id) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  for (const auto& record : g_driverExtensions) {
    if (record.driver == driver && record.id == id) return record.memory;
  }
  return nullptr;
}

// Registrations made while RunReinitialization is running wait for its next call.
void IoRegisterDriverReinitialization(PDRIVER_OBJECT driver, PDRIVER_REINITIALIZE routine,
                                      PVOID context) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  g_reinit.push_back({driver, routine, context});
}

// Shares the ordinary reinitialisation queue.
void IoRegisterBootDriverReinitialization(PDRIVER_OBJECT driver, PDRIVER_REINITIALIZE routine,
                                          PVOID context) {
  IoRegisterDriverReinitialization(driver, routine, context);
}

// Appends without a duplicate check, so registering twice lists a device twice.
NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT device) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  g_shutdown.push_back(device);
  return STATUS_SUCCESS;
}

NTSTATUS IoRegisterLastChanceShutdownNotification(PDEVICE_OBJECT device) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  g_lastChance.push_back(device);
  return STATUS_SUCCESS;
}

// Removes every occurrence of the device from both lists.
void IoUnregisterShutdownNotification(PDEVICE_OBJECT device) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  for (auto* list : {&g_shutdown, &g_lastChance}) {
    // erase returns the next element, so the iterator advances only when nothing was erased.
    for (auto it = list->begin(); it != list->end();) it = *it == device ? list->erase(it) : it + 1;
  }
}

// ---------------------------------------------------------------- devices

namespace {

// Layout: DEVICE_OBJECT, DEVOBJ_EXTENSION and a VPB slot rounded up to 16 bytes, then the device
// extension. E.g. a 0x1A3-byte head becomes 0x1B0, and the extension starts there.
NTSTATUS CreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name,
                      DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                      PDEVICE_OBJECT* device) {
  *device = nullptr;
  std::u16string canonical = name ? CanonicalName(ToU16(name)) : std::u16string();
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  // A name collides with any existing entry, a link or host directory included, before anything is
  // allocated.
  if (!canonical.empty() && g_names.count(canonical)) return STATUS_OBJECT_NAME_COLLISION;
  // Only disk, CD-ROM and virtual-disk devices get a VPB and a 512-byte sector size; for the
  // others the VPB slot stays unused.
  bool hasVpb =
      type == FILE_DEVICE_DISK || type == FILE_DEVICE_CD_ROM || type == FILE_DEVICE_VIRTUAL_DISK;
  std::size_t head =
      (sizeof(DEVICE_OBJECT) + sizeof(DEVOBJ_EXTENSION) + sizeof(VPB) + 15) & ~std::size_t{15};
  auto* raw =
      static_cast<unsigned char*>(ObAllocate(ObKind::Device, head + extensionSize, DestroyDevice));
  auto* dev = reinterpret_cast<PDEVICE_OBJECT>(raw);
  dev->Type = IO_TYPE_DEVICE;
  // Counts the object and its extension, not the host header or the VPB slot.
  dev->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + extensionSize);
  dev->DriverObject = driver;
  // OpenDevice refuses the device until the driver clears DO_DEVICE_INITIALIZING.
  dev->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
  dev->Characteristics = characteristics;
  dev->DeviceType = type;
  dev->StackSize = 1;
  dev->SectorSize = hasVpb ? 512 : 0;
  // An extensionSize of 0 leaves DeviceExtension null.
  dev->DeviceExtension = extensionSize ? raw + head : nullptr;  // zeroed, as the I/O manager does
  dev->DeviceObjectExtension = reinterpret_cast<DEVOBJ_EXTENSION*>(dev + 1);
  dev->DeviceObjectExtension->DeviceObject = dev;
  if (hasVpb) {
    dev->Vpb = reinterpret_cast<PVPB>(dev->DeviceObjectExtension + 1);
    dev->Vpb->Type = IO_TYPE_VPB;
    dev->Vpb->Size = sizeof(VPB);
    dev->Vpb->RealDevice = dev;
  }
  // New devices go to the head of the driver's list.
  dev->NextDevice = driver->DeviceObject;
  // New devices go to the head of the driver's list.
  driver->DeviceObject = dev;
  // A fresh entry with no open files and no delete pending.
  g_deviceState[dev] = {};
  if (!canonical.empty()) {
    // Registered under the canonical name; the original spelling is kept for ObQueryNameString.
    g_names[canonical] = {NameEntry::kDevice, dev, {}};
    g_deviceNames[dev] = ToU16(name);
  }
  *device = dev;
  return STATUS_SUCCESS;
}

}  // namespace

// The creation hook runs only when a device was actually created.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name,
                        DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* device) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice");
  const NTSTATUS status =
      CreateDevice(driver, extensionSize, name, type, characteristics, exclusive, device);
  // The hook is copied under the lock, so a concurrent OnDeviceCreated cannot change it during the
  // call.
  std::function<void(PDEVICE_OBJECT)> hook;
  if (NT_SUCCESS(status)) {
    std::lock_guard<std::recursive_mutex> guard(g_ioLock);
    hook = g_deviceCreated;
  }
  // Outside the I/O lock: the hook may start threads that create devices.
  if (hook) hook(*device);
  return status;
}

// A missing or empty descriptor is refused before any device exists; the class GUID is not used.
NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name,
                              DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                              PCUNICODE_STRING sddl, const GUID*, PDEVICE_OBJECT* device) {
  if (sddl == nullptr || sddl->Buffer == nullptr || sddl->Length == 0) {
    *device = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status =
      IoCreateDevice(driver, extensionSize, name, type, characteristics, exclusive, device);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  // Stored only after IoCreateDevice has returned, so an OnDeviceCreated hook finds no descriptor
  // for the device yet.
  g_deviceSecurity[*device] = ToU16(sddl);
  return STATUS_SUCCESS;
}

// In order it faults on a second delete, on ReferenceCount differing from the open-file count, and
// on a device still attached below another. It then marks the device, unlinks it from its driver
// and drops its names; links that name it stay and no longer resolve.
void IoDeleteDevice(PDEVICE_OBJECT device) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice");
  {
    std::lock_guard<std::recursive_mutex> guard(g_ioLock);
    DeviceHostState& state = g_deviceState[device];
    if (state.deletePending)
      hk::Fault("IoDeleteDevice on device %p twice", static_cast<void*>(device));
    // ReferenceCount must equal the number of open file objects, because OpenDevice and
    // DestroyFile move both counts together.
    if (device->ReferenceCount != state.openFiles) {
      hk::Fault(
          "IoDeleteDevice: ReferenceCount of %p is %d but %d file object(s) are open (count "
          "forced)",
          static_cast<void*>(device), device->ReferenceCount, state.openFiles);
    }
    if (Ext(device)->AttachedTo != nullptr) {
      hk::Fault("IoDeleteDevice on %p while it is still attached to %p", static_cast<void*>(device),
                static_cast<void*>(Ext(device)->AttachedTo));
    }
    state.deletePending = true;
    // Walking through the address of each link unlinks the device without a special case for the
    // list head.
    for (PDEVICE_OBJECT* link = &device->DriverObject->DeviceObject; *link;
         link = &(*link)->NextDevice) {
      if (*link == device) {
        *link = device->NextDevice;
        break;
      }
    }
    // Only device entries that point at this device are erased; erase returns the next iterator.
    for (auto it = g_names.begin(); it != g_names.end();) {
      it = it->second.kind == NameEntry::kDevice && it->second.device == device ? g_names.erase(it)
                                                                                : std::next(it);
    }
  }
  // Memory goes when the last file object or attachment lets go of it.
  ObfDereferenceObject(device);
}

// Follows AttachedDevice to the top of the stack; a device with nothing attached returns itself.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  while (device->AttachedDevice) device = device->AttachedDevice;
  return device;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  device = IoGetAttachedDevice(device);
  // Referenced under the same lock IoDetachDevice takes, so the top cannot be detached between
  // finding it and referencing it.
  ObfReferenceObject(device);
  return device;
}

// Attaches above the current top of the target's stack, not necessarily above the target itself.
// The source inherits StackSize + 1, e.g. a lone target with StackSize 1 gives 2, and a third
// device gives 3.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoAttachDeviceToDeviceStack");
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  PDEVICE_OBJECT top = IoGetAttachedDevice(target);
  // A top device being deleted refuses the attachment, and null is returned.
  if (g_deviceState[top].deletePending) return nullptr;
  top->AttachedDevice = source;
  Ext(source)->AttachedTo = top;
  // Alignment and sector size are copied from the device below.
  source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  source->AlignmentRequirement = top->AlignmentRequirement;
  source->SectorSize = top->SectorSize;
  ObfReferenceObject(top);  // held by the attachment
  return top;
}

void IoDetachDevice(PDEVICE_OBJECT target) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoDetachDevice");
  {
    std::lock_guard<std::recursive_mutex> guard(g_ioLock);
    // target is the lower device; its upper neighbour loses its AttachedTo link.
    PDEVICE_OBJECT upper = target->AttachedDevice;
    if (upper == nullptr)
      hk::Fault("IoDetachDevice on %p, which has nothing attached", static_cast<void*>(target));
    target->AttachedDevice = nullptr;
    Ext(upper)->AttachedTo = nullptr;
  }
  // Drops the reference IoAttachDeviceToDeviceStack took on the lower device.
  ObfDereferenceObject(target);
}

// The link name is canonicalised now; the target is stored as given and canonicalised each time
// ResolveName follows it.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING linkName, PUNICODE_STRING deviceName) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateSymbolicLink");
  std::u16string link = CanonicalName(ToU16(linkName));
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  if (g_names.count(link)) return STATUS_OBJECT_NAME_COLLISION;
  g_names[link] = {NameEntry::kLink, nullptr, ToU16(deviceName)};
  return STATUS_SUCCESS;
}

// Only links can be deleted here; a device or host-directory name answers not found.
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING linkName) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteSymbolicLink");
  std::u16string link = CanonicalName(ToU16(linkName));
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  auto it = g_names.find(link);
  if (it == g_names.end() || it->second.kind != NameEntry::kLink)
    return STATUS_OBJECT_NAME_NOT_FOUND;
  g_names.erase(it);
  return STATUS_SUCCESS;
}

// The caller gets a pool buffer with a terminator; Length excludes the terminator, MaximumLength
// includes it.
NTSTATUS IoVolumeDeviceToDosName(PVOID volumeDevice, PUNICODE_STRING dosName) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoVolumeDeviceToDosName");
  std::u16string name;
  {
    std::lock_guard<std::recursive_mutex> guard(g_ioLock);
    auto it = g_dosNames.find(static_cast<PDEVICE_OBJECT>(volumeDevice));
    if (it == g_dosNames.end()) return STATUS_UNSUCCESSFUL;
    name = it->second;
  }
  // The name was copied out under the lock, so the pool allocation below happens without holding
  // it.
  std::size_t bytes = name.size() * 2;
  auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + 2, kSystemTag));
  if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(buffer, name.data(), bytes);
  buffer[name.size()] = 0;
  dosName->Buffer = buffer;
  dosName->Length = static_cast<USHORT>(bytes);
  dosName->MaximumLength = static_cast<USHORT>(bytes + 2);
  return STATUS_SUCCESS;
}

// Device objects report their registered name; file objects report the device's name followed by
// FileName; any other kind reports an empty name.
NTSTATUS ObQueryNameString(PVOID object, POBJECT_NAME_INFORMATION info, ULONG length,
                           PULONG returnLength) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "ObQueryNameString");
  std::u16string name;
  // Faults before anything else if object is no object of the object manager.
  ObjectHeader* header = HeaderOf(object);
  {
    std::lock_guard<std::recursive_mutex> guard(g_ioLock);
    if (header->kind == ObKind::Device) {
      auto it = g_deviceNames.find(static_cast<PDEVICE_OBJECT>(object));
      if (it != g_deviceNames.end()) name = it->second;
    } else if (header->kind == ObKind::File) {
      auto* file = static_cast<PFILE_OBJECT>(object);
      auto it = g_deviceNames.find(file->DeviceObject);
      if (it != g_deviceNames.end()) name = it->second;
      name += ToU16(&file->FileName);
    }
  }
  // The header plus the text with its terminator, or the header alone for an empty name. E.g. a
  // 12-character name needs sizeof(OBJECT_NAME_INFORMATION) + 26.
  ULONG needed = static_cast<ULONG>(sizeof(OBJECT_NAME_INFORMATION) +
                                    (name.empty() ? 0 : name.size() * 2 + 2));
  if (returnLength) *returnLength = needed;
  if (length < needed) return STATUS_INFO_LENGTH_MISMATCH;
  // The text goes into the caller's buffer right after the header.
  auto* text = reinterpret_cast<PWSTR>(info + 1);
  if (name.empty()) {
    info->Name = {0, 0, nullptr};
    return STATUS_SUCCESS;
  }
  std::memcpy(text, name.data(), name.size() * 2);
  text[name.size()] = 0;
  info->Name = {static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2 + 2),
                text};
  return STATUS_SUCCESS;
}

// ------------------------------------------------------------------- IRPs

namespace {
// The stack locations follow the IRP in one allocation. A stack size below 1 faults before any
// armed failure is consulted, so an injected failure cannot hide it.
PIRP NewIrp(CCHAR stackSize, ULONG kind) {
  if (stackSize < 1) hk::Fault("IRP with %d stack locations", stackSize);
  if (TakeIrpFailure()) return nullptr;
  std::size_t bytes = sizeof(IRP) + static_cast<std::size_t>(stackSize) * sizeof(IO_STACK_LOCATION);
  auto* irp = static_cast<PIRP>(::operator new(bytes));
  std::memset(irp, 0, bytes);
  irp->Type = IO_TYPE_IRP;
  irp->Size = static_cast<USHORT>(bytes);
  irp->StackCount = stackSize;
  // E.g. stackSize 2: CurrentLocation is 3 and the current-location pointer is one past the last
  // slot, so the next location is slot 1, where the first driver's parameters go; IoCallDriver
  // then moves onto it.
  irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation =
      reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
  irp->Tail.Overlay.Thread = KeGetCurrentThread();
  irp->HostKind = kind;
  InitializeListHead(&irp->ThreadListEntry);
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  g_liveIrps.insert(irp);
  // The IRP gets a new generation, never reused during the run, even when its address is.
  g_irpGenerations[irp] = ++g_lastIrpGeneration;
  return irp;
}

// IoFreeIrp zeroes Type before releasing the memory.
void CheckIrp(PIRP irp, const char* what) {
  if (irp == nullptr || irp->Type != IO_TYPE_IRP)
    hk::Fault("%s on %p, which is no live IRP", what, static_cast<void*>(irp));
}

// The extra guard bytes are allocated with the buffer; on failure the IRP is left unchanged.
bool AllocateSystemBuffer(PIRP irp, ULONG bytes) {
  auto* buffer = static_cast<unsigned char*>(hk_ExAllocatePoolWithTag(
      NonPagedPool, bytes + kSystemBufferGuard, kSystemTag, "system buffer", 0));
  if (buffer == nullptr) return false;
  // The guard pattern starts right at the requested length.
  std::memset(buffer + bytes, kGuardByte, kSystemBufferGuard);
  irp->AssociatedIrp.SystemBuffer = buffer;
  irp->HostSystemBufferLength = bytes;
  // IRP_DEALLOCATE_BUFFER is what lets ReleaseSystemBuffer free the buffer later.
  irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
  return true;
}

// Only buffers this unit allocated (IRP_DEALLOCATE_BUFFER) are checked and freed, and only once,
// since the pointer is nulled afterwards.
void ReleaseSystemBuffer(PIRP irp) {
  if (!(irp->Flags & IRP_DEALLOCATE_BUFFER) || irp->AssociatedIrp.SystemBuffer == nullptr) return;
  auto* buffer = static_cast<unsigned char*>(irp->AssociatedIrp.SystemBuffer);
  for (std::size_t i = 0; i < kSystemBufferGuard; ++i) {
    if (buffer[irp->HostSystemBufferLength + i] != kGuardByte) {
      hk::Fault("a driver wrote past the %u-byte system buffer of an IRP",
                irp->HostSystemBufferLength);
    }
  }
  hk_ExFreePoolWithTag(buffer, kSystemTag, true);
  irp->AssociatedIrp.SystemBuffer = nullptr;
}

// Walks the whole chain, secondary MDLs included.
void FreeMdlChain(PIRP irp) {
  PMDL mdl = irp->MdlAddress;
  while (mdl) {
    PMDL next = mdl->Next;
    // Locked pages are unlocked first, because IoFreeMdl faults on a fully locked MDL.
    if (mdl->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    mdl = next;
  }
  irp->MdlAddress = nullptr;
}

// What the I/O manager does once no driver holds the IRP any more.
void FinalCompletion(PIRP irp) {
  // Such IRPs must be taken back by their owner's completion routine with
  // STATUS_MORE_PROCESSING_REQUIRED before the walk reaches the top.
  if (irp->HostKind == kIrpAllocated || irp->HostKind == kIrpAsynchronous) {
    hk::Fault(
        "an IRP its owner allocated reached final completion: the owner's completion routine must "
        "free it and return STATUS_MORE_PROCESSING_REQUIRED");
  }
  NTSTATUS status = irp->IoStatus.Status;
  // The copy back happens only for buffered input operations with an output length, and never on
  // an error status; warning and success statuses still copy.
  if ((irp->Flags & IRP_BUFFERED_IO) && (irp->Flags & IRP_INPUT_OPERATION) && !NT_ERROR(status) &&
      irp->HostOutputLength != 0) {
    // The kernel copies Information bytes unclamped; beyond the caller's
    // buffer that is an overrun of the caller's memory.
    if (irp->IoStatus.Information > irp->HostOutputLength) {
      hk::Fault(
          "IRP completed with Information %llu beyond its %u-byte output buffer (status 0x%08x)",
          static_cast<unsigned long long>(irp->IoStatus.Information), irp->HostOutputLength,
          static_cast<unsigned>(status));
    }
    // Exactly Information bytes are copied, checked above against the output length.
    std::memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, irp->IoStatus.Information);
  }
  // The buffer is copied out before it is freed, then the MDLs are freed.
  ReleaseSystemBuffer(irp);
  FreeMdlChain(irp);
  // The IoStatus block is written before the event is set, so a waiter woken by the event reads
  // the final status.
  if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;
  if (irp->UserEvent) KeSetEvent(irp->UserEvent, IO_NO_INCREMENT, FALSE);
  IoFreeIrp(irp);
}

// Under g_ioLock: 0 for an IRP that is no longer live.
unsigned long long GenerationOf(PIRP irp) {
  // Freed IRPs leave this map, so a stale pointer maps to 0.
  auto it = g_irpGenerations.find(irp);
  return it == g_irpGenerations.end() ? 0 : it->second;
}

// Called for each location completion passes. It records on this IRP's live frames that completion
// passed while dispatch was still running, and faults now if that dispatch already returned
// STATUS_PENDING unmarked.
void NotePassed(PIRP irp, PIO_STACK_LOCATION stack, bool marked) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  const unsigned long long generation = GenerationOf(irp);
  auto range = g_frames.equal_range(stack);
  for (auto it = range.first; it != range.second; ++it) {
    // Frames of an older IRP that used the same address are skipped.
    if (it->second->generation != generation) continue;
    it->second->passed = true;
    it->second->markedWhenPassed = marked;
  }
  // HostReturnedPending was set by IoCallDriver when a dispatch returned STATUS_PENDING unmarked
  // before completion reached it.
  if (stack->HostReturnedPending && !marked) {
    hk::Fault("a dispatch routine returned STATUS_PENDING without IoMarkIrpPending (major 0x%02x)",
              stack->MajorFunction);
  }
}
}  // namespace

// Besides setting the flag, it tells any dispatch frame of this generation running on the location
// that the mark happened during the call.
void IoMarkIrpPending(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  stack->Control |= SL_PENDING_RETURNED;
  const unsigned long long generation = GenerationOf(irp);
  auto range = g_frames.equal_range(stack);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second->generation == generation) it->second->markedDuring = true;
  }
}

// Moves the IRP to the next location and calls that device's dispatch routine. It checks the
// pending-return rule both ways: STATUS_PENDING needs a mark, and a mark made during the call
// needs STATUS_PENDING.
NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  CheckIrp(irp, "IoCallDriver");
  RequireIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
  // Called for its check only: it faults if device is no object.
  HeaderOf(device);
  // E.g. a fresh IRP of stack size 1 has CurrentLocation 2 and may be passed once; after that it
  // is at 1 and another call faults.
  if (irp->CurrentLocation <= 1) {
    hk::Fault("IoCallDriver to %p: the IRP has no stack location left (stack count %d)",
              static_cast<void*>(device), irp->StackCount);
  }
  IoSetNextIrpStackLocation(irp);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  stack->DeviceObject = device;
  // Cleared on every call, since the location may hold a value from an earlier pass.
  stack->HostReturnedPending = 0;
  // A non-empty read or write reaching a direct-I/O device must carry an MDL.
  if ((device->Flags & DO_DIRECT_IO) &&
      (stack->MajorFunction == IRP_MJ_READ || stack->MajorFunction == IRP_MJ_WRITE) &&
      stack->Parameters.Read.Length != 0 && irp->MdlAddress == nullptr) {
    hk::Fault("a transfer of %u bytes reached direct-I/O device %p without an MDL",
              stack->Parameters.Read.Length, static_cast<void*>(device));
  }
  // Lives on this stack frame; it is reachable from g_frames only while registered.
  Frame frame;
  // Unregistered on every way out, a fault's unwinding included.
  struct Registration {
    std::multimap<PIO_STACK_LOCATION, Frame*>::iterator it;
    ~Registration() {
      std::lock_guard<std::recursive_mutex> guard(g_ioLock);
      g_frames.erase(it);
    }
  };
  // Held through a unique_ptr so the registration is also undone when a fault throws through the
  // dispatch routine.
  std::unique_ptr<Registration> registration;
  {
    std::lock_guard<std::recursive_mutex> guard(g_ioLock);
    // 0 when the IRP is no longer live, which matches no later IRP.
    frame.generation = GenerationOf(irp);
    frame.premarked = (stack->Control & SL_PENDING_RETURNED) != 0;
    registration.reset(new Registration{g_frames.emplace(stack, &frame)});
  }
  const UCHAR major = stack->MajorFunction;
  PDRIVER_DISPATCH routine = device->DriverObject->MajorFunction[major];
  // The routine is called without the I/O lock held.
  NTSTATUS status = routine(device, irp);
  // Unregistered before the frame is read, so no other thread's NotePassed or IoMarkIrpPending can
  // write to it any more.
  registration.reset();
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  // The IRP may be gone by now (its memory another IRP's): its stack is
  // read only while it is still the one this call was made with.
  const bool sameIrp = GenerationOf(irp) == frame.generation;
  if (status == STATUS_PENDING) {
    // If completion passed during the call, the mark it saw then decides; otherwise a mark from
    // before the call, a mark made during it, or the flag still on the same IRP's location.
    bool marked = frame.passed ? frame.markedWhenPassed
                               : (frame.premarked || frame.markedDuring ||
                                  (sameIrp && (stack->Control & SL_PENDING_RETURNED)));
    // An unmarked pending return faults at once if completion already passed; otherwise the
    // location is flagged, and NotePassed faults if completion later passes it still unmarked.
    if (!marked) {
      if (frame.passed) {
        hk::Fault(
            "a dispatch routine returned STATUS_PENDING without IoMarkIrpPending (major 0x%02x)",
            major);
      }
      if (sameIrp) stack->HostReturnedPending = 1;  // checked when completion passes this location
    }
  } else if (frame.markedDuring) {
    // A mark that was there before the call does not count here, only one made during it.
    hk::Fault("a dispatch routine marked the IRP pending but returned 0x%08x",
              static_cast<unsigned>(status));
  }
  return status;
}

// Power IRPs take the same path and the same checks.
NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp) { return IoCallDriver(device, irp); }

// Only counted, for PoStartNextPowerIrpCount.
void PoStartNextPowerIrp(PIRP) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  ++g_powerStarts;
}

// Walks up from the current location to the top, calling the completion routines as their flags
// ask, then hands the IRP to FinalCompletion. The priority boost is not used.
void IoCompleteRequest(PIRP irp, CCHAR) {
  CheckIrp(irp, "IoCompleteRequest");
  RequireIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
  if (irp->IoStatus.Status == STATUS_PENDING) hk::Fault("IRP completed with STATUS_PENDING");
  // CurrentLocation above StackCount means the IRP is already at the top, i.e. nobody holds it.
  if (irp->CurrentLocation > irp->StackCount)
    hk::Fault("IRP completed that no driver holds (completed twice?)");
  while (irp->CurrentLocation <= irp->StackCount) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // After this step the current location is the caller's, one level up.
    IoSkipCurrentIrpStackLocation(irp);  // up one location
    bool marked = (stack->Control & SL_PENDING_RETURNED) != 0;
    // PendingReturned reflects the location just left, which is what completion routines read.
    irp->PendingReturned = marked;
    NotePassed(irp, stack, marked);
    bool top = irp->CurrentLocation > irp->StackCount;
    NTSTATUS status = irp->IoStatus.Status;
    // A cancelled IRP calls a routine registered for cancel whatever the status.
    bool invoke = stack->CompletionRoutine != nullptr &&
                  ((NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_SUCCESS)) ||
                   (!NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_ERROR)) ||
                   (irp->Cancel && (stack->Control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      // The routine gets the device of the driver that registered it, i.e. the one above; at the
      // top there is none, so null.
      PDEVICE_OBJECT owner = top ? nullptr : IoGetCurrentIrpStackLocation(irp)->DeviceObject;
      bool pendingReturned = irp->PendingReturned;
      NTSTATUS answer = stack->CompletionRoutine(owner, irp, stack->Context);
      // The walk stops here; the routine's owner now holds the IRP and must complete or free it.
      if (answer == STATUS_MORE_PROCESSING_REQUIRED) return;
      // A routine that lets completion continue after a pending return must itself mark the IRP
      // pending at its own level.
      if (pendingReturned && !top &&
          !(IoGetCurrentIrpStackLocation(irp)->Control & SL_PENDING_RETURNED)) {
        hk::Fault(
            "a completion routine let completion continue with PendingReturned set but did not "
            "mark the IRP pending (major 0x%02x)",
            stack->MajorFunction);
      }
    } else if (irp->PendingReturned && !top) {
      // Without a routine the pending mark moves up a level automatically.
      IoMarkIrpPending(irp);
    }
  }
  // Reached only when no completion routine stopped the walk.
  FinalCompletion(irp);
}

// Cancel is set even when no cancel routine is present, and then FALSE is returned.
BOOLEAN IoCancelIrp(PIRP irp) {
  CheckIrp(irp, "IoCancelIrp");
  irp->Cancel = TRUE;
  PDRIVER_CANCEL routine = irp->CancelRoutine;
  if (routine == nullptr) return FALSE;
  // Cleared before the call, so one IoCancelIrp runs the routine at most once.
  irp->CancelRoutine = nullptr;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // The routine gets the device of the current location; no cancel spin lock is taken.
  routine(stack->DeviceObject, irp);
  return TRUE;
}

// Kind "allocated": the owner's completion routine must free it, since FinalCompletion faults on
// it. The quota flag is not used.
PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateIrp");
  return NewIrp(stackSize, kIrpAllocated);
}

// Frees only the IRP itself; system buffers and MDLs are released by FinalCompletion or by the
// builders' failure paths.
void IoFreeIrp(PIRP irp) {
  CheckIrp(irp, "IoFreeIrp");
  // Zeroed before the memory goes, so CheckIrp rejects the IRP afterwards.
  irp->Type = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(g_ioLock);
    g_liveIrps.erase(irp);
    g_irpGenerations.erase(irp);
  }
  ::operator delete(irp);
}

namespace {
// Fills the next location, the first driver's. Only reads and writes get buffers: buffered devices
// get a system buffer, direct devices a locked MDL, other devices the caller's buffer as it is.
// Any allocation failure frees the IRP and returns null.
PIRP BuildFsdRequest(ULONG major, PDEVICE_OBJECT device, PVOID buffer, ULONG length,
                     PLARGE_INTEGER offset, PIO_STATUS_BLOCK ioStatus, ULONG kind) {
  PIRP irp = NewIrp(device->StackSize, kind);
  if (irp == nullptr) return nullptr;
  // For other major functions only MajorFunction is set; their parameters stay zero.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = static_cast<UCHAR>(major);
  irp->UserIosb = ioStatus;
  irp->RequestorMode = KernelMode;
  // Read and write share the same parameter layout, so the Read fields serve both.
  if (major == IRP_MJ_READ || major == IRP_MJ_WRITE) {
    next->Parameters.Read.Length = length;
    next->Parameters.Read.ByteOffset.QuadPart = offset ? offset->QuadPart : 0;
    // Buffered: write data is copied in now, read data back at final completion, up to Information
    // bytes.
    if (device->Flags & DO_BUFFERED_IO) {
      if (!AllocateSystemBuffer(irp, length)) {
        IoFreeIrp(irp);
        return nullptr;
      }
      if (major == IRP_MJ_WRITE) {
        std::memcpy(irp->AssociatedIrp.SystemBuffer, buffer, length);
      } else {
        irp->Flags |= IRP_INPUT_OPERATION;
        irp->HostOutputLength = length;
      }
      irp->UserBuffer = buffer;
    } else if (device->Flags & DO_DIRECT_IO) {
      // IoAllocateMdl attaches the MDL to the IRP as its MdlAddress.
      if (IoAllocateMdl(buffer, length, FALSE, FALSE, irp) == nullptr) {
        IoFreeIrp(irp);
        return nullptr;
      }
      // A read means the device writes into the buffer, hence IoWriteAccess, and the reverse for a
      // write.
      MmProbeAndLockPages(irp->MdlAddress, KernelMode,
                          major == IRP_MJ_READ ? IoWriteAccess : IoReadAccess);
    } else {
      // Neither buffered nor direct: the driver receives the caller's buffer address.
      irp->UserBuffer = buffer;
    }
  }
  return irp;
}
}  // namespace

// Synchronous: the event is set and the IoStatus block written at final completion; only at
// PASSIVE_LEVEL.
PIRP IoBuildSynchronousFsdRequest(ULONG major, PDEVICE_OBJECT device, PVOID buffer, ULONG length,
                                  PLARGE_INTEGER offset, PKEVENT event, PIO_STATUS_BLOCK ioStatus) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoBuildSynchronousFsdRequest");
  PIRP irp = BuildFsdRequest(major, device, buffer, length, offset, ioStatus, kIrpSynchronous);
  if (irp) irp->UserEvent = event;
  return irp;
}

// No event, and its kind makes FinalCompletion fault, so a completion routine must free it.
PIRP IoBuildAsynchronousFsdRequest(ULONG major, PDEVICE_OBJECT device, PVOID buffer, ULONG length,
                                   PLARGE_INTEGER offset, PIO_STATUS_BLOCK ioStatus) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "IoBuildAsynchronousFsdRequest");
  return BuildFsdRequest(major, device, buffer, length, offset, ioStatus, kIrpAsynchronous);
}

// Sets up the first driver's location; the transfer method is taken from the control code's two
// low bits.
PIRP IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID input,
                                   ULONG inputLength, PVOID output, ULONG outputLength,
                                   BOOLEAN internal, PKEVENT event, PIO_STATUS_BLOCK ioStatus) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoBuildDeviceIoControlRequest");
  PIRP irp = NewIrp(device->StackSize, kIrpSynchronous);
  if (irp == nullptr) return nullptr;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = code;
  next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
  next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
  irp->UserIosb = ioStatus;
  irp->UserEvent = event;
  irp->RequestorMode = KernelMode;
  // The method is chosen from the code's two low bits.
  switch (code & 3) {
    case METHOD_BUFFERED: {
      // One buffer serves both directions and is sized to the larger, e.g. 8 bytes in and 32 out
      // give 32 bytes (plus the guard) whose first 8 hold the input.
      ULONG bytes = inputLength > outputLength ? inputLength : outputLength;
      if (bytes != 0) {
        if (!AllocateSystemBuffer(irp, bytes)) {
          IoFreeIrp(irp);
          return nullptr;
        }
        if (inputLength) std::memcpy(irp->AssociatedIrp.SystemBuffer, input, inputLength);
        // Only with an output length does final completion copy data back to output.
        if (outputLength) {
          irp->Flags |= IRP_INPUT_OPERATION;
          irp->HostOutputLength = outputLength;
        }
      }
      irp->UserBuffer = output;
      break;
    }
    // The input is buffered; the output is described by a locked MDL for both direct methods.
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
      if (inputLength) {
        if (!AllocateSystemBuffer(irp, inputLength)) {
          IoFreeIrp(irp);
          return nullptr;
        }
        std::memcpy(irp->AssociatedIrp.SystemBuffer, input, inputLength);
      }
      // If the MDL fails, the system buffer already allocated is released before the IRP is freed.
      if (outputLength) {
        if (IoAllocateMdl(output, outputLength, FALSE, FALSE, irp) == nullptr) {
          ReleaseSystemBuffer(irp);
          IoFreeIrp(irp);
          return nullptr;
        }
        // Both direct methods lock the output for IoWriteAccess.
        MmProbeAndLockPages(irp->MdlAddress, KernelMode, IoWriteAccess);
      }
      break;
    // Method 3: the driver gets the input pointer in Type3InputBuffer and the output as
    // UserBuffer.
    default:  // METHOD_NEITHER: the caller's buffers as they are
      next->Parameters.DeviceIoControl.Type3InputBuffer = input;
      irp->UserBuffer = output;
      break;
  }
  return irp;
}

// ------------------------------------------------------------------- MDLs

PMDL IoAllocateMdl(PVOID va, ULONG length, BOOLEAN secondary, BOOLEAN, PIRP irp) {
  // Pages are taken as 4 KiB: e.g. va 0x12345 gives StartVa 0x12000 and ByteOffset 0x345.
  RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateMdl");
  auto* mdl = new (std::nothrow) MDL{};
  if (mdl == nullptr) return nullptr;
  auto address = reinterpret_cast<ULONG_PTR>(va);
  mdl->Size = sizeof(MDL);
  mdl->StartVa = reinterpret_cast<PVOID>(address & ~ULONG_PTR{0xFFF});
  mdl->ByteOffset = static_cast<ULONG>(address & 0xFFF);
  mdl->ByteCount = length;
  if (irp) {
    // A secondary MDL is appended to the end of an existing chain; otherwise it becomes the IRP's
    // MdlAddress, replacing any chain there.
    if (secondary && irp->MdlAddress) {
      PMDL last = irp->MdlAddress;
      while (last->Next) last = last->Next;
      last->Next = mdl;
    } else {
      irp->MdlAddress = mdl;
    }
  }
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  g_liveMdls.insert(mdl);
  return mdl;
}

void IoFreeMdl(PMDL mdl) {
  // A partial MDL may be freed while flagged as locked; a full one may not.
  if ((mdl->MdlFlags & MDL_PAGES_LOCKED) && !(mdl->MdlFlags & MDL_PARTIAL)) {
    hk::Fault("IoFreeMdl on an MDL whose pages are still locked");
  }
  mdl->Size = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(g_ioLock);
    g_liveMdls.erase(mdl);
  }
  delete mdl;
}

void MmBuildMdlForNonPagedPool(PMDL mdl) {
  mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
  mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
}

// Nothing is actually locked: the flag is set and the mapped address is the buffer's own virtual
// address.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE, LOCK_OPERATION) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "MmProbeAndLockPages");
  mdl->MdlFlags |= MDL_PAGES_LOCKED;
  mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
}

void MmUnlockPages(PMDL mdl) {
  if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) hk::Fault("MmUnlockPages on an MDL that is not locked");
  mdl->MdlFlags &= ~MDL_PAGES_LOCKED;
}

// Faults unless the MDL is locked, built for non-paged pool, or partial; an injected failure then
// answers null.
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) {
  if (!(mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL | MDL_PARTIAL))) {
    hk::Fault("MmGetSystemAddressForMdlSafe on an MDL that describes no locked pages");
  }
  if (MdlMappingFails()) return nullptr;
  return mdl->MappedSystemVa ? mdl->MappedSystemVa : MmGetMdlVirtualAddress(mdl);
}

// Length 0 means "to the end of the source". E.g. a source at 0x10000 with 0x3000 bytes and va
// 0x11000 gives length 0x2000; any range outside the source faults.
void IoBuildPartialMdl(PMDL source, PMDL target, PVOID va, ULONG length) {
  auto begin = reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(source));
  auto end = begin + source->ByteCount;
  auto address = reinterpret_cast<ULONG_PTR>(va);
  // The empty-length case is adjusted before the range check below, which then sees the real
  // length.
  if (length == 0 && address >= begin && address <= end) length = static_cast<ULONG>(end - address);
  if (address < begin || address > end || length > end - address) {
    hk::Fault("IoBuildPartialMdl: %u bytes at %p lie outside the source MDL", length, va);
  }
  target->StartVa = reinterpret_cast<PVOID>(address & ~ULONG_PTR{0xFFF});
  target->ByteOffset = static_cast<ULONG>(address & 0xFFF);
  target->ByteCount = length;
  target->MdlFlags |= MDL_PARTIAL;
  target->MappedSystemVa = va;
}

// ------------------------------------------------------------ file objects

namespace hk::detail {
namespace {
// opened becomes true only after the create succeeded; DestroyFile sends a close only then.
struct FileHost {
  bool opened;
};
std::map<PFILE_OBJECT, FileHost> g_files;

// Sends a request about a file object and waits for it; setup fills the
// next stack location (and buffers) and answers false when out of memory.
using RequestSetup = bool (*)(PIRP irp, PIO_STACK_LOCATION next, void* context);
// Builds an IRP of threaded-file kind, so FinalCompletion frees it, with a local event. At
// PASSIVE_LEVEL it waits for a pending request and returns the final status; at raised IRQL it
// returns STATUS_PENDING without waiting.
NTSTATUS SendFileRequest(PFILE_OBJECT file, UCHAR major, PIO_STATUS_BLOCK iosb, RequestSetup setup,
                         void* context) {
  PDEVICE_OBJECT target = IoGetRelatedDeviceObject(file);
  // Sized for the stack the file actually goes to: the file system's when the volume is mounted.
  PIRP irp = NewIrp(target->StackSize, kIrpThreadedFile);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  irp->UserEvent = &event;
  irp->UserIosb = iosb;
  irp->Tail.Overlay.OriginalFileObject = file;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->FileObject = file;
  // A failing setup frees the IRP before it was ever sent.
  if (setup && !setup(irp, next, context)) {
    IoFreeIrp(irp);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  NTSTATUS status = IoCallDriver(target, irp);
  if (status == STATUS_PENDING) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) return status;
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = iosb->Status;
  }
  return status;
}

// The file's destroy callback: it sends the close if the create succeeded, lowers both open
// counts, then releases the name and the device reference OpenDevice took, so the device still
// exists while the close runs.
void DestroyFile(void* body) {
  auto* file = static_cast<PFILE_OBJECT>(body);
  bool opened;
  {
    std::lock_guard<std::recursive_mutex> guard(g_ioLock);
    opened = g_files[file].opened;
    g_files.erase(file);
  }
  if (opened) {
    IO_STATUS_BLOCK iosb{};
    SendFileRequest(file, IRP_MJ_CLOSE, &iosb, nullptr, nullptr);
    std::lock_guard<std::recursive_mutex> guard(g_ioLock);
    InterlockedDecrement(&file->DeviceObject->ReferenceCount);
    --g_deviceState[file->DeviceObject].openFiles;
  }
  delete[] file->FileName.Buffer;
  ObfDereferenceObject(file->DeviceObject);
}

// Carried through SendFileRequest's context pointer into SetupCreate.
struct CreateParameters {
  ULONG options;
  USHORT share;
  ULONG attributes;
  KPROCESSOR_MODE mode;
  PIO_SECURITY_CONTEXT security;
};
// Also sets the requestor mode, which decides the token seen in the security context.
bool SetupCreate(PIRP irp, PIO_STACK_LOCATION stack, void* context) {
  auto* p = static_cast<CreateParameters*>(context);
  irp->RequestorMode = p->mode;
  stack->Parameters.Create.SecurityContext = p->security;
  stack->Parameters.Create.Options = p->options;
  stack->Parameters.Create.ShareAccess = p->share;
  stack->Parameters.Create.FileAttributes = static_cast<USHORT>(p->attributes);
  return true;
}

struct QueryParameters {
  PVOID buffer;
  ULONG length;
  FILE_INFORMATION_CLASS informationClass;
};
// A zero length allocates no buffer; HostOutputLength 0 then makes FinalCompletion skip the copy
// back.
bool SetupQuery(PIRP irp, PIO_STACK_LOCATION stack, void* context) {
  auto* p = static_cast<QueryParameters*>(context);
  if (p->length != 0 && !AllocateSystemBuffer(irp, p->length)) return false;
  irp->Flags |= IRP_INPUT_OPERATION;
  irp->HostOutputLength = p->length;
  irp->UserBuffer = p->buffer;
  stack->Parameters.QueryFile.Length = p->length;
  stack->Parameters.QueryFile.FileInformationClass = p->informationClass;
  return true;
}
}  // namespace

// Opens a file object on a device: IRP_MJ_CREATE down the right stack.
NTSTATUS OpenDevice(PDEVICE_OBJECT device, const std::u16string& remainder, ULONG fileFlags,
                    ULONG disposition, ULONG options, ULONG share, ULONG attributes,
                    PFILE_OBJECT* out, KPROCESSOR_MODE mode, ACCESS_MASK desired) {
  *out = nullptr;
  {
    // A device still initialising or being deleted cannot be opened.
    std::lock_guard<std::recursive_mutex> guard(g_ioLock);
    if ((device->Flags & DO_DEVICE_INITIALIZING) || g_deviceState[device].deletePending) {
      return STATUS_NO_SUCH_DEVICE;
    }
  }
  auto* file =
      static_cast<PFILE_OBJECT>(ObAllocate(ObKind::File, sizeof(FILE_OBJECT), DestroyFile));
  file->Type = IO_TYPE_FILE;
  file->Size = sizeof(FILE_OBJECT);
  file->DeviceObject = device;
  // Released in DestroyFile, including after a failed create.
  ObfReferenceObject(device);
  // The VPB is recorded only if the volume is mounted at open time.
  if (device->Vpb && (device->Vpb->Flags & VPB_MOUNTED)) file->Vpb = device->Vpb;
  file->Flags = fileFlags;
  if (!remainder.empty()) {
    auto* name = new WCHAR[remainder.size() + 1];
    std::memcpy(name, remainder.data(), remainder.size() * 2);
    name[remainder.size()] = 0;
    file->FileName = {static_cast<USHORT>(remainder.size() * 2),
                      static_cast<USHORT>(remainder.size() * 2 + 2), name};
  }
  KeInitializeEvent(&file->Event, NotificationEvent, FALSE);
  // A synchronization event that starts signalled.
  KeInitializeEvent(&file->Lock, SynchronizationEvent, TRUE);
  {
    std::lock_guard<std::recursive_mutex> guard(g_ioLock);
    g_files[file] = {false};
  }
  IO_STATUS_BLOCK iosb{};
  ACCESS_STATE access{};
  access.RemainingDesiredAccess = desired;
  access.OriginalDesiredAccess = desired;
  // The token is picked by mode: the system's for kernel mode, the user's otherwise.
  access.SubjectSecurityContext.PrimaryToken = TokenFor(mode);
  access.SubjectSecurityContext.ImpersonationLevel = SecurityAnonymous;
  IO_SECURITY_CONTEXT security{};
  security.AccessState = &access;
  security.DesiredAccess = desired;
  // Disposition in the top 8 bits, options in the low 24: e.g. FILE_OPEN (1) with
  // FILE_NON_DIRECTORY_FILE (0x40) gives 0x01000040.
  security.FullCreateOptions = (disposition << 24) | (options & 0x00FFFFFF);
  CreateParameters parameters{(disposition << 24) | (options & 0x00FFFFFF),
                              static_cast<USHORT>(share), attributes, mode, &security};
  NTSTATUS status = SendFileRequest(file, IRP_MJ_CREATE, &iosb, SetupCreate, &parameters);
  // The failed file is dereferenced; with opened still false, DestroyFile sends no close and
  // leaves the counts alone.
  if (!NT_SUCCESS(status)) {
    ObfDereferenceObject(file);
    return status;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(g_ioLock);
    g_files[file].opened = true;
    // Both counts move together, which IoDeleteDevice checks.
    InterlockedIncrement(&device->ReferenceCount);
    ++g_deviceState[device].openFiles;
  }
  *out = file;
  return STATUS_SUCCESS;
}

// Closing the last handle: IRP_MJ_CLEANUP; the close follows with the last
// reference.
void CleanupFile(PFILE_OBJECT file) {
  // The status is ignored; the file object stays referenced until its last dereference sends the
  // close.
  IO_STATUS_BLOCK iosb{};
  SendFileRequest(file, IRP_MJ_CLEANUP, &iosb, nullptr, nullptr);
}

// Built as a device-control request and then given the caller's major function, so file-system
// controls reuse the same buffering; its kind is changed so FinalCompletion frees it.
NTSTATUS SendFileControl(PFILE_OBJECT file, UCHAR major, ULONG code, PVOID input, ULONG inputLength,
                         PVOID output, ULONG outputLength, PIO_STATUS_BLOCK iosb,
                         KPROCESSOR_MODE requestorMode) {
  PDEVICE_OBJECT target = IoGetRelatedDeviceObject(file);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  PIRP irp = IoBuildDeviceIoControlRequest(code, target, input, inputLength, output, outputLength,
                                           FALSE, &event, iosb);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Without this the IRP would keep the synchronous kind set by the builder.
  irp->HostKind = kIrpThreadedFile;
  irp->RequestorMode = requestorMode;
  irp->Tail.Overlay.OriginalFileObject = file;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  // Overrides the major function the builder set for device control.
  next->MajorFunction = major;
  next->FileObject = file;
  return CallDriverAndWait(target, irp, &event, iosb);
}

// A synchronous FSD request tagged with the file object; CallDriverAndWait waits on its event if
// it pends.
NTSTATUS SendFileTransfer(PFILE_OBJECT file, UCHAR major, PVOID buffer, ULONG length,
                          PLARGE_INTEGER offset, PIO_STATUS_BLOCK iosb) {
  PDEVICE_OBJECT target = IoGetRelatedDeviceObject(file);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  PIRP irp = IoBuildSynchronousFsdRequest(major, target, buffer, length, offset, &event, iosb);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  irp->Tail.Overlay.OriginalFileObject = file;
  IoGetNextIrpStackLocation(irp)->FileObject = file;
  return CallDriverAndWait(target, irp, &event, iosb);
}

NTSTATUS SendFileQuery(PFILE_OBJECT file, PVOID buffer, ULONG length,
                       FILE_INFORMATION_CLASS informationClass, PIO_STATUS_BLOCK iosb) {
  QueryParameters parameters{buffer, length, informationClass};
  return SendFileRequest(file, IRP_MJ_QUERY_INFORMATION, iosb, SetupQuery, &parameters);
}

}  // namespace hk::detail

// A mounted volume sends requests to the top of the file system's stack; otherwise they go to the
// top of the device's own stack.
PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT file) {
  if (file->Vpb && file->Vpb->DeviceObject) return IoGetAttachedDevice(file->Vpb->DeviceObject);
  return IoGetAttachedDevice(file->DeviceObject);
}

// Opens in kernel mode; the desired access is not used. A host directory has no device and answers
// not found. The caller receives a referenced file object and the top of the related stack.
NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING name, ACCESS_MASK, PFILE_OBJECT* fileObject,
                                  PDEVICE_OBJECT* device) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceObjectPointer");
  Resolved resolved;
  if (!ResolveName(ToU16(name), &resolved) || resolved.device == nullptr)
    return STATUS_OBJECT_NAME_NOT_FOUND;
  PFILE_OBJECT file;
  NTSTATUS status =
      OpenDevice(resolved.device, resolved.remainder, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE,
                 FILE_SHARE_READ | FILE_SHARE_WRITE, 0, &file);
  if (!NT_SUCCESS(status)) return status;
  CleanupFile(file);  // the handle the kernel opened internally is closed again
  *fileObject = file;
  *device = IoGetRelatedDeviceObject(file);
  return STATUS_SUCCESS;
}

// Opens the named device to check that it accepts a create, then attaches above the top of its
// stack.
NTSTATUS IoAttachDevice(PDEVICE_OBJECT source, PUNICODE_STRING targetName,
                        PDEVICE_OBJECT* attachedDevice) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoAttachDevice");
  *attachedDevice = nullptr;
  Resolved resolved;
  if (!ResolveName(ToU16(targetName), &resolved) || resolved.device == nullptr)
    return STATUS_OBJECT_NAME_NOT_FOUND;
  PFILE_OBJECT file;
  NTSTATUS status = OpenDevice(resolved.device, resolved.remainder, 0, FILE_OPEN, 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, 0, &file);
  if (!NT_SUCCESS(status)) return status;
  // The open's handle is closed at once; the file object stays referenced until after the attach.
  CleanupFile(file);
  // The attachment goes onto the resolved device's stack, which may differ from the stack the file
  // object's requests go to.
  PDEVICE_OBJECT below = IoAttachDeviceToDeviceStack(source, resolved.device);
  // The attachment holds its own reference on the lower device, so the file object can go.
  ObfDereferenceObject(file);
  if (below == nullptr) return STATUS_NO_SUCH_DEVICE;
  *attachedDevice = below;
  return STATUS_SUCCESS;
}

// ------------------------------------------------------------ remove locks

namespace {
// Written by IoInitializeRemoveLock and checked by every other call.
constexpr ULONG kRemoveLockMagic = 0x4B434C52;
void CheckRemoveLock(PIO_REMOVE_LOCK lock, const char* what) {
  if (lock->HostMagic != kRemoveLockMagic) hk::Fault("%s on an uninitialised remove lock", what);
}
}  // namespace

// The memset clears anything left in the structure before the fields are set.
void IoInitializeRemoveLock(PIO_REMOVE_LOCK lock, ULONG tag, ULONG maxLockedMinutes,
                            ULONG highWatermark) {
  std::memset(lock, 0, sizeof *lock);
  lock->HostMagic = kRemoveLockMagic;
  lock->Tag = tag;
  // The bias keeps the count above zero until IoReleaseRemoveLockAndWait drops it.
  lock->IoCount = 1;  // the bias that IoReleaseRemoveLockAndWait drops
  lock->MaxLockedMinutes = maxLockedMinutes;
  lock->HighWatermark = highWatermark;
  KeInitializeEvent(&lock->RemoveEvent, NotificationEvent, FALSE);
}

// Counts up before looking at Removed; a lock already removed undoes the count and, if that was
// the last one, wakes the remover.
NTSTATUS IoAcquireRemoveLock(PIO_REMOVE_LOCK lock, PVOID) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "IoAcquireRemoveLock");
  CheckRemoveLock(lock, "IoAcquireRemoveLock");
  // The returned count includes the bias, so count - 1 is the number of holders.
  LONG count = InterlockedIncrement(&lock->IoCount);
  if (lock->Removed) {
    if (InterlockedDecrement(&lock->IoCount) == 0)
      KeSetEvent(&lock->RemoveEvent, IO_NO_INCREMENT, FALSE);
    return STATUS_DELETE_PENDING;
  }
  // The kernel checks the high-water mark only in its checking builds.
  if (lock->HighWatermark != 0 && static_cast<ULONG>(count - 1) > lock->HighWatermark) {
    // E.g. HighWatermark 2: the third acquisition gives count 4, i.e. 3 holders, which faults.
    hk::Fault("remove lock held %d times, above its high-water mark %u", count - 1,
              lock->HighWatermark);
  }
  return STATUS_SUCCESS;
}

// Zero is legitimate only after removal, when the bias is gone; below zero always faults.
void IoReleaseRemoveLock(PIO_REMOVE_LOCK lock, PVOID) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "IoReleaseRemoveLock");
  CheckRemoveLock(lock, "IoReleaseRemoveLock");
  LONG count = InterlockedDecrement(&lock->IoCount);
  // Without removal the bias keeps the count at 1 or above, so reaching 0 means one release too
  // many.
  if (count < 0 || (count == 0 && !lock->Removed))
    hk::Fault("remove lock released more often than acquired");
  if (count == 0) KeSetEvent(&lock->RemoveEvent, IO_NO_INCREMENT, FALSE);
}

// Marks removal, drops the caller's acquisition and then the bias, and waits until the other
// holders release. E.g. bias plus caller plus one other holder is 3; the two drops leave 1, and
// the other holder's release reaches 0 and sets the event.
void IoReleaseRemoveLockAndWait(PIO_REMOVE_LOCK lock, PVOID tag) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "IoReleaseRemoveLockAndWait");
  CheckRemoveLock(lock, "IoReleaseRemoveLockAndWait");
  lock->Removed = TRUE;
  // The caller's own acquisition, then the bias.
  InterlockedDecrement(&lock->IoCount);
  // The second drop goes through IoReleaseRemoveLock, which sets the event if the count reaches 0.
  IoReleaseRemoveLock(lock, tag);
  KeWaitForSingleObject(&lock->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}

// Only tokens handed out by TokenFor can be read this way.
BOOLEAN SeTokenIsAdmin(PACCESS_TOKEN token) {
  if (token == nullptr) hk::Fault("SeTokenIsAdmin without a token");
  return static_cast<const HostToken*>(token)->administrator ? TRUE : FALSE;
}

namespace hk {
// Adds or replaces the descriptor, even for a device created without IoCreateDeviceSecure.
void SetDeviceSecurity(PDEVICE_OBJECT device, const std::u16string& sddl) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  g_deviceSecurity[device] = sddl;
}
bool DescriptorAllows(const std::u16string& sddl, bool administrator, ACCESS_MASK desired) {
  return DescriptorAllowsUser(sddl, administrator, desired);
}
std::u16string DeviceSecurity(PDEVICE_OBJECT device) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  auto found = g_deviceSecurity.find(device);
  return found == g_deviceSecurity.end() ? std::u16string() : found->second;
}
// Affects the token and the access checks of later user-mode opens only.
void SetUserIsAdministrator(bool administrator) {
  std::lock_guard<std::recursive_mutex> guard(g_ioLock);
  g_userIsAdministrator = administrator;
}
}  // namespace hk
