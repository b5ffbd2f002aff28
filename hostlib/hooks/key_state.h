// The physical state of a key at the moment of the call, behind a table so that tests can
// answer for the system.
#pragma once

#include <cstdint>

namespace selvat::hooks {

constexpr int kVkShift = 0x10;    // VK_SHIFT
constexpr int kVkControl = 0x11;  // VK_CONTROL
constexpr int kVkMenu = 0x12;     // VK_MENU, the Alt key

struct KeyOps {
  // GetAsyncKeyState: bit 15 set while the key is down.
  int16_t (*async_key_state)(int virtual_key);
};

const KeyOps& system_key_ops();
const KeyOps& key_ops();
void set_key_ops(const KeyOps* ops);  // nullptr: the system's again

// True while the key is down: the most significant bit of the 16-bit answer. The low bit
// ("pressed since the last call") does not count.
bool key_down(int virtual_key);

}  // namespace selvat::hooks
