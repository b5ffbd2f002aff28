// The stand-alone host: what the FoxPro run time does for the library, simulated, for building
// and exercising the library without it (tests, fuzz target, host harness).
//
// - value handles in a table of blocks; a block moves to a new address whenever it is unlocked
//   (so a handler that keeps using its bytes unlocked reads freed memory, which ASan reports);
//   handle numbers are never reused;
// - results, errors and host commands recorded for inspection; a command can call back into the
//   library (onCommand);
// - memory variables and memo fields of simulated tables for FetchText's reference paths;
// - event handlers, host windows, the mouse;
// - the faults the handler rules forbid, recorded per call as readable lines: freeing or
//   resizing a handle of the host, leaking a handle the call made, a second result, reaching a
//   handle's bytes while it is unlocked, a result longer than its block, unbalanced unlocks.
//
// Two ways in: StandaloneBridge (a HostBridge over the host, in-process, no DispatchAPI), and
// SimHostService (the C service entry of the DispatchAPI protocol, context = SimHost*).

#ifndef SELVAT_HOSTLIB_SIMHOST_H
#define SELVAT_HOSTLIB_SIMHOST_H

#include "bridge/bridge.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace selvat {

// The result a call left with the host.
struct HostResult {
  bool set = false;
  char type = 0;              // 'C', 'I', 'N', 'L'
  int32_t integer = 0;        // 'I'
  double real = 0;            // 'N'
  int width = 0;
  int decimals = 0;           // 'N'
  bool logical = false;       // 'L'
  std::string bytes;          // 'C'
};

// How one call ended, seen from the host.
struct CallRecord {
  int32_t status = SLV_CALL_DONE;   // SlvCallStatus
  int32_t errorNumber = 0;
  std::string errorText;
  HostResult result;                // a result set before an error stays recorded here
  std::vector<std::string> faults;  // rule violations seen during the call
  bool ok() const { return status == SLV_CALL_DONE && faults.empty(); }
};

class SimHost {
 public:
  SimHost();
  ~SimHost();
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  // ---- calls ----
  void beginCall();
  // Ends the innermost call: reclaims leaked handles (a fault), consumes the result.
  CallRecord endCall(int32_t status, int32_t errorNumber, const char* errorText);
  int callDepth() const { return static_cast<int>(scopes_.size()); }

  // ---- the bridge operations, host side ----
  void returnInteger(int32_t value, int32_t width);
  void returnNumber(double value, int32_t width, int32_t decimals);
  void returnLogical(int32_t flag);
  void returnText(const char* text);
  void returnValue(const HostValue& value);
  int32_t newHandle(int32_t size);
  void freeHandle(int32_t handle);
  void* handleData(int32_t handle);
  void lockHandle(int32_t handle);
  void unlockHandle(int32_t handle);
  bool resizeHandle(int32_t handle, int32_t size);
  void executeCommand(const char* command);
  int32_t loadReference(const HostReference& ref, HostValue& value);
  int32_t memoFile(int16_t workArea);
  int32_t memoOffset(const HostReference& ref);
  int32_t memoSize(const HostReference& ref);
  void seekFile(int32_t file, int32_t offset);
  int32_t readFile(int32_t file, void* buffer, int32_t count);
  int32_t installEvent(SlvEntry handler);
  void removeEvent(int32_t id);
  uint32_t hostWindow(int32_t selector);
  void* nativeWindow(uint32_t hostWindow);
  void setWindowTitle(uint32_t hostWindow, const char* text, int32_t flag);
  void mousePosition(int32_t point[2]);
  int32_t windowAtPoint(const int32_t point[2], uint32_t* hostWindow);

  // The handle table shared with the library (DispatchAPI bind).
  const SlvHandleTable* handleTable() const { return &table_; }

  // ---- inspection ----
  bool handleLive(int32_t handle) const;
  int32_t handleSize(int32_t handle) const;
  int lockCount(int32_t handle) const;
  size_t liveHandles() const;           // all live blocks, the host's included
  std::vector<std::string> faults;      // faults seen outside any call
  std::vector<std::string> commands;    // every ExecuteCommand line, in order
  std::function<void(const std::string&)> onCommand;   // runs a command (may call the library)
  int32_t refuseHandlesAfter = -1;
  int32_t largestBlock = 64 << 20;      // NewHandle answers 0 above this size, as a host runs out      // >= 0: that many more blocks, then NewHandle answers 0
  struct Title { uint32_t window; std::string text; int32_t flag; };
  std::vector<Title> titles;
  struct Event { int32_t id; SlvEntry handler; };
  std::vector<Event> events;            // installed event handlers, in install order

  // ---- windows and mouse ----
  uint32_t windowBySelector[2] = {1, 1};
  std::map<uint32_t, void*> nativeWindows;
  int32_t mouse[2] = {0, 0};
  int32_t areaCode = 0;                 // what WindowAtPoint answers
  uint32_t windowAtMouse = 0;           // and the window it names
  // Every HostWindow, MousePosition and WindowAtPoint asked, in order: "HostWindow 1",
  // "MousePosition", "WindowAtPoint 10 20".
  std::vector<std::string> windowQueries;

  // ---- arguments (owned by the host; released with releaseArguments or at the end) ----
  SlvParameter text(const std::string& bytes);
  static SlvParameter integer(int32_t value, uint16_t width = 10);
  static SlvParameter number(double value, int32_t decimals = 2, uint16_t width = 20);
  static SlvParameter logical(bool value);
  static SlvParameter reference(const HostReference& ref);
  static ParameterBlock block(std::initializer_list<SlvParameter> params);
  static ParameterBlock block(const std::vector<SlvParameter>& params);
  void releaseArguments();

  // ---- memory variables ----
  void setText(const std::string& name, const std::string& bytes);
  void setInteger(const std::string& name, int32_t value);
  void setNumber(const std::string& name, double value, int32_t decimals = 2);
  void setLogical(const std::string& name, bool value);
  void setLoadStatus(const std::string& name, int32_t status);   // LoadReference answers status
  HostReference variable(const std::string& name);               // a reference (work area 0)
  bool hasVariable(const std::string& name) const;

  // ---- memo fields (a memo file per work area) ----
  // Appends contents to the memo file of workArea; the reference names the field.
  HostReference memo(int16_t workArea, const std::string& contents);
  // The same with what the host reports: offsetStatus < 0 replaces the offset, sizeClaim >= -1
  // and != contents.size() replaces the size (negative: a failed size).
  HostReference memoWith(int16_t workArea, const std::string& contents, int32_t offsetStatus,
                         int64_t sizeClaim);

 private:
  struct Block {
    unsigned char* data = nullptr;
    int32_t size = 0;
    int locks = 0;
    bool live = false;
    bool host = false;        // owned by the host (arguments, results, variables)
  };
  struct Scope {
    std::vector<int32_t> made;     // handles the call made (or loaded) and owns
    HostResult result;
    int results = 0;
    int32_t resultHandle = 0;
    std::vector<std::string> faults;
  };
  struct Variable {
    HostValue value{};
    std::string bytes;
    int32_t status = 0;
  };
  struct Field {
    int16_t workArea = 0;
    int32_t offset = 0;
    int32_t size = 0;
    int32_t offsetStatus = 0;
    bool sizeOverride = false;
    int32_t sizeClaim = 0;
  };
  struct MemoFileState {
    std::string bytes;
    int64_t position = 0;
  };
  struct Ref {
    bool memo = false;
    std::string name;    // variable
    Field field;         // memo
  };

  int32_t makeBlock(int32_t size, bool host);
  void release(int32_t handle);
  void relocate(int32_t handle);
  Block* find(int32_t handle);
  const Block* find(int32_t handle) const;
  void fault(const std::string& what);
  void setResult(const HostResult& r);
  const Ref* lookup(const HostReference& ref) const;
  HostReference makeRef(int16_t workArea, Ref ref);
  Variable& var(const std::string& name);

  std::vector<Block> blocks_;        // index = handle; 0 unused
  std::vector<void*> addresses_;     // shared with the library as the handle table
  SlvHandleTable table_{};
  std::vector<Scope> scopes_;
  std::vector<int32_t> arguments_;
  std::map<std::string, Variable> variables_;
  std::map<int16_t, MemoFileState> memoFiles_;
  std::vector<Ref> refs_;
  int32_t nextEvent_ = 1;
  size_t lockedBlocks_ = 0;          // live blocks with a lock count above 0
};

// HostBridge over a SimHost, in-process.
class StandaloneBridge final : public HostBridge {
 public:
  explicit StandaloneBridge(SimHost& host) : host_(host) {}
  SimHost& host() { return host_; }
  // Runs a handler as the host would: a call scope on both sides, the outcome recorded.
  CallRecord call(FunctionHandler handler, const ParameterBlock& block);
  // Calls an installed event handler by id; result gets its answer.
  CallRecord event(int32_t id, uint32_t window, EventRecord& record, int32_t* result);

 protected:
  void doReturnInteger(int32_t value, int16_t width) override { host_.returnInteger(value, width); }
  void doReturnNumber(double value, int16_t width, int32_t decimals) override {
    host_.returnNumber(value, width, decimals);
  }
  void doReturnLogical(int32_t flag) override { host_.returnLogical(flag); }
  void doReturnText(const char* text) override { host_.returnText(text); }
  void doReturnValue(const HostValue& value) override { host_.returnValue(value); }
  int32_t doNewHandle(int32_t size) override { return host_.newHandle(size); }
  void doFreeHandle(int32_t handle) override { host_.freeHandle(handle); }
  void* doHandleData(int32_t handle) override { return host_.handleData(handle); }
  void doLockHandle(int32_t handle) override { host_.lockHandle(handle); }
  void doUnlockHandle(int32_t handle) override { host_.unlockHandle(handle); }
  bool doResizeHandle(int32_t handle, int32_t size) override { return host_.resizeHandle(handle, size); }
  void doExecuteCommand(const char* command) override { host_.executeCommand(command); }
  int32_t doLoadReference(const HostReference& ref, HostValue& value) override {
    return host_.loadReference(ref, value);
  }
  int32_t doMemoFile(int16_t workArea) override { return host_.memoFile(workArea); }
  int32_t doMemoOffset(const HostReference& ref) override { return host_.memoOffset(ref); }
  int32_t doMemoSize(const HostReference& ref) override { return host_.memoSize(ref); }
  void doSeekHostFile(int32_t file, int32_t offset) override { host_.seekFile(file, offset); }
  int32_t doReadHostFile(int32_t file, void* buffer, int32_t count) override {
    return host_.readFile(file, buffer, count);
  }
  int32_t doInstallEventHandler(EventHandler handler) override {
    return host_.installEvent(reinterpret_cast<SlvEntry>(handler));
  }
  void doRemoveEventHandler(int32_t id) override { host_.removeEvent(id); }
  uint32_t doHostWindow(int32_t selector) override { return host_.hostWindow(selector); }
  void* doNativeWindow(uint32_t hostWindow) override { return host_.nativeWindow(hostWindow); }
  void doSetWindowTitle(uint32_t hostWindow, const char* text, int32_t flag) override {
    host_.setWindowTitle(hostWindow, text, flag);
  }
  void doMousePosition(int32_t point[2]) override { host_.mousePosition(point); }
  int32_t doWindowAtPoint(const int32_t point[2], uint32_t* hostWindow) override {
    return host_.windowAtPoint(point, hostWindow);
  }

 private:
  SimHost& host_;
};

// The DispatchAPI service entry over a SimHost (context = SimHost*).
extern "C" int32_t SLV_CDECL SimHostService(void* context, int32_t op, SlvServiceArgs* args);

// Checks and converts arguments against a registration row as the host does before a call:
// count within the declared one (optional "." items may be left out), "I" takes an integer or
// a number (truncated), "N" a number or an integer, "C" a character value or a reference, "?"
// anything. false: why says what is wrong (the host's error 11).
bool CoerceArguments(const char* paramTypes, int16_t paramCount, std::vector<SlvParameter>& args,
                     std::string* why);

// A readable form of a call's outcome: "I 6 (width 10)", "C 4 \"...\" [05 00 00 00]",
// "error 302", "error \"Invalid memo size\\n\"", "no result".
std::string Describe(const CallRecord& record);
std::string HexBytes(const std::string& bytes);

}  // namespace selvat

#endif  // SELVAT_HOSTLIB_SIMHOST_H
