// The user's indocs folder and the job lock on it: one job per user at a time, a later
// one waits a while for it.
#pragma once

#include "app/KolbaBackend.h"

#include <optional>
#include <string>
#include <unistd.h>

namespace kolba::backend {

// Holds the user's job lock while a job runs.
struct JobLock {
    int fd = -1;
    ~JobLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Takes the user's job lock on `indocs` into `lock`. Empty when the job goes on; else
// the job's exit code (retried later when another job of the user holds the lock).
std::optional<int> takeJobLock(const Job& job, const std::string& indocs, JobLock& lock);

}  // namespace kolba::backend
