// The bridge operations' common layer and the routines every handler shares.

#include "bridge/bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>

namespace selvat {

// Forwards each bridge operation to its do* member after filtering the arguments and updating the
// owned-handle list of the innermost call. Guarded opens a scope, runs the handler, turns whatever
// it throws into a CallOutcome and closes the scope, freeing owned handles when the call failed.
// The Fetch* routines and ReturnBytes build on those operations: they make or take over a handle,
// lock it only while bytes are written, and free it or raise when a step fails. This variable is
// shared by all calls, nested ones included, so the next successful fetch overwrites it.
int32_t lastTextLength = 0;

namespace {

constexpr int32_t kMemoLimit = 32767;

// A host status "negated error number" back to the number; the one value that has no positive
// counterpart becomes the largest number.
int32_t ErrorFromStatus(int32_t status) {
  // Negating INT32_MIN would overflow a signed integer, so it is handled before the negation; -182
  // simply becomes 182.
  if (status == INT32_MIN) return INT32_MAX;
  return status < 0 ? -status : status;
}

// Cuts to size - 1 bytes so that the zero always fits: with size 256, a text of 300 characters
// keeps 255. A null source gives an empty text.
void CopyText(char* to, size_t size, const char* from) {
  if (size == 0) return;
  size_t n = 0;
  if (from) {
    while (n + 1 < size && from[n] != '\0') ++n;
    std::memcpy(to, from, n);
  }
  to[n] = '\0';
}

}  // namespace

// ---- operations ----------------------------------------------------------------------------

void HostBridge::ReturnInteger(int32_t value, int16_t width) { doReturnInteger(value, width); }
void HostBridge::ReturnNumber(double value, int16_t width, int32_t decimals) {
  doReturnNumber(value, width, decimals);
}
void HostBridge::ReturnLogical(int32_t flag) { doReturnLogical(flag); }
void HostBridge::ReturnText(const char* text) { doReturnText(text ? text : ""); }
void HostBridge::ReturnValue(const HostValue& value) {
  // Must come before the handover: a handle left on the list would be freed by EndCall if the
  // handler raised an error afterwards, although the host already holds it.
  if (value.type == 'C') disown(value.handle);
  doReturnValue(value);
}

// Leaves by exception, so the destructors of LockedHandle objects on the way unlock their blocks
// before Guarded catches it. The empty text marks this as an error by number.
void HostBridge::RaiseError(int32_t number) {
  RaisedError e;
  e.number = number;
  e.text[0] = '\0';
  throw e;
}

// Number 0 tells Guarded to use the text. A null or empty text leaves nothing to report, and the
// call then ends as error number 0.
void HostBridge::RaiseErrorText(const char* text) {
  RaisedError e;
  e.number = 0;
  CopyText(e.text, sizeof e.text, text);
  throw e;
}

// A negative answer from the implementation is folded into 0, so callers need only test for zero.
// Size 0 is passed on as it is.
int32_t HostBridge::NewHandle(int32_t size) {
  if (size < 0) return 0;
  int32_t h = doNewHandle(size);
  if (h < 0) h = 0;
  if (h) own(h);
  return h;
}

void HostBridge::FreeHandle(int32_t handle) {
  if (handle <= 0) return;
  // Taken off the list first, so that an error later in the call does not free the same handle
  // again.
  disown(handle);
  doFreeHandle(handle);
}

void* HostBridge::HandleData(int32_t handle) { return handle > 0 ? doHandleData(handle) : nullptr; }
void HostBridge::LockHandle(int32_t handle) {
  if (handle > 0) doLockHandle(handle);
}
void HostBridge::UnlockHandle(int32_t handle) {
  if (handle > 0) doUnlockHandle(handle);
}
// The handle number does not change, so the owned list needs no update.
bool HostBridge::ResizeHandle(int32_t handle, int32_t size) {
  if (handle <= 0 || size < 0) return false;
  return doResizeHandle(handle, size);
}

void HostBridge::ExecuteCommand(const char* command) { doExecuteCommand(command ? command : ""); }

int32_t HostBridge::LoadReference(const HostReference& ref, HostValue& value) {
  // Cleared first so that fields the implementation leaves alone read as zero, above all type and
  // handle, which are tested below.
  std::memset(&value, 0, sizeof value);
  int32_t status = doLoadReference(ref, value);
  // A loaded character value belongs to the call from here on: the handler must free it or return
  // it, or an error will free it.
  if (status == 0 && value.type == 'C' && value.handle > 0) own(value.handle);
  return status;
}

int32_t HostBridge::MemoFile(int16_t workArea) { return doMemoFile(workArea); }
int32_t HostBridge::MemoOffset(const HostReference& ref) { return doMemoOffset(ref); }
int32_t HostBridge::MemoSize(const HostReference& ref) { return doMemoSize(ref); }
void HostBridge::SeekHostFile(int32_t file, int32_t offset) { doSeekHostFile(file, offset); }
int32_t HostBridge::ReadHostFile(int32_t file, void* buffer, int32_t count) {
  if (!buffer || count <= 0) return 0;
  return doReadHostFile(file, buffer, count);
}

int32_t HostBridge::InstallEventHandler(EventHandler handler) {
  return handler ? doInstallEventHandler(handler) : 0;
}
void HostBridge::RemoveEventHandler(int32_t id) {
  if (id) doRemoveEventHandler(id);
}
uint32_t HostBridge::HostWindow(int32_t selector) { return doHostWindow(selector); }
void* HostBridge::NativeWindow(uint32_t hostWindow) { return doNativeWindow(hostWindow); }
void HostBridge::SetWindowTitle(uint32_t hostWindow, const char* text, int32_t flag) {
  doSetWindowTitle(hostWindow, text ? text : "", flag);
}
void HostBridge::MousePosition(int32_t point[2]) {
  point[0] = point[1] = 0;
  doMousePosition(point);
}
int32_t HostBridge::WindowAtPoint(const int32_t point[2], uint32_t* hostWindow) {
  uint32_t dummy = 0;
  // The implementation gets a writable address even when the caller does not want the window.
  if (!hostWindow) hostWindow = &dummy;
  *hostWindow = 0;
  return doWindowAtPoint(point, hostWindow);
}

// ---- call scopes ---------------------------------------------------------------------------

void HostBridge::BeginCall() { calls_.emplace_back(); }

void HostBridge::EndCall(bool raised) {
  if (calls_.empty()) return;
  std::vector<int32_t> owned;
  // The list is moved out and its scope closed before any handle is freed, so the loop runs over a
  // local copy. On a normal return nothing is freed: handles still listed are merely forgotten and
  // live on.
  owned.swap(calls_.back());
  calls_.pop_back();
  if (raised) {
    for (int32_t h : owned) doFreeHandle(h);
  }
}

// The reference points into calls_, so it holds only until the next BeginCall or EndCall; outside
// a call it names a shared empty list.
const std::vector<int32_t>& HostBridge::OwnedHandles() const {
  static const std::vector<int32_t> none;
  return calls_.empty() ? none : calls_.back();
}

void HostBridge::own(int32_t handle) {
  if (!calls_.empty()) calls_.back().push_back(handle);
}

// Looks only at the innermost call. A handle made by an outer call stays on that call's list even
// when a nested call frees or returns it.
void HostBridge::disown(int32_t handle) {
  if (calls_.empty() || handle <= 0) return;
  std::vector<int32_t>& v = calls_.back();
  v.erase(std::remove(v.begin(), v.end(), handle), v.end());
}

// ---- running handlers ----------------------------------------------------------------------

namespace {

// The scope is closed after the catch blocks, when unwinding has already unlocked the handler's
// blocks, so EndCall frees handles that no LockedHandle still holds.
template <typename Body>
CallOutcome Guarded(HostBridge& host, Body body) {
  CallOutcome out;
  std::memset(&out, 0, sizeof out);   // the whole reply is handed to the host
  out.status = SLV_CALL_DONE;
  bool raised = false;
  bool began = false;
  try {
    host.BeginCall();
    // Set only once the scope exists. If BeginCall itself ran out of memory, EndCall would
    // otherwise close the scope of the outer call.
    began = true;
    body();
  } catch (const RaisedError& e) {
    raised = true;
    if (e.number != 0 || e.text[0] == '\0') {
      out.status = SLV_CALL_ERROR_NUMBER;
      out.errorNumber = e.number;
    } else {
      out.status = SLV_CALL_ERROR_TEXT;
      CopyText(out.errorText, sizeof out.errorText, e.text);
    }
  } catch (const std::bad_alloc&) {
    raised = true;
    out.status = SLV_CALL_ERROR_NUMBER;
    out.errorNumber = kErrorNoHandle;
  } catch (const std::exception& e) {
    raised = true;
    out.status = SLV_CALL_FAULT;
    CopyText(out.errorText, sizeof out.errorText, e.what());
  } catch (...) {
    raised = true;
    out.status = SLV_CALL_FAULT;
    CopyText(out.errorText, sizeof out.errorText, "unexpected fault in the library");
  }
  if (began) host.EndCall(raised);
  return out;
}

}  // namespace

CallOutcome CallHandler(HostBridge& host, FunctionHandler handler, const ParameterBlock& block) {
  return Guarded(host, [&] { handler(host, block); });
}

CallOutcome CallEventHandler(HostBridge& host, EventHandler handler, uint32_t window,
                             EventRecord& event, int32_t* result) {
  int32_t answer = 0;
  CallOutcome out = Guarded(host, [&] { answer = handler(host, window, event); });
  // After an error the answer is 0, so the host goes on with the event as if it had not been dealt
  // with.
  if (result) *result = out.status == SLV_CALL_DONE ? answer : 0;
  return out;
}

// ---- shared routines -----------------------------------------------------------------------

int ParameterCount(const ParameterBlock& block) {
  // The count comes from the host and may exceed the array: 20 passed parameters are read as 16.
  return std::min<int>(block.count, SLV_MAX_PARAMETERS);
}

const SlvParameter& Parameter(const ParameterBlock& block, int i) { return block.records[i]; }

// The lock is taken before the address is read, because data_ is kept for the whole scope and is
// not refreshed if the block moves. data_ is null when the handle names no block.
LockedHandle::LockedHandle(HostBridge& host, int32_t handle) : host_(host), handle_(handle) {
  host_.LockHandle(handle_);
  data_ = static_cast<unsigned char*>(host_.HandleData(handle_));
}

LockedHandle::~LockedHandle() { host_.UnlockHandle(handle_); }

namespace {

// Copies the parameter, since its own handle is not the library's to extend with a zero. Returns 0
// without touching lastTextLength when there is no text.
int32_t FetchCharacter(HostBridge& host, const HostValue& value) {
  const int32_t length = value.length;
  // INT32_MAX is refused because length + 1 below would overflow.
  if (length < 0 || length == INT32_MAX) return 0;   // no text the host could have passed
  LockedHandle from(host, value.handle);
  // A parameter handle that names no block has no text to give.
  if (length > 0 && !from.data()) return 0;
  const int32_t copy = host.NewHandle(length + 1);
  if (!copy) host.RaiseError(kErrorNoHandle);
  bool copied = false;
  {
    // The inner scope unlocks the copy before it is freed or returned.
    LockedHandle to(host, copy);
    if (to.data()) {
      if (length > 0) std::memcpy(to.data(), from.data(), static_cast<size_t>(length));
      to.data()[length] = '\0';
      copied = true;
    }
  }
  if (!copied) {
    host.FreeHandle(copy);
    return 0;
  }
  lastTextLength = length;
  return copy;
}

int32_t FetchMemo(HostBridge& host, const HostReference& ref) {
  const int32_t file = host.MemoFile(ref.workArea);
  const int32_t offset = host.MemoOffset(ref);
  // A negative offset carries a host error number, while a negative size below has none and raises
  // a text instead.
  if (offset < 0) host.RaiseError(ErrorFromStatus(offset));
  const int32_t size = host.MemoSize(ref);
  if (size < 0) host.RaiseErrorText("Invalid memo size\n");
  // A memo of 32767 bytes still passes and takes a block of 32768 with its zero; 32768 bytes raise
  // the error.
  if (size > kMemoLimit) host.RaiseErrorText("Memo is too large for FPATH function--32K limit");
  host.SeekHostFile(file, offset);
  const int32_t copy = host.NewHandle(size + 1);
  if (!copy) host.RaiseError(kErrorNoHandle);
  bool complete = false;
  {
    LockedHandle to(host, copy);
    if (to.data()) {
      const int32_t got = size > 0 ? host.ReadHostFile(file, to.data(), size) : 0;
      // A short read counts as failure: 90 bytes out of 100 free the block and raise. An empty
      // memo needs no read, and 0 equals 0 completes it.
      if (got == size) {
        to.data()[size] = '\0';
        complete = true;
      }
    }
  }
  if (!complete) {
    host.FreeHandle(copy);
    host.RaiseErrorText("Error reading memo field\n");
  }
  lastTextLength = size;
  return copy;
}

// Makes no copy: the handle that LoadReference delivered is grown by one byte for the zero and
// becomes the result. Each early exit therefore has to free it.
int32_t FetchVariable(HostBridge& host, const HostReference& ref) {
  HostValue value;
  const int32_t status = host.LoadReference(ref, value);
  if (status != 0) host.RaiseError(ErrorFromStatus(status));
  if (value.type != 'C') return 0;
  const int32_t handle = value.handle;
  const int32_t length = value.length;
  if (length < 0 || length == INT32_MAX) {
    host.FreeHandle(handle);
    return 0;
  }
  // Resized before it is locked, so the address read below is that of the grown block. A handle of
  // 0 or less also fails here and raises 182.
  if (!host.ResizeHandle(handle, length + 1)) {
    host.FreeHandle(handle);
    host.RaiseError(kErrorNoHandle);
  }
  bool ended = false;
  {
    LockedHandle bytes(host, handle);
    if (bytes.data()) {
      bytes.data()[length] = '\0';
      ended = true;
    }
  }
  if (!ended) {
    host.FreeHandle(handle);
    host.RaiseError(kErrorNoHandle);
  }
  lastTextLength = length;
  return handle;
}

}  // namespace

int32_t FetchText(HostBridge& host, const ParameterBlock& block, int i) {
  if (i < 0 || i >= ParameterCount(block)) return 0;
  const SlvParameter& p = Parameter(block, i);
  if (p.type == 'C') return FetchCharacter(host, p.value);
  if (p.type == 'R') {
    const HostReference ref = p.reference;
    // Both routes end in a handle owned by the current call, so FetchText's caller frees it the
    // same way whichever was taken.
    return ref.workArea > 0 ? FetchMemo(host, ref) : FetchVariable(host, ref);
  }
  return 0;
}

int32_t TruncateToInt32(double value) {
  if (!std::isfinite(value)) return 0;
  // fmod is exact, so this is the low 32 bits of the truncated value for any magnitude.
  double r = std::fmod(std::trunc(value), 4294967296.0);
  // fmod keeps the sign, so a negative remainder is shifted into 0 to 4294967295, where the
  // conversion to uint32_t is defined. -1.5 truncates to -1, becomes 4294967295 and ends as -1;
  // 4294967301.7 gives 5.
  if (r < 0) r += 4294967296.0;
  return static_cast<int32_t>(static_cast<uint32_t>(r));
}

// A parameter whose real value is -9999 gives the same result as a missing one; IntegerArgument
// tells them apart by raising for the latter.
int32_t NumericArgument(const ParameterBlock& block, int i) {
  if (i < 0 || i >= ParameterCount(block)) return kNoValue;
  const SlvParameter& p = Parameter(block, i);
  if (p.type == 'I') return p.value.integer;
  if (p.type == 'N') return TruncateToInt32(p.value.real);
  return kNoValue;
}

int32_t IntegerArgument(HostBridge& host, const ParameterBlock& block, int i) {
  // The range is tested before the type is read, because Parameter does no check of its own.
  if (i < 0 || i >= ParameterCount(block)) host.RaiseError(kErrorArgument);
  const char type = Parameter(block, i).type;
  if (type != 'I' && type != 'N') host.RaiseError(kErrorArgument);
  return NumericArgument(block, i);
}

// The fallback covers only a parameter that was not passed. One passed with another type than 'I'
// or 'N' still raises 302, and so does a negative i.
int32_t OptionalInteger(HostBridge& host, const ParameterBlock& block, int i, int32_t fallback) {
  if (i >= ParameterCount(block)) return fallback;
  return IntegerArgument(host, block, i);
}

void ReturnBytes(HostBridge& host, const void* bytes, int32_t n) {
  if (n < 0) n = 0;
  // Never ask for an empty block: a host may answer 0 for it, which would read as no memory.
  const int32_t handle = host.NewHandle(n > 0 ? n : 1);
  if (!handle) host.RaiseError(kErrorNoHandle);
  bool copied = false;
  {
    LockedHandle to(host, handle);
    if (to.data()) {
      if (n > 0) std::memcpy(to.data(), bytes, static_cast<size_t>(n));
      copied = true;
    }
  }
  if (!copied) {
    host.FreeHandle(handle);
    host.RaiseError(kErrorNoHandle);
  }
  HostValue value;
  std::memset(&value, 0, sizeof value);
  value.type = 'C';
  // The length is n, not the block size: an empty result has length 0 although its block holds one
  // byte.
  value.length = n;
  value.handle = handle;
  // ReturnValue takes the handle off the owned list, so it must not be freed here.
  host.ReturnValue(value);
}

}  // namespace selvat
