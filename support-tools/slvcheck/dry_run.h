// The updater's dry run: what slvstart.exe would do for a server folder and a local folder,
// decided by the updater's own code (the copy passes, the program table, the font table)
// with nothing written.
#pragma once

#include "report.h"

#include <string>

namespace slvcheck {

struct DryRunOptions {
  std::string server;    // the server folder
  std::string local;     // the local folder; empty: the current one
  std::string as_name;   // the name the updater is started under on the server
};

void dry_run(Report& rep, const DryRunOptions& opt);

// What keeps a folder (with its trailing separator) from being read: "does not exist", "is a
// file, not a folder", "cannot be reached (error ...)" (an unreachable share), "cannot be read
// (error ...)"; empty when it can be listed.
Text folder_state(const std::string& dir);

}  // namespace slvcheck
