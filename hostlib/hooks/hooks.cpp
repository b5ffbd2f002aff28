// The registered functions of the event hooks: ONLOAD, ONUNLOAD, IsFllAct, INSEKHOOK,
// REMEKHOOK, ACTEKHOOK, DEAEKHOOK, EKHKSTATE, MKEYACT, MKEYDEACT, GETMKLEVEL, SETKLFLAG,
// CTRLDOWN, SHIFTDOWN, ALTDOWN.

#include "hooks/hooks.h"

#include <climits>

#include "hooks/key_state.h"

namespace selvat::hooks {

// Russian layout positions: the character of the same key on the US layout.
const unsigned char kCyrillicKeyMap[64] = {
    'F', '<', 'D', 'U', 'L', 'T', ':', 'P', 'B', 'Q', 'R', 'K', 'V', 'Y', 'J', 'G',   // А..П
    'H', 'C', 'N', 'E', 'A', '{', 'W', 'X', 'I', 'O', '}', 'S', 'M', '"', '>', 'Z',   // Р..Я
    'f', ',', 'd', 'u', 'l', 't', ';', 'p', 'b', 'q', 'r', 'k', 'v', 'y', 'j', 'g',   // а..п
    'h', 'c', 'n', 'e', 'a', '[', 'w', 'x', 'i', 'o', ']', 's', 'm', '\'', '.', 'z',  // р..я
};

namespace {

HookState g_state;

// These three texts are command lines for ExecuteCommand; the host runs them while the handler is
// still on the stack.
const char kClearTypeahead[] = "CLEAR TYPEAHEAD";
const char kMousePressed[] = "DO MousePressed";
const char kKeyDown[] = "DO KeyDown";

// A nonzero id means the handler is in place, so ONLOAD followed by INSEKHOOK installs it once. If
// the host returns 0, the next call tries again.
void InstallKeyboard(HostBridge& host) {
  if (g_state.keyboardHandlerId == 0)
    g_state.keyboardHandlerId = host.InstallEventHandler(keyboard_translation_handler);
}

// Clearing the id makes a second removal a no-op and lets a later INSEKHOOK install the handler
// anew.
void RemoveKeyboard(HostBridge& host) {
  if (g_state.keyboardHandlerId != 0) {
    host.RemoveEventHandler(g_state.keyboardHandlerId);
    g_state.keyboardHandlerId = 0;
  }
}

void RemoveMouseKey(HostBridge& host) {
  if (g_state.mouseKeyHandlerId != 0) {
    host.RemoveEventHandler(g_state.mouseKeyHandlerId);
    g_state.mouseKeyHandlerId = 0;
  }
}

// The count is what IsFllAct reads: it answers false after the first ONLOAD and true from the
// second on.
void OnLoad(HostBridge& host, const ParameterBlock&) {
  ++g_state.loadCount;
  InstallKeyboard(host);
}

void OnUnload(HostBridge& host, const ParameterBlock&) {
  RemoveKeyboard(host);
  RemoveMouseKey(host);
  // Only the levels are dropped here; loadCount, keyMapActive and keyDownFlag keep their values.
  g_state.keyLevel = -1;
}

void IsFllAct(HostBridge& host, const ParameterBlock&) {
  host.ReturnLogical(g_state.loadCount > 1 ? 1 : 0);
}

void InsEkHook(HostBridge& host, const ParameterBlock&) { InstallKeyboard(host); }
void RemEkHook(HostBridge& host, const ParameterBlock&) { RemoveKeyboard(host); }
// Sets only the switch. Translation also needs the keyboard handler installed, and REMEKHOOK
// leaves the switch as it is, so a reinstalled handler resumes in the same mode.
void ActEkHook(HostBridge&, const ParameterBlock&) { g_state.keyMapActive = 1; }
void DeaEkHook(HostBridge&, const ParameterBlock&) { g_state.keyMapActive = 0; }

void EkhkState(HostBridge& host, const ParameterBlock&) {
  host.ReturnLogical(g_state.keyMapActive != 0 ? 1 : 0);
}

void MKeyAct(HostBridge& host, const ParameterBlock&) {
  // Incrementing INT32_MAX would overflow, so the call is ignored at that depth.
  if (g_state.keyLevel == INT32_MAX) return;
  ++g_state.keyLevel;
  // The first MKEYACT takes the level from -1 to 0 and fills slot 0; at level 20 the array has no
  // slot left and nothing is written.
  if (g_state.keyLevel < kWindowStackSize)
    g_state.windowStack[g_state.keyLevel] = host.HostWindow(1);
  // All levels share one handler, so nested calls find the id set and install nothing.
  if (g_state.mouseKeyHandlerId == 0)
    g_state.mouseKeyHandlerId = host.InstallEventHandler(mouse_key_handler);
}

void MKeyDeact(HostBridge& host, const ParameterBlock&) {
  if (g_state.keyLevel < 0) return;
  --g_state.keyLevel;
  // Going from level 1 to 0 keeps the handler, and slot 0 becomes the window it serves again. Only
  // the step to -1 removes it.
  if (g_state.keyLevel == -1) RemoveMouseKey(host);
}

void GetMkLevel(HostBridge& host, const ParameterBlock&) {
  host.ReturnInteger(g_state.keyLevel, 10);
}

void SetKlFlag(HostBridge&, const ParameterBlock& block) {
  // The flag gates typed characters only; mouse presses are handled whatever its value.
  g_state.keyDownFlag = NumericArgument(block, 0);
}

void CtrlDown(HostBridge& host, const ParameterBlock&) {
  host.ReturnLogical(key_down(kVkControl) ? 1 : 0);
}
void ShiftDown(HostBridge& host, const ParameterBlock&) {
  host.ReturnLogical(key_down(kVkShift) ? 1 : 0);
}
void AltDown(HostBridge& host, const ParameterBlock&) {
  host.ReturnLogical(key_down(kVkMenu) ? 1 : 0);
}

}  // namespace

HookState& state() { return g_state; }
// Forgets the handler ids without telling the host, so handlers still installed there must be
// removed beforehand.
void reset_state() { g_state = HookState(); }

int32_t keyboard_translation_handler(HostBridge& host, uint32_t, EventRecord& event) {
  if (event.kind != kKindKey) return 0;
  const uint32_t code = event.message;
  // The range check keeps the index within 0 to 63: code 233 gives index 41, which is 'q'. The
  // event is changed in place and 0 is returned, so it travels on with the new character.
  if (g_state.keyMapActive != 0 && code >= 192 && code <= 255) {
    event.message = kCyrillicKeyMap[code - 192];
    return 0;
  }
  if (code >= 1 && code <= 26) host.ExecuteCommand(kClearTypeahead);
  return 0;
}

// The command may run library functions again (MKEYDEACT included): nothing of the state is
// read once it has been handed to the host.
int32_t mouse_key_handler(HostBridge& host, uint32_t, EventRecord& event) {
  const int32_t level = g_state.keyLevel;
  // Checked before the array is indexed: -1 means no level, and 20 or more has no recorded window.
  if (level < 0 || level >= kWindowStackSize) return 0;
  const uint32_t top = g_state.windowStack[level];
  if (event.kind == kKindPress) {
    int32_t point[2] = {0, 0};
    host.MousePosition(point);
    uint32_t window = 0;
    const int32_t area = host.WindowAtPoint(point, &window);
    // The press must land in the client area of the recorded window, and that window must also be
    // the host's current one. A press on its title bar or in another window is passed on.
    if (area == kAreaClient && window == top && host.HostWindow(1) == top) {
      host.ExecuteCommand(kMousePressed);
      return 1;
    }
  } else if (event.kind == kKindKey) {
    if (g_state.keyDownFlag != 0 && host.HostWindow(1) == top) {
      const uint32_t code = event.message;
      // Takes digits, Latin letters and the punctuation from 48 up, plus 192 to 255. Space (32),
      // Enter (13) and codes 128 to 191 are passed on.
      if ((code >= 48 && code <= 127) || (code >= 192 && code <= 255)) {
        host.ExecuteCommand(kKeyDown);
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace selvat::hooks

namespace {
using namespace selvat::hooks;
const selvat::HandlerRow kHookRows[] = {
    {"GETMKLEVEL", GetMkLevel}, {"SETKLFLAG", SetKlFlag}, {"IsFllAct", IsFllAct},
    {"INSEKHOOK", InsEkHook},   {"REMEKHOOK", RemEkHook}, {"ACTEKHOOK", ActEkHook},
    {"DEAEKHOOK", DeaEkHook},   {"EKHKSTATE", EkhkState}, {"MKEYACT", MKeyAct},
    {"MKEYDEACT", MKeyDeact},   {"ONLOAD", OnLoad},       {"ONUNLOAD", OnUnload},
    {"CTRLDOWN", CtrlDown},     {"SHIFTDOWN", ShiftDown}, {"ALTDOWN", AltDown},
};
}  // namespace

extern const selvat::ModuleRows selvat_module_hooks = {kHookRows,
                                                       sizeof kHookRows / sizeof kHookRows[0]};
