// The harness's commands for the hooks and window functions: real keys, child and popup
// windows, titles, the installed handlers, the clipboard and programs started beside it.

#include "harness.h"

#include <cstdlib>
#include <cstring>
#include <ostream>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace selvat {
namespace harness {

namespace {

#if defined(_WIN32)
std::string Rest(const std::vector<std::string>& w, size_t from) {
  std::string out;
  for (size_t i = from; i < w.size(); ++i) out += (i > from ? " " : "") + w[i];
  return out;
}

// A text as the results show it: \n, \" and \\ escaped so, other bytes below 0x20 and from
// 0x7F as \xHH.
std::string Shown(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += std::string("\\") + static_cast<char>(c);
    else if (c < 0x20 || c >= 0x7F) out += std::string("\\x") + digits[c >> 4] + digits[c & 15];
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string ProgramFolder() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string p(path, n);
  return p.substr(0, p.find_last_of("\\/") + 1);
}

std::string ClipboardText() {
  if (!OpenClipboard(nullptr)) return "clipboard busy";
  std::string s = CountClipboardFormats() ? "clipboard no text" : "clipboard empty";
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    if (const char* p = static_cast<const char*>(GlobalLock(h))) {
      s = "clipboard " + Shown(p);
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return s;
}

bool PutClipboard(const std::string& text) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  HGLOBAL b = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  bool ok = false;
  if (b) {
    std::memcpy(GlobalLock(b), text.c_str(), text.size() + 1);
    GlobalUnlock(b);
    ok = SetClipboardData(CF_TEXT, b) != nullptr;
  }
  CloseClipboard();
  return ok;
}
#endif

}  // namespace

void Harness::applyTitles() {
#if defined(_WIN32)
  for (; titlesApplied_ < host.titles.size(); ++titlesApplied_) {
    const SimHost::Title& t = host.titles[titlesApplied_];
    auto it = host.nativeWindows.find(t.window);
    if (it != host.nativeWindows.end() && it->second)
      SetWindowTextA(static_cast<HWND>(it->second), t.text.c_str());
  }
#else
  titlesApplied_ = host.titles.size();
#endif
}

void Harness::destroyExtraWindows() {
#if defined(_WIN32)
  for (auto it = extraWindows_.rbegin(); it != extraWindows_.rend(); ++it)
    DestroyWindow(static_cast<HWND>(*it));
#endif
  extraWindows_.clear();
}

#if defined(_WIN32)
namespace {
// The last request WinHelpA handed to the help window: its command, file and data texts.
struct HelpRequest {
  bool seen = false;
  unsigned command = 0;
  std::string file, data;
};
HelpRequest g_help;

LRESULT CALLBACK HelpWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COPYDATA) {
    const COPYDATASTRUCT* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    const char* p = static_cast<const char*>(cds->lpData);
    WORD command = 0, file = 0, data = 0;
    if (p && cds->cbData >= 16) {
      std::memcpy(&command, p + 2, 2);
      std::memcpy(&file, p + 12, 2);
      std::memcpy(&data, p + 14, 2);
      g_help.seen = true;
      g_help.command = command;
      g_help.file = file && file < cds->cbData ? std::string(p + file, strnlen(p + file, cds->cbData - file)) : "";
      g_help.data = data && data < cds->cbData ? std::string(p + data, strnlen(p + data, cds->cbData - data)) : "";
    }
    return 1;
  }
  return DefWindowProcA(w, m, wp, lp);
}

std::string Quoted(const std::string& s) {
  std::string q = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      q += b;
    } else {
      q += char(c);
    }
  }
  return q + "\"";
}
}  // namespace
#endif

bool Harness::windowCommand(const std::vector<std::string>& w) {
  const std::string& cmd = w[0];
  if (cmd == "events" && w.size() == 1) {
    // The installed handlers, and the host commands run since the last `events`.
    std::string s = "events " + std::to_string(host.events.size());
    for (; commandsReported_ < host.commands.size(); ++commandsReported_)
      s += " [" + host.commands[commandsReported_] + "]";
    lastResult_ = s;
    out_ << s << "\n";
    return true;
  }
#if defined(_WIN32)
  if (cmd == "helpwindow" && w.size() == 1) {
    // The help program's window (class MS_WINHELP), so WinHelpA hands its request to the
    // harness instead of starting a help program; `help` prints the last request.
    static WNDCLASSA wc = {};
    if (!wc.lpszClassName) {
      wc.lpfnWndProc = HelpWindowProc;
      wc.hInstance = GetModuleHandleA(nullptr);
      wc.lpszClassName = "MS_WINHELP";
      RegisterClassA(&wc);
    }
    if (!FindWindowA("MS_WINHELP", nullptr) &&
        !CreateWindowA("MS_WINHELP", "help", 0, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr))
      fail("helpwindow: no window");
    return true;
  }
  if (cmd == "help" && w.size() == 1) {
    std::string s = "help " + (g_help.seen ? std::to_string(g_help.command) + " " + Quoted(g_help.file) +
                                                 " " + Quoted(g_help.data)
                                           : std::string("none"));
    g_help = HelpRequest();
    lastResult_ = s;
    out_ << s << "\n";
    return true;
  }
  if ((cmd == "keydown" || cmd == "keyup") && w.size() == 2) {
    // A real key through the system's input, then wait until the key state shows it.
    const int vk = static_cast<int>(std::strtoul(w[1].c_str(), nullptr, 0));
    if (!keysReady_) {
      // The first input after a window was activated can be lost: let the display settle.
      if (window_) SetForegroundWindow(static_cast<HWND>(window_));
      pump(400);
      keysReady_ = true;
    }
    INPUT in;
    std::memset(&in, 0, sizeof in);
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = static_cast<WORD>(vk);
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyA(vk, 0));
    in.ki.dwFlags = cmd == "keyup" ? KEYEVENTF_KEYUP : 0;
    if (vk == VK_RCONTROL || vk == VK_RMENU) {
      // The right-hand keys are the extended forms of Ctrl and Alt.
      in.ki.wVk = vk == VK_RCONTROL ? VK_CONTROL : VK_MENU;
      in.ki.wScan = static_cast<WORD>(MapVirtualKeyA(in.ki.wVk, 0));
      in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    }
    const bool down = cmd == "keydown";
    SendInput(1, &in, sizeof in);
    for (int i = 0; i < 200 && ((GetAsyncKeyState(vk) & 0x8000) != 0) != down; ++i) pump(10);
    if (((GetAsyncKeyState(vk) & 0x8000) != 0) != down)
      fail(cmd + " " + w[1] + ": the key state did not follow");
    return true;
  }
  if ((cmd == "childwindow" || cmd == "popup") && w.size() == 4) {
    // A child window of the harness window at client X, Y, or a popup owned by it at screen
    // X, Y; it becomes host window N.
    if (!window_) {
      fail(cmd + " needs a realwindow");
      return true;
    }
    const uint32_t n = static_cast<uint32_t>(std::strtoul(w[1].c_str(), nullptr, 10));
    const int x = std::atoi(w[2].c_str()), y = std::atoi(w[3].c_str());
    const DWORD style = cmd == "childwindow" ? WS_CHILD | WS_VISIBLE : WS_POPUP | WS_VISIBLE;
    HWND h = CreateWindowExA(0, "STATIC", "", style, x, y, 120, 80, static_cast<HWND>(window_),
                             nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!h) {
      fail(cmd + ": CreateWindow failed, error " + std::to_string(GetLastError()));
      return true;
    }
    extraWindows_.push_back(h);
    host.nativeWindows[n] = h;
    return true;
  }
  if (cmd == "title" && w.size() == 2) {
    // The real title of host window N.
    auto it = host.nativeWindows.find(static_cast<uint32_t>(std::strtoul(w[1].c_str(), nullptr, 10)));
    char text[512] = "";
    if (it != host.nativeWindows.end() && it->second)
      GetWindowTextA(static_cast<HWND>(it->second), text, sizeof text);
    lastResult_ = "title " + Shown(text);
    out_ << lastResult_ << "\n";
    return true;
  }
  if (cmd == "clipboard") {
    // Without an argument: what the clipboard holds as text; with one: put that text there.
    if (w.size() == 2) {
      std::string bytes;
      if (!ParseBytes(w[1], &bytes) || !PutClipboard(bytes)) fail("clipboard: cannot put " + w[1]);
    } else {
      lastResult_ = ClipboardText();
      out_ << lastResult_ << "\n";
    }
    return true;
  }
  if (cmd == "spawn" && w.size() >= 2) {
    // Starts a program of the harness's folder (no wait); the rest of the line is its
    // command line as written.
    const std::string program = ProgramFolder() + w[1];
    std::string line = "\"" + program + "\"";
    if (w.size() > 2) line += " " + Rest(w, 2);
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::vector<char> writable(line.begin(), line.end());
    writable.push_back('\0');
    if (!CreateProcessA(program.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi)) {
      fail("spawn " + w[1] + ": error " + std::to_string(GetLastError()));
    } else {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      out_ << "spawned " << line << "\n";
    }
    return true;
  }
#else
  if (cmd == "keydown" || cmd == "keyup" || cmd == "childwindow" || cmd == "popup" ||
      cmd == "title" || cmd == "clipboard" || cmd == "spawn") {
    fail(cmd + ": no real windows, keys or clipboard on this system");
    return true;
  }
#endif
  return false;
}

}  // namespace harness
}  // namespace selvat
