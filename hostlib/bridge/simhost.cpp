// The stand-alone host.

#include "bridge/simhost.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace selvat {

namespace {
// Plays the host's part in memory, so that library functions can run without the real host while
// their use of handles, locks and results is watched. Blocks live in blocks_, and addresses_
// mirrors their addresses for the handle table, so both have to change together. StandaloneBridge
// brackets each handler call with beginCall and endCall; in between, new handles, the result and
// faults gather in the innermost scope. endCall turns that scope into a CallRecord, which Describe
// renders as text. SimHostService offers the same operations to a bridge that works through a
// service entry.
std::string Str(const char* f, long long a, long long b = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}
constexpr int32_t kMemoHeader = 512;   // the memo file's header block
}  // namespace

// Slot 0 is filled with an empty entry, so real handles start at 1 and 0 can mean "no handle". The
// table lists that slot too, with a null address.
SimHost::SimHost() {
  blocks_.resize(1);
  addresses_.resize(1, nullptr);
  table_.count = 1;
  table_.blocks = addresses_.data();
}

SimHost::~SimHost() {
  for (Block& b : blocks_) std::free(b.data);
}

// ---- handles -------------------------------------------------------------------------------

int32_t SimHost::makeBlock(int32_t size, bool host) {
  // Returns 0 for a negative size, when handle numbers run out, or when memory does. Slots are not
  // reused after a release, so an old handle cannot come to name a newer block.
  if (size < 0 || blocks_.size() >= static_cast<size_t>(INT32_MAX)) return 0;
  Block b;
  // A block of size 0 still gets one byte, so its address is not null and a failed allocation can
  // be told apart.
  b.data = static_cast<unsigned char*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
  if (!b.data) return 0;
  b.size = size;
  b.live = true;
  b.host = host;
  blocks_.push_back(b);
  addresses_.push_back(b.data);
  table_.count = static_cast<uint32_t>(addresses_.size());
  // push_back may have moved the vector's storage, so the table's pointer is taken again along
  // with the count. The old pointer could refer to freed memory.
  table_.blocks = addresses_.data();
  return static_cast<int32_t>(blocks_.size() - 1);
}

SimHost::Block* SimHost::find(int32_t handle) {
  // Handles come from the code under the host, so negative, zero, out-of-range and released ones
  // all give null here, and callers need just one test.
  if (handle <= 0 || static_cast<size_t>(handle) >= blocks_.size()) return nullptr;
  Block& b = blocks_[static_cast<size_t>(handle)];
  return b.live ? &b : nullptr;
}

const SimHost::Block* SimHost::find(int32_t handle) const {
  if (handle <= 0 || static_cast<size_t>(handle) >= blocks_.size()) return nullptr;
  const Block& b = blocks_[static_cast<size_t>(handle)];
  return b.live ? &b : nullptr;
}

// Frees a block whoever owns it; freeHandle adds the ownership check. The slot stays with a null
// address, so a second release of the same handle does nothing.
void SimHost::release(int32_t handle) {
  Block* b = find(handle);
  if (!b) return;
  std::free(b->data);
  b->data = nullptr;
  b->live = false;
  // lockedBlocks_ counts blocks that have at least one lock, not the locks themselves. A block
  // locked three times therefore takes off one.
  if (b->locks > 0) --lockedBlocks_;
  b->locks = 0;
  addresses_[static_cast<size_t>(handle)] = nullptr;
}

// Moves an unlocked block to a new address, so that a pointer kept past the last unlock no longer
// reaches it. The new memory is taken before the old is freed, which guarantees a different
// address. If there is no memory, the block stays put.
void SimHost::relocate(int32_t handle) {
  Block* b = find(handle);
  if (!b) return;
  auto* moved = static_cast<unsigned char*>(std::malloc(b->size > 0 ? static_cast<size_t>(b->size) : 1));
  if (!moved) return;
  if (b->size > 0) std::memcpy(moved, b->data, static_cast<size_t>(b->size));
  std::free(b->data);
  b->data = moved;
  addresses_[static_cast<size_t>(handle)] = moved;
}

int32_t SimHost::newHandle(int32_t size) {
  // refuseHandlesAfter is a countdown for simulating a host short of memory: 2 allows two more
  // requests and then refuses, while a negative value sets no limit. A request above largestBlock
  // is refused without using up the countdown.
  if (refuseHandlesAfter == 0 || size > largestBlock) return 0;
  if (refuseHandlesAfter > 0) --refuseHandlesAfter;
  int32_t h = makeBlock(size, false);
  // The innermost call is answerable for this handle: endCall reports it if it was neither freed
  // nor returned.
  if (h && !scopes_.empty()) scopes_.back().made.push_back(h);
  return h;
}

void SimHost::freeHandle(int32_t handle) {
  Block* b = find(handle);
  if (!b) return;
  // A block belongs to the host if it was passed as an argument or has already been returned as a
  // result. Freeing it is recorded as a fault and the block is kept.
  if (b->host) {
    fault(Str("freed handle %lld, which belongs to the host", handle));
    return;
  }
  release(handle);
}

void* SimHost::handleData(int32_t handle) {
  Block* b = find(handle);
  if (!b) return nullptr;
  // The fault is recorded but the address is still returned, so the handler carries on and the
  // fault shows up in the call's record.
  if (b->locks == 0) fault(Str("reached the bytes of handle %lld while it was unlocked", handle));
  return b->data;
}

void SimHost::lockHandle(int32_t handle) {
  if (Block* b = find(handle)) {
    // Locks nest. Just the step from 0 to 1 changes the count of locked blocks, to match the step
    // back to 0 in unlockHandle.
    if (b->locks++ == 0) ++lockedBlocks_;
  }
}

void SimHost::unlockHandle(int32_t handle) {
  Block* b = find(handle);
  if (!b) return;
  if (b->locks == 0) {
    fault(Str("unlocked handle %lld, which was not locked", handle));
    return;
  }
  if (--b->locks == 0) {
    --lockedBlocks_;
    // The block moves on the last unlock alone; with two locks, the first unlock leaves its
    // address valid.
    relocate(handle);
  }
}

bool SimHost::resizeHandle(int32_t handle, int32_t size) {
  Block* b = find(handle);
  if (!b || size < 0) return false;
  if (b->host) {
    fault(Str("resized handle %lld, which belongs to the host", handle));
    return false;
  }
  // Tested before anything is allocated, so a refused resize leaves the block, its size and its
  // address as they were.
  if (b->locks > 0) return false;   // a locked block stays where it is
  auto* moved = static_cast<unsigned char*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
  if (!moved) return false;
  // Copies the smaller of the two sizes: 10 to 4 bytes keeps 4, and 4 to 10 also keeps 4, with the
  // other 6 left unset.
  const int32_t keep = size < b->size ? size : b->size;
  if (keep > 0) std::memcpy(moved, b->data, static_cast<size_t>(keep));
  std::free(b->data);
  b->data = moved;
  b->size = size;
  addresses_[static_cast<size_t>(handle)] = moved;
  return true;
}

bool SimHost::handleLive(int32_t handle) const { return find(handle) != nullptr; }
// Gives -1 for a handle that is not live, because 0 is the size of a valid empty block.
int32_t SimHost::handleSize(int32_t handle) const {
  const Block* b = find(handle);
  return b ? b->size : -1;
}
int SimHost::lockCount(int32_t handle) const {
  const Block* b = find(handle);
  return b ? b->locks : 0;
}
size_t SimHost::liveHandles() const {
  size_t n = 0;
  for (const Block& b : blocks_) n += b.live ? 1 : 0;
  return n;
}

// ---- calls and results ---------------------------------------------------------------------

void SimHost::fault(const std::string& what) {
  if (scopes_.empty()) {
    faults.push_back(what);
  } else {
    scopes_.back().faults.push_back(what);
  }
}

void SimHost::beginCall() { scopes_.emplace_back(); }

CallRecord SimHost::endCall(int32_t status, int32_t errorNumber, const char* errorText) {
  CallRecord rec;
  rec.status = status;
  rec.errorNumber = errorNumber;
  rec.errorText = errorText ? errorText : "";
  // Without a matching beginCall there is nothing to collect, so the record holds just the status
  // and error.
  if (scopes_.empty()) return rec;
  Scope scope = std::move(scopes_.back());
  scopes_.pop_back();
  for (int32_t h : scope.made) {
    Block* b = find(h);
    // A block with host set was returned as the result, so it is not a leak. Handles the call
    // freed itself are no longer found.
    if (!b || b->host) continue;
    scope.faults.push_back(Str("handle %lld made by the call was neither freed nor returned", h));
    release(h);
  }
  // Has to follow the loop above, which tells a returned block from a leaked one by its host mark.
  // The bytes were copied when the result was set.
  if (scope.resultHandle) release(scope.resultHandle);   // the host has taken its bytes
  // Locks are checked when the outermost call ends, because an outer call may rightly hold locks
  // while an inner one finishes. Leaked and returned blocks are gone by now, so a handle reported
  // as leaked is not reported again as locked.
  if (scopes_.empty() && lockedBlocks_ > 0) {
    for (size_t h = 1; h < blocks_.size(); ++h) {
      if (blocks_[h].live && blocks_[h].locks > 0) {
        scope.faults.push_back(Str("handle %lld was left locked", static_cast<long long>(h)));
        blocks_[h].locks = 0;
      }
    }
    lockedBlocks_ = 0;
  }
  rec.result = scope.result;
  rec.faults = std::move(scope.faults);
  return rec;
}

void SimHost::setResult(const HostResult& r) {
  if (scopes_.empty()) {
    fault("a result was set outside a call");
    return;
  }
  Scope& s = scopes_.back();
  // A second result is a fault, yet it still replaces the first. The first one's block is released
  // here, as endCall remembers just one result handle.
  if (++s.results > 1) fault("a second result was set");
  if (s.resultHandle) {
    release(s.resultHandle);
    s.resultHandle = 0;
  }
  s.result = r;
  s.result.set = true;
}

void SimHost::returnInteger(int32_t value, int32_t width) {
  HostResult r;
  r.type = 'I';
  r.integer = value;
  r.width = width;
  setResult(r);
}

void SimHost::returnNumber(double value, int32_t width, int32_t decimals) {
  HostResult r;
  r.type = 'N';
  r.real = value;
  r.width = width;
  r.decimals = decimals;
  setResult(r);
}

void SimHost::returnLogical(int32_t flag) {
  HostResult r;
  r.type = 'L';
  r.logical = flag != 0;
  setResult(r);
}

void SimHost::returnText(const char* text) {
  HostResult r;
  r.type = 'C';
  r.bytes = text ? text : "";
  setResult(r);
}

// The fields carry different things by type: length holds the decimals of an 'N', the truth value
// of an 'L' and the byte count of a 'C'. A bad handle is recorded as a fault and gives an empty
// text result; an unknown type sets no result.
void SimHost::returnValue(const HostValue& value) {
  HostResult r;
  r.type = value.type;
  r.width = value.width;
  switch (value.type) {
    case 'I':
      r.integer = value.integer;
      break;
    case 'N':
      r.real = value.real;
      r.decimals = value.length;
      break;
    case 'L':
      r.logical = value.length != 0;
      break;
    case 'C': {
      Block* b = find(value.handle);
      if (!b) {
        fault(Str("returned handle %lld, which names no block", value.handle));
        break;
      }
      if (b->host) {
        fault(Str("returned handle %lld, which belongs to the host", value.handle));
        break;
      }
      int32_t n = value.length;
      if (n < 0 || n > b->size) {
        fault(Str("result length %lld does not fit its block of %lld bytes", n, b->size));
        // Clamped so the copy stays inside the block: a length of 12 in an 8-byte block gives 8
        // bytes, and -1 gives none.
        n = n < 0 ? 0 : b->size;
      }
      r.bytes.assign(reinterpret_cast<const char*>(b->data), static_cast<size_t>(n));
      // Ownership passes to the host here. If the function frees the handle afterwards, or returns
      // it again, that is a fault.
      b->host = true;
      setResult(r);
      // Has to come after setResult, which releases whatever resultHandle holds. Stored earlier,
      // this very block would be freed at once.
      if (!scopes_.empty()) scopes_.back().resultHandle = value.handle;
      return;
    }
    default:
      fault(Str("result of unknown type %lld", static_cast<unsigned char>(value.type)));
      return;
  }
  setResult(r);
}

void SimHost::executeCommand(const char* command) {
  commands.emplace_back(command ? command : "");
  if (onCommand) onCommand(commands.back());
}

// ---- references ----------------------------------------------------------------------------

HostReference SimHost::makeRef(int16_t workArea, Ref ref) {
  HostReference r;
  std::memset(&r, 0, sizeof r);
  r.type = 'R';
  r.workArea = workArea;
  // The locator holds the position in refs_ plus one, so the first reference gets 1 and a zeroed
  // record names nothing. Entries are appended, which keeps earlier references valid.
  const uint32_t id = static_cast<uint32_t>(refs_.size()) + 1;
  std::memcpy(r.locator, &id, sizeof id);
  refs_.push_back(std::move(ref));
  return r;
}

const SimHost::Ref* SimHost::lookup(const HostReference& ref) const {
  uint32_t id;
  std::memcpy(&id, ref.locator, sizeof id);
  if (id == 0 || id > refs_.size()) return nullptr;
  return &refs_[id - 1];
}

SimHost::Variable& SimHost::var(const std::string& name) {
  Variable& v = variables_[name];
  // Setting a variable starts it afresh, so a load status given before is lost. Call setLoadStatus
  // after the value has been set.
  v = Variable{};
  return v;
}

void SimHost::setText(const std::string& name, const std::string& bytes) {
  Variable& v = var(name);
  v.value.type = 'C';
  v.value.length = static_cast<int32_t>(bytes.size());
  v.bytes = bytes;
}
void SimHost::setInteger(const std::string& name, int32_t value) {
  Variable& v = var(name);
  v.value.type = 'I';
  v.value.width = 10;
  v.value.integer = value;
}
void SimHost::setNumber(const std::string& name, double value, int32_t decimals) {
  Variable& v = var(name);
  v.value.type = 'N';
  v.value.width = 20;
  v.value.length = decimals;
  v.value.real = value;
}
void SimHost::setLogical(const std::string& name, bool value) {
  Variable& v = var(name);
  v.value.type = 'L';
  v.value.length = value ? 1 : 0;
}
void SimHost::setLoadStatus(const std::string& name, int32_t status) {
  // Changes the status alone and keeps any value. A name not yet known is created, so hasVariable
  // then reports it.
  variables_[name].status = status;
}
bool SimHost::hasVariable(const std::string& name) const { return variables_.count(name) != 0; }

HostReference SimHost::variable(const std::string& name) {
  Ref r;
  r.name = name;
  return makeRef(0, r);
}

HostReference SimHost::memo(int16_t workArea, const std::string& contents) {
  // A size claim below -1 means that no false size is wanted, so memoSize reports the real one.
  return memoWith(workArea, contents, 0, -2);
}

HostReference SimHost::memoWith(int16_t workArea, const std::string& contents, int32_t offsetStatus,
                                int64_t sizeClaim) {
  MemoFileState& f = memoFiles_[workArea];
  // Memo data starts after the header. With contents of 5 and then 3 bytes, the offsets are 512
  // and 517 and the file is 520 bytes long.
  if (f.bytes.empty()) f.bytes.assign(kMemoHeader, '\0');
  Ref r;
  r.memo = true;
  r.field.workArea = workArea;
  r.field.offset = static_cast<int32_t>(f.bytes.size());
  r.field.size = static_cast<int32_t>(contents.size());
  r.field.offsetStatus = offsetStatus;
  // Lets a reference report a size that differs from what is stored: 5 bytes with a claim of 9
  // makes memoSize answer 9, while the file still holds 5. A claim of -1 reports a failure.
  if (sizeClaim >= -1 && sizeClaim != static_cast<int64_t>(contents.size())) {
    r.field.sizeOverride = true;
    r.field.sizeClaim = static_cast<int32_t>(sizeClaim);
  }
  f.bytes += contents;
  return makeRef(workArea, r);
}

// Gives 0 on success and a non-zero status otherwise. Memo references are refused here; their
// contents are reached through memoFile, memoOffset, memoSize, seekFile and readFile.
int32_t SimHost::loadReference(const HostReference& ref, HostValue& value) {
  std::memset(&value, 0, sizeof value);
  const Ref* r = lookup(ref);
  if (!r || r->memo) return -12;   // "variable not found"
  auto it = variables_.find(r->name);
  if (it == variables_.end()) return -12;
  const Variable& v = it->second;
  if (v.status != 0) return v.status;
  value = v.value;
  if (v.value.type == 'C') {
    // A copy of exactly the value's bytes, owned by the library.
    int32_t h = newHandle(static_cast<int32_t>(v.bytes.size()));
    // The type and length are already in value at this point, so a caller has to look at the
    // status before using it. Empty text also gets a real handle, so 0 here means that the
    // allocation was refused.
    if (!h) return -182;
    if (!v.bytes.empty()) std::memcpy(find(h)->data, v.bytes.data(), v.bytes.size());
    value.handle = h;
  }
  return 0;
}

int32_t SimHost::memoFile(int16_t workArea) {
  // The work area's number doubles as the file number, which is what seekFile and readFile expect.
  // 0 means it has no memo file.
  return memoFiles_.count(workArea) ? workArea : 0;
}

int32_t SimHost::memoOffset(const HostReference& ref) {
  const Ref* r = lookup(ref);
  if (!r || !r->memo) return -12;
  // A negative offsetStatus is handed back in place of the offset, so callers tell failure by the
  // sign.
  if (r->field.offsetStatus < 0) return r->field.offsetStatus;
  return r->field.offset;
}

int32_t SimHost::memoSize(const HostReference& ref) {
  const Ref* r = lookup(ref);
  if (!r || !r->memo) return -1;
  return r->field.sizeOverride ? r->field.sizeClaim : r->field.size;
}

void SimHost::seekFile(int32_t file, int32_t offset) {
  auto it = memoFiles_.find(static_cast<int16_t>(file));
  if (file <= 0 || it == memoFiles_.end()) return;
  // The position is stored without a range check; readFile returns 0 bytes when it is negative or
  // at or past the end.
  it->second.position = offset;
}

int32_t SimHost::readFile(int32_t file, void* buffer, int32_t count) {
  auto it = memoFiles_.find(static_cast<int16_t>(file));
  if (file <= 0 || it == memoFiles_.end() || !buffer || count <= 0) return 0;
  MemoFileState& f = it->second;
  const int64_t size = static_cast<int64_t>(f.bytes.size());
  if (f.position < 0 || f.position >= size) return 0;
  int64_t n = size - f.position;
  // Reads stop at the end of the file: at position 517 of 520, a request for 10 bytes gives 3 and
  // moves to 520, and the next read gives 0.
  if (n > count) n = count;
  std::memcpy(buffer, f.bytes.data() + f.position, static_cast<size_t>(n));
  f.position += n;
  return static_cast<int32_t>(n);
}

// ---- events and windows --------------------------------------------------------------------

int32_t SimHost::installEvent(SlvEntry handler) {
  if (!handler) return 0;
  // Ids are not reused after a removal, so an old id cannot remove a newer handler. 0 is the
  // answer for a null handler.
  const int32_t id = nextEvent_++;
  events.push_back({id, handler});
  return id;
}

void SimHost::removeEvent(int32_t id) {
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].id == id) {
      events.erase(events.begin() + static_cast<long>(i));
      return;
    }
  }
}

uint32_t SimHost::hostWindow(int32_t selector) {
  windowQueries.push_back("HostWindow " + std::to_string(selector));
  // Selector 0 picks the first window; any other value, negative ones included, picks the second.
  return windowBySelector[selector == 0 ? 0 : 1];
}

void* SimHost::nativeWindow(uint32_t hostWindow) {
  auto it = nativeWindows.find(hostWindow);
  return it == nativeWindows.end() ? nullptr : it->second;
}

void SimHost::setWindowTitle(uint32_t hostWindow, const char* text, int32_t flag) {
  titles.push_back({hostWindow, text ? text : "", flag});
}

void SimHost::mousePosition(int32_t point[2]) {
  windowQueries.push_back("MousePosition");
  point[0] = mouse[0];
  point[1] = mouse[1];
}

// The point is logged but does not affect the answer, which comes from the preset windowAtMouse
// and areaCode.
int32_t SimHost::windowAtPoint(const int32_t point[2], uint32_t* hostWindow) {
  windowQueries.push_back("WindowAtPoint " + std::to_string(point[0]) + " " +
                          std::to_string(point[1]));
  if (hostWindow) *hostWindow = windowAtMouse;
  return areaCode;
}

// ---- arguments -----------------------------------------------------------------------------

SlvParameter SimHost::text(const std::string& bytes) {
  SlvParameter p;
  std::memset(&p, 0, sizeof p);
  // Made as a host block, so a function that frees or resizes its argument causes a fault. It is
  // outside the leak check and lives until releaseArguments.
  const int32_t h = makeBlock(static_cast<int32_t>(bytes.size()), true);
  if (h && !bytes.empty()) std::memcpy(find(h)->data, bytes.data(), bytes.size());
  arguments_.push_back(h);
  p.value.type = 'C';
  p.value.length = static_cast<int32_t>(bytes.size());
  p.value.handle = h;
  return p;
}

SlvParameter SimHost::integer(int32_t value, uint16_t width) {
  SlvParameter p;
  std::memset(&p, 0, sizeof p);
  p.value.type = 'I';
  p.value.width = width;
  p.value.integer = value;
  return p;
}

SlvParameter SimHost::number(double value, int32_t decimals, uint16_t width) {
  SlvParameter p;
  std::memset(&p, 0, sizeof p);
  p.value.type = 'N';
  p.value.width = width;
  p.value.length = decimals;
  p.value.real = value;
  return p;
}

SlvParameter SimHost::logical(bool value) {
  SlvParameter p;
  std::memset(&p, 0, sizeof p);
  p.value.type = 'L';
  p.value.length = value ? 1 : 0;
  return p;
}

SlvParameter SimHost::reference(const HostReference& ref) {
  SlvParameter p;
  std::memset(&p, 0, sizeof p);
  // The reference brings its own 'R' type, by which CoerceArguments recognises it through p.type.
  p.reference = ref;
  return p;
}

ParameterBlock SimHost::block(std::initializer_list<SlvParameter> params) {
  return block(std::vector<SlvParameter>(params));
}

ParameterBlock SimHost::block(const std::vector<SlvParameter>& params) {
  ParameterBlock b;
  std::memset(&b, 0, sizeof b);
  const size_t max = static_cast<size_t>(SLV_MAX_PARAMETERS);
  // Arguments beyond SLV_MAX_PARAMETERS are dropped, which keeps the copy inside records.
  const size_t n = params.size() < max ? params.size() : max;
  for (size_t i = 0; i < n; ++i) b.records[i] = params[i];
  b.count = static_cast<uint16_t>(n);
  return b;
}

// Call this after the calls that use the arguments have ended. It uses release, as freeHandle
// would refuse host blocks. A failed allocation left a 0 in the list, which release ignores.
void SimHost::releaseArguments() {
  for (int32_t h : arguments_) release(h);
  arguments_.clear();
}

// ---- StandaloneBridge ----------------------------------------------------------------------

CallRecord StandaloneBridge::call(FunctionHandler handler, const ParameterBlock& block) {
  host_.beginCall();
  CallOutcome out = CallHandler(*this, handler, block);
  return host_.endCall(out.status, out.errorNumber, out.errorText);
}

CallRecord StandaloneBridge::event(int32_t id, uint32_t window, EventRecord& record, int32_t* result) {
  SlvEntry entry = nullptr;
  for (const SimHost::Event& e : host_.events) {
    // The entry is copied out of the list before the call, so a handler may remove itself or
    // install others while it runs.
    if (e.id == id) entry = e.handler;
  }
  // Cleared before the lookup, so the caller has a defined value even when no handler has this id.
  if (result) *result = 0;
  if (!entry) {
    CallRecord none;
    none.status = SLV_CALL_FAULT;
    none.errorText = "no such event handler";
    return none;
  }
  host_.beginCall();
  CallOutcome out =
      CallEventHandler(*this, reinterpret_cast<EventHandler>(entry), window, record, result);
  return host_.endCall(out.status, out.errorNumber, out.errorText);
}

// ---- the C service entry -------------------------------------------------------------------

extern "C" int32_t SLV_CDECL SimHostService(void* context, int32_t op, SlvServiceArgs* a) {
  auto* host = static_cast<SimHost*>(context);
  if (!host || !a) return 0;
  switch (op) {
    case SLV_OP_RETURN_INTEGER: host->returnInteger(a->a, a->b); return 0;
    case SLV_OP_RETURN_NUMBER: host->returnNumber(a->real, a->a, a->b); return 0;
    case SLV_OP_RETURN_LOGICAL: host->returnLogical(a->a); return 0;
    case SLV_OP_RETURN_TEXT: host->returnText(static_cast<const char*>(a->in)); return 0;
    case SLV_OP_RETURN_VALUE:
      if (a->in) host->returnValue(*static_cast<const HostValue*>(a->in));
      return 0;
    case SLV_OP_NEW_HANDLE: return host->newHandle(a->a);
    case SLV_OP_FREE_HANDLE: host->freeHandle(a->a); return 0;
    case SLV_OP_HANDLE_DATA: a->address = host->handleData(a->a); return 0;
    case SLV_OP_LOCK_HANDLE: host->lockHandle(a->a); return 0;
    case SLV_OP_UNLOCK_HANDLE: host->unlockHandle(a->a); return 0;
    case SLV_OP_RESIZE_HANDLE: return host->resizeHandle(a->a, a->b) ? 1 : 0;
    case SLV_OP_EXECUTE: host->executeCommand(static_cast<const char*>(a->in)); return 0;
    case SLV_OP_LOAD_REFERENCE:
      if (!a->in || !a->out) return -12;
      return host->loadReference(*static_cast<const HostReference*>(a->in),
                                 *static_cast<HostValue*>(a->out));
    case SLV_OP_MEMO_FILE: return host->memoFile(static_cast<int16_t>(a->a));
    case SLV_OP_MEMO_OFFSET:
      return a->in ? host->memoOffset(*static_cast<const HostReference*>(a->in)) : -12;
    case SLV_OP_MEMO_SIZE:
      return a->in ? host->memoSize(*static_cast<const HostReference*>(a->in)) : -1;
    case SLV_OP_SEEK_FILE: host->seekFile(a->a, a->b); return 0;
    case SLV_OP_READ_FILE: return host->readFile(a->a, a->out, a->b);
    case SLV_OP_INSTALL_EVENT: return host->installEvent(a->entry);
    case SLV_OP_REMOVE_EVENT: host->removeEvent(a->a); return 0;
    case SLV_OP_HOST_WINDOW: return static_cast<int32_t>(host->hostWindow(a->a));
    case SLV_OP_NATIVE_WINDOW: a->address = host->nativeWindow(static_cast<uint32_t>(a->a)); return 0;
    case SLV_OP_SET_WINDOW_TITLE:
      host->setWindowTitle(static_cast<uint32_t>(a->a), static_cast<const char*>(a->in), a->b);
      return 0;
    case SLV_OP_MOUSE_POSITION:
      if (a->out) host->mousePosition(static_cast<int32_t*>(a->out));
      return 0;
    case SLV_OP_WINDOW_AT_POINT: {
      static const int32_t origin[2] = {0, 0};
      return host->windowAtPoint(a->in ? static_cast<const int32_t*>(a->in) : origin,
                                 static_cast<uint32_t*>(a->out));
    }
    default: return 0;
  }
}

// ---- argument checks -----------------------------------------------------------------------

bool CoerceArguments(const char* paramTypes, int16_t paramCount, std::vector<SlvParameter>& args,
                     std::string* why) {
  auto fail = [&](const std::string& w) {
    if (why) *why = w;
    return false;
  };
  std::vector<std::string> items;
  std::string cur;
  for (const char* p = paramTypes ? paramTypes : ""; *p; ++p) {
    if (*p == ',') {
      items.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  // A trailing comma adds no item, so "C,I," gives the two items C and I.
  if (!cur.empty()) items.push_back(cur);
  const size_t declared = paramCount > 0 ? static_cast<size_t>(paramCount) : 0;
  // The count decides, not the string: extra items are cut here and absent ones are filled with
  // "?". A negative count is taken as 0, so no arguments are allowed.
  if (items.size() > declared) items.resize(declared);
  while (items.size() < declared) items.push_back("?");
  if (args.size() > declared) return fail("too many arguments");
  for (size_t i = 0; i < declared; ++i) {
    const std::string& item = items[i];
    const bool optional = !item.empty() && item[0] == '.';
    // The type is the last character, so ".I" is read as an optional 'I'. An empty item between
    // two commas accepts anything.
    const char want = item.empty() ? '?' : item[item.size() - 1];
    if (i >= args.size()) {
      // The missing argument is not filled in, so the handler finds a smaller count. For "C,C,.I"
      // with two arguments, args stays at two.
      if (optional) continue;
      return fail(Str("argument %lld is missing", static_cast<long long>(i + 1)));
    }
    SlvParameter& p = args[i];
    switch (want) {
      case 'I':
        if (p.type == 'N') {
          const double v = p.value.real;
          // A new parameter replaces the old one, so the argument's own width and decimals give
          // way to the default width of an integer.
          p = SimHost::integer(TruncateToInt32(v));
        } else if (p.type != 'I') {
          return fail(Str("argument %lld must be numeric", static_cast<long long>(i + 1)));
        }
        break;
      case 'N':
        if (p.type == 'I') {
          const int32_t v = p.value.integer;
          p = SimHost::number(v, 0);
        } else if (p.type != 'N') {
          return fail(Str("argument %lld must be numeric", static_cast<long long>(i + 1)));
        }
        break;
      case 'C':
        // A reference is let through without a look at what it names, so the handler has to load
        // it and deal with a value that is not text.
        if (p.type != 'C' && p.type != 'R') {
          return fail(Str("argument %lld must be a character value", static_cast<long long>(i + 1)));
        }
        break;
      default:
        break;
    }
  }
  return true;
}

// ---- descriptions --------------------------------------------------------------------------

std::string HexBytes(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The cast stops bytes from 0x80 up being sign-extended into eight hex digits where char is
    // signed. buf just fits a space, two digits and the terminator; "AB" gives "41 42".
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", static_cast<unsigned char>(bytes[i]));
    out += buf;
  }
  return out;
}

namespace {
// Escapes quotes, backslashes and bytes outside printable ASCII, so the text stays on one line and
// differing bytes look different. The bytes a, newline, 0x80 come out as a\n\x80 between quotes.
std::string Quoted(const std::string& bytes) {
  std::string out = "\"";
  char buf[8];
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}
}  // namespace

// An error or fault status wins over a result, so a result set before the handler failed is not
// shown. Faults gathered during the call are added after either one.
std::string Describe(const CallRecord& r) {
  std::string out;
  if (r.status == SLV_CALL_ERROR_NUMBER) {
    out = Str("error %lld", r.errorNumber);
  } else if (r.status == SLV_CALL_ERROR_TEXT) {
    out = "error " + Quoted(r.errorText);
  } else if (r.status == SLV_CALL_FAULT) {
    out = "fault " + Quoted(r.errorText);
  } else if (!r.result.set) {
    out = "no result";
  } else {
    const HostResult& v = r.result;
    char buf[128];
    switch (v.type) {
      case 'I':
        std::snprintf(buf, sizeof buf, "I %d (width %d)", v.integer, v.width);
        out = buf;
        break;
      case 'N':
        // 17 significant digits are enough to tell any two doubles apart, so a small rounding
        // difference shows.
        std::snprintf(buf, sizeof buf, "N %.17g (width %d, decimals %d)", v.real, v.width,
                      v.decimals);
        out = buf;
        break;
      case 'L':
        out = v.logical ? "L .T." : "L .F.";
        break;
      case 'C':
        out = "C " + std::to_string(v.bytes.size()) + " " + Quoted(v.bytes) + " [" +
              HexBytes(v.bytes) + "]";
        break;
      default:
        out = "?";
    }
  }
  for (const std::string& f : r.faults) out += "\n  FAULT: " + f;
  return out;
}

}  // namespace selvat
