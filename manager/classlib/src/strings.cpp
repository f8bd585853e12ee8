/*
 * Implements a list of strings, each paired with an optional object pointer. TStrings builds
 * adding, searching, name=value access, text conversion, stream and file I/O and filer
 * serialization on top of per-item primitives such as Count, Get, GetObject, InsertObject, Delete,
 * PutObject and Clear. TStringList keeps the pairs in a vector, overrides those primitives, and
 * when sorted keeps items ordered and locates them by binary search. BeginUpdate and EndUpdate
 * keep a nesting counter: while it is above zero the per-item Changing/Changed notifications stay
 * silent, and SetUpdateState fires one notification as the counter leaves zero and one as it
 * returns to zero. With ownsObjects_ set, the list frees attached objects on Delete, Clear and
 * destruction.
 */
#include "classlib/strings.h"

#include <algorithm>

#include "classlib/classdef.h"
#include "classlib/filer.h"
#include "classlib/streams.h"
#include "classlib/scope_guards.h"

namespace classlib {

CL_CLASS(TStrings) {}
CL_CLASS(TStringList) {}

// Always throws, so callers such as CheckIndex can rely on execution stopping when an index is
// bad.
void TStrings::Error(const char16_t* fmt, int index) const {
  throw EStringListError(Format(fmt, {index}));
}

int TStrings::Add(const std::string& s) { return AddObject(s, nullptr); }

// Appends at the current end and returns that position, so a list of 3 items returns 3.
int TStrings::AddObject(const std::string& s, TObject* obj) {
  int n = Count();
  InsertObject(n, s, obj);
  return n;
}

void TStrings::Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }

void TStrings::AddStrings(TStrings* strings) {
  if (!strings) return;
  classlib::TUpdateGuard update(this);
  for (int i = 0; i < strings->Count(); ++i) AddObject(strings->Get(i), strings->GetObject(i));
}

// Self-assignment returns early because Clear would empty the source before it was copied;
// anything that is not a TStrings goes to the base class.
void TStrings::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TStrings*>(source)) {
    if (src == this) return;
    classlib::TUpdateGuard update(this);
    Clear();
    AddStrings(src);
    return;
  }
  TPersistent::Assign(source);
}

int TStrings::CompareStrings(const std::string& a, const std::string& b) const {
  return CompareText(a, b);
}

int TStrings::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(Get(i), s) == 0) return i;
  return -1;
}

// Only lines containing '=' can match, and only the text before the first '=' is compared, so
// "Key=a=b" has the name "Key".
int TStrings::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    std::string s = Get(i);
    size_t eq = s.find('=');
    if (eq != std::string::npos && CompareStrings(s.substr(0, eq), name) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(TObject* obj) const {
  for (int i = 0; i < Count(); ++i)
    if (GetObject(i) == obj) return i;
  return -1;
}

// Rebuilds the item through Delete and InsertObject, carrying the attached object over to the new
// entry.
void TStrings::Put(int index, const std::string& s) {
  TObject* obj = GetObject(index);
  Delete(index);
  InsertObject(index, s, obj);
}

void TStrings::Exchange(int a, int b) {
  classlib::TUpdateGuard update(this);
  // Item a is saved first because Put(a, ...) overwrites it before b receives the old value.
  std::string sa = Get(a);
  TObject* oa = GetObject(a);
  Put(a, Get(b));
  PutObject(a, GetObject(b));
  Put(b, sa);
  PutObject(b, oa);
}

void TStrings::Move(int from, int to) {
  if (from == to) return;
  classlib::TUpdateGuard update(this);
  std::string s = Get(from);
  TObject* obj = GetObject(from);
  // After the Delete, `to` refers to positions in the shortened list.
  Delete(from);
  InsertObject(to, s, obj);
}

std::string TStrings::Names(int index) const {
  std::string s = Get(index);
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStrings::Values(const std::string& name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

// Returns everything after the first '=', so "a=b=c" yields "b=c"; a line without '=' yields an
// empty string.
std::string TStrings::ValueFromIndex(int index) const {
  std::string s = Get(index);
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

void TStrings::SetValue(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  // An empty value removes the entry, so an empty value can never be stored; an existing entry is
  // rewritten in place.
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  if (i < 0)
    Add(name + "=" + value);
  else
    Put(i, name + "=" + value);
}

std::string TStrings::Text() const {
  std::string r;
  // Every line, including the last, ends with CRLF: lines "a" and "b" give "a\r\nb\r\n".
  for (int i = 0; i < Count(); ++i) r += Get(i) + "\r\n";
  return r;
}

void TStrings::SetText(const std::string& text) {
  classlib::TUpdateGuard update(this);
  Clear();
  size_t i = 0;
  while (i < text.size()) {
    // CR, LF or CRLF each end a line. For "a\r\n\r\nb" the first break lies at 1 and i skips to 3,
    // the second break yields an empty line, and "b" follows, giving "a", "" and "b". A trailing
    // break adds no empty line, and empty text leaves the list empty.
    size_t e = text.find_first_of("\r\n", i);
    if (e == std::string::npos) {
      Add(text.substr(i));
      break;
    }
    Add(text.substr(i, e - i));
    i = e + 1;
    if (text[e] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
}

void TStrings::LoadFromStream(TStream& stream) {
  // Reads only from the current position to the end; a negative remainder is clamped to zero.
  int64_t n = stream.Size() - stream.Position();
  std::string data(static_cast<size_t>(n < 0 ? 0 : n), '\0');
  if (!data.empty()) stream.ReadBuffer(&data[0], static_cast<int64_t>(data.size()));
  SetText(data);
}

void TStrings::SaveToStream(TStream& stream) const {
  std::string t = Text();
  stream.WriteBuffer(t.data(), static_cast<int64_t>(t.size()));
}

void TStrings::LoadFromFile(const std::u16string& fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TStrings::SaveToFile(const std::u16string& fileName) const {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

void TStrings::BeginUpdate() {
  // Only the 0-to-1 transition notifies. EndUpdate ignores calls while the counter is already
  // zero, so unbalanced ends do nothing.
  if (updateCount_++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
  if (updateCount_ > 0 && --updateCount_ == 0) SetUpdateState(false);
}

bool TStrings::Equals(TStrings* other) const {
  // Compares strings exactly with !=, not through CompareStrings, and ignores the attached
  // objects.
  if (!other || other->Count() != Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (Get(i) != other->Get(i)) return false;
  return true;
}

void TStrings::DefineProperties(TFiler& filer) {
  filer.DefineProperty(
      "Strings",
      [this](TReader& r) {
        // Read into a copy first: a failing value leaves the list as it was.
        std::vector<std::string> lines;
        r.ReadListBegin();
        while (!r.EndOfList()) lines.push_back(r.ReadString());
        r.ReadListEnd();
        classlib::TUpdateGuard update(this);
        Clear();
        for (auto& l : lines) Add(l);
      },
      [this](TWriter& w) {
        w.WriteListBegin();
        for (int i = 0; i < Count(); ++i) w.WriteString(Get(i));
        w.WriteListEnd();
      },
      Count() > 0);
}

// ---- TStringList
TStringList::~TStringList() {
  if (ownsObjects_)
    for (auto& it : items_) Free(it.obj);
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) Error(u"List index out of bounds (%d)", index);
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

// The counter is already nonzero here, so Changing/Changed would stay silent; the handlers are
// called directly instead.
void TStringList::SetUpdateState(bool updating) {
  // The count is already past zero here: fire directly, once per update.
  if (updating) {
    if (OnChanging) OnChanging(this);
  } else if (OnChange) {
    OnChange(this);
  }
}

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
  if (order_.caseSensitive) {
    int r = a.compare(b);
    // Normalizes std::string::compare to -1, 0 or 1.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  return CompareText(a, b);
}

int TStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

int TStringList::AddObject(const std::string& s, TObject* obj) {
  int index;
  if (!order_.sorted) {
    // An unsorted list appends. A sorted list uses the insertion point from Find, and the
    // duplicates policy applies only when an equal string already exists.
    index = Count();
  } else if (Find(s, index)) {
    switch (duplicates_) {
      case TDuplicates::dupIgnore:
        return index;
      case TDuplicates::dupError:
        throw EStringListError(u"String list does not allow duplicates");
      case TDuplicates::dupAccept:
        break;
    }
  }
  InsertItem(index, s, obj);
  return index;
}

// Checks neither the index nor the sorted flag; callers must supply a valid position.
void TStringList::InsertItem(int index, const std::string& s, TObject* obj) {
  Changing();
  items_.insert(items_.begin() + index, Item{s, obj});
  Changed();
}

void TStringList::InsertObject(int index, const std::string& s, TObject* obj) {
  // A positional insert could break the ordering of a sorted list, so it is refused.
  if (order_.sorted) throw EStringListError(u"Operation not allowed on sorted list");
  if (index < 0 || index > Count()) Error(u"List index out of bounds (%d)", index);
  InsertItem(index, s, obj);
}

void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  std::vector<Item> old;
  // The vector is emptied before any object is freed, so the list is already empty while objects
  // are freed.
  old.swap(items_);
  if (ownsObjects_)
    for (auto& it : old) Free(it.obj);
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  // The object pointer is read before erase so it can be freed after removal.
  TObject* obj = items_[static_cast<size_t>(index)].obj;
  items_.erase(items_.begin() + index);
  if (ownsObjects_) Free(obj);
  Changed();
}

int TStringList::IndexOf(const std::string& s) const {
  if (!order_.sorted) return TStrings::IndexOf(s);
  int index;
  return Find(s, index) ? index : -1;
}

void TStringList::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  Changing();
  std::swap(items_[static_cast<size_t>(a)], items_[static_cast<size_t>(b)]);
  Changed();
}

std::string TStringList::Get(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].s;
}

TObject* TStringList::GetObject(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].obj;
}

void TStringList::Put(int index, const std::string& s) {
  if (order_.sorted) throw EStringListError(u"Operation not allowed on sorted list");
  CheckIndex(index);
  Changing();
  items_[static_cast<size_t>(index)].s = s;
  Changed();
}

void TStringList::PutObject(int index, TObject* obj) {
  CheckIndex(index);
  Changing();
  items_[static_cast<size_t>(index)].obj = obj;
  Changed();
}

// Lower-bound binary search: index ends at the first equal item, or at the insertion point when
// none matches. For "a","b","b","c" and s="b", mid=1 matches, hi=0 and lo=1, so index=1.
bool TStringList::Find(const std::string& s, int& index) const {
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = CompareStrings(items_[static_cast<size_t>(mid)].s, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Without dupAccept, setting lo=mid (now above hi) ends the search at the first match
        // found.
        if (duplicates_ != TDuplicates::dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TStringList::Sort() {
  // Returns when the sorted flag is set, since the order is then already maintained;
  // std::stable_sort keeps equal strings in their current order.
  if (order_.sorted || Count() < 2) return;
  Changing();
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const Item& a, const Item& b) { return CompareStrings(a.s, b.s) < 0; });
  Changed();
}

void TStringList::CustomSort(int (*compare)(TStringList* list, int a, int b)) {
  if (Count() < 2) return;
  Changing();
  // Sort a permutation: the comparer sees the list as it was.
  std::vector<int> order(items_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return compare(this, a, b) < 0; });
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  for (int i : order) sorted.push_back(items_[static_cast<size_t>(i)]);
  items_.swap(sorted);
  Changed();
}

}  // namespace classlib
