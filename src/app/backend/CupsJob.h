// The job as cupsd knows it, over IPP: its state and creation time, a cancel sent to it,
// and whether the end of the job's data is a cancel.
#pragma once

#include <cups/ipp.h>
#include <optional>
#include <string>

namespace kolba::backend {

// The job as cupsd knows it, asked over IPP on the server cupsd named for the backend.
struct CupsJob {
    ipp_jstate_t state = IPP_JSTATE_PROCESSING;
    long long createdAt = 0;  // time-at-creation: with the id, names the job across retries
};

// Asks cupsd for the job; empty when not run by cupsd or when it does not answer.
std::optional<CupsJob> askCupsd(const std::string& jobId);

// Asks cupsd to cancel the job, which ends every process of it (its filters too).
void cancelInCupsd(const std::string& jobId);

// The end of the job's data is the end of the job only when cupsd is not stopping it: a
// cancel ends the filters first, so their data ends before the backend's SIGTERM comes.
// cupsd answers a request only after it has signalled every process of a job it stops,
// so once it answered, a cancel shows as the signal or as the job's state.
bool cancelledAtEnd(const std::string& jobId);

// The key that names the job across retries ("" without a creation time).
std::string jobKey(const std::string& jobId, long long createdAt);

}  // namespace kolba::backend
