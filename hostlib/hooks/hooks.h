// Keyboard and mouse event hooks of the host function library.
//
// Two event handlers of the library's own, installed through the host bridge:
//   - the keyboard translation handler (ONLOAD, INSEKHOOK; removed by REMEKHOOK, ONUNLOAD):
//     a typed control character (1 to 26) clears the host's type-ahead; while switched on
//     (ACTEKHOOK) a Cyrillic letter (0xC0 to 0xFF) becomes the Latin character of its key on
//     the US layout;
//   - the mouse/key handler (MKEYACT, removed when MKEYDEACT gives up the last level): for the
//     host window recorded by the innermost MKEYACT, a mouse press runs "DO MousePressed" and,
//     while SETKLFLAG is not 0, a typed character runs "DO KeyDown".
//
// Levels: MKEYACT adds one and records the current host window for it, MKEYDEACT gives one
// up. Only levels 0 to 19 record a window; deeper levels are counted (so that every MKEYDEACT
// still meets its MKEYACT) but there the handler passes every event on. MKEYDEACT with no level
// does nothing. ONUNLOAD removes both handlers and gives up every level, so that no handler of
// an unmapped library stays installed.
#pragma once

#include <cstdint>

#include "bridge/bridge.h"

namespace selvat::hooks {

constexpr int kWindowStackSize = 20;
constexpr uint16_t kKindKey = 17;    // a key event that carries a character code
constexpr uint16_t kKindPress = 9;   // a mouse press
constexpr int32_t kAreaClient = 2;   // WindowAtPoint: the point is in the window's client area

// The library-wide state, one copy per mapped library.
struct HookState {
  int32_t loadCount = 0;           // ONLOAD calls; never decreases
  int32_t keyboardHandlerId = 0;   // 0: not installed
  int32_t keyMapActive = 0;
  int32_t mouseKeyHandlerId = 0;   // 0: not installed
  int32_t keyLevel = -1;           // -1: no level
  uint32_t windowStack[kWindowStackSize] = {};
  int32_t keyDownFlag = 0;
};

HookState& state();
// The state as the library has it right after mapping (tests of the linked-in handlers).
void reset_state();

// The Latin character on the key of a Cyrillic letter 0xC0 + i (capitals with Shift).
extern const unsigned char kCyrillicKeyMap[64];

int32_t keyboard_translation_handler(HostBridge& host, uint32_t window, EventRecord& event);
int32_t mouse_key_handler(HostBridge& host, uint32_t window, EventRecord& event);

}  // namespace selvat::hooks
