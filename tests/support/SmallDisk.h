// Writes that the disk refuses, for tests: a small tmpfs mounted on a folder
// for one test (needs root; a test skips with WhyNot() otherwise), and a
// file-size limit with SIGXFSZ ignored, so a write past it fails with EFBIG.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace kolba::test {

class SmallDisk {
public:
    // Mounts a tmpfs of `bytes` on folder (created when missing).
    SmallDisk(const std::string& folder, long bytes) : m_folder(folder)
    {
        ::mkdir(folder.c_str(), 0755);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0)
            m_mounted = true;
        else
            m_why = std::string("a tmpfs cannot be mounted here (") + std::strerror(errno) + ")";
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& WhyNot() const { return m_why; }
    long FreeBytes() const
    {
        struct statvfs v {};
        return ::statvfs(m_folder.c_str(), &v) == 0 ? long(v.f_bavail * v.f_frsize) : -1;
    }
    // A hidden file takes all but about `bytes` of the free space.
    bool FillLeaving(long bytes)
    {
        const std::string filler = m_folder + "/.filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            return false;
        std::vector<char> block(4096, 'f');
        bool ok = true;
        while (ok && FreeBytes() > bytes)
            ok = ::write(fd, block.data(), block.size()) == ssize_t(block.size());
        ::close(fd);
        return FreeBytes() <= bytes;
    }
    // Gives the space of the filler back.
    void Empty() { ::unlink((m_folder + "/.filler").c_str()); }

private:
    std::string m_folder;
    bool m_mounted = false;
    std::string m_why;
};

// While it lives, files of this process may grow to `bytes` only; a write past
// that fails with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = m_saved;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

}  // namespace kolba::test
