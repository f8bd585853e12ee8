// What the engine's generated matrices share: the sample the test command
// runs (a seed from the commit checked out, so each commit runs other
// cases), the switch to the whole matrix, and the failures counted as they
// come, so that each case knows whether it failed.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace vh::test {

inline uint64_t Fnv(const std::string& text, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The sample's seed: the environment's `variable`, else the commit checked
// out (VH_SOURCE_DIR's), else "0".
inline std::string SampleSeed(const char* variable) {
  if (const char* seed = std::getenv(variable)) return seed;
  std::string out;
#ifdef VH_SOURCE_DIR
  const std::string command =
      std::string("git -C '") + VH_SOURCE_DIR + "' rev-parse HEAD 2>/dev/null";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[80] = {};
    if (std::fgets(line, sizeof line, pipe) != nullptr) out = line;
    pclose(pipe);
  }
#endif
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out.empty() ? "0" : out;
}

// Whether the environment's `variable` is 1 (the whole matrix).
inline bool Switched(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] == '1';
}

// Failed and fatally failed parts so far, counted from the program's start.
inline std::atomic<size_t> g_failedParts{0};
inline std::atomic<size_t> g_fatalParts{0};
class FailureCounter : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (result.failed()) ++g_failedParts;
    if (result.fatally_failed()) ++g_fatalParts;
  }
};
[[maybe_unused]] inline const bool kCountingFailures = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FailureCounter);
  return true;
}();

}  // namespace vh::test
