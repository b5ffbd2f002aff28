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

// The command, apart from the rest of the check:
//   slvcheck --release DIR [--local DIR] [--server DIR] [--json]
// the machine section (machine), then the local folder (--local, default the program's own
// folder) and with --server the server folder against the release in DIR. No card check and no
// dry run: the status says only whether the files are the release's (0 all equal, 1 a problem,
// 2 usage; outside Windows 2: the versions need Windows).
bool holds_release_option(int argc, char** argv);
// A wrong command line (slvcheck.cpp): the line naming what is wrong, the usage; status 2.
int usage(const Text& what);
int release_command(int argc, char** argv, void (*machine)(Report&));

}  // namespace slvcheck
