/*
 * Tells whether a key is down by asking a replaceable table, which is the system's own until
 * another is set.
 */
#include "hooks/key_state.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace selvat::hooks {
namespace {

#ifdef _WIN32
int16_t sys_async_key_state(int virtual_key) { return GetAsyncKeyState(virtual_key); }
#else
// No keyboard outside Windows: every key is up.
int16_t sys_async_key_state(int) { return 0; }
#endif

const KeyOps kSystemOps = {sys_async_key_state};
const KeyOps* g_ops = &kSystemOps;

}  // namespace

const KeyOps& system_key_ops() { return kSystemOps; }
const KeyOps& key_ops() { return *g_ops; }
void set_key_ops(const KeyOps* ops) { g_ops = ops ? ops : &kSystemOps; }

bool key_down(int virtual_key) {
  // The answer is signed: a held key gives a negative number such as -32768, which the cast turns
  // into 0x8000.
  return (static_cast<uint16_t>(key_ops().async_key_state(virtual_key)) & 0x8000u) != 0;
}

}  // namespace selvat::hooks
