// The job's data: spooled to the monitor's port, or read and dropped.
#pragma once

#include "platform/spooler/Spooler.h"

#include <chrono>
#include <optional>

namespace kolba::backend {

struct JobControl;

// Reads the job's data to its end (or to a cancel) and drops it, for at most `limit`
// when one is given: the filters then end as usual, with nothing to say.
void drainInput(int fd, std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Writes the job's data from `inputFd` to the port, up to its end, a cancel, or the
// monitor's asking to hold the job (in `control`). False when the data could not be read.
bool spoolData(int inputFd, const MONITOR& ops, KHANDLE hPort, const JobControl& control);

}  // namespace kolba::backend
