// The workstation (and the server folder) against a release: for every deliverable the same
// version and SHA-256 as the release's MANIFEST.txt gives, or a problem naming the file and what
// differs.
#pragma once

#include "report.h"

#include <string>

namespace slvcheck {

struct ReleaseCheckOptions {
  std::string release;  // the release root: MANIFEST.txt, SHA256SUMS, server\ (...)
  std::string local;    // the workstation's folder; empty: the program's own
  std::string server;   // the server folder; empty: not compared
};

void release_check(Report& rep, const ReleaseCheckOptions& opt);

}  // namespace slvcheck
