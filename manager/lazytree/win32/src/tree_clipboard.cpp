// The format registry, the per-tree filter, the data object and its
// format enumerator.
#include "lazytree/tree_clipboard.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "classlib/classdef.h"
#include "lazytree/lazy_string_tree.h"
#include "lazytree/tree_transfer.h"

namespace kelm::lazytree {

CL_CLASS(TClipboardFormatList) {}
CL_CLASS(TClipboardFormats) {}
CL_CLASS(TEnumFormatEtc) {}
CL_CLASS(TLTDataObject) {}

namespace {

// The registry list is built on first use by ClipboardFormatList and lives in this function-local
// pointer until the program ends.
std::unique_ptr<TClipboardFormatList>& Registry() {
  static std::unique_ptr<TClipboardFormatList> registry;
  return registry;
}

// Holds the format ids that RegisterTreeClipboardFormats fills in; TreeClipboardFormats hands out
// read-only access to it.
TTreeClipboardFormats& Formats() {
  static TTreeClipboardFormats formats;
  return formats;
}

// The names of the predefined formats 1 to 16.
constexpr const char* kStandardNames[] = {
    "Plain text",
    "Windows bitmap",
    "Windows metafile",
    "Symbolic link",
    "Data interchange format",
    "Tiff image",
    "OEM text",
    "DIB image",
    "Palette data",
    "Pen data",
    "Riff audio data",
    "Wav audio data",
    "Unicode text",
    "Enhanced metafile image",
    "File name(s)",
    "Locale descriptor",
};

// Compares case-insensitively and checks sizes first. Each char is cast to unsigned char before
// toupper so that bytes above 127 never reach toupper as negative values.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// The ptd pointers must be the same pointer. tymed is a bit mask, so an overlap is enough:
// TYMED_HGLOBAL | TYMED_ISTREAM matches TYMED_HGLOBAL.
bool SameFormatEtc(const FORMATETC& a, const FORMATETC& b) {
  return a.cfFormat == b.cfFormat && a.ptd == b.ptd && a.dwAspect == b.dwAspect &&
         a.lindex == b.lindex && (a.tymed & b.tymed) != 0;
}

// COM identity is judged by the IUnknown pointers that QueryInterface returns. The references
// those queries add are released again, and a null argument gives false.
bool SameObject(IUnknown* a, IUnknown* b) {
  IUnknown* ua = nullptr;
  IUnknown* ub = nullptr;
  const bool same =
      a && b && SUCCEEDED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua))) &&
      SUCCEEDED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub))) && ua == ub;
  if (ua) ua->Release();
  if (ub) ub->Release();
  return same;
}

// An object with one interface besides IUnknown.
template <class I>
HRESULT AnswerInterface(I* self, REFIID own, REFIID iid, void** object) {
  // A null out-pointer gets E_POINTER. A supported interface returns self with a reference added
  // for the caller.
  if (!object) return E_POINTER;
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, own)) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  self->AddRef();
  *object = self;
  return S_OK;
}

}  // namespace

// ---- registry

void TClipboardFormatList::Add(const TClipboardFormatEntry& entry) {
  entries_.push_back(entry);
  // The stable sort orders entries by ascending Priority and keeps insertion order among equal
  // priorities. For example, "Lazy Tree Data" (50) comes before "HTML Format" (80).
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const TClipboardFormatEntry& a, const TClipboardFormatEntry& b) {
                     return a.Priority < b.Priority;
                   });
}

// Output keeps the registry's priority order. An entry is included only if treeClass inherits from
// its TreeClass and, when an allowed list is given, its description is in that list.
void TClipboardFormatList::EnumerateFormats(classlib::TClass treeClass, TFormatEtcArray& formats,
                                            const classlib::TStrings* allowed) const {
  formats.clear();
  for (const TClipboardFormatEntry& e : entries_) {
    if (!treeClass->InheritsFrom(e.TreeClass)) continue;
    if (allowed && allowed->IndexOf(e.Description) < 0) continue;
    formats.push_back(e.FormatEtc);
  }
}

const TClipboardFormatEntry* TClipboardFormatList::FindFormat(
    const std::string& description) const {
  // Searches from the end, so among entries with the same name (case-insensitive) the one sorted
  // last wins. That is the highest Priority value or, on a tie, the entry added latest.
  for (size_t i = entries_.size(); i-- > 0;)
    if (SameText(entries_[i].Description, description)) return &entries_[i];
  return nullptr;
}

TClipboardFormatList& ClipboardFormatList() {
  auto& registry = Registry();
  if (!registry) registry.reset(new TClipboardFormatList);
  return *registry;
}

UINT RegisterTreeClipboardFormat(const std::string& description, classlib::TClass treeClass,
                                 uint32_t priority, LONG lindex, DWORD aspect, DVTARGETDEVICE* ptd,
                                 DWORD tymed) {
  // RegisterClipboardFormatA gives the same id for the same name within a session. The id is
  // narrowed to CLIPFORMAT for the FORMATETC.
  const UINT format = RegisterClipboardFormatA(description.c_str());
  TClipboardFormatEntry entry;
  entry.Description = description;
  entry.TreeClass = treeClass;
  entry.Priority = priority;
  // The FORMATETC fields in order are cfFormat, ptd, dwAspect, lindex and tymed.
  entry.FormatEtc = {static_cast<CLIPFORMAT>(format), ptd, aspect, lindex, tymed};
  ClipboardFormatList().Add(entry);
  return format;
}

bool RegisterTreeClipboardFormat(UINT format, classlib::TClass treeClass, uint32_t priority) {
  std::string name;
  // Ids 1 to 16 take their names from kStandardNames, so format 13 maps to kStandardNames[12],
  // "Unicode text". Higher ids ask the system for the registered name, and 0 is rejected.
  if (format >= 1 && format <= 16) {
    name = kStandardNames[format - 1];
  } else if (format > 16) {
    char buffer[2049];
    const int length = GetClipboardFormatNameA(format, buffer, 2048);
    if (length <= 0) return false;
    name.assign(buffer, static_cast<size_t>(length));
  } else {
    return false;
  }
  TClipboardFormatEntry entry;
  entry.Description = name;
  entry.TreeClass = treeClass;
  entry.Priority = priority;
  // Predefined and named formats get the content aspect, all pages (lindex -1) and global memory.
  entry.FormatEtc = {static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  ClipboardFormatList().Add(entry);
  return true;
}

// The static flag makes any later call return at once. LazyTreeReference is registered only with
// the system and never enters the list, so enumeration never offers it; GetData answers it
// separately.
void RegisterTreeClipboardFormats() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  TTreeClipboardFormats& f = Formats();
  const classlib::TClass base = TBaseLazyTree::StaticClass();
  const classlib::TClass strings = TCustomLazyStringTree::StaticClass();
  f.LazyTreeData = RegisterTreeClipboardFormat("Lazy Tree Data", base, 50);
  f.Html = RegisterTreeClipboardFormat("HTML Format", strings, 80);
  f.RtfNoObjects = RegisterTreeClipboardFormat("Rich Text Format Without Objects", strings, 84);
  f.Rtf = RegisterTreeClipboardFormat("Rich Text Format", strings, 85);
  f.Csv = RegisterTreeClipboardFormat("CSV", strings, 90);
  RegisterTreeClipboardFormat(CF_UNICODETEXT, strings, 95);
  RegisterTreeClipboardFormat(CF_TEXT, strings, 100);
  f.LazyTreeReference = RegisterClipboardFormatA("Lazy Tree Reference");
}

const TTreeClipboardFormats& TreeClipboardFormats() { return Formats(); }

// ---- the tree's filter

TClipboardFormats::TClipboardFormats(TBaseLazyTree* owner) : owner_(owner) {
  // Sorted with duplicates ignored, so adding a name that is already present keeps a single copy.
  SetSorted(true);
  SetDuplicates(classlib::TDuplicates::dupIgnore);
}

// A name is accepted only if it is registered (matched case-insensitively) and the owner inherits
// from that entry's tree class. For example, "CSV" is refused for a tree that is not a
// TCustomLazyStringTree.
bool TClipboardFormats::Accepts(const std::string& s) const {
  const TClipboardFormatEntry* entry = ClipboardFormatList().FindFormat(s);
  return owner_ && entry && owner_->InheritsFrom(entry->TreeClass);
}

// A refused name is not stored and gives -1.
int TClipboardFormats::Add(const std::string& s) { return Accepts(s) ? TStringList::Add(s) : -1; }

void TClipboardFormats::InsertObject(int index, const std::string& s, classlib::TObject* obj) {
  // A refused name is dropped without any error.
  if (Accepts(s)) TStringList::InsertObject(index, s, obj);
}

// ---- enumerator

TEnumFormatEtc::TEnumFormatEtc(TBaseLazyTree* tree, TFormatEtcArray formats, size_t index)
    : tree_(tree), formats_(std::move(formats)), index_(index) {}

HRESULT TEnumFormatEtc::QueryInterface(REFIID iid, void** object) {
  return AnswerInterface<IEnumFORMATETC>(this, IID_IEnumFORMATETC, iid, object);
}

HRESULT TEnumFormatEtc::Next(ULONG count, FORMATETC* elements, ULONG* fetched) {
  // A null buffer is allowed only when count is 0.
  if (!elements && count > 0) return E_POINTER;
  ULONG copied = 0;
  while (copied < count && index_ < formats_.size()) elements[copied++] = formats_[index_++];
  if (fetched) *fetched = copied;
  // Copies what remains, up to count. With 3 left and count 5, it copies 3, reports 3 fetched and
  // returns S_FALSE.
  return copied == count ? S_OK : S_FALSE;
}

HRESULT TEnumFormatEtc::Skip(ULONG count) {
  // Skipping past the end moves nothing. With 4 formats, index 3 and count 2, the check is 2 > 1,
  // so it returns S_FALSE and the index stays 3.
  if (count > formats_.size() - index_) return S_FALSE;
  index_ += count;
  return S_OK;
}

HRESULT TEnumFormatEtc::Reset() {
  index_ = 0;
  return S_OK;
}

HRESULT TEnumFormatEtc::Clone(IEnumFORMATETC** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  try {
    // The clone copies the list and the current position, then advances independently. A throwing
    // new becomes E_FAIL because no exception may leave a COM method.
    auto* copy = new TEnumFormatEtc(tree_, formats_, index_);
    copy->AddRef();
    *result = copy;
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

// ---- data object

TLTDataObject::TLTDataObject(TBaseLazyTree* tree, bool isClipboard)
    : tree_(tree), treeNumber_(tree->TreeNumber()), isClipboard_(isClipboard) {
  // The offered formats are a snapshot taken from the tree at construction; SetData can add to
  // them later.
  tree->CollectClipboardFormats(formats_);
}

TLTDataObject::~TLTDataObject() {
  // The owner is told of the destruction only while its tree number still resolves. Stored media
  // and the advise holder are released here.
  if (TBaseLazyTree* owner = Owner()) owner->DataObjectDestroyed(this);
  for (TStoredMedium& stored : storedMedia_) ReleaseStgMedium(&stored.Medium);
  if (advisor_) advisor_->Release();
}

TBaseLazyTree* TLTDataObject::Owner() const {
  // Numbers are never reused: a number that finds a tree finds this one.
  return TLazyTreeView::TreeByNumber(treeNumber_) ? tree_ : nullptr;
}

HRESULT TLTDataObject::QueryInterface(REFIID iid, void** object) {
  return AnswerInterface<IDataObject>(this, IID_IDataObject, iid, object);
}

// Looks at every offered entry with the requested cfFormat and returns S_OK on the first full
// match. Otherwise it returns the error of the last same-format entry that failed, such as
// DV_E_TYMED when only HGLOBAL is offered and ISTREAM is asked. It gives DV_E_FORMATETC when no
// entry shares the format, and ptd is not compared.
HRESULT TLTDataObject::QueryFormat(const FORMATETC& request) const {
  HRESULT result = DV_E_FORMATETC;
  for (const FORMATETC& f : formats_) {
    if (f.cfFormat != request.cfFormat) continue;
    if ((f.tymed & request.tymed) == 0)
      result = DV_E_TYMED;
    else if (f.dwAspect != request.dwAspect)
      result = DV_E_DVASPECT;
    else if (f.lindex != request.lindex)
      result = DV_E_LINDEX;
    else
      return S_OK;
  }
  return result;
}

// Stricter than QueryFormat: ptd must be the same pointer and tymed need only overlap, through
// SameFormatEtc.
int TLTDataObject::FindFormatEtc(const FORMATETC& request) const {
  for (size_t i = 0; i < formats_.size(); ++i)
    if (SameFormatEtc(formats_[i], request)) return static_cast<int>(i);
  return -1;
}

// At most one stored medium is kept per clipboard format, whatever its tymed.
TLTDataObject::TStoredMedium* TLTDataObject::FindStored(CLIPFORMAT format) {
  for (TStoredMedium& stored : storedMedia_)
    if (stored.Format == format) return &stored;
  return nullptr;
}

// out starts as a bitwise copy of in. copyInMedium chooses a deep copy, owned by the receiver, or
// sharing, where pUnkForRelease is set to this object so that ReleaseStgMedium releases the object
// instead of freeing the shared handle.
HRESULT TLTDataObject::CopyMedium(const STGMEDIUM& in, STGMEDIUM& out, bool copyInMedium) {
  out = in;
  HRESULT result = S_OK;
  // The cast picks the IDataObject base so that a single IUnknown pointer is used.
  IUnknown* self = static_cast<IDataObject*>(this);
  switch (in.tymed) {
    case TYMED_HGLOBAL:
      if (copyInMedium) {
        // Copies the whole GlobalSize of the block, which can exceed what the source first asked
        // for.
        const SIZE_T size = GlobalSize(in.hGlobal);
        HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
        void* to = copy ? GlobalLock(copy) : nullptr;
        // The source is locked only after the copy is locked; on any failure, what was taken is
        // undone before returning E_OUTOFMEMORY.
        const void* from = to ? GlobalLock(in.hGlobal) : nullptr;
        if (!from) {
          if (to) GlobalUnlock(copy);
          if (copy) GlobalFree(copy);
          result = E_OUTOFMEMORY;
          break;
        }
        std::memcpy(to, from, size);
        GlobalUnlock(in.hGlobal);
        GlobalUnlock(copy);
        out.hGlobal = copy;
        // The copy is ours to free: no release object may keep it alive.
        out.pUnkForRelease = nullptr;
      } else {
        out.pUnkForRelease = self;
      }
      break;
    case TYMED_FILE: {
      const size_t length = in.lpszFileName ? std::wcslen(in.lpszFileName) : 0;
      // The name is duplicated with CoTaskMemAlloc, which is the allocator ReleaseStgMedium uses
      // to free it. A null name becomes an empty string.
      auto* name = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(OLECHAR)));
      if (!name) {
        result = E_OUTOFMEMORY;
        break;
      }
      if (length) std::memcpy(name, in.lpszFileName, length * sizeof(OLECHAR));
      name[length] = 0;
      out.lpszFileName = name;
      out.pUnkForRelease = nullptr;
      break;
    }
    case TYMED_ISTREAM:
    case TYMED_ISTORAGE:
      // Streams and storages are shared even when copyInMedium is set: the interface gets a
      // reference and the pointer stays as it is.
      if (in.pstm) in.pstm->AddRef();  // the union's interface pointer
      break;
    case TYMED_GDI:
    case TYMED_MFPICT:
    case TYMED_ENHMF:
      if (copyInMedium)
        result = DV_E_TYMED;
      else
        out.pUnkForRelease = self;
      break;
    default:
      result = DV_E_TYMED;
  }
  if (FAILED(result)) {
    // A failed copy leaves out zeroed, so a caller that releases it anyway releases nothing.
    out = STGMEDIUM{};
    return result;
  }
  // Every medium handed out holds its own reference to its release object.
  if (out.pUnkForRelease) out.pUnkForRelease->AddRef();
  return S_OK;
}

HRESULT TLTDataObject::AnswerReference(STGMEDIUM& medium) const {
  TBaseLazyTree* owner = Owner();
  // No reference is given once the tree is gone or while it has tsClipboardFlushing set.
  if (!owner || owner->States().Contains(tsClipboardFlushing)) return E_FAIL;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_SHARE, kTreeReferenceSize);
  void* p = block ? GlobalLock(block) : nullptr;
  if (!p) {
    if (block) GlobalFree(block);
    return E_OUTOFMEMORY;
  }
  // The block carries this process's id and the tree number, packed by EncodeTreeReference.
  const auto bytes = EncodeTreeReference(GetCurrentProcessId(), treeNumber_);
  std::memcpy(p, bytes.data(), bytes.size());
  GlobalUnlock(block);
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = block;
  medium.pUnkForRelease = nullptr;
  return S_OK;
}

HRESULT TLTDataObject::GetData(FORMATETC* formatEtc, STGMEDIUM* medium) {
  if (!formatEtc || !medium) return E_INVALIDARG;
  *medium = STGMEDIUM{};
  try {
    TBaseLazyTree* owner = Owner();
    if (!owner) return E_FAIL;
    // The reference format is checked before QueryFormat because it is never in formats_.
    if (formatEtc->cfFormat == TreeClipboardFormats().LazyTreeReference)
      return AnswerReference(*medium);
    const HRESULT query = QueryFormat(*formatEtc);
    if (query != S_OK) return query;
    const int index = FindFormatEtc(*formatEtc);
    // The offered entry, with its own ptd and tymed, is used when one matches exactly; otherwise
    // the request itself is used.
    const FORMATETC& format = index >= 0 ? formats_[static_cast<size_t>(index)] : *formatEtc;
    // Media stored by SetData take precedence over the tree's rendering and are handed out shared,
    // not copied.
    if (TStoredMedium* stored = FindStored(format.cfFormat))
      return CopyMedium(stored->Medium, *medium, false);
    return owner->RenderData(format, *medium, isClipboard_);
  } catch (...) {
    // Nothing may leave a COM method.
    *medium = STGMEDIUM{};
    return E_FAIL;
  }
}

// Rendering into a caller's medium is not supported.
HRESULT TLTDataObject::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

HRESULT TLTDataObject::QueryGetData(FORMATETC* formatEtc) {
  if (!formatEtc) return E_INVALIDARG;
  if (!Owner()) return E_FAIL;
  return QueryFormat(*formatEtc);
}

// Echoes the request with ptd cleared and always reports DATA_S_SAMEFORMATETC.
HRESULT TLTDataObject::GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) {
  if (out) {
    if (in) *out = *in;
    out->ptd = nullptr;
  }
  return DATA_S_SAMEFORMATETC;
}

HRESULT TLTDataObject::SetData(FORMATETC* formatEtc, STGMEDIUM* medium, BOOL release) {
  if (!formatEtc || !medium) return E_INVALIDARG;
  if (!Owner()) return E_FAIL;
  try {
    const bool offered = FindFormatEtc(*formatEtc) >= 0;
    // A format not yet offered is appended so that QueryFormat and later enumerators see it.
    if (!offered) formats_.push_back(*formatEtc);
    TStoredMedium* target = FindStored(formatEtc->cfFormat);
    if (target) {
      // Replacing a stored medium releases the old one first.
      ReleaseStgMedium(&target->Medium);
      target->Medium = STGMEDIUM{};
    } else {
      // An offered format the tree renders itself gets a stored medium too.
      storedMedia_.push_back({formatEtc->cfFormat, STGMEDIUM{}});
      target = &storedMedia_.back();
    }
    HRESULT result = S_OK;
    if (release) {
      // When release is set, the object takes ownership of the caller's medium exactly as given.
      target->Medium = *medium;
    } else {
      result = CopyMedium(*medium, target->Medium, true);
      IUnknown* keeper = target->Medium.pUnkForRelease;
      // A deep copy can still share through this object (HGLOBAL with copyInMedium is never
      // shared, but pUnkForRelease copied from a stream medium can be this object). Such a
      // reference would form a cycle, so it is dropped.
      if (SUCCEEDED(result) && keeper && SameObject(keeper, static_cast<IDataObject*>(this))) {
        // The object must not keep itself alive.
        keeper->Release();
        target->Medium.pUnkForRelease = nullptr;
      }
    }
    if (FAILED(result)) {
      // Nothing stored: the format renders as before, a new one goes.
      storedMedia_.erase(storedMedia_.begin() + (target - storedMedia_.data()));
      if (!offered) formats_.pop_back();
      return result;
    }
    // Advise sinks hear of the change only after the medium is stored.
    if (advisor_) advisor_->SendOnDataChange(this, 0, 0);
    return result;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT TLTDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** result) {
  if (!result) return E_INVALIDARG;
  *result = nullptr;
  // Only reading is enumerated; OLE_S_USEREG tells the caller to use the registry for the set
  // direction.
  if (direction != DATADIR_GET) return OLE_S_USEREG;
  try {
    // The enumerator gets a copy of formats_, so formats that SetData adds later do not appear in
    // it.
    auto* enumerator = new TEnumFormatEtc(tree_, formats_);
    enumerator->AddRef();
    *result = enumerator;
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT TLTDataObject::DAdvise(FORMATETC* formatEtc, DWORD advf, IAdviseSink* sink,
                               DWORD* connection) {
  // The advise holder is created on the first DAdvise. DUnadvise and EnumDAdvise depend on it and
  // fail before that.
  if (!advisor_) {
    const HRESULT made = CreateDataAdviseHolder(&advisor_);
    if (FAILED(made)) return made;
  }
  return advisor_->Advise(this, formatEtc, advf, sink, connection);
}

HRESULT TLTDataObject::DUnadvise(DWORD connection) {
  return advisor_ ? advisor_->Unadvise(connection) : E_NOTIMPL;
}

HRESULT TLTDataObject::EnumDAdvise(IEnumSTATDATA** enumAdvise) {
  if (!advisor_) {
    if (enumAdvise) *enumAdvise = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
  }
  return advisor_->EnumAdvise(enumAdvise);
}

}  // namespace kelm::lazytree
