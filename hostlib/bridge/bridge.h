// selvat.fll: the host bridge.
//
// Everything a handler of the host function library exchanges with the FoxPro run time (the
// host) goes through this header: the byte layouts of the records that cross the boundary, the
// DispatchAPI protocol, the HostBridge operations and the routines that every handler shares
// (FetchText, the numeric argument rule, ReturnBytes).
//
// The header has two halves:
//   1. plain C: the records and the DispatchAPI protocol; a host (our harness, or the adapter
//      over the FoxPro run time) needs nothing else;
//   2. C++ (namespace selvat): HostBridge and the shared routines, used inside the library only.
//
// ---------------------------------------------------------------------------------------------
// The DispatchAPI protocol
// ---------------------------------------------------------------------------------------------
//
//   int32_t DispatchAPI(int32_t request, void* data);      cdecl, the library's only export
//
// No C++ exception, object or allocation crosses it; every record below is plain data. The
// return value is SLV_OK (0) for a request that was carried out, a negative SLV_E_* code for a
// request that the library refused (unknown code, null data, a record smaller than its size
// field says, a call before the bind).
//
// SLV_REQUEST_BIND, data = SlvBindRequest*. The host's first request. The host hands over its
//   service entry (SlvHostService plus an opaque context that is passed back on every service
//   call) and, optionally, its handle table (SlvHandleTable). The library keeps them and fills
//   version (SLV_INTERFACE_VERSION, 5000) and table (the registration table: a header and the
//   records of every function this build carries, in registration order); the return value is
//   5000. A second bind replaces the service entry and tables.
//
// SLV_REQUEST_CALL, data = SlvCallRequest*. Calls a registered function: handler is the
//   `handler` of one record of the registration table, params the parameter block (count clamped
//   to SLV_MAX_PARAMETERS). The library runs the handler and fills status:
//     SLV_CALL_DONE          the handler returned; its result (if it set one) was already
//                            delivered through the service entry (SLV_OP_RETURN_*);
//     SLV_CALL_ERROR_NUMBER  the handler raised host error errorNumber (RaiseError); the host
//                            raises it in the calling program;
//     SLV_CALL_ERROR_TEXT    the handler raised an error with the message errorText
//                            (RaiseErrorText; zero-terminated, cut to SLV_ERROR_TEXT_SIZE - 1);
//     SLV_CALL_FAULT         the library met a fault of its own (an exception other than a
//                            raised error); errorText says what; the host treats it as an error.
//   A result set before a raised error stays delivered; the host discards it when it raises.
//   Handles that the handler made and still owned when the error ended the call are freed by
//   the library before DispatchAPI returns.
//
// SLV_REQUEST_EVENT, data = SlvEventRequest*. Calls an event handler that the library installed
//   with SLV_OP_INSTALL_EVENT: handler is the value the library passed there, window the host
//   window value, event the record (the handler may rewrite its character code). result is the
//   handler's answer: 1 it dealt with the event, 0 the host goes on. status as for a call.
//
// Service entry: int32_t service(void* context, int32_t op, SlvServiceArgs* args). One code per
// HostBridge operation (SlvServiceOp, below, says which fields of SlvServiceArgs each one reads
// and writes). The host may call DispatchAPI again from inside SLV_OP_EXECUTE (a FoxPro
// procedure calling a function of the library); the library allows that nesting.
//
// Handle table: when the host hands one over, HandleData reads the address of block h from
// blocks[h] (h < count, null for no block) without a service call; the host keeps the entries
// (and the pointer and count in SlvHandleTable itself) current whenever it moves a block. Without
// a table, HandleData uses SLV_OP_HANDLE_DATA.
//
// Registration records: name, handler (opaque to the host: it only hands it back in
// SlvCallRequest), parameter count (-2 load function, -3 unload function) and parameter-type
// text. The table and its texts are static data of the library and stay valid while it is
// mapped.

#ifndef SELVAT_HOSTLIB_BRIDGE_H
#define SELVAT_HOSTLIB_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define SLV_CDECL __cdecl
#else
#define SLV_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  SLV_INTERFACE_VERSION = 5000,
  SLV_MAX_PARAMETERS = 16,      // no registered function declares more than 11
  SLV_RECORD_SIZE = 36,         // one parameter record
  SLV_ERROR_TEXT_SIZE = 256,    // error text of a call reply, terminating zero included
  SLV_NO_VALUE = -9999          // the no-value marker of the numeric argument rule
};

// ---- records (exact byte layouts; the offsets are pinned below) -----------------------------

#pragma pack(push, 1)

// The value form of a parameter record, and the form of every result. 36 bytes.
typedef struct SlvHostValue {
  char type;          //  0  'C' character, 'I' integer, 'N' number, 'L' logical
  uint8_t spare;      //  1
  uint16_t width;     //  2  display width of an integer or number
  int32_t length;     //  4  'C': count of bytes; 'N': decimals; 'L': 1 true, 0 false
  int32_t integer;    //  8  'I': the value
  double real;        // 12  'N': the value
  uint8_t unused1[8]; // 20
  int32_t handle;     // 28  'C': value handle holding the bytes
  uint8_t unused2[4]; // 32
} SlvHostValue;

// A parameter passed by reference, type letter 'R'. 36 bytes. workArea > 0: a field of the
// table in that work area (read as a memo field); <= 0: a memory variable. locator is the host's
// and is handed back to it unchanged.
typedef struct SlvHostReference {
  char type;            //  0  'R'
  int16_t workArea;     //  1
  uint8_t locator[33];  //  3
} SlvHostReference;

// One parameter record: the type letter tells which form it has.
typedef union SlvParameter {
  char type;
  SlvHostValue value;
  SlvHostReference reference;
  uint8_t bytes[SLV_RECORD_SIZE];
} SlvParameter;

// count parameters actually passed, record i at byte 2 + 36 * i.
typedef struct SlvParameterBlock {
  uint16_t count;
  SlvParameter records[SLV_MAX_PARAMETERS];
} SlvParameterBlock;

// What the host hands to an installed event handler with each event. 24 bytes.
typedef struct SlvEventRecord {
  uint16_t kind;        //  0  17 a key event with a character code, 9 a mouse press
  uint32_t time;        //  2  host ticks when the event arose
  int32_t x;            //  6  mouse position in screen pixels
  int32_t y;            // 10
  uint32_t modifiers;   // 14  shift state bits of the host
  uint32_t message;     // 18  kind 17: the character code; a handler may rewrite it
  uint16_t spare;       // 22
} SlvEventRecord;

#pragma pack(pop)

// ---- registration table ------------------------------------------------------------------

typedef void (SLV_CDECL *SlvEntry)(void);   // opaque reference to a library entry

typedef struct SlvFunctionRecord {
  const char* name;
  SlvEntry handler;
  int16_t paramCount;       // declared parameters; -2 load function, -3 unload function
  const char* paramTypes;   // "C,I," style; "" for none
} SlvFunctionRecord;

typedef struct SlvRegistrationTable {
  const void* next;                     // a further table: always null
  int16_t count;                        // records that follow
  const SlvFunctionRecord* records;
} SlvRegistrationTable;

// ---- requests ------------------------------------------------------------------------------

enum SlvRequest { SLV_REQUEST_BIND = 1, SLV_REQUEST_CALL = 2, SLV_REQUEST_EVENT = 3 };

enum SlvStatus {
  SLV_OK = 0,
  SLV_E_REQUEST = -1,   // unknown request code or null data
  SLV_E_SIZE = -2,      // record size field too small
  SLV_E_UNBOUND = -3,   // call or event before the bind
  SLV_E_HANDLER = -4    // null handler
};

enum SlvCallStatus {
  SLV_CALL_DONE = 0,
  SLV_CALL_ERROR_NUMBER = 1,
  SLV_CALL_ERROR_TEXT = 2,
  SLV_CALL_FAULT = 3
};

typedef struct SlvServiceArgs {
  int32_t a, b, c;     // integer arguments (value, handle, size, file, selector, ...)
  double real;         // SLV_OP_RETURN_NUMBER
  const void* in;      // input record or text
  void* out;           // record or buffer to fill
  void* address;       // SLV_OP_HANDLE_DATA, SLV_OP_NATIVE_WINDOW: the answer
  SlvEntry entry;      // SLV_OP_INSTALL_EVENT: the handler
} SlvServiceArgs;

typedef int32_t (SLV_CDECL *SlvHostService)(void* context, int32_t op, SlvServiceArgs* args);

// Service operations; "->" is the service's return value.
enum SlvServiceOp {
  SLV_OP_RETURN_INTEGER = 1,   // a value, b width
  SLV_OP_RETURN_NUMBER,        // real value, a width, b decimals
  SLV_OP_RETURN_LOGICAL,       // a flag
  SLV_OP_RETURN_TEXT,          // in zero-terminated text
  SLV_OP_RETURN_VALUE,         // in const SlvHostValue*
  SLV_OP_NEW_HANDLE,           // a size -> handle or 0
  SLV_OP_FREE_HANDLE,          // a handle
  SLV_OP_HANDLE_DATA,          // a handle; address <- first byte or null
  SLV_OP_LOCK_HANDLE,          // a handle
  SLV_OP_UNLOCK_HANDLE,        // a handle
  SLV_OP_RESIZE_HANDLE,        // a handle, b size -> 1 done, 0 failed
  SLV_OP_EXECUTE,              // in command line (zero-terminated)
  SLV_OP_LOAD_REFERENCE,       // in const SlvHostReference*, out SlvHostValue* -> 0 or -error
  SLV_OP_MEMO_FILE,            // a work area -> host file
  SLV_OP_MEMO_OFFSET,          // in const SlvHostReference* -> offset or -error
  SLV_OP_MEMO_SIZE,            // in const SlvHostReference* -> size or negative
  SLV_OP_SEEK_FILE,            // a file, b offset
  SLV_OP_READ_FILE,            // a file, out buffer, b count -> bytes read
  SLV_OP_INSTALL_EVENT,        // entry handler (opaque to the host) -> id, not 0
  SLV_OP_REMOVE_EVENT,         // a id
  SLV_OP_HOST_WINDOW,          // a selector 0 or 1 -> host window
  SLV_OP_NATIVE_WINDOW,        // a host window; address <- system window handle
  SLV_OP_SET_WINDOW_TITLE,     // a host window, in text, b flag
  SLV_OP_MOUSE_POSITION,       // out int32_t[2] (x, y)
  SLV_OP_WINDOW_AT_POINT,      // in const int32_t[2], out uint32_t* host window -> area code
  SLV_OP_COUNT_
};

typedef struct SlvHandleTable {
  uint32_t count;
  void* const* blocks;   // blocks[h]: current address of block h, null for none
} SlvHandleTable;

typedef struct SlvBindRequest {
  uint32_t size;                       // sizeof(SlvBindRequest)
  SlvHostService service;
  void* context;
  const SlvHandleTable* handles;       // may be null
  int32_t version;                     // out: 5000
  const SlvRegistrationTable* table;   // out
} SlvBindRequest;

typedef struct SlvCallRequest {
  uint32_t size;                       // sizeof(SlvCallRequest)
  SlvEntry handler;
  const SlvParameterBlock* params;     // may be null: no parameters
  int32_t status;                      // out: SlvCallStatus
  int32_t errorNumber;                 // out
  char errorText[SLV_ERROR_TEXT_SIZE]; // out
} SlvCallRequest;

typedef struct SlvEventRequest {
  uint32_t size;                       // sizeof(SlvEventRequest)
  SlvEntry handler;                    // as passed to SLV_OP_INSTALL_EVENT
  uint32_t window;                     // host window value
  SlvEventRecord* event;
  int32_t result;                      // out: 1 dealt with, 0 go on
  int32_t status;                      // out: SlvCallStatus
  int32_t errorNumber;
  char errorText[SLV_ERROR_TEXT_SIZE];
} SlvEventRequest;

typedef int32_t (SLV_CDECL *SlvDispatchEntry)(int32_t request, void* data);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
static_assert(sizeof(SlvHostValue) == 36, "HostValue is 36 bytes");
static_assert(offsetof(SlvHostValue, type) == 0, "type");
static_assert(offsetof(SlvHostValue, width) == 2, "width");
static_assert(offsetof(SlvHostValue, length) == 4, "length");
static_assert(offsetof(SlvHostValue, integer) == 8, "integer");
static_assert(offsetof(SlvHostValue, real) == 12, "real");
static_assert(offsetof(SlvHostValue, handle) == 28, "handle");
static_assert(sizeof(SlvHostReference) == 36, "HostReference is 36 bytes");
static_assert(offsetof(SlvHostReference, workArea) == 1, "work area right after the type");
static_assert(sizeof(SlvParameter) == 36, "parameter record");
static_assert(offsetof(SlvParameterBlock, records) == 2, "records follow the count");
static_assert(sizeof(SlvParameterBlock) == 2 + 36 * SLV_MAX_PARAMETERS, "no gaps");
static_assert(sizeof(SlvEventRecord) == 24, "event record");
static_assert(offsetof(SlvEventRecord, kind) == 0, "event kind");
static_assert(offsetof(SlvEventRecord, message) == 18, "character code");

// ---------------------------------------------------------------------------------------------
// Inside the library
// ---------------------------------------------------------------------------------------------

#include <cstring>
#include <vector>

namespace selvat {

using HostValue = SlvHostValue;
using HostReference = SlvHostReference;
using ParameterBlock = SlvParameterBlock;
using EventRecord = SlvEventRecord;

constexpr int32_t kNoValue = SLV_NO_VALUE;
constexpr int32_t kErrorArgument = 302;   // argument missing or of the wrong type
constexpr int32_t kErrorNoHandle = 182;   // no value handle can be made, or a resize failed

class HostBridge;

// A registered function's handler and an installed event handler.
using FunctionHandler = void (*)(HostBridge& host, const ParameterBlock& block);
using EventHandler = int32_t (*)(HostBridge& host, uint32_t window, EventRecord& event);

// What RaiseError and RaiseErrorText throw. It never leaves the library: the dispatcher (DispatchAPI
// or the stand-alone bridge's call) catches it and hands the error to the host.
struct RaisedError {
  int32_t number;                     // 0 when the error carries a text
  char text[SLV_ERROR_TEXT_SIZE];     // zero-terminated, cut to fit; empty for a number
};

// The host. Handlers reach the host in no other way. The public operations are the bridge's
// table; they keep track of the value handles the current call owns (so an error that ends the
// call frees what it would otherwise leak) and forward to the implementation's do* members.
class HostBridge {
 public:
  virtual ~HostBridge() = default;

  void ReturnInteger(int32_t value, int16_t width);
  void ReturnNumber(double value, int16_t width, int32_t decimals);
  void ReturnLogical(int32_t flag);
  void ReturnText(const char* text);
  void ReturnValue(const HostValue& value);   // 'C': the handle goes over to the host
  [[noreturn]] void RaiseError(int32_t number);
  [[noreturn]] void RaiseErrorText(const char* text);   // cut to SLV_ERROR_TEXT_SIZE - 1

  int32_t NewHandle(int32_t size);            // 0 when none can be had (also for size < 0)
  void FreeHandle(int32_t handle);
  void* HandleData(int32_t handle);           // null for 0 or no block
  void LockHandle(int32_t handle);
  void UnlockHandle(int32_t handle);
  bool ResizeHandle(int32_t handle, int32_t size);

  void ExecuteCommand(const char* command);
  int32_t LoadReference(const HostReference& ref, HostValue& value);
  int32_t MemoFile(int16_t workArea);
  int32_t MemoOffset(const HostReference& ref);
  int32_t MemoSize(const HostReference& ref);
  void SeekHostFile(int32_t file, int32_t offset);
  int32_t ReadHostFile(int32_t file, void* buffer, int32_t count);

  int32_t InstallEventHandler(EventHandler handler);
  void RemoveEventHandler(int32_t id);
  uint32_t HostWindow(int32_t selector);
  void* NativeWindow(uint32_t hostWindow);
  void SetWindowTitle(uint32_t hostWindow, const char* text, int32_t flag);
  void MousePosition(int32_t point[2]);
  int32_t WindowAtPoint(const int32_t point[2], uint32_t* hostWindow);

  // The dispatcher's side: one scope per call of a handler (calls nest through ExecuteCommand).
  void BeginCall();
  // Ends the innermost call. raised: an error ended it; the handles the call still owns are freed.
  void EndCall(bool raised);
  // Handles the innermost call made and has not yet freed or handed over.
  const std::vector<int32_t>& OwnedHandles() const;

 protected:
  virtual void doReturnInteger(int32_t value, int16_t width) = 0;
  virtual void doReturnNumber(double value, int16_t width, int32_t decimals) = 0;
  virtual void doReturnLogical(int32_t flag) = 0;
  virtual void doReturnText(const char* text) = 0;
  virtual void doReturnValue(const HostValue& value) = 0;
  virtual int32_t doNewHandle(int32_t size) = 0;
  virtual void doFreeHandle(int32_t handle) = 0;
  virtual void* doHandleData(int32_t handle) = 0;
  virtual void doLockHandle(int32_t handle) = 0;
  virtual void doUnlockHandle(int32_t handle) = 0;
  virtual bool doResizeHandle(int32_t handle, int32_t size) = 0;
  virtual void doExecuteCommand(const char* command) = 0;
  virtual int32_t doLoadReference(const HostReference& ref, HostValue& value) = 0;
  virtual int32_t doMemoFile(int16_t workArea) = 0;
  virtual int32_t doMemoOffset(const HostReference& ref) = 0;
  virtual int32_t doMemoSize(const HostReference& ref) = 0;
  virtual void doSeekHostFile(int32_t file, int32_t offset) = 0;
  virtual int32_t doReadHostFile(int32_t file, void* buffer, int32_t count) = 0;
  virtual int32_t doInstallEventHandler(EventHandler handler) = 0;
  virtual void doRemoveEventHandler(int32_t id) = 0;
  virtual uint32_t doHostWindow(int32_t selector) = 0;
  virtual void* doNativeWindow(uint32_t hostWindow) = 0;
  virtual void doSetWindowTitle(uint32_t hostWindow, const char* text, int32_t flag) = 0;
  virtual void doMousePosition(int32_t point[2]) = 0;
  virtual int32_t doWindowAtPoint(const int32_t point[2], uint32_t* hostWindow) = 0;

 private:
  void own(int32_t handle);
  void disown(int32_t handle);
  std::vector<std::vector<int32_t>> calls_;   // owned handles, one list per nested call
};

// ---- routines shared by all handlers -------------------------------------------------------

// Length in bytes, without the terminating zero, of the text FetchText produced last.
// Read it right after the fetch, before anything else reaches the host.
extern int32_t lastTextLength;

// Parameters actually passed, clamped to SLV_MAX_PARAMETERS.
int ParameterCount(const ParameterBlock& block);
// Record i; i must be below ParameterCount.
const SlvParameter& Parameter(const ParameterBlock& block, int i);

// Parameter i as a zero-terminated text in a new value handle that the caller owns and frees;
// 0 when parameter i is not text (a number, a logical, a non-character variable) or was not
// passed. Sets lastTextLength. Raises 182, a host error number, or the memo texts.
int32_t FetchText(HostBridge& host, const ParameterBlock& block, int i);

// The numeric argument rule: 'I' its integer; 'N' its real truncated toward zero (beyond the
// 32-bit range the low 32 bits of the 64-bit truncation); anything else, and a parameter not
// passed, the no-value marker.
int32_t NumericArgument(const ParameterBlock& block, int i);
// The rule on a double alone (the 'N' case).
int32_t TruncateToInt32(double value);

// The integer field of parameter i, which the registration declares "I"; raises 302 when the
// parameter was not passed.
int32_t IntegerArgument(HostBridge& host, const ParameterBlock& block, int i);
// An optional integer parameter: as IntegerArgument when the block's count covers it, else fallback.
int32_t OptionalInteger(HostBridge& host, const ParameterBlock& block, int i, int32_t fallback);

// n bytes (any values) as the character result. Raises 182 when no handle can be made.
void ReturnBytes(HostBridge& host, const void* bytes, int32_t n);

// Locks a handle for the scope and gives its bytes.
class LockedHandle {
 public:
  LockedHandle(HostBridge& host, int32_t handle);
  ~LockedHandle();
  LockedHandle(const LockedHandle&) = delete;
  LockedHandle& operator=(const LockedHandle&) = delete;
  unsigned char* data() const { return data_; }
 private:
  HostBridge& host_;
  int32_t handle_;
  unsigned char* data_;
};

// ---- running a handler ---------------------------------------------------------------------

// How a call ended, as DispatchAPI reports it (SlvCallStatus, number, text).
struct CallOutcome {
  int32_t status;
  int32_t errorNumber;
  char errorText[SLV_ERROR_TEXT_SIZE];
};

// Runs a handler in its own call scope and turns a raised error (or any other exception) into
// the outcome; nothing thrown leaves these.
CallOutcome CallHandler(HostBridge& host, FunctionHandler handler, const ParameterBlock& block);
CallOutcome CallEventHandler(HostBridge& host, EventHandler handler, uint32_t window,
                             EventRecord& event, int32_t* result);

// ---- registration --------------------------------------------------------------------------

// One row of the registration table as the library keeps it: the name, its count and type text,
// and the handler (null while the module that carries it is not built).
struct RegistrationRow {
  const char* name;
  int16_t paramCount;
  const char* paramTypes;
};

// What a module contributes: the handlers of its names. Names must be rows of the table; several
// names may share one handler.
struct HandlerRow {
  const char* name;
  FunctionHandler handler;
};
struct ModuleRows {
  const HandlerRow* rows;
  size_t count;
};

// The 88 rows in registration order (registration.cpp).
extern const RegistrationRow kRegistrationRows[];
extern const size_t kRegistrationRowCount;

// The modules of this build (generated by hostlib/CMakeLists.txt).
extern const ModuleRows* const kModules[];
extern const size_t kModuleCount;

// The handler of a name in this build, or null.
FunctionHandler FindHandler(const char* name);

// The registration table of this build: every row that has a handler, in table order. Built on
// first use into static storage.
const SlvRegistrationTable& RegistrationTable();

// The body of DispatchAPI (the export in bridge/dllmain.cpp forwards to it); in-process hosts
// (tests, the harness's built-in mode) call it directly.
int32_t Dispatch(int32_t request, void* data);

}  // namespace selvat

#endif  // __cplusplus
#endif  // SELVAT_HOSTLIB_BRIDGE_H
