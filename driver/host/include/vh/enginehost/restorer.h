// A restorer that does what the pre-boot program does: rebuild the
// protected volume as it was at snapshot k from the on-disk header and maps
// alone, no engine state used. The pre-boot program itself is outside this
// system; the engine's tests verify rollbacks byte for byte with this, and
// the simulation build checks a scheduled rollback's target with it.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vh/records.h"
#include "vh/storage/installer.h"

namespace vh::enginehost {

using storage::Installation;

// What the restorer found for one block of snapshot k.
struct RestoredWindow {
  std::vector<uint8_t> bytes;  // the window as it was (free blocks: current bytes)
  std::vector<bool> free;      // free at the snapshot: its content is not kept
  std::string fault;           // empty when the maps made sense
};

// The pre-boot restorer's reading of the engine area, straight from the
// image: no engine state is used.
class Restorer {
 public:
  // `rawImage`: read the image file itself rather than through the disk
  // (faster; the same bytes whenever no write cache or cut is pending).
  // `asStated`: read what a cut left by the rules docs/engine-on-disk.md states
  // for readers that do not repair (used slots at or above the count are
  // no snapshots; a number without its slot moves those above it down);
  // otherwise every used slot must carry its own number.
  explicit Restorer(Installation& installed, bool rawImage = false, bool asStated = false)
      : installed_(installed) {
    if (rawImage) image_.open(installed.disk->Path(), std::ios::binary | std::ios::in);
    header_ = std::make_unique<EngineHeader>();
    loaded_ = ReadEngine(0, kEngineHeaderSectors, header_.get());
    count_ = header_->SnapshotCount;
    if (!asStated || count_ == 0) return;
    std::map<uint32_t, const SnapshotSlot*> below;
    bool twice = false;
    for (const SnapshotSlot& slot : header_->Slots) {
      if (slot.Used == 1 && slot.Number >= 1 && slot.Number < count_)
        twice = !below.emplace(slot.Number, &slot).second || twice;
    }
    if (twice) return;  // two slots claiming one number: no rule reads that
    ranked_.emplace();
    for (const auto& [number, slot] : below) ranked_->push_back(slot);
    count_ = static_cast<uint32_t>(ranked_->size()) + 1;
  }
  Restorer(const Restorer&) = delete;
  Restorer& operator=(const Restorer&) = delete;

  bool ReadVolume(uint64_t sector, uint64_t count, void* buffer) const {
    const uint64_t bytes = count * 512;
    if (!image_.is_open()) {
      return installed_.volume->Read(sector * 512, static_cast<uint32_t>(bytes), buffer).status ==
             storage::kStatusSuccess;
    }
    const uint64_t at = (installed_.volume->PartitionInfo().startSector + sector) * 512;
    image_.clear();
    image_.seekg(static_cast<std::streamoff>(at));
    image_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(bytes));
    return image_.gcount() == static_cast<std::streamsize>(bytes);
  }
  // Engine sectors through the area's pieces, contiguous runs at a time.
  bool ReadEngine(uint64_t first, uint64_t count, void* buffer) const {
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < count) {
      uint64_t start;
      if (installed_.EngineToVolumeSector(first + done, &start) != storage::kStatusSuccess)
        return false;
      uint64_t run = 1;
      uint64_t next;
      while (done + run < count &&
             installed_.EngineToVolumeSector(first + done + run, &next) ==
                 storage::kStatusSuccess &&
             next == start + run) {
        ++run;
      }
      if (!ReadVolume(start, run, out + done * 512)) return false;
      done += run;
    }
    return true;
  }
  bool Loaded() const { return loaded_; }
  const EngineHeader& Header() const { return *header_; }
  uint32_t Count() const { return count_; }

  // The descriptor of snapshot `number` (the newest lives in NewestSnapshot).
  const SnapshotSlot* Descriptor(uint32_t number) const {
    if (number == count_) return &header_->NewestSnapshot;
    if (ranked_) return number >= 1 && number <= ranked_->size() ? (*ranked_)[number - 1] : nullptr;
    const SnapshotSlot* found = nullptr;
    for (const SnapshotSlot& slot : header_->Slots) {
      if (slot.Used == 1 && slot.Number == number) {
        if (found != nullptr) return nullptr;  // two slots claim one number
        found = &slot;
      }
    }
    return found;
  }

  // Map entries of `blocks` blocks from `first` in the map of snapshot j.
  bool MapEntries(uint32_t j, uint64_t first, uint64_t blocks,
                  std::vector<uint32_t>* entries) const {
    entries->assign(blocks, 0);
    const EngineHeader& h = *header_;
    uint64_t mapSector;
    if (j == count_) {
      // A create cut short between its header writes: the live map is not
      // yet the newest snapshot's, and nothing changed since it.
      if (h.CountCopy < h.SnapshotCount) return true;
      mapSector = h.BlockMapFirst;
    } else {
      const SnapshotSlot* slot = Descriptor(j);
      if (slot == nullptr) return false;
      mapSector = slot->SavedMapSector;
    }
    const uint64_t firstSector = first / 128;
    const uint64_t lastSector = (first + blocks - 1) / 128;
    std::vector<uint32_t> raw((lastSector - firstSector + 1) * 128);
    if (!ReadEngine(mapSector + firstSector, lastSector - firstSector + 1, raw.data()))
      return false;
    for (uint64_t i = 0; i < blocks; ++i) (*entries)[i] = raw[first % 128 + i];
    return true;
  }

  bool ValidEntry(uint32_t e) const {
    if (e == 0 || e == kMapEntryFree) return true;
    const uint64_t spaceBlocks = (header_->SpaceLast - header_->SpaceFirst + 1) / 64;
    return e % 64 == 0 && e >= 64 && e < 0x80000000u && (e - 64) / 64 < spaceBlocks;
  }

  // Snapshot k's blocks first .. first + blocks - 1.
  RestoredWindow Restore(uint32_t k, uint64_t first, uint64_t blocks) const {
    RestoredWindow out;
    out.bytes.resize(blocks * kBlockBytes);
    out.free.assign(blocks, false);
    if (!ReadVolume(first * 64, blocks * 64, out.bytes.data())) {
      out.fault = "volume read failed";
      return out;
    }
    std::vector<bool> resolved(blocks, false);
    std::vector<uint32_t> entries;
    for (uint32_t j = k; j <= Count(); ++j) {
      if (!MapEntries(j, first, blocks, &entries)) {
        out.fault = "no map for snapshot " + std::to_string(j);
        return out;
      }
      for (uint64_t i = 0; i < blocks; ++i) {
        const uint32_t e = entries[i];
        if (resolved[i] || e == 0) continue;
        if (!ValidEntry(e)) {
          out.fault = "bad entry " + std::to_string(e);
          return out;
        }
        resolved[i] = true;
        if (e == kMapEntryFree) {
          out.free[i] = true;
          continue;
        }
        if (!ReadEngine(header_->SpaceFirst + e - 64, 64, out.bytes.data() + i * kBlockBytes)) {
          out.fault = "space read failed";
          return out;
        }
      }
    }
    return out;
  }

  // For every listed snapshot k (index k - 1) and block of the window: the
  // first nonzero entry of the maps k .. count (0: the block is as it is
  // now). What Restore does, for all snapshots in one pass of the maps.
  bool Resolve(uint64_t first, uint64_t blocks, std::vector<std::vector<uint32_t>>* out,
               std::string* fault) const {
    out->assign(Count(), std::vector<uint32_t>(blocks, 0));
    std::vector<uint32_t> entries;
    std::vector<uint32_t> above(blocks, 0);
    for (uint32_t j = Count(); j >= 1; --j) {
      if (!MapEntries(j, first, blocks, &entries)) {
        *fault = "no map for snapshot " + std::to_string(j);
        return false;
      }
      for (uint64_t i = 0; i < blocks; ++i) {
        if (!ValidEntry(entries[i])) {
          *fault = "bad entry " + std::to_string(entries[i]);
          return false;
        }
        if (entries[i] != 0) above[i] = entries[i];
      }
      (*out)[j - 1] = above;
    }
    return true;
  }

  bool ReadCopy(uint32_t entry, uint8_t* block) const {
    return ReadEngine(header_->SpaceFirst + entry - 64, 64, block);
  }

  // Space blocks named by the maps of the listed snapshots (whole maps);
  // `twice`, when given, gets those named by more than one map (each copy
  // belongs to one snapshot's map once every operation is done).
  std::set<uint32_t> Referenced(std::set<uint32_t>* twice = nullptr) const {
    std::set<uint32_t> out;
    const uint64_t mapSectors = header_->BlockMapLast - header_->BlockMapFirst + 1;
    std::vector<uint32_t> entries;
    for (uint32_t j = 1; j <= Count(); ++j) {
      if (!MapEntries(j, 0, mapSectors * 128, &entries)) continue;
      for (uint32_t e : entries) {
        if (e == 0 || e == kMapEntryFree || !ValidEntry(e)) continue;
        if (!out.insert((e - 64) / 64).second && twice != nullptr) twice->insert((e - 64) / 64);
      }
    }
    return out;
  }

  std::set<uint32_t> BitmapInUse() const {
    std::set<uint32_t> out;
    const uint64_t bytes = SpaceBitmapBytes(header_->SpaceFirst, header_->SpaceLast);
    std::vector<uint8_t> bits(bytes);
    if (!ReadEngine(header_->SpaceBitmapSector, bytes / 512, bits.data())) return out;
    for (uint32_t i = 0; i < bytes * 8; ++i) {
      if ((bits[i / 8] >> (i % 8)) & 1) out.insert(i);
    }
    return out;
  }

 private:
  Installation& installed_;
  std::unique_ptr<EngineHeader> header_;
  uint32_t count_ = 0;
  std::optional<std::vector<const SnapshotSlot*>> ranked_;  // read as stated: by rank
  bool loaded_ = false;
  mutable std::ifstream image_;
};

// The volume blocks holding the files whose path starts with `prefix`
// ("\dir\"), in order, each once.
std::vector<uint64_t> FileBlocks(const Installation& installed, const std::u16string& prefix);

// A fingerprint of `blocks` as snapshot k restores them: a hash over every
// one the snapshot keeps (a block free at the snapshot is left out, its
// content is not kept) and how many those are. Taken right after the
// create and again later, the two agree exactly when the maps restore the
// snapshot's blocks as they were. False with the reason in `fault`.
bool RestoredFingerprint(Installation& installed, uint32_t k, const std::vector<uint64_t>& blocks,
                         uint64_t* hash, uint64_t* keptBlocks, std::string* fault);

}  // namespace vh::enginehost
