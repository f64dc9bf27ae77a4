// What the backend reads of /proc and of the system's small files: a process's owner,
// start, umask and parent, and the list of processes.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kolba::backend {

// A small file of the system or of /proc, up to `maxBytes` ("" when it cannot be read).
std::string readSmallFile(const std::string& path, size_t maxBytes = 1 << 20);

// Real and effective uid of a process are both `uid`.
bool processOf(pid_t pid, uid_t uid);

// The start of a process in clock ticks after boot (field 22 of its stat), 0 when unknown.
unsigned long long processStartTime(pid_t pid);

// Every process id, ascending.
std::vector<pid_t> allProcesses();

// The parent of process `pid` (as text), and whether root runs that parent.
pid_t parentOf(const std::string& pid, bool* rootsChild = nullptr);

}  // namespace kolba::backend
