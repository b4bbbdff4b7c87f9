// The service bench: `download --each-port` updates the instrument on every
// usable port at once, one worker process per port (the program itself with
// --console --port DEVICE and the same options). Output lines carry their
// port, a table shows each port's state, a summary closes the run.
#pragma once

#include "console/Console.h"

#include <string>
#include <vector>

namespace console
{

// The worker's command line: argv without --each-port and --port, with
// the names given to --log, --trace and --report made per port
// ("run.json" -> "run-COM2.json"), then --console --port device.
std::vector<std::string> WorkerArguments(int argc, char** argv, const std::string& device, int comNumber);

// "run.json" + "COM2" -> "run-COM2.json"; "trace" -> "trace-COM2".
std::string PerPortName(const std::string& path, const std::string& tag);

// Runs the workers and returns 0 only when every worker completed; else
// the highest exit code of a failed worker (4 before the others), or 1
// when no port can be used.
int RunEachPort(int argc, char** argv, const Options& options);

} // namespace console
