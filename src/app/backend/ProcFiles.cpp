// What the backend reads of /proc and of the system's small files.
#include "app/backend/ProcFiles.h"

#include "app/KolbaBackend.h"
#include "platform/SmallFile.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <sstream>

namespace kolba::backend {

// Any failure ReadSmallFile reports comes back as an empty string. Callers read the empty string
// as unknown: no match, time 0, no parent.
std::string readSmallFile(const std::string& path, size_t maxBytes)
{
    const platform::SmallFileRules rules{
        .maxBytes = maxBytes, .followLink = true, .ownFile = false, .firstBytes = true};
    return platform::ReadSmallFile(path, rules).value_or(std::string());
}

bool processOf(pid_t pid, uid_t uid)
{
    return StatusHasUid(readSmallFile("/proc/" + std::to_string(pid) + "/status"), uid);
}

unsigned long long processStartTime(pid_t pid)
{
    const std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    // The last ')' ends the command name, so a name containing ')' or blanks cannot shift the
    // later fields.
    const size_t close = stat.rfind(')');  // the name may hold blanks and brackets
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // The first token after ')' is field 3 (state). Reading through i == 22 leaves the start time
    // in field. A stat line with fewer fields gives 0.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field))
            return 0;
    return std::strtoull(field.c_str(), nullptr, 10);
}

// Only entries whose whole name is a positive number are taken as processes. The list is sorted
// because readdir gives no order.
std::vector<pid_t> allProcesses()
{
    std::vector<pid_t> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return pids;
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid > 0 && end && *end == '\0')
            pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

// The parent is 0 when the status file cannot be read or has no PPid line. rootsChild is false for
// parents 0 and 1, and otherwise true only when root is both the real and effective uid of the
// parent.
pid_t parentOf(const std::string& pid, bool* rootsChild)
{
    std::istringstream in(readSmallFile("/proc/" + pid + "/status"));
    pid_t parent = 0;
    for (std::string entry; std::getline(in, entry);)
        if (entry.compare(0, 5, "PPid:") == 0)
            parent = pid_t(std::strtol(entry.c_str() + 5, nullptr, 10));
    if (rootsChild)
        *rootsChild = parent > 1 && StatusHasUid(readSmallFile("/proc/" + std::to_string(parent) + "/status"), 0);
    return parent;
}

// Only the first Uid: line is looked at. Of its ids (real, effective, saved, filesystem), only the
// first two must equal uid.
bool StatusHasUid(const std::string& status, uid_t uid)
{
    std::istringstream in(status);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "Uid:") != 0)
            continue;
        std::istringstream ids(line.substr(4));
        unsigned long real = 0, effective = 0;
        return (ids >> real >> effective) && real == uid && effective == uid;
    }
    return false;
}

// The value is parsed as octal, for example "0022" gives 022. The result is empty for a missing
// line, non-octal digits, or a value above 0777.
std::optional<mode_t> StatusUmask(const std::string& status)
{
    std::istringstream in(status);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "Umask:") != 0)
            continue;
        std::istringstream value(line.substr(6));
        std::string digits;
        if (!(value >> digits) || digits.empty() ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; }))
            return std::nullopt;
        const unsigned long v = std::strtoul(digits.c_str(), nullptr, 8);
        return v <= 0777 ? std::optional<mode_t>(static_cast<mode_t>(v)) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kolba::backend
