// GoogleTest support for code that runs on the host kernel layer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "hostkernel/test_hooks.h"

namespace hk::testing {

// Every test starts with an empty kernel whose faults throw KernelFault, and
// ends with the leak check: a pool block, object, handle, IRP or MDL left
// over, a running system thread or a fault on one fails the test.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Runs fn and expects a kernel fault whose message contains `expected`.
::testing::AssertionResult FaultOf(const std::function<void()>& fn, const std::string& expected);

// A limit on a wait stretched by the run's time factor (VH_TIME_SCALE, as
// the scripts measure it for few or busy cores; 1 when unset or no
// positive number): a limit only bounds a wait that would never end.
std::chrono::milliseconds Scaled(std::chrono::milliseconds limit);

// Waits (in real time, up to a few seconds, scaled) until predicate holds.
bool Eventually(const std::function<bool()>& predicate);

}  // namespace hk::testing
