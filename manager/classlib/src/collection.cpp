/*
 * Keeps an ordered list of items that link themselves in and out: SetCollection calls the
 * collection's InsertItem or RemoveItem, and those set the item's collection_. Items are made
 * through the item class's Create with the collection passed in, so constructing an item joins it.
 * The collection numbers items with increasing IDs, sends notifications on add, extract and
 * delete, and reports changes through Update unless an update count is raised.
 */
#include "classlib/collection.h"

#include <algorithm>

#include "classlib/classdef.h"
#include "classlib/scope_guards.h"

namespace classlib {

CL_CLASS(TCollectionItem) {}
CL_CLASS(TCollection) {}
CL_CLASS(TOwnedCollection) {}

namespace {
[[noreturn]] void IndexError(int index) {
  throw EListError(Format(u"List index out of bounds (%d)", {index}));
}
}  // namespace

TCollectionItem::TCollectionItem(TCollection* collection) { SetCollection(collection); }

TCollectionItem::~TCollectionItem() { ReleaseLinks(); }

void TCollectionItem::ReleaseLinks() { SetCollection(nullptr); }

// The old collection is left before the new one is joined, and passing nullptr only leaves.
void TCollectionItem::SetCollection(TCollection* collection) {
  if (collection_ == collection) return;
  if (collection_) collection_->RemoveItem(this);
  if (collection) collection->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (!collection_) return -1;
  auto& items = collection_->items_;
  auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

// Index is the final position after the item is taken out: moving A from 0 to 2 in [A,B,C] gives
// [B,C,A].
void TCollectionItem::SetIndex(int index) {
  int cur = Index();
  if (cur < 0 || cur == index) return;
  auto& items = collection_->items_;
  if (index < 0 || index >= static_cast<int>(items.size())) IndexError(index);
  items.erase(items.begin() + cur);
  items.insert(items.begin() + index, this);
  Changed(true);
}

TPersistent* TCollectionItem::GetOwner() { return collection_; }

// With all, Update gets nullptr for the whole collection; otherwise it gets just this item.
// Nothing is reported while an update is open.
void TCollectionItem::Changed(bool all) {
  if (collection_ && collection_->updateCount_ == 0) collection_->Update(all ? nullptr : this);
}

TCollection::TCollection(TClass itemClass) : itemClass_(itemClass) {
  if (!itemClass || !itemClass->InheritsFrom(TCollectionItem::StaticClass()))
    throw EInvalidCast(u"A collection needs a collection item class");
}

TCollection::~TCollection() {
  // Each freed item leaves through its destructor's ReleaseLinks, which ends the loop; the raised
  // count stops a Changed for each one.
  ++updateCount_;  // no notices while going away
  while (!items_.empty()) Free(items_.back());
}

void TCollection::InsertItem(TCollectionItem* item) {
  items_.push_back(item);
  item->collection_ = this;
  // IDs only grow and are not reset when items go, so FindItemID still finds an item after others
  // are deleted or moved.
  item->id_ = nextId_++;
  Notify(item, TCollectionNotification::cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
  Notify(item, TCollectionNotification::cnExtracting);
  items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
  item->collection_ = nullptr;
  Changed();
}

TCollectionItem* TCollection::Add() {
  return static_cast<TCollectionItem*>(itemClass_->Create(this));
}

// With 3 items, Insert(3) is allowed: Add puts the item at 3, so SetIndex returns early.
TCollectionItem* TCollection::Insert(int index) {
  if (index < 0 || index > Count()) IndexError(index);
  TCollectionItem* item = Add();
  item->SetIndex(index);
  return item;
}

void TCollection::Delete(int index) {
  TCollectionItem* item = Items(index);
  // RemoveItem later also sends cnExtracting, so deleting gives two notices.
  Notify(item, TCollectionNotification::cnDeleting);
  Free(item);
}

void TCollection::Clear() {
  if (items_.empty()) return;
  // The guard gives one Update at the end instead of one per freed item.
  classlib::TUpdateGuard update(this);
  while (!items_.empty()) Free(items_.back());
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return items_[static_cast<size_t>(index)];
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (TCollectionItem* i : items_)
    if (i->ID() == id) return i;
  return nullptr;
}

void TCollection::EndUpdate() {
  // Extra EndUpdate calls never take the count below zero.
  if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}

void TCollection::SetItemClass(TClass itemClass) {
  if (!itemClass || !itemClass->InheritsFrom(TCollectionItem::StaticClass()))
    throw EInvalidCast(u"A collection needs a collection item class");
  // Items of two classes in one collection would break every cast to the
  // item class.
  if (itemClass != itemClass_ && !items_.empty())
    throw EInvalidCast(u"A collection's item class changes only while it is empty");
  itemClass_ = itemClass;
}

void TCollection::Changed() {
  if (updateCount_ == 0) Update(nullptr);
}

void TCollection::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TCollection*>(source);
  if (!src) {
    TPersistent::Assign(source);
    return;
  }
  // Without this, Clear would empty the source before it was copied.
  if (src == this) return;
  classlib::TUpdateGuard update(this);
  Clear();
  // Each copy is made in this collection's own item class.
  for (TCollectionItem* item : src->items_) Add()->Assign(item);
}

}  // namespace classlib
