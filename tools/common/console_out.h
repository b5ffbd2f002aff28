// Output of the support tools (slvcheck, slvdeploy): UTF-8 text that reaches a console as
// characters (WriteConsoleW: a Russian console's code page 866 would garble UTF-8 bytes) and a
// pipe or a file as UTF-8 bytes.
#pragma once

#include <string>

namespace selvat::tools {

enum class Stream { out, err };

void write_utf8(const std::string& utf8, Stream stream = Stream::out);

// Windows-1251 text (the tools' compiled-in Russian texts) as UTF-8.
std::string cp1251_to_utf8(const std::string& text);

}  // namespace selvat::tools
