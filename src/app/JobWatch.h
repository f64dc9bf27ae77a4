// The part of a job that runs as the job's user is a child of the root backend, which
// watches its progress: a child that makes none for a while (stopped by its user,
// blocked on a file, or waiting for data that does not come) is ended, and so is
// one whose job was cancelled, so that one user's job holds up only that user's jobs.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kolba::backend {

// How long a job may go without progress: $KOLBA_JOB_STALL seconds (1 ... 86400), else 180.
std::chrono::milliseconds JobStallLimit();

// How long a cancelled job's process gets to end by itself: $KOLBA_JOB_CANCEL_GRACE
// milliseconds (0 ... 60000), else 5000. A stopped process gets none.
std::chrono::milliseconds JobCancelGrace();

// Forks: in the child (which goes on with the job, as the user) it gives nothing; in
// the parent it watches the child until it ends and gives the job's exit code. The
// parent no longer reads the job's data from `inputFd`. Without a child (fork fails)
// it gives kRetryLater with a message.
// `endJob` is run when the job is ended for want of data: the processes that make
// its data (which are not the backend's) must end too.
std::optional<int> WatchJobProcess(const std::string& user, int inputFd, const std::function<void()>& endJob);

// Reports of the watched child; nothing when the job is not watched.
void NoteProgress();                   // data came, a page was made, a bounded wait goes on
void NoteAwaitingData(bool awaiting);  // blocked on the job's data (no fault of the user's process)
void NoteDelivered();                  // the pages are in place: the job is not run again
// The job runs in a watched child (its parent is the watcher).
bool JobIsWatched();

}  // namespace kolba::backend
