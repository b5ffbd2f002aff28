// What slvcheck needs of the system, behind one header: loading a library and finding its
// entries, file facts, the version resource, the code page and text conversion.
#pragma once

#include <cstdint>
#include <string>

namespace slvcheck {

struct Library {
  void* handle = nullptr;
  std::string error;  // why it did not load
};

Library load_library(const std::string& path);
void* find_symbol(const Library& lib, const char* name);
void unload_library(Library& lib);

bool file_exists(const std::string& path);
// The FileVersion text of the file's version resource; "" when it has none.
std::string file_version(const std::string& path);

// "Windows MAJOR.MINOR build N (service pack)": the version the system runs, not the one it
// tells a program without a compatibility manifest.
std::string os_version();
#ifdef _WIN32
// "error N: the system's message", every insert of the message filled or left out: %1 is the
// file (its ANSI name), the others are dropped.
std::string system_error_text(uint32_t error, const std::string& file);
#endif
uint32_t ansi_code_page();  // 0 where the system has none
std::string current_directory();
std::string program_directory();  // with its trailing separator
std::string join_path(const std::string& dir, const std::string& name);

// Library texts (the ANSI code page) to UTF-8 for the report.
std::string ansi_to_utf8(const std::string& text);
// Writes the UTF-8 report: to a console as characters, elsewhere as UTF-8 bytes.
void write_out(const std::string& utf8);

}  // namespace slvcheck
