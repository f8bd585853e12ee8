// The tree's clipboard: the process-wide registry of the formats trees may
// offer, the per-tree filter, and the data object that renders a format
// only when a consumer asks for it (with its format enumerator).
#pragma once

// Before windows.h: its GetObject macro would rename the string list's
// virtual in this header's view of it.
#include "classlib/strings.h"

#include <windows.h>
#include <objidl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classlib/comobj.h"
#include "lazytree/base_lazy_tree.h"

namespace kelm::lazytree {

struct TClipboardFormatEntry {
  std::string Description;
  classlib::TClass TreeClass = nullptr;
  uint32_t Priority = 0;
  FORMATETC FormatEtc{};
};

// Entries kept in ascending priority.
class TClipboardFormatList : public classlib::TObject {
  CL_DECLARE_CLASS(TClipboardFormatList, TObject)
 public:
  void Add(const TClipboardFormatEntry& entry);
  // The entries registered for treeClass or an ancestor of it whose
  // description allowed holds (every one without a filter), by priority.
  void EnumerateFormats(classlib::TClass treeClass, TFormatEtcArray& formats,
                        const classlib::TStrings* allowed) const;
  // The last entry of that description (case-insensitive); none: nullptr.
  const TClipboardFormatEntry* FindFormat(const std::string& description) const;
  void Clear() { entries_.clear(); }
  size_t Count() const { return entries_.size(); }

 private:
  std::vector<TClipboardFormatEntry> entries_;
};

// The registry, made by the first registration.
TClipboardFormatList& ClipboardFormatList();

// Registers the name with the system and adds it; answers the format.
UINT RegisterTreeClipboardFormat(const std::string& description, classlib::TClass treeClass,
                                 uint32_t priority, LONG lindex = -1,
                                 DWORD aspect = DVASPECT_CONTENT, DVTARGETDEVICE* ptd = nullptr,
                                 DWORD tymed = TYMED_HGLOBAL);
// A predefined (1-16, by the fixed names) or registered format under its
// own name; false for a number that has none.
bool RegisterTreeClipboardFormat(UINT format, classlib::TClass treeClass, uint32_t priority);

// The formats of the tree unit, registered once by the first tree made.
void RegisterTreeClipboardFormats();
// Their numbers ("Lazy Tree Reference" is answered by the data object
// itself and is no entry).
struct TTreeClipboardFormats {
  UINT LazyTreeData = 0;
  UINT LazyTreeReference = 0;
  UINT Html = 0;
  UINT RtfNoObjects = 0;
  UINT Rtf = 0;
  UINT Csv = 0;
};
const TTreeClipboardFormats& TreeClipboardFormats();

// A tree's published ClipboardFormats: sorted, without duplicates; only
// names the registry offers to the owner's class get in.
class TClipboardFormats : public classlib::TStringList {
  CL_DECLARE_CLASS(TClipboardFormats, TStringList)
 public:
  explicit TClipboardFormats(TBaseLazyTree* owner = nullptr);
  int Add(const std::string& s) override;
  void InsertObject(int index, const std::string& s, classlib::TObject* obj) override;
  TBaseLazyTree* Owner() const { return owner_; }

 private:
  bool Accepts(const std::string& s) const;
  TBaseLazyTree* owner_;
};

// COM interfaces have no virtual destructor by design; these objects are
// freed by their last Release only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class TEnumFormatEtc final : public classlib::TInterfacedObject, public IEnumFORMATETC {
  CL_DECLARE_CLASS(TEnumFormatEtc, TInterfacedObject)
 public:
  TEnumFormatEtc(TBaseLazyTree* tree, TFormatEtcArray formats, size_t index = 0);
  CL_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  HRESULT STDMETHODCALLTYPE Next(ULONG count, FORMATETC* elements, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** result) override;

 private:
  ~TEnumFormatEtc() override = default;
  TBaseLazyTree* tree_;
  TFormatEtcArray formats_;
  size_t index_;
};

// Lists the formats its tree offers and has the tree render one on
// request. A data object that outlives its tree answers E_FAIL.
class TLTDataObject : public classlib::TInterfacedObject, public IDataObject {
  CL_DECLARE_CLASS(TLTDataObject, TInterfacedObject)
 public:
  TLTDataObject(TBaseLazyTree* tree, bool isClipboard);
  CL_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* formatEtc, DWORD advf, IAdviseSink* sink,
                                    DWORD* connection) override;
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD connection) override;
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** enumAdvise) override;
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** result) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* formatEtc, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* formatEtc, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* formatEtc) override;
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* formatEtc, STGMEDIUM* medium, BOOL release) override;

  // The tree while it lives, else none.
  TBaseLazyTree* Owner() const;
  bool IsClipboard() const { return isClipboard_; }
  const TFormatEtcArray& Formats() const { return formats_; }

 protected:
  ~TLTDataObject() override;

 private:
  struct TStoredMedium {
    CLIPFORMAT Format;
    STGMEDIUM Medium;
  };
  HRESULT QueryFormat(const FORMATETC& request) const;
  int FindFormatEtc(const FORMATETC& request) const;
  TStoredMedium* FindStored(CLIPFORMAT format);
  HRESULT CopyMedium(const STGMEDIUM& in, STGMEDIUM& out, bool copyInMedium);
  HRESULT AnswerReference(STGMEDIUM& medium) const;
  TBaseLazyTree* tree_;
  uint32_t treeNumber_;
  bool isClipboard_;
  TFormatEtcArray formats_;
  std::vector<TStoredMedium> storedMedia_;
  IDataAdviseHolder* advisor_ = nullptr;
};
#pragma GCC diagnostic pop

}  // namespace kelm::lazytree
