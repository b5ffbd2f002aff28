// What the launcher tests on Wine share: file trees with exact sizes and times, the real
// launchers started as a user starts them, the probe's record, a window that counts font-change
// broadcasts.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace launcher_test {

inline std::string program_dir() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string p(path, n);
  return p.substr(0, p.find_last_of("\\/") + 1);
}

inline std::string slvstart_exe() { return program_dir() + "slvstart.exe"; }
inline std::string slvswitch_exe() { return program_dir() + "SlvSwitch.exe"; }
inline std::string probe_exe() { return program_dir() + "launcher_probe.exe"; }

// 2020-01-01 00:00:00 UTC as FILETIME ticks; test files get whole seconds from here.
constexpr uint64_t kBaseTime = 132223104000000000ull;
constexpr uint64_t kSecond = 10000000ull;

inline bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void make_dir(const std::string& path) { CreateDirectoryA(path.c_str(), nullptr); }

inline bool set_write_time(const std::string& path, uint64_t ticks) {
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks);
  t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  const bool ok = SetFileTime(h, nullptr, nullptr, &t) != 0;
  CloseHandle(h);
  return ok;
}

inline uint64_t write_time(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d)) return 0;
  return (static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) |
         d.ftLastWriteTime.dwLowDateTime;
}

// Writes content to path and gives it the last-write time ticks (0: leave the system's).
inline bool write_file(const std::string& path, const std::string& content, uint64_t ticks = 0) {
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  return ticks == 0 || set_write_time(path, ticks);
}

inline std::string read_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

inline bool copy_file(const std::string& from, const std::string& to) {
  return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

// The entries of a directory, sorted; subdirectories end in "\".
inline std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string n = d.cFileName;
    if (n == "." || n == "..") continue;
    names.push_back(n + ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "\\" : ""));
  } while (FindNextFileA(h, &d));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

inline void remove_tree(const std::string& dir) {
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &d);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string n = d.cFileName;
      if (n == "." || n == "..") continue;
      const std::string p = dir + "\\" + n;
      if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(p);
      } else {
        SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(p.c_str());
      }
    } while (FindNextFileA(h, &d));
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

// A fresh folder of this test process's own under the temporary folder, removed at the end.
class Scratch {
 public:
  explicit Scratch(const std::string& stem) {
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    static int serial = 0;
    root_ = std::string(tmp) + stem + std::to_string(GetCurrentProcessId() % 10000) + "-" +
            std::to_string(++serial);
    remove_tree(root_);
    make_dir(root_);
  }
  ~Scratch() { remove_tree(root_); }
  const std::string& root() const { return root_; }
  std::string operator/(const std::string& name) const { return root_ + "\\" + name; }

 private:
  std::string root_;
};

struct RunResult {
  bool started = false;
  bool ended = false;
  DWORD exit_code = 0;
  DWORD elapsed_ms = 0;
};

// Starts application with the command line in cwd and waits for it (up to timeout_ms).
inline RunResult run(const std::string& application, const std::string& command_line,
                     const std::string& cwd, DWORD timeout_ms = 60000) {
  RunResult r;
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  std::vector<char> line(command_line.begin(), command_line.end());
  line.push_back('\0');
  const DWORD t0 = GetTickCount();
  if (!CreateProcessA(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      cwd.empty() ? nullptr : cwd.c_str(), &si, &pi))
    return r;
  r.started = true;
  CloseHandle(pi.hThread);
  r.ended = WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_OBJECT_0;
  r.elapsed_ms = GetTickCount() - t0;
  if (r.ended) GetExitCodeProcess(pi.hProcess, &r.exit_code);
  else TerminateProcess(pi.hProcess, 99);
  CloseHandle(pi.hProcess);
  return r;
}

// Starts the updater as a user does: application and argument 0 the server path.
inline RunResult run_updater(const std::string& server_exe, const std::string& local_dir,
                             const std::string& extra = "") {
  return run(server_exe, "\"" + server_exe + "\"" + (extra.empty() ? "" : " " + extra), local_dir);
}

// The probe's record: its lines as key=value. Waits for the file up to wait_ms; an empty map
// when no probe wrote it.
class ProbeRecord {
 public:
  ProbeRecord() {
    static int serial = 0;
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    path_ = std::string(tmp) + "probe-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++serial) + ".rec";
    DeleteFileA(path_.c_str());
    SetEnvironmentVariableA("SELVAT_PROBE_RECORD", path_.c_str());
  }
  ~ProbeRecord() {
    DeleteFileA(path_.c_str());
    SetEnvironmentVariableA("SELVAT_PROBE_RECORD", nullptr);
  }
  std::map<std::string, std::string> wait(DWORD wait_ms = 10000) const {
    // Complete when its last line is there.
    std::map<std::string, std::string> m;
    for (DWORD waited = 0;; waited += 5) {
      if (exists(path_)) {
        m = parse(read_file(path_));
        if (m.count("startup_window")) return m;
      }
      if (waited >= wait_ms) return {};
      Sleep(5);
    }
  }

 private:
  static std::map<std::string, std::string> parse(const std::string& s) {
    std::map<std::string, std::string> m;
    size_t at = 0;
    while (at < s.size()) {
      size_t end = s.find('\n', at);
      if (end == std::string::npos) end = s.size();
      const std::string line = s.substr(at, end - at);
      const size_t eq = line.find('=');
      if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
      at = end + 1;
    }
    return m;
  }
  std::string path_;
};

// A top-level window on a thread of its own that pumps messages and counts WM_FONTCHANGE.
class FontChangeCounter {
 public:
  FontChangeCounter() {
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this] { loop(); });
    WaitForSingleObject(ready_, 10000);
  }
  ~FontChangeCounter() {
    PostThreadMessageA(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
    CloseHandle(ready_);
  }
  int count() const { return count_.load(); }
  // Broadcasts that came while an updater's start-up window was still there.
  int with_startup_window() const { return with_startup_window_.load(); }
  // Each broadcast is answered only after up to ms in which the program of the probe's record
  // is looked for; those during which it had started are counted.
  void hold(DWORD ms) { hold_ms_ = ms; }
  int with_program_started() const { return with_program_started_.load(); }
  void reset() {
    count_ = 0;
    with_startup_window_ = 0;
    with_program_started_ = 0;
  }

 private:
  static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_FONTCHANGE) {
      auto* self = reinterpret_cast<FontChangeCounter*>(GetWindowLongPtrA(w, GWLP_USERDATA));
      if (self) {
        ++self->count_;
        // The updater destroys its start-up window before it looks at the fonts.
        if (FindWindowA("SelvatClass", "Обновление программы")) ++self->with_startup_window_;
        // It starts its program only once the broadcast was handled: a program started
        // meanwhile would have written its record.
        char record[MAX_PATH];
        const DWORD n = GetEnvironmentVariableA("SELVAT_PROBE_RECORD", record, sizeof record);
        for (DWORD held = 0; n > 0 && n < sizeof record && held < self->hold_ms_; held += 10) {
          if (GetFileAttributesA(record) != INVALID_FILE_ATTRIBUTES) {
            ++self->with_program_started_;
            break;
          }
          Sleep(10);
        }
      }
      return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
  }
  void loop() {
    thread_id_ = GetCurrentThreadId();
    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "LauncherTestFontCounter";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, wc.lpszClassName, "font counter", WS_POPUP, 0, 0, 1, 1, nullptr,
                             nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here
    SetEvent(ready_);
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    DestroyWindow(w);
  }
  std::atomic<int> count_{0};
  std::atomic<int> with_startup_window_{0};
  std::atomic<int> with_program_started_{0};
  std::atomic<DWORD> hold_ms_{0};
  std::thread thread_;
  DWORD thread_id_ = 0;
  HANDLE ready_;
};

}  // namespace launcher_test
