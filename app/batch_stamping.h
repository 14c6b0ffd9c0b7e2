// Runs the command line for stamping many files: a worker pool of TAppCores,
// each with the settings and the signature loaded once, the outputs named by
// TBatchNaming, results on standard error, as JSON lines or as a progress bar.
#pragma once

#include <string>
#include <vector>

#include "app/parallel_batch.h"

namespace sw {

// Parses and runs `arguments` (those after the program name); returns the
// exit code: 0 every file stamped or skipped, 1 any failed, 2 a command line
// that cannot be run. SIGINT and SIGTERM finish the pictures in progress and
// start no other; the run then reports and ends by that signal. Never writes
// a settings file.
int RunCommandLine(const std::vector<std::string>& arguments);

// One line of --json output (without its line break). `status` is
// "stamped", "failed", "skipped" or "planned".
std::string BatchJsonLine(const TBatchOutcome& outcome, const char* status);

}  // namespace sw
