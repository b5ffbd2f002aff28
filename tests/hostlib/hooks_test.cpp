// The event hooks through the stand-alone bridge: the handlers linked in, the host simulated
// (installed handlers, host windows, the mouse, commands), the key state answered by the test.

#include "hooks/hooks.h"
#include "hooks/key_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/simhost.h"

namespace selvat {
namespace {

class Hooks : public ::testing::Test {
 protected:
  void SetUp() override { hooks::reset_state(); }
  void TearDown() override { hooks::set_key_ops(nullptr); }

  CallRecord call(const char* name, std::initializer_list<SlvParameter> args = {}) {
    FunctionHandler h = FindHandler(name);
    EXPECT_NE(h, nullptr) << name;
    CallRecord r = bridge.call(h, SimHost::block(args));
    EXPECT_TRUE(r.ok()) << name << ": " << Describe(r);
    return r;
  }
  int32_t level() { return call("GETMKLEVEL").result.integer; }
  bool logical(const char* name) {
    CallRecord r = call(name);
    EXPECT_EQ(r.result.type, 'L') << name;
    return r.result.logical;
  }

  // Hands an event to the installed handlers, newest first, as the host does; the answer of
  // the first that deals with it, 0 when none does.
  int32_t event(uint16_t kind, uint32_t code = 0, uint32_t window = 1) {
    EventRecord ev{};
    ev.kind = kind;
    ev.message = code;
    const std::vector<SimHost::Event> handlers(host.events.rbegin(), host.events.rend());
    for (const SimHost::Event& e : handlers) {
      int32_t answer = 0;
      CallRecord r = bridge.event(e.id, window, ev, &answer);
      EXPECT_TRUE(r.ok()) << Describe(r);
      if (answer == 1) {
        lastCode = ev.message;
        return 1;
      }
    }
    lastCode = ev.message;
    return 0;
  }

  SimHost host;
  StandaloneBridge bridge{host};
  uint32_t lastCode = 0;
};

// The US-layout character of every Cyrillic letter, as the Russian layout places them.
TEST_F(Hooks, TranslationOfEveryLetter) {
  const std::string capitals = "F<DULT:PBQRKVYJGHCNEA{WXIO}SM\">Z";
  const std::string smalls = "f,dult;pbqrkvyjghcnea[wxio]sm'.z";
  ASSERT_EQ(capitals.size(), 32u);
  call("ONLOAD");
  call("ACTEKHOOK");
  for (uint32_t i = 0; i < 64; ++i) {
    EXPECT_EQ(event(hooks::kKindKey, 0xC0 + i), 0u) << i;
    EXPECT_EQ(lastCode, static_cast<unsigned char>(i < 32 ? capitals[i] : smalls[i - 32]))
        << std::hex << 0xC0 + i;
  }
  EXPECT_TRUE(host.commands.empty());
}

TEST_F(Hooks, TranslationAndTypeaheadCases) {
  const struct {
    bool on;
    uint16_t kind;
    uint32_t code, becomes;
    bool clears;
  } cases[] = {
      {true, 17, 0xE9, 'q', false},   {true, 17, 0xC6, ':', false},
      {true, 17, 0xB8, 0xB8, false},  // ё and Ё are never translated
      {true, 17, 0xA8, 0xA8, false},  {false, 17, 0xE9, 0xE9, false},
      {false, 17, 0xC6, 0xC6, false}, {true, 17, 0x1E9, 0x1E9, false},   // the whole code counts
      {true, 17, 26, 26, true},       {false, 17, 26, 26, true},
      {true, 17, 1, 1, true},         {false, 17, 0, 0, false},
      {false, 17, 27, 27, false},     {false, 17, 0x101, 0x101, false},
      {true, 9, 0xE9, 0xE9, false},   {true, 9, 1, 1, false},            // not a key event
      {true, 17, 'q', 'q', false},
  };
  call("ONLOAD");
  for (const auto& c : cases) {
    call(c.on ? "ACTEKHOOK" : "DEAEKHOOK");
    host.commands.clear();
    EXPECT_EQ(event(c.kind, c.code), 0);
    EXPECT_EQ(lastCode, c.becomes) << std::hex << c.code << " on " << c.on;
    EXPECT_EQ(host.commands, c.clears ? std::vector<std::string>{"CLEAR TYPEAHEAD"}
                                      : std::vector<std::string>{})
        << std::hex << c.code;
  }
}

TEST_F(Hooks, LoadAndUnload) {
  call("ONLOAD");
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_FALSE(logical("IsFllAct"));
  EXPECT_FALSE(logical("EKHKSTATE"));   // installed, but the translation is off
  call("ACTEKHOOK");
  EXPECT_TRUE(logical("EKHKSTATE"));
  call("ONLOAD");
  EXPECT_EQ(host.events.size(), 1u);   // still one handler
  EXPECT_TRUE(logical("IsFllAct"));
  call("INSEKHOOK");
  EXPECT_EQ(host.events.size(), 1u);
  call("REMEKHOOK");
  EXPECT_TRUE(host.events.empty());
  EXPECT_TRUE(logical("EKHKSTATE"));   // the switch keeps its value
  call("REMEKHOOK");
  call("INSEKHOOK");
  EXPECT_EQ(host.events.size(), 1u);
  call("DEAEKHOOK");
  EXPECT_FALSE(logical("EKHKSTATE"));
  // ONUNLOAD takes the mouse/key handler with it and gives up every level; REMEKHOOK does not.
  call("MKEYACT");
  call("MKEYACT");
  ASSERT_EQ(host.events.size(), 2u);
  call("REMEKHOOK");
  EXPECT_EQ(host.events.size(), 1u);
  EXPECT_EQ(level(), 1);
  call("INSEKHOOK");
  call("ONUNLOAD");
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(level(), -1);
  EXPECT_TRUE(logical("IsFllAct"));   // the load count stays
  call("ONUNLOAD");                   // nothing installed: nothing to do
  EXPECT_TRUE(host.events.empty());
  call("MKEYACT");                    // a fresh level after the unload
  EXPECT_EQ(level(), 0);
  EXPECT_EQ(host.events.size(), 1u);
}

TEST_F(Hooks, LevelsNest) {
  EXPECT_EQ(level(), -1);
  call("MKEYDEACT");   // no level: nothing happens, the level stays -1
  call("MKEYDEACT");
  EXPECT_EQ(level(), -1);
  host.windowBySelector[1] = 7;
  call("MKEYACT");
  EXPECT_EQ(level(), 0);
  ASSERT_EQ(host.events.size(), 1u);
  const int32_t id = host.events[0].id;
  host.windowBySelector[1] = 8;
  call("MKEYACT");
  EXPECT_EQ(level(), 1);
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].id, id);   // installed once
  EXPECT_EQ(hooks::state().windowStack[0], 7u);
  EXPECT_EQ(hooks::state().windowStack[1], 8u);
  call("MKEYDEACT");
  EXPECT_EQ(level(), 0);
  EXPECT_EQ(host.events.size(), 1u);
  call("MKEYDEACT");
  EXPECT_EQ(level(), -1);
  EXPECT_TRUE(host.events.empty());
}

// Press conditions in order: area code 2, the window at the point is the level's, and so is
// HostWindow(1).
TEST_F(Hooks, PressCases) {
  host.windowBySelector[1] = 5;
  call("MKEYACT");
  const struct {
    int32_t area;
    uint32_t atPoint, current;
    int32_t answer;
  } cases[] = {
      {2, 5, 5, 1}, {1, 5, 5, 0}, {3, 5, 5, 0}, {0, 5, 5, 0}, {2, 6, 5, 0}, {2, 5, 6, 0},
      {2, 0, 5, 0},
  };
  for (const auto& c : cases) {
    host.areaCode = c.area;
    host.windowAtMouse = c.atPoint;
    host.windowBySelector[1] = c.current;
    host.commands.clear();
    EXPECT_EQ(event(hooks::kKindPress), c.answer) << c.area << " " << c.atPoint << " " << c.current;
    EXPECT_EQ(host.commands, c.answer ? std::vector<std::string>{"DO MousePressed"}
                                      : std::vector<std::string>{});
  }
}

// What the mouse/key handler asks the host, in order: HostWindow(1) only once every earlier
// condition holds, and for a key before its code is looked at.
TEST_F(Hooks, HandlerAsksInOrder) {
  host.windowBySelector[1] = 5;
  call("MKEYACT");
  host.mouse[0] = 10;
  host.mouse[1] = 20;
  const std::vector<std::string> press = {"MousePosition", "WindowAtPoint 10 20"};
  std::vector<std::string> pressAndWindow = press;
  pressAndWindow.push_back("HostWindow 1");
  const std::vector<std::string> window = {"HostWindow 1"}, none;
  const struct {
    uint16_t kind;
    uint32_t code;
    int32_t flag, area;
    uint32_t atPoint, current;
    int32_t answer;
    const std::vector<std::string>& asked;
  } cases[] = {
      {9, 0, 0, 2, 5, 5, 1, pressAndWindow}, {9, 0, 0, 2, 5, 6, 0, pressAndWindow},
      {9, 0, 0, 1, 5, 5, 0, press},          {9, 0, 0, 2, 6, 5, 0, press},
      {17, 'A', 0, 2, 5, 5, 0, none},        {17, 'A', 1, 2, 5, 5, 1, window},
      {17, 'A', 1, 2, 5, 6, 0, window},      {17, ' ', 1, 2, 5, 5, 0, window},
      {3, 'A', 1, 2, 5, 5, 0, none},
  };
  for (const auto& c : cases) {
    call("SETKLFLAG", {SimHost::integer(c.flag)});
    host.areaCode = c.area;
    host.windowAtMouse = c.atPoint;
    host.windowBySelector[1] = c.current;
    host.windowQueries.clear();
    EXPECT_EQ(event(c.kind, c.code), c.answer) << c.kind << " " << c.code;
    EXPECT_EQ(host.windowQueries, c.asked) << c.kind << " " << c.code << " area " << c.area;
  }
}

// The functions that set no result leave the host's default.
TEST_F(Hooks, NoResult) {
  for (const char* name : {"ONLOAD", "INSEKHOOK", "ACTEKHOOK", "DEAEKHOOK", "MKEYACT",
                           "MKEYDEACT", "REMEKHOOK", "ONUNLOAD"})
    EXPECT_FALSE(call(name).result.set) << name;
  EXPECT_FALSE(call("SETKLFLAG", {SimHost::integer(1)}).result.set);
  EXPECT_EQ(Describe(call("GETMKLEVEL")), "I -1 (width 10)");
}

TEST_F(Hooks, KeyDownCases) {
  host.windowBySelector[1] = 5;
  call("MKEYACT");
  EXPECT_EQ(event(hooks::kKindKey, 'A'), 0);   // flag 0: the window gets it
  EXPECT_TRUE(host.commands.empty());
  const uint32_t forwarded[] = {48, 'A', 'z', 127, 192, 0xE9, 255};
  const uint32_t passed[] = {0, 13, 32, 47, 128, 0xA8, 0xB8, 191, 256, 0x130, 0x141};
  call("SETKLFLAG", {SimHost::integer(1)});
  for (uint32_t code : forwarded) {
    host.commands.clear();
    EXPECT_EQ(event(hooks::kKindKey, code), 1) << code;
    EXPECT_EQ(host.commands, std::vector<std::string>{"DO KeyDown"}) << code;
  }
  for (uint32_t code : passed) {
    host.commands.clear();
    EXPECT_EQ(event(hooks::kKindKey, code), 0) << code;
    EXPECT_TRUE(host.commands.empty()) << code;
  }
  host.windowBySelector[1] = 6;   // another host window is current
  EXPECT_EQ(event(hooks::kKindKey, 'A'), 0);
  host.windowBySelector[1] = 5;
  // SETKLFLAG reads its argument by the numeric rule: 0.7 is 0, a logical is the no-value marker.
  call("SETKLFLAG", {SimHost::number(0.7)});
  EXPECT_EQ(event(hooks::kKindKey, 'A'), 0);
  call("SETKLFLAG", {SimHost::logical(false)});
  EXPECT_EQ(hooks::state().keyDownFlag, SLV_NO_VALUE);
  EXPECT_EQ(event(hooks::kKindKey, 'A'), 1);
  // The flag survives the handler's removal and installation.
  call("MKEYDEACT");
  call("MKEYACT");
  EXPECT_EQ(event(hooks::kKindKey, 'A'), 1);
}

// Only the window on top of the levels counts; beyond 20 levels none is recorded and the handler
// passes everything on until the levels come back within the stack.
TEST_F(Hooks, TwentyOneLevels) {
  for (uint32_t i = 0; i < 21; ++i) {
    host.windowBySelector[1] = 100 + i;
    call("MKEYACT");
  }
  EXPECT_EQ(level(), 20);
  EXPECT_EQ(host.events.size(), 1u);
  // The 21st level wrote nothing past the stack: the state after it is as it was.
  EXPECT_EQ(hooks::state().windowStack[19], 119u);
  EXPECT_EQ(hooks::state().keyDownFlag, 0);
  call("SETKLFLAG", {SimHost::integer(1)});
  host.areaCode = 2;
  for (uint32_t w : {120u, 119u, 0u}) {
    host.windowBySelector[1] = host.windowAtMouse = w;
    EXPECT_EQ(event(hooks::kKindKey, 'A'), 0) << w;
    EXPECT_EQ(event(hooks::kKindPress), 0) << w;
  }
  EXPECT_TRUE(host.commands.empty());
  call("MKEYDEACT");
  EXPECT_EQ(level(), 19);
  host.windowBySelector[1] = host.windowAtMouse = 119;
  EXPECT_EQ(event(hooks::kKindKey, 'A'), 1);
  EXPECT_EQ(event(hooks::kKindPress), 1);
  host.windowBySelector[1] = host.windowAtMouse = 118;
  EXPECT_EQ(event(hooks::kKindPress), 0);
  for (int i = 0; i < 20; ++i) call("MKEYDEACT");
  EXPECT_EQ(level(), -1);
  EXPECT_TRUE(host.events.empty());
  for (uint32_t i = 0; i < 22; ++i) call("MKEYACT");   // once more past the stack: balanced
  EXPECT_EQ(level(), 21);
  for (uint32_t i = 0; i < 22; ++i) call("MKEYDEACT");
  EXPECT_EQ(level(), -1);
}

// The procedure run by a command may give up the level (and so remove the handler) before the
// command returns; the handler still answers 1 and reads nothing afterwards.
TEST_F(Hooks, ProcedureGivesUpTheLevel) {
  host.windowBySelector[1] = host.windowAtMouse = 3;
  host.areaCode = 2;
  call("MKEYACT");
  call("SETKLFLAG", {SimHost::integer(1)});
  int runs = 0;
  host.onCommand = [&](const std::string& c) {
    ++runs;
    if (c == "DO MousePressed" || c == "DO KeyDown") call("MKEYDEACT");
  };
  EXPECT_EQ(event(hooks::kKindPress), 1);
  EXPECT_EQ(level(), -1);
  EXPECT_TRUE(host.events.empty());
  call("MKEYACT");
  EXPECT_EQ(event(hooks::kKindKey, 'x'), 1);
  EXPECT_EQ(level(), -1);
  EXPECT_EQ(runs, 2);
  // A procedure that opens a level of its own for another window.
  host.onCommand = [&](const std::string&) {
    host.windowBySelector[1] = 4;
    call("MKEYACT");
  };
  host.windowBySelector[1] = 3;
  call("MKEYACT");
  EXPECT_EQ(event(hooks::kKindPress), 1);
  EXPECT_EQ(level(), 1);
  EXPECT_EQ(hooks::state().windowStack[1], 4u);
}

int16_t g_answer[256];
int16_t FakeKeyState(int vk) { return vk >= 0 && vk < 256 ? g_answer[vk] : 0; }

// Down means bit 15 of the answer; the "pressed since" bit alone is not down.
TEST_F(Hooks, KeyStateFunctions) {
  static const hooks::KeyOps fake = {FakeKeyState};
  hooks::set_key_ops(&fake);
  const struct {
    const char* name;
    int vk;
  } keys[] = {{"CTRLDOWN", 0x11}, {"SHIFTDOWN", 0x10}, {"ALTDOWN", 0x12}};
  const struct {
    uint16_t answer;
    bool down;
  } answers[] = {{0x0000, false}, {0x0001, false}, {0x8000, true}, {0x8001, true},
                 {0x7FFF, false}, {0xFFFF, true}};
  for (const auto& k : keys) {
    for (const auto& a : answers) {
      std::fill(std::begin(g_answer), std::end(g_answer), int16_t(0));
      g_answer[k.vk] = static_cast<int16_t>(a.answer);
      for (const auto& other : keys)
        EXPECT_EQ(logical(other.name), &other == &k && a.down) << other.name << " " << a.answer;
    }
  }
}

}  // namespace
}  // namespace selvat
