// The tools' compiled-in Russian texts are Windows-1251; their output (support-tools/console) takes
// UTF-8.
#pragma once

#include <string>

namespace selvat::tools {

// Windows-1251 text as UTF-8.
std::string cp1251_to_utf8(const std::string& text);

}  // namespace selvat::tools
