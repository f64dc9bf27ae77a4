// The job's user: the accounts a job may run as, and the drop of root to that user.
#pragma once

#include "app/KolbaBackend.h"

#include <optional>

namespace kolba::backend {

// Runs the rest of the job as its user and finds the user's desktop session. As root,
// the job goes on in a watched child as the user (this process, still root, returns
// the child's exit code). Empty when the job goes on; else the job's exit code.
std::optional<int> becomeJobUser(const Job& job, DesktopSession& session);

}  // namespace kolba::backend
