// A data object carrying a CF_HDROP block, as the shell hands one over in
// a drag: for the Win32 tests of drop targets. Reference counts are kept
// but never free it (it lives on the test's stack).
#pragma once

#include <windows.h>
// after windows.h
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelm::test {

// COM interfaces have no virtual destructor by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class TFileDropData final : public IDataObject {
 public:
  explicit TFileDropData(std::vector<uint8_t> drop) : drop_(std::move(drop)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(const ::GUID& riid, void** obj) override {
    *obj = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject) ? this : nullptr;
    return *obj ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* fmt, STGMEDIUM* medium) override {
    if (fmt->cfFormat != CF_HDROP) return DV_E_FORMATETC;
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, drop_.size());
    std::copy(drop_.begin(), drop_.end(), static_cast<uint8_t*>(GlobalLock(g)));
    GlobalUnlock(g);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = g;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  ULONG refs = 1;

 private:
  std::vector<uint8_t> drop_;
};
#pragma GCC diagnostic pop

// A well-formed drop block naming one file (wide names).
inline std::vector<uint8_t> FileDropBytes(const std::u16string& name) {
  std::vector<uint8_t> b(sizeof(DROPFILES), 0);
  reinterpret_cast<DROPFILES*>(b.data())->pFiles = sizeof(DROPFILES);
  reinterpret_cast<DROPFILES*>(b.data())->fWide = TRUE;
  for (char16_t c : name + std::u16string(2, u'\0')) {
    b.push_back(uint8_t(c & 0xFF));
    b.push_back(uint8_t(c >> 8));
  }
  return b;
}

}  // namespace kelm::test
