// The list of this user's delivered jobs, beside indocs.
#include "app/backend/DeliveredJobs.h"

#include "app/backend/StatusLines.h"

#include "platform/SmallFile.h"

#include <algorithm>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace kolba::backend {

// Keys of both lists are merged without duplicates, and the key itself is dropped so that it ends
// up last. Only the last kKept are kept: 200 old keys plus the new one make 201, and the oldest is
// erased.
bool DeliveredJobs::add(const std::string& key) const
{
    bool oldRead = false;
    std::vector<std::string> kept;
    for (std::string& k : keys(oldRead))
        if (k != key && std::find(kept.begin(), kept.end(), k) == kept.end())
            kept.push_back(std::move(k));
    kept.push_back(key);
    if (kept.size() > kKept)
        kept.erase(kept.begin(), kept.end() - kKept);
    std::string text;
    for (const std::string& k : kept)
        text += k + "\n";
    // Made afresh: nothing found at the temporary name (a FIFO, a link) is opened.
    const std::string temp = m_path + ".new";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The list reaches the disk before the rename puts it in place, so an interrupted add leaves
    // the earlier list whole.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), m_path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The old list goes only after the new one holding its keys is in place.
    if (oldRead)
        ::unlink(m_old.c_str());
    return true;
}

// The new list is read first, then the old one, each up to 256 KiB; blank lines are skipped.
std::vector<std::string> DeliveredJobs::keys(bool& oldRead) const
{
    std::vector<std::string> result;
    oldRead = false;
    for (const std::string* path : {&m_path, &m_old}) {
        std::string problem;
        const auto text = platform::ReadSmallFile(*path, {.maxBytes = 256 << 10}, &problem);
        if (!text) {
            // std::exchange returns the earlier flag and sets it, so each list's warning is given
            // once per object.
            const bool said = path == &m_path ? std::exchange(m_saidNew, true) : std::exchange(m_saidOld, true);
            if (!problem.empty() && !said)
                statusLines("WARNING:", platform::IgnoredFileMessage(*path, problem));
            continue;
        }
        if (path == &m_old)
            oldRead = true;
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                result.push_back(line);
    }
    return result;
}

}  // namespace kolba::backend
