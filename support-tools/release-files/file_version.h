// The file version of a file's version resource, from its fixed part ("1.0.0.0", as the
// release's MANIFEST.txt gives it; the FileVersion text also names the commit); "" when it has
// none, and outside Windows.
#pragma once

#include <string>

namespace selvat::tools {

std::string file_version_text(const std::string& path);

}  // namespace selvat::tools
