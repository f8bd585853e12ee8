// Basic Windows kernel types with the platform's own widths, for building
// kernel-mode code as an ordinary user-mode program. LONG and ULONG are 32
// bits on every host (never the host's long); WCHAR is 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#define NTAPI
#define NTKERNELAPI
#define FASTCALL
#define IN
#define OUT
#define OPTIONAL
// Casts to void, so the parameter counts as used and no warning is given; the argument is still
// evaluated.
#define UNREFERENCED_PARAMETER(p) ((void)(p))
// A plain inline, so the compiler decides on inlining as for any other inline function.
#define FORCEINLINE inline

using VOID = void;
using CHAR = char;
using UCHAR = std::uint8_t;
using CSHORT = std::int16_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONG64 = std::int64_t;
using ULONG64 = std::uint64_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using BOOLEAN = std::uint8_t;
using WCHAR = char16_t;
using KIRQL = std::uint8_t;
using NTSTATUS = std::int32_t;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using SIZE_T = std::size_t;
using ACCESS_MASK = ULONG;
using KPRIORITY = LONG;
using CCHAR = char;
using PVOID = void*;
using HANDLE = void*;
using PHANDLE = HANDLE*;
using PCHAR = CHAR*;
using PUCHAR = UCHAR*;
using PUSHORT = USHORT*;
using PLONG = LONG*;
using PULONG = ULONG*;
using PULONG_PTR = ULONG_PTR*;
using PSIZE_T = SIZE_T*;
using PWCHAR = WCHAR*;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using PCSTR = const char*;
using PBOOLEAN = BOOLEAN*;
using PKIRQL = KIRQL*;

// Plain ints, so they compare with BOOLEAN values after integer promotion.
#define TRUE 1
#define FALSE 0

// The fields are reachable both through the named member u and directly, so code can write
// li.LowPart as well as li.u.LowPart; with LowPart first, a little-endian host overlays it on the
// low 32 bits of QuadPart.
union LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  struct {
    ULONG LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;
// Holds only while LONG and ULONG are exactly 32 bits, as the aliases above make them.
static_assert(sizeof(LARGE_INTEGER) == 8, "LARGE_INTEGER is 8 bytes");

// Same layout as LARGE_INTEGER but unsigned in both halves, and only the anonymous form is given.
union ULARGE_INTEGER {
  struct {
    ULONG LowPart;
    ULONG HighPart;
  };
  ULONGLONG QuadPart;
};

struct GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
};

// Lists are circular: an empty head points to itself in both directions, and no entry ever holds a
// null link.
struct LIST_ENTRY {
  LIST_ENTRY* Flink;
  LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

struct SINGLE_LIST_ENTRY {
  SINGLE_LIST_ENTRY* Next;
};

// Buffer need not be terminated; the character count is Length / 2.
struct UNICODE_STRING {
  USHORT Length;         // bytes, no terminator counted
  USHORT MaximumLength;  // bytes
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct STRING {
  USHORT Length;
  USHORT MaximumLength;
  PCHAR Buffer;
};
using ANSI_STRING = STRING;

// Yields a signed 32-bit LONG, not the size_t of offsetof.
#define FIELD_OFFSET(type, field) ((LONG)offsetof(type, field))
// Through an integer: a byte pointer cast to the record would be a cast
// that raises the required alignment.
#define CONTAINING_RECORD(address, type, field) \
  ((type*)((ULONG_PTR)(address) - (ULONG_PTR)offsetof(type, field)))
// Only meaningful on a real array; on a pointer it divides the pointer size by the element size.
#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))

// Doubly linked lists, as the kernel's inline routines behave.
inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
// An empty list is one whose head points forward to itself.
inline BOOLEAN IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
// Unlinks the entry by joining its neighbours; the entry's own links are left as they were.
// Returns TRUE when the list is empty afterwards: next equals prev only when both are the head.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry) {
  PLIST_ENTRY next = entry->Flink;
  PLIST_ENTRY prev = entry->Blink;
  prev->Flink = next;
  next->Blink = prev;
  return next == prev;
}
// On an empty list the "entry" is the head itself, which relinks to itself, so the head is
// returned; callers check IsListEmpty first.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
  PLIST_ENTRY entry = head->Flink;
  RemoveEntryList(entry);
  return entry;
}
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY head) {
  PLIST_ENTRY entry = head->Blink;
  RemoveEntryList(entry);
  return entry;
}
// On an empty head H: last is H, the entry links both ways to H, and H's forward and backward
// links both point at the entry.
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  PLIST_ENTRY last = head->Blink;
  entry->Flink = head;
  entry->Blink = last;
  last->Flink = entry;
  head->Blink = entry;
}
// The head's old first entry becomes the new entry's successor; the head's backward link changes
// only on an empty list, through first->Blink.
inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  PLIST_ENTRY first = head->Flink;
  entry->Flink = first;
  entry->Blink = head;
  first->Blink = entry;
  head->Flink = entry;
}

// Interlocked arithmetic on 32-bit LONGs and pointers.
inline LONG InterlockedIncrement(LONG volatile* v) {
  // GCC/Clang atomic builtins, all sequentially consistent; increment and decrement return the new
  // value.
  return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* v) {
  return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* v, LONG x) {
  // Returns the value held before the store.
  return __atomic_exchange_n(v, x, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* v, LONG x) {
  // Returns the value before the addition, unlike InterlockedIncrement.
  return __atomic_fetch_add(v, x, __ATOMIC_SEQ_CST);
}
// On a mismatch the builtin writes the current value into comparand; on a match comparand already
// equals it, so the old value comes back either way. E.g. *v = 5, comparand 5, exchange 9: *v
// becomes 9 and 5 is returned; with *v = 7, nothing changes and 7 is returned.
inline LONG InterlockedCompareExchange(LONG volatile* v, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(v, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
// Pointer forms of the same operations, on pointer-sized memory.
inline PVOID InterlockedExchangePointer(PVOID volatile* v, PVOID x) {
  return __atomic_exchange_n(v, x, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* v, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(v, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// Memory routines.
#include <cstring>
// All memory macros map straight onto the C library and add no checks.
#define RtlZeroMemory(d, n) std::memset((d), 0, (n))
// The kernel order puts the length before the fill byte; memset wants them the other way round,
// hence the swap.
#define RtlFillMemory(d, n, c) std::memset((d), (c), (n))
#define RtlCopyMemory(d, s, n) std::memcpy((d), (s), (n))
#define RtlMoveMemory(d, s, n) std::memmove((d), (s), (n))
SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T length);
// True when the first n bytes match; unlike RtlCompareMemory it does not count the matching bytes.
#define RtlEqualMemory(a, b, n) (std::memcmp((a), (b), (n)) == 0)
