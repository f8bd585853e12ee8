#pragma once

#include <cstdint>

// The key codes the controls' key tables act on (Windows' virtual-key
// values, as the scene passes them), named once for every control.
namespace kelm::scenectrls::keys {

constexpr uint16_t kBack = 8, kEnter = 13, kEscape = 27, kPageUp = 33, kPageDown = 34, kEnd = 35,
                   kHome = 36, kLeft = 37, kUp = 38, kRight = 39, kDown = 40, kInsert = 45,
                   kDelete = 46, kAdd = 107, kSubtract = 109, kF2 = 113;

}  // namespace kelm::scenectrls::keys
