/*
 * A gtest fixture resets the kernel and calls ThrowFaults before each test, then requires an empty
 * leak report at teardown. FaultOf asserts that a callable throws a KernelFault whose text
 * contains a given substring. Eventually polls a predicate until a five-second limit, which Scaled
 * can stretch.
 */
#include "kernel_test.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace hk::testing {

void KernelTest::SetUp() {
  ResetKernel();
  ThrowFaults();
}

void KernelTest::TearDown() {
  std::string report = LeakReport();
  EXPECT_EQ(report, "") << "the kernel is not clean at teardown";
  // The kernel is reset after the leak check, so leaks are reported before being cleared and do
  // not carry into the next test.
  ResetKernel();
  SetFaultHandler(nullptr);
}

::testing::AssertionResult FaultOf(const std::function<void()>& fn, const std::string& expected) {
  try {
    fn();
  } catch (const KernelFault& fault) {
    std::string message = fault.what();
    if (message.find(expected) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "fault \"" << message << "\" does not mention \"" << expected << "\"";
  }
  return ::testing::AssertionFailure()
         << "no kernel fault (expected one about \"" << expected << "\")";
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds limit) {
  const char* text = std::getenv("VH_TIME_SCALE");
  char* end = nullptr;
  const double factor = text != nullptr ? std::strtod(text, &end) : 1.0;
  // VH_TIME_SCALE="2.5" turns 5000 ms into 12500 ms; "abc", "2x", "0.5" or NaN leave the limit
  // unchanged, because only whole-string factors above 1 apply.
  if (text == nullptr || end == text || *end != '\0' || !(factor > 1.0)) return limit;
  return std::chrono::milliseconds(
      static_cast<long long>(static_cast<double>(limit.count()) * factor));
}

bool Eventually(const std::function<bool()>& predicate) {
  auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(5));
  while (!predicate()) {
    // The deadline is checked only after a failed predicate call, with 1 ms sleeps between polls.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace hk::testing
