/*
 * Wraps the Win32 calls the class library needs for errors, for the running module and for its
 * resources. SysErrorMessage turns a system error code into trimmed text. The two raisers read
 * GetLastError before they do anything else, so later calls cannot overwrite the code, and they
 * throw EOSError. ExeName and ExeFolder derive from the module handle that HInstance answers.
 * OpenRCData finds, loads and locks a resource and hands its bytes to a TResourceStream.
 * ReadComponentRes checks with HasRCData first, so a missing resource answers false rather than
 * throwing EResNotFound.
 */
#include "classlib/resources.h"

#include <vector>

namespace classlib {

std::u16string SysErrorMessage(DWORD code) {
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its pointer in
  // text, and n counts the characters written. If the code is unknown, text stays null and the
  // result is empty.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::u16string result = text ? FromWStr(text, n) : std::u16string();
  if (text) LocalFree(text);
  // System messages end in a line break, for example "…denied.\r\n". Trimming trailing CR, LF and
  // spaces leaves the text ready to embed after "\r\n" in the raisers' messages.
  while (!result.empty() &&
         (result.back() == u'\n' || result.back() == u'\r' || result.back() == u' '))
    result.pop_back();
  return result;
}

void RaiseLastOSError() {
  DWORD code = GetLastError();
  // Code 0 means the failing call set no error, so there is no system text to add.
  if (code == 0) throw EOSError(u"A call to an OS function failed");
  throw EOSError(Format(u"System Error.  Code: %d.\r\n%s",
                        {static_cast<unsigned>(code), SysErrorMessage(code)}));
}

void RaiseWindowNotMade(const std::u16string& className) {
  // Read before Format runs, since building the message may make OS calls that reset the last
  // error.
  const DWORD code = GetLastError();
  const std::u16string what = Format(u"The window of class %s could not be made", {className});
  if (code == 0) throw EOSError(what + u".");
  throw EOSError(Format(u"%s.  System Error.  Code: %d.\r\n%s",
                        {what, static_cast<unsigned>(code), SysErrorMessage(code)}));
}

HINSTANCE HInstance() { return GetModuleHandleW(nullptr); }

std::u16string ExeName() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(HInstance(), buf.data(), static_cast<DWORD>(buf.size()));
    // GetModuleFileNameW answers the buffer size when it truncates, so n below the size means the
    // whole path fit. A 300-character path fills the 260-slot buffer, which then doubles to 520
    // and the call repeats.
    if (n < buf.size()) return FromWStr(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

std::u16string ExeFolder() {
  std::u16string name = ExeName();
  size_t slash = name.find_last_of(u"\\/");
  // The slash is kept: "C:\\dir\\app.exe" gives "C:\\dir\\". A name with no separator gives an
  // empty string.
  return slash == std::u16string::npos ? std::u16string() : name.substr(0, slash + 1);
}

bool HasRCData(HINSTANCE instance, const std::u16string& name) {
  // Type 10 is RT_RCDATA, the same type OpenRCData loads.
  return FindResourceW(instance, WStr(name), MAKEINTRESOURCEW(10)) != nullptr;
}

std::unique_ptr<TResourceStream> OpenRCData(HINSTANCE instance, const std::u16string& name) {
  HRSRC res = FindResourceW(instance, WStr(name), MAKEINTRESOURCEW(10));
  HGLOBAL data = res ? LoadResource(instance, res) : nullptr;
  const void* p = data ? LockResource(data) : nullptr;
  // Each failure step, whether find, load or lock, leaves p null and ends in the same exception.
  if (!p) throw EResNotFound(Format(u"Resource %s not found", {name}));
  // Resources stay mapped for the life of the module.
  return std::make_unique<TResourceStream>(p, SizeofResource(instance, res));
}

bool ReadComponentRes(const std::u16string& name, TComponent* instance) {
  // Checking first lets callers tell "no stored component" from a load failure, which still throws
  // from OpenRCData.
  if (!HasRCData(HInstance(), name)) return false;
  std::unique_ptr<TResourceStream> stream = OpenRCData(HInstance(), name);
  TReader reader(*stream);
  reader.ReadRootComponent(instance);
  return true;
}

std::u16string LoadStr(UINT id) {
  const wchar_t* text = nullptr;
  // With a zero buffer size LoadStringW answers a pointer into the resource.
  int n = LoadStringW(HInstance(), id, reinterpret_cast<LPWSTR>(&text), 0);
  // The pointer refers to resource text that is not null-terminated, so the length n bounds the
  // copy. A missing id answers 0 and gives an empty string.
  return n > 0 && text ? FromWStr(text, static_cast<size_t>(n)) : std::u16string();
}

}  // namespace classlib
