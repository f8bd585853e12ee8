/*
 * Maps files of the installed machine to the engine blocks they occupy, and fingerprints how a
 * snapshot restores those blocks. FileBlocks turns the cluster runs of every file under a path
 * prefix into a sorted list of unique block numbers. RestoredFingerprint passes those blocks to a
 * Restorer in windows of consecutive blocks and folds each block that is not free into one FNV-1a
 * hash. Comparing hashes shows whether a snapshot still restores the same content.
 */
#include "vh/enginehost/restorer.h"

#include <algorithm>
#include <set>

#include "vh/storage/file_system.h"

namespace vh::enginehost {

// Converts clusters to absolute sectors and then to blocks. For example, with dataStartSector 100,
// 8 sectors per cluster, a run at lcn 3 of 2 clusters, and kBlockSectors taken as 16, the sectors
// run from 124 to 139, which gives blocks 7 and 8. The set removes blocks shared by files or runs
// and keeps them sorted.
std::vector<uint64_t> FileBlocks(const Installation& installed, const std::u16string& prefix) {
  const storage::Geometry& geometry = installed.fs->GetGeometry();
  // The model keeps its paths upper-cased.
  std::u16string upper = prefix;
  // Only ASCII letters are upper-cased; every other character is compared as it stands.
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  std::set<uint64_t> blocks;
  for (const storage::FileRecord& file : installed.fs->Files()) {
    if (file.path.compare(0, upper.size(), upper) != 0) continue;
    for (const storage::ClusterRun& run : file.runs) {
      // Runs with a negative LCN or no clusters occupy no disk space and add no blocks.
      if (run.lcn < 0 || run.clusters == 0) continue;
      const uint64_t first =
          geometry.dataStartSector + static_cast<uint64_t>(run.lcn) * geometry.sectorsPerCluster;
      const uint64_t last = first + run.clusters * geometry.sectorsPerCluster - 1;
      for (uint64_t b = first / kBlockSectors; b <= last / kBlockSectors; ++b) blocks.insert(b);
    }
  }
  return std::vector<uint64_t>(blocks.begin(), blocks.end());
}

bool RestoredFingerprint(Installation& installed, uint32_t k, const std::vector<uint64_t>& blocks,
                         uint64_t* hash, uint64_t* keptBlocks, std::string* fault) {
  Restorer restorer(installed);
  if (!restorer.Loaded()) {
    *fault = "the engine header could not be read";
    return false;
  }
  // Snapshots are numbered from 1 to Count(), so k == 0 is rejected just like a k that is too
  // large.
  if (k < 1 || k > restorer.Count()) {
    *fault = "no snapshot " + std::to_string(k);
    return false;
  }
  uint64_t h = 14695981039346656037ull;  // FNV-1a over (block number, bytes) of kept blocks
  uint64_t kept = 0;
  // Runs of consecutive blocks, restored a window at a time.
  for (size_t i = 0; i < blocks.size();) {
    size_t n = 1;
    while (i + n < blocks.size() && blocks[i + n] == blocks[i] + n && n < 256) ++n;
    const RestoredWindow window = restorer.Restore(k, blocks[i], n);
    if (!window.fault.empty()) {
      *fault = window.fault;
      return false;
    }
    for (size_t j = 0; j < n; ++j) {
      // Blocks that the window marks as free are neither counted nor hashed.
      if (window.free[j]) continue;
      ++kept;
      const uint64_t block = blocks[i] + j;
      // Hashes the block number one byte at a time, lowest byte first, before its content. The
      // same bytes stored in different blocks therefore give different hashes.
      for (int b = 0; b < 8; ++b) h = (h ^ ((block >> (8 * b)) & 0xFF)) * 1099511628211ull;
      const uint8_t* bytes = window.bytes.data() + j * kBlockBytes;
      for (uint32_t x = 0; x < kBlockBytes; ++x) h = (h ^ bytes[x]) * 1099511628211ull;
    }
    i += n;
  }
  *hash = h;
  *keptBlocks = kept;
  return true;
}

}  // namespace vh::enginehost
