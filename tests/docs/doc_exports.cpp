// doc-exports: runs the export examples of docs/reference.md against the real DLLs beside it,
// bound by name as a suite program binds them, and checks each result.
//
//   doc-exports SCRIPT
//
// A script line (UTF-8; texts are handed over and compared in Windows-1251):
//   library NAME.dll                the DLL the next calls bind (loaded once, beside this program)
//   answer TEXT | answer cancel     the next selection dialog: TEXT typed into the file-name box
//                                   and OK pressed, or Cancel pressed
//   file PATH x:HEX                 a file made with these bytes (for the examples that need one)
//   show PATH N => HEX              its first N bytes must be these
//   NAME(ARG, ...) => RESULT        call the export; the line printed must equal the line given
// An ARG is an integer, "text" (escapes \\ \" \n \xHH), NULL, buf(N) (N bytes the export may
// write as a text), buf(N, "text") (the same, holding the text first), bytes(N) (N bytes shown
// as hexadecimal) or any(N) (N bytes shown only as zero or not). Buffers start as 0xCC bytes.
// RESULT is an integer, or "text" for an export that answers a text; after it, for each buffer
// in order, "; buf = ..." as the call left it.
//
// Every call is cdecl, the caller removing the arguments, as the host declares them. The exit
// status is the number of failed lines (at most 100); 2 when the script cannot be read.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dialog_driver.h"

namespace {

std::string ToCodePage(const std::string& s, UINT from, UINT to) {
  if (s.empty()) return s;
  const int n = MultiByteToWideChar(from, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(from, 0, s.data(), int(s.size()), &w[0], n);
  const int m = WideCharToMultiByte(to, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(m), '\0');
  WideCharToMultiByte(to, 0, w.data(), n, &out[0], m, nullptr, nullptr);
  return out;
}
std::string Ansi(const std::string& utf8) { return ToCodePage(utf8, CP_UTF8, 1251); }
std::string Utf8(const std::string& ansi) { return ToCodePage(ansi, 1251, CP_UTF8); }

// A Windows-1251 text written back as a quoted script text (UTF-8).
std::string Quote(const std::string& ansi) {
  std::string q = "\"";
  for (unsigned char c : ansi) {
    if (c == '\\') q += "\\\\";
    else if (c == '"') q += "\\\"";
    else if (c == '\n') q += "\\n";
    else if (c < 0x20 || c == 0x98) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      q += b;
    } else {
      q += char(c);
    }
  }
  return Utf8(q) + "\"";
}

std::string Hex(const unsigned char* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

struct Arg {
  enum Kind { Int, Text, Null, Buf, Bytes, Any } kind = Int;
  intptr_t value = 0;
  std::string text;                 // Windows-1251
  std::vector<unsigned char> block; // a buffer
};

struct Parser {
  const std::string& s;
  size_t i = 0;
  void blanks() {
    while (i < s.size() && s[i] == ' ') ++i;
  }
  bool eat(char c) {
    blanks();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool text(std::string* out) {
    blanks();
    if (!eat('"')) return false;
    std::string raw;
    while (i < s.size() && s[i] != '"') {
      char c = s[i++];
      if (c == '\\' && i < s.size()) {
        const char e = s[i++];
        if (e == 'n') c = '\n';
        else if (e == 'x' && i + 2 <= s.size()) {
          c = char(std::strtol(s.substr(i, 2).c_str(), nullptr, 16));
          i += 2;
          // a byte given by its number is no UTF-8: it goes over as it is
          *out += Ansi(raw);
          raw.clear();
          *out += c;
          continue;
        } else c = e;
      }
      raw += c;
    }
    if (!eat('"')) return false;
    *out += Ansi(raw);
    return true;
  }
  bool number(long* out) {
    blanks();
    char* end = nullptr;
    *out = std::strtol(s.c_str() + i, &end, 10);
    if (end == s.c_str() + i) return false;
    i = size_t(end - s.c_str());
    return true;
  }
  bool word(const char* w) {
    blanks();
    const size_t n = std::strlen(w);
    if (s.compare(i, n, w) == 0 && i + n < s.size() && s[i + n] == '(') {
      i += n + 1;
      return true;
    }
    return false;
  }
  bool arg(Arg* a) {
    long n = 0;
    if (word("buf") || word("bytes") || word("any")) {
      const char k = s[i - 2] == 'f' ? 'f' : s[i - 2] == 's' ? 's' : 'y';  // buf( bytes( any(
      if (!number(&n) || n <= 0 || n > 65536) return false;
      a->kind = k == 'f' ? Arg::Buf : k == 's' ? Arg::Bytes : Arg::Any;
      a->block.assign(size_t(n), 0xCC);
      if (a->kind == Arg::Buf && eat(',')) {
        std::string t;
        if (!text(&t) || t.size() + 1 > a->block.size()) return false;
        std::memcpy(a->block.data(), t.c_str(), t.size() + 1);
      }
      return eat(')');
    }
    blanks();
    if (s.compare(i, 4, "NULL") == 0) {
      i += 4;
      a->kind = Arg::Null;
      return true;
    }
    if (i < s.size() && s[i] == '"') {
      a->kind = Arg::Text;
      return text(&a->text);
    }
    a->kind = Arg::Int;
    if (!number(&n)) return false;
    a->value = intptr_t(n);
    return true;
  }
};

typedef intptr_t(__cdecl* Export)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

class Runner {
 public:
  int failures = 0;

  void line(const std::string& raw) {
    std::string l = raw;
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.pop_back();
    if (l.empty() || l[0] == '#') return;
    if (l.compare(0, 8, "library ") == 0) return library(l.substr(8));
    if (l.compare(0, 7, "answer ") == 0) {
      answer_ = l.substr(7);
      answered_ = true;
      return;
    }
    if (l.compare(0, 5, "file ") == 0) return file(l.substr(5));
    if (l.compare(0, 5, "show ") == 0) return show(l.substr(5));
    call(l);
  }

 private:
  std::map<std::string, HMODULE> loaded_;
  HMODULE lib_ = nullptr;
  std::string answer_;
  bool answered_ = false;

  void fail(const std::string& why) {
    std::printf("FAIL: %s\n", why.c_str());
    ++failures;
  }

  void library(const std::string& name) {
    auto it = loaded_.find(name);
    if (it != loaded_.end()) {
      lib_ = it->second;
      return;
    }
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string dir(self, n);
    dir.erase(dir.find_last_of("\\/") + 1);
    lib_ = LoadLibraryA((dir + name).c_str());
    if (!lib_) return fail("library " + name + ": does not load (error " + std::to_string(GetLastError()) + ")");
    loaded_[name] = lib_;
  }

  void file(const std::string& rest) {
    const size_t sp = rest.rfind(" x:");
    if (sp == std::string::npos) return fail("file: PATH x:HEX");
    const std::string path = Ansi(rest.substr(0, sp)), hex = rest.substr(sp + 3);
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return fail("file " + rest + ": cannot write");
    std::fclose(f);
  }

  // show PATH N => HEX: the first N bytes of the file (fewer when it is shorter).
  void show(const std::string& rest) {
    const size_t arrow = rest.find(" => ");
    const size_t sp = rest.rfind(' ', arrow == std::string::npos ? 0 : arrow - 1);
    if (arrow == std::string::npos || sp == std::string::npos) return fail("show: PATH N => HEX");
    const std::string path = Ansi(rest.substr(0, sp));
    const long n = std::strtol(rest.substr(sp + 1, arrow - sp - 1).c_str(), nullptr, 10);
    std::vector<unsigned char> bytes(size_t(n > 0 && n < 65536 ? n : 0));
    FILE* f = std::fopen(path.c_str(), "rb");
    const size_t got = f ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
    if (f) std::fclose(f);
    const std::string hex = f ? Hex(bytes.data(), got) : std::string("<no file>");
    std::printf("show %s => %s\n", rest.substr(0, arrow).c_str(), hex.c_str());
    if (hex != rest.substr(arrow + 4)) fail("want " + rest.substr(arrow + 4));
  }

  void call(const std::string& l) {
    const size_t arrow = l.find(" => ");
    const size_t open = l.find('(');
    if (arrow == std::string::npos || open == std::string::npos || open > arrow)
      return fail("not a call: " + l);
    const std::string name = l.substr(0, open), want = l.substr(arrow + 4);
    const std::string callText = l.substr(0, arrow);
    Parser p{callText};
    p.i = open + 1;
    std::vector<Arg> args;
    if (!p.eat(')')) {
      do {
        Arg a;
        if (!p.arg(&a)) return fail("bad argument in: " + l);
        args.push_back(a);
      } while (p.eat(','));
      if (!p.eat(')')) return fail("bad call: " + l);
    }
    if (args.size() > 6) return fail("more than 6 arguments: " + l);
    if (!lib_) return fail("no library for: " + l);
    Export f = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(lib_, name.c_str())));
    if (!f) return fail("no export " + name);
    intptr_t v[6] = {0, 0, 0, 0, 0, 0};
    for (size_t k = 0; k < args.size(); ++k) {
      Arg& a = args[k];
      switch (a.kind) {
        case Arg::Int: v[k] = a.value; break;
        case Arg::Text: v[k] = reinterpret_cast<intptr_t>(a.text.c_str()); break;
        case Arg::Null: v[k] = 0; break;
        default: v[k] = reinterpret_cast<intptr_t>(a.block.data()); break;
      }
    }
    slvutil::DialogDriver driver;
    const bool driven = answered_;
    answered_ = false;
    if (driven) {
      if (answer_ == "cancel") driver.cancel = true;
      else driver.answer = Ansi(answer_.size() >= 2 && answer_.front() == '"' ? answer_.substr(1, answer_.size() - 2) : answer_);
      if (!driver.start()) return fail("answer: the dialog thread did not start");
    }
    const intptr_t r = f(v[0], v[1], v[2], v[3], v[4], v[5]);
    if (driven) {
      driver.join();
      if (!driver.found) fail("answer: no selection dialog showed during " + name);
    }
    std::string got;
    if (!want.empty() && want[0] == '"') {
      const char* t = reinterpret_cast<const char*>(r);
      got = t ? Quote(t) : std::string("NULL");
    } else {
      got = std::to_string(long(r));
    }
    for (const Arg& a : args) {
      if (a.kind == Arg::Buf) {
        const auto* b = reinterpret_cast<const char*>(a.block.data());
        const size_t len = strnlen(b, a.block.size());
        got += "; buf = " + (len < a.block.size() ? Quote(std::string(b, len)) : std::string("<not ended>"));
      } else if (a.kind == Arg::Bytes) {
        got += "; bytes = " + Hex(a.block.data(), a.block.size());
      } else if (a.kind == Arg::Any) {
        bool zero = true, untouched = true;
        for (unsigned char c : a.block) {
          zero = zero && c == 0;
          untouched = untouched && c == 0xCC;
        }
        got += "; any = " + std::string(untouched ? "<untouched>" : zero ? "<all zero>" : "<written>");
      }
    }
    const std::string shown = callText + " => " + got;
    std::printf("%s\n", shown.c_str());
    if (got != want) fail("want " + want);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: doc-exports SCRIPT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 2;
  }
  Runner run;
  int calls = 0;
  for (std::string l; std::getline(in, l);) {
    run.line(l);
    ++calls;
  }
  std::printf("%d lines, %d failed\n", calls, run.failures);
  std::fflush(stdout);
  return run.failures > 100 ? 100 : run.failures;
}
