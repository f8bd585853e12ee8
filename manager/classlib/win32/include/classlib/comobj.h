// COM objects of the class library: a counted base for objects that
// implement COM interfaces, and a class-library stream over an IStream.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <atomic>

#include "classlib/streams.h"

namespace classlib {

// The count starts at 0: the first holder's AddRef makes it 1, and the
// last Release frees the object. A class implementing interfaces forwards
// their AddRef and Release here (CL_COM_REFCOUNT) and answers
// QueryInterface itself.
class TInterfacedObject : public TObject {
  CL_DECLARE_CLASS(TInterfacedObject, TObject)
 public:
  ULONG ObjAddRef() { return static_cast<ULONG>(++refCount_); }
  ULONG ObjRelease();
  ULONG RefCount() const { return static_cast<ULONG>(refCount_.load()); }

 protected:
  // Freed by its last Release, never directly.
  ~TInterfacedObject() override = default;

 private:
  std::atomic<LONG> refCount_{0};
};

#define CL_COM_REFCOUNT                                             \
  ULONG STDMETHODCALLTYPE AddRef() override { return ObjAddRef(); } \
  ULONG STDMETHODCALLTYPE Release() override { return ObjRelease(); }

// Reads and writes an IStream, holding one reference to it while it lives.
// A failing call raises EReadError, EWriteError or EStreamError.
class TOleStream : public TStream {
  CL_DECLARE_CLASS(TOleStream, TStream)
 public:
  explicit TOleStream(IStream* stream);
  ~TOleStream() override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  IStream* Stream() const { return stream_; }

 private:
  IStream* stream_;
};

}  // namespace classlib
