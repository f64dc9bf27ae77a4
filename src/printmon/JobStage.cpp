// The hidden folder where a job's page files are made.
#include "printmon/JobStage.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace kolba::printmon {

// Deletes every entry except "." and ".." by its name inside the open folder, then removes the
// folder itself. If anything is left, such as a subfolder, rmdir fails without reporting it.
void RemoveStageFolder(const std::string& dir)
{
    if (DIR* d = ::opendir(dir.c_str())) {
        const int dfd = ::dirfd(d);
        while (const dirent* e = ::readdir(d)) {
            const std::string_view name = e->d_name;
            if (name != "." && name != "..")
                ::unlinkat(dfd, e->d_name, 0);
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

void RemoveStaleStages(const std::string& folder)
{
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return;
    const std::string_view prefix = TJobStage::kPrefix;
    std::vector<std::string> gone;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.substr(0, prefix.size()) != prefix)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(e->d_name + prefix.size(), &end, 10);
        // The text after the prefix must be a positive number followed by '-'. For example,
        // ".kolba-pages-123-Ab3xYz" gives 123. This process's own stage is skipped.
        if (pid <= 0 || !end || *end != '-' || pid == long(::getpid()))
            continue;
        // A stage is kept unless kill reports ESRCH. A live process, or one that may not be
        // signalled (EPERM), still owns its stage.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        gone.push_back(folder + std::string(name));
    }
    ::closedir(d);
    // Stale stages are collected first and removed only after the listing is closed.
    for (const std::string& dir : gone)
        RemoveStageFolder(dir);
}

TJobStage::TJobStage(const std::string& base)
{
    const std::size_t slash = base.rfind('/');
    // A base with no '/', or one that ends in '/', has no name part. The stage is then not made,
    // and Ok() stays false.
    if (slash == std::string::npos || slash + 1 == base.size()) {
        m_error = EINVAL;
        return;
    }
    m_target = base.substr(0, slash + 1);
    RemoveStaleStages(m_target);
    // mkdtemp replaces the six X's with a unique suffix and creates the folder with mode 0700.
    std::string folder = m_target + kPrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        m_error = errno;
        return;
    }
    m_folder = folder;
    // For example, base "/out/scan" gives m_target "/out/", a stage "/out/.kolba-pages-42-Ab3xYz",
    // and m_base "/out/.kolba-pages-42-Ab3xYz/scan".
    m_base = m_folder + "/" + base.substr(slash + 1);
}

TJobStage::~TJobStage()
{
    if (Ok())
        RemoveStageFolder(m_folder);
}

std::string TJobStage::Shown(const std::string& path) const
{
    if (!Ok() || path.compare(0, m_folder.size() + 1, m_folder + "/") != 0)
        return path;
    // For example, "/out/.kolba-pages-42-Ab3xYz/scan1.png" becomes "/out/scan1.png".
    return m_target + path.substr(m_folder.size() + 1);
}

bool TJobStage::Name(std::string& failed)
{
    if (!Ok())
        return true;
    std::vector<std::string> names;
    if (DIR* d = ::opendir(m_folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string_view name = e->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        ::closedir(d);
    }
    // base + N + extension: the shorter name is the lower number
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Comparing length first puts "scan9.png" before "scan10.png", although plain text order
        // would put "scan10.png" first.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string& name : names) {
        const std::string from = m_folder + "/" + name;
        const std::string to = m_target + name;
        // rename replaces any file already at the target. Files not yet moved stay staged and are
        // removed by the destructor.
        if (::rename(from.c_str(), to.c_str()) != 0) {
            failed = to;
            return false;
        }
    }
    return true;
}

}  // namespace kolba::printmon
