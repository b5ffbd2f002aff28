// DispatchAPI: the bind, function call and event requests, and the HostBridge that carries out
// each operation through the host's service entry.

#include "bridge/bridge.h"

namespace selvat {
namespace {

// Carries out the bind, call and event requests, and turns a handler's bridge operations back into
// calls on the host's service entry. Dispatch checks the request record; a bind then stores the
// service, its context and the optional handle table in the one shared ServiceBridge and hands
// back the registration table. Call and event requests pass that same bridge to CallHandler or
// CallEventHandler and copy the outcome into the record. Bridge operations pack their operands
// into a zeroed SlvServiceArgs and leave through call(). A bind has to succeed first, because the
// other two requests are refused while no service is set.
class ServiceBridge final : public HostBridge {
 public:
  // A later bind replaces all three values, and clears handles_ when the new request has no table.
  // The pointers are kept as given, so what they point to has to stay alive for later calls.
  void bind(const SlvBindRequest& r) {
    service_ = r.service;
    context_ = r.context;
    handles_ = r.handles;
  }
  bool bound() const { return service_ != nullptr; }

 protected:
  void doReturnInteger(int32_t value, int16_t width) override {
    SlvServiceArgs a = args();
    a.a = value;
    a.b = width;
    call(SLV_OP_RETURN_INTEGER, a);
  }
  void doReturnNumber(double value, int16_t width, int32_t decimals) override {
    SlvServiceArgs a = args();
    a.real = value;
    a.a = width;
    a.b = decimals;
    call(SLV_OP_RETURN_NUMBER, a);
  }
  void doReturnLogical(int32_t flag) override {
    SlvServiceArgs a = args();
    a.a = flag;
    call(SLV_OP_RETURN_LOGICAL, a);
  }
  void doReturnText(const char* text) override {
    SlvServiceArgs a = args();
    a.in = text;
    call(SLV_OP_RETURN_TEXT, a);
  }
  void doReturnValue(const HostValue& value) override {
    SlvServiceArgs a = args();
    a.in = &value;
    call(SLV_OP_RETURN_VALUE, a);
  }
  int32_t doNewHandle(int32_t size) override {
    SlvServiceArgs a = args();
    a.a = size;
    return call(SLV_OP_NEW_HANDLE, a);
  }
  void doFreeHandle(int32_t handle) override { handleOp(SLV_OP_FREE_HANDLE, handle); }
  void* doHandleData(int32_t handle) override {
    // With a table bound, the address is read straight from the host's memory. The service is not
    // asked, even when the table has no address for the handle.
    if (handles_) {
      // The cast makes a negative handle a large unsigned number: -1 becomes 4294967295 and fails
      // the same count test as a handle past the end.
      if (handles_->blocks == nullptr || static_cast<uint32_t>(handle) >= handles_->count) {
        return nullptr;
      }
      return handles_->blocks[handle];
    }
    SlvServiceArgs a = args();
    a.a = handle;
    call(SLV_OP_HANDLE_DATA, a);
    // Null unless the service wrote an address, because args() zeroed the record.
    return a.address;
  }
  void doLockHandle(int32_t handle) override { handleOp(SLV_OP_LOCK_HANDLE, handle); }
  void doUnlockHandle(int32_t handle) override { handleOp(SLV_OP_UNLOCK_HANDLE, handle); }
  bool doResizeHandle(int32_t handle, int32_t size) override {
    SlvServiceArgs a = args();
    a.a = handle;
    a.b = size;
    return call(SLV_OP_RESIZE_HANDLE, a) != 0;
  }
  void doExecuteCommand(const char* command) override {
    SlvServiceArgs a = args();
    a.in = command;
    call(SLV_OP_EXECUTE, a);
  }
  int32_t doLoadReference(const HostReference& ref, HostValue& value) override {
    SlvServiceArgs a = args();
    a.in = &ref;
    a.out = &value;
    return call(SLV_OP_LOAD_REFERENCE, a);
  }
  int32_t doMemoFile(int16_t workArea) override {
    SlvServiceArgs a = args();
    a.a = workArea;
    return call(SLV_OP_MEMO_FILE, a);
  }
  int32_t doMemoOffset(const HostReference& ref) override { return refOp(SLV_OP_MEMO_OFFSET, ref); }
  int32_t doMemoSize(const HostReference& ref) override { return refOp(SLV_OP_MEMO_SIZE, ref); }
  void doSeekHostFile(int32_t file, int32_t offset) override {
    SlvServiceArgs a = args();
    a.a = file;
    a.b = offset;
    call(SLV_OP_SEEK_FILE, a);
  }
  int32_t doReadHostFile(int32_t file, void* buffer, int32_t count) override {
    SlvServiceArgs a = args();
    a.a = file;
    a.out = buffer;
    a.b = count;
    return call(SLV_OP_READ_FILE, a);
  }
  int32_t doInstallEventHandler(EventHandler handler) override {
    SlvServiceArgs a = args();
    // The handler travels as the general SlvEntry type and has to be cast back to EventHandler
    // before it is called, as the event request below does.
    a.entry = reinterpret_cast<SlvEntry>(handler);
    return call(SLV_OP_INSTALL_EVENT, a);
  }
  void doRemoveEventHandler(int32_t id) override {
    SlvServiceArgs a = args();
    a.a = id;
    call(SLV_OP_REMOVE_EVENT, a);
  }
  uint32_t doHostWindow(int32_t selector) override {
    SlvServiceArgs a = args();
    a.a = selector;
    return static_cast<uint32_t>(call(SLV_OP_HOST_WINDOW, a));
  }
  void* doNativeWindow(uint32_t hostWindow) override {
    SlvServiceArgs a = args();
    a.a = static_cast<int32_t>(hostWindow);
    call(SLV_OP_NATIVE_WINDOW, a);
    return a.address;
  }
  void doSetWindowTitle(uint32_t hostWindow, const char* text, int32_t flag) override {
    SlvServiceArgs a = args();
    a.a = static_cast<int32_t>(hostWindow);
    a.in = text;
    a.b = flag;
    call(SLV_OP_SET_WINDOW_TITLE, a);
  }
  void doMousePosition(int32_t point[2]) override {
    SlvServiceArgs a = args();
    a.out = point;
    call(SLV_OP_MOUSE_POSITION, a);
  }
  int32_t doWindowAtPoint(const int32_t point[2], uint32_t* hostWindow) override {
    SlvServiceArgs a = args();
    a.in = point;
    a.out = hostWindow;
    return call(SLV_OP_WINDOW_AT_POINT, a);
  }

 private:
  // Fields an operation does not set reach the service as zero or null, not as leftover stack
  // bytes.
  static SlvServiceArgs args() {
    SlvServiceArgs a;
    std::memset(&a, 0, sizeof a);
    return a;
  }
  // Needs a bound service_, which Dispatch tests before it runs a handler. The record goes by
  // pointer so that the service can write into it; the two address operations read their answer
  // from there.
  int32_t call(int32_t op, SlvServiceArgs& a) { return service_(context_, op, &a); }
  void handleOp(int32_t op, int32_t handle) {
    SlvServiceArgs a = args();
    a.a = handle;
    call(op, a);
  }
  int32_t refOp(int32_t op, const HostReference& ref) {
    SlvServiceArgs a = args();
    a.in = &ref;
    return call(op, a);
  }

  SlvHostService service_ = nullptr;
  void* context_ = nullptr;
  // Null when the host gave no table. Otherwise this is the host's own table, not a copy, so each
  // lookup sees its current count and block addresses.
  const SlvHandleTable* handles_ = nullptr;
};

// Made on the first request, not when the library is mapped.
ServiceBridge& Bridge() {
  static ServiceBridge bridge;
  return bridge;
}

// text is a reference to the whole array, so sizeof gives the full SLV_ERROR_TEXT_SIZE. With a
// plain pointer parameter it would give a pointer's size and cut the message short.
void Report(const CallOutcome& out, int32_t& status, int32_t& number, char (&text)[SLV_ERROR_TEXT_SIZE]) {
  status = out.status;
  number = out.errorNumber;
  std::memcpy(text, out.errorText, sizeof text);
}

}  // namespace

int32_t Dispatch(int32_t request, void* data) {
  if (!data) return SLV_E_REQUEST;
  switch (request) {
    case SLV_REQUEST_BIND: {
      auto* r = static_cast<SlvBindRequest*>(data);
      // The caller states how large its record is, and this is tested before the later fields are
      // touched. A larger record passes, so a host with a longer struct can still bind.
      if (r->size < sizeof(SlvBindRequest)) return SLV_E_SIZE;
      if (!r->service) return SLV_E_REQUEST;
      Bridge().bind(*r);
      r->version = SLV_INTERFACE_VERSION;
      // The host may keep this address after the call, since the table is in static storage.
      r->table = &RegistrationTable();
      return SLV_INTERFACE_VERSION;
    }
    case SLV_REQUEST_CALL: {
      auto* r = static_cast<SlvCallRequest*>(data);
      if (r->size < sizeof(SlvCallRequest)) return SLV_E_SIZE;
      if (!Bridge().bound()) return SLV_E_UNBOUND;
      if (!r->handler) return SLV_E_HANDLER;
      static const ParameterBlock kNoParameters = {};
      // A call without a block gets a zeroed one, so the handler sees a count of 0 and not a null
      // reference.
      const ParameterBlock& block = r->params ? *r->params : kNoParameters;
      auto handler = reinterpret_cast<FunctionHandler>(r->handler);
      Report(CallHandler(Bridge(), handler, block), r->status, r->errorNumber, r->errorText);
      // SLV_OK means the request was carried out, not that the handler succeeded. The handler's
      // own outcome is in r->status, with its error number and text.
      return SLV_OK;
    }
    case SLV_REQUEST_EVENT: {
      auto* r = static_cast<SlvEventRequest*>(data);
      if (r->size < sizeof(SlvEventRequest)) return SLV_E_SIZE;
      if (!Bridge().bound()) return SLV_E_UNBOUND;
      if (!r->handler || !r->event) return SLV_E_HANDLER;
      auto handler = reinterpret_cast<EventHandler>(r->handler);
      Report(CallEventHandler(Bridge(), handler, r->window, *r->event, &r->result), r->status,
             r->errorNumber, r->errorText);
      return SLV_OK;
    }
    default:
      return SLV_E_REQUEST;
  }
}

}  // namespace selvat
