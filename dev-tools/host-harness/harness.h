// The host harness: plays the FoxPro run time for selvat.fll. Loads the library, binds through
// DispatchAPI, calls ONLOAD, then calls registered functions by name with typed arguments and
// describes each result; also drives installed event handlers and runs host commands ("DO
// <name>" runs a script procedure). The host's side (value handles, variables, memo fields,
// windows) is the stand-alone host of hostlib/bridge/simhost.h.

#ifndef SELVAT_HOST_HARNESS_H
#define SELVAT_HOST_HARNESS_H

#include "bridge/simhost.h"

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace selvat {
namespace harness {

class Harness {
 public:
  explicit Harness(std::ostream& out);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // The library: a file to load, or an entry already in the process.
  bool load(const std::string& path, std::string* why);
  void useEntry(SlvDispatchEntry entry) { dispatch_ = entry; }
  // No DispatchAPI at all: the handlers linked into this program, through StandaloneBridge.
  void useStandalone() { standalone_ = true; }
  // Bind request; then the load function (count -2) when the table has one.
  bool bind(std::string* why);
  // The unload function (count -3) when the table has one; done by the destructor otherwise.
  void unload();

  const SlvRegistrationTable* table() const { return table_; }
  const SlvFunctionRecord* find(const std::string& name) const;

  // Calls a registered function as the host does: arguments checked and converted against its
  // registration (a mismatch is the host's error 11), then a call request.
  CallRecord call(const std::string& name, std::vector<SlvParameter> args);
  // Hands an event to the installed handlers, newest first, until one answers 1.
  int32_t event(uint32_t window, SlvEventRecord& record, std::vector<CallRecord>* records);

  // Script: one command per line (README.md). Returns the number of failed expectations,
  // faults and script errors.
  int runScript(std::istream& in, const std::string& source);
  int runLine(const std::string& line);
  // runLine, with a failed allocation counted as a failure instead of ending the program.
  int runLineSafely(const std::string& line);
  // A call given on the command line: NAME ARG...
  int runCall(const std::vector<std::string>& words);
  // A host command, as ExecuteCommand hands it over: recorded; "DO name" runs a script procedure.
  void runCommand(const std::string& command);

  SimHost host;
  int failures() const { return failures_; }

 private:
  bool parseArgument(const std::string& word, SlvParameter* out, std::string* why);
  bool parseLiteral(const std::string& word, SlvParameter* out, std::string* why);
  int bench(const std::vector<std::string>& words, bool direct);
  // The arguments of a call; false (a failure counted) when one cannot be read or all of them
  // together exceed kMaxCallBytes.
  bool parseArguments(const std::vector<std::string>& words, size_t from, std::vector<SlvParameter>* args);
  // A number of a script command: a failure naming the command and the range when out of it.
  bool number(const std::string& command, const std::string& word, long long lo, long long hi,
              long long* value, int base = 10);
  void fail(const std::string& what);
  // answer and errormode (box_answer.h)
  void answerCommand(const std::vector<std::string>& words);
  int finishAnswer();
  void errorModeCommand();

  std::ostream& out_;
  void* module_ = nullptr;
  SlvDispatchEntry dispatch_ = nullptr;
  const SlvRegistrationTable* table_ = nullptr;
  bool unloaded_ = false;
  bool standalone_ = false;
  StandaloneBridge bridge_{host};
  std::string lastResult_;
  int failures_ = 0;
  std::map<std::string, std::vector<std::string>> procs_;
  std::string defining_;                 // name of the procedure being defined
  std::map<std::string, HostReference> refs_;   // @name -> variable or memo field
  int depth_ = 0;
  // The harness's own real window (Windows): host window 1 while it exists.
  void* window_ = nullptr;
  std::string typed_;                   // characters the window received
  bool realWindow(std::string* why);
  void pump(int milliseconds);
  void deliverKey(uint32_t code);
  void deliverPress(int32_t x, int32_t y);

  // Commands for the hooks and window functions (harness_windows.cpp): real keys, child and
  // popup windows, titles, installed handlers, the clipboard, started programs. False when the
  // line is none of them.
  bool windowCommand(const std::vector<std::string>& words);
  // Titles the library set (SetWindowTitle) land on the real windows of their host windows.
  void applyTitles();
  size_t titlesApplied_ = 0;
  size_t commandsReported_ = 0;         // host commands already shown by `events`
  bool keysReady_ = false;
  std::vector<void*> extraWindows_;     // child and popup windows, destroyed at the end
  void destroyExtraWindows();
};

// What a script or a command line may ask of the harness.
const size_t kMaxValueBytes = size_t(1) << 24;   // one character value, fill:N:... included
const size_t kMaxCallBytes = size_t(1) << 26;    // the character arguments of one call together
const size_t kMaxLineBytes = size_t(1) << 20;    // one script line
const long long kMaxPumpMs = 60000;              // pump [MS]

// The whole word as an integer (base 10; 0: C notation, 0x1F) within lo..hi.
bool ParseNumber(const std::string& word, long long lo, long long hi, long long* value, int base = 10);
// Splits a script line into words; "..." stays one word (quotes kept), # starts a comment.
std::vector<std::string> SplitWords(const std::string& line);
// Text literal "..." with \\ \" \n \r \t \0 \xHH escapes; x:HEX bytes; fill:N:HH.
bool ParseBytes(const std::string& word, std::string* bytes);

}  // namespace harness
}  // namespace selvat

#endif
