// Frees a component made for one call when the scope ends, also by an
// exception.
#pragma once

#include "classlib/object.h"

namespace kelm::scenectrls {

template <class T>
struct Owned {
  T* p;
  ~Owned() { classlib::Free(p); }
  T* operator->() const { return p; }
};

}  // namespace kelm::scenectrls
