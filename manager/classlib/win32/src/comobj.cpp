// The counted COM base and the stream over an IStream.
#include "classlib/comobj.h"

#include <algorithm>
#include <limits>

#include "classlib/classdef.h"

namespace classlib {

CL_CLASS(TInterfacedObject) {}
CL_CLASS(TOleStream) {}

// Drops one reference and deletes the object once none remain. The count it returns is the value
// after the decrement, so a caller that receives 0 must not touch the object again.
ULONG TInterfacedObject::ObjRelease() {
  const LONG left = --refCount_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// Holds a reference of its own on the wrapped stream for its whole lifetime and releases it in the
// destructor. A null stream skips the reference counting.
TOleStream::TOleStream(IStream* stream) : stream_(stream) {
  if (stream_) stream_->AddRef();
}

TOleStream::~TOleStream() {
  if (stream_) stream_->Release();
}

int64_t TOleStream::Read(void* buffer, int64_t count) {
  int64_t total = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  // IStream moves at most 4 GB a call.
  while (count > 0) {
    // Each call asks for at most 0x7FFFFFFF bytes, so a larger count takes several rounds of the
    // loop.
    const ULONG part = static_cast<ULONG>(std::min<int64_t>(count, 0x7FFFFFFF));
    ULONG got = 0;
    if (FAILED(stream_->Read(p + total, part, &got))) throw EReadError(u"Stream read error");
    total += got;
    count -= got;
    // A short read is taken as the end of the data, and the bytes moved so far are returned. For
    // example, a count of 10 against a stream that yields 6 returns 6.
    if (got < part) break;
  }
  return total;
}

int64_t TOleStream::Write(const void* buffer, int64_t count) {
  int64_t total = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const ULONG part = static_cast<ULONG>(std::min<int64_t>(count, 0x7FFFFFFF));
    ULONG put = 0;
    if (FAILED(stream_->Write(p + total, part, &put))) throw EWriteError(u"Stream write error");
    total += put;
    count -= put;
    // As in Read, a partial write ends the loop and reports only the bytes the stream accepted.
    if (put < part) break;
  }
  return total;
}

int64_t TOleStream::Seek(int64_t offset, TSeekOrigin origin) {
  LARGE_INTEGER move;
  move.QuadPart = offset;
  ULARGE_INTEGER now;
  now.QuadPart = 0;
  const DWORD how = origin == TSeekOrigin::soBeginning ? STREAM_SEEK_SET
                    : origin == TSeekOrigin::soCurrent ? STREAM_SEEK_CUR
                                                       : STREAM_SEEK_END;
  if (FAILED(stream_->Seek(move, how, &now))) throw EStreamError(u"Stream seek error");
  // The unsigned position is capped at the largest int64_t, so the result never turns negative.
  return static_cast<int64_t>(
      std::min<ULONGLONG>(now.QuadPart, std::numeric_limits<int64_t>::max()));
}

void TOleStream::SetSize(int64_t size) {
  ULARGE_INTEGER n;
  // A negative size is treated as 0.
  n.QuadPart = static_cast<ULONGLONG>(size < 0 ? 0 : size);
  if (FAILED(stream_->SetSize(n))) throw EStreamError(u"Stream size error");
  // A position past the new end is pulled back to it.
  if (Position() > size) SetPosition(size);
}

}  // namespace classlib
