// Entry points and port operations of the print monitor.
#include "printmon/Monitor.h"

#include "platform/Registry.h"
#include "platform/SmallFile.h"
#include "platform/SpecialFolders.h"
#include "platform/spooler/SpoolerHost.h"
#include "printmon/Options.h"
#include "printmon/PagesAhead.h"
#include "printmon/rpcl.h"
#include "printmon/utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace kolba::printmon {

std::string tempfilename;
std::string image_name;
std::string NameTempFile;
std::string NamePrintFile;
bool onefile = false;
bool multipage_tiff = false;
int32_t qjpg = 100;
int32_t PageNo = 1;

int start_convert(int format, int compression, const std::string& ext_app, bool progress, int spooledPages,
                  TPagesAhead* ahead)
{
    TConvertJob job;
    job.spooledPages = spooledPages;
    job.NameTempFile = NameTempFile;
    job.NamePrintFile = NamePrintFile;
    job.onefile = onefile;
    job.multipage_tiff = multipage_tiff;
    job.qjpg = qjpg;
    job.PageNo = PageNo;
    TRasterInterpreter::PagesFrom pagesAhead;
    if (ahead)
        pagesAhead = [&](TRasterInterpreter& interp, TConvertJob& running, IConvertHost& host) {
            ahead->Publish(interp, running, host, format, compression, ext_app);
        };
    const int done =
        Interpreter().start_convert(job, SpoolerConvertHost(), format, compression, ext_app, progress, pagesAhead);
    PageNo = job.PageNo;
    return done;
}

namespace {

// The named semaphore that stands for the job event; closed when the library unloads.
// One found in place is mapped by the monitor itself, after its file was checked.
struct JobEvent {
    sem_t* sem = SEM_FAILED;
    bool mapped = false;
    constexpr JobEvent() = default;
    JobEvent(const JobEvent&) = delete;
    JobEvent& operator=(const JobEvent&) = delete;
    ~JobEvent() { close(); }
    void close()
    {
        if (sem != SEM_FAILED) {
            if (mapped)
                ::munmap(sem, sizeof(sem_t));
            else
                sem_close(sem);
            sem = SEM_FAILED;
            mapped = false;
        }
    }
};

// All constant-initialised; their own destructors do the unload work, so nothing
// runs on them after they are gone.
std::unique_ptr<CPortList> m_portlist;
std::string m_sRegistryRoot;
JobEvent m_hEvent;

void closeEvent()
{
    m_hEvent.close();
}

// The record behind a handle, or null when the handle names no listed port.
tagPort* portOf(KHANDLE hPort)
{
    return PortList().Contains(hPort) ? static_cast<tagPort*>(hPort) : nullptr;
}

// Restarts and then pauses a job, when its printer opens.
bool restartAndPause(const std::string& printerName, uint32_t jobId)
{
    KHANDLE printer = nullptr;
    if (!spooler::OpenPrinter(printerName, printer))
        return false;
    spooler::SetJob(printer, jobId, JOB_CONTROL_RESTART);
    spooler::SetJob(printer, jobId, JOB_CONTROL_PAUSE);
    spooler::ClosePrinter(printer);
    return true;
}

bool writeAll(int fd, const uint8_t* data, uint32_t count, uint32_t& written)
{
    written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, data + written, count - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += static_cast<uint32_t>(n);
    }
    return true;
}

// Deletes the old page images of `path`: files matching *.bmp, *.png, *.tif*, *.jp*
// (without regard to case). A path that does not end in '/' names no folder whose
// files could be addressed as path + name, so nothing is deleted then.
void cleanPageImages(const std::string& path)
{
    if (path.empty() || path.back() != '/')
        return;
    static const char* const patterns[] = {"*.bmp", "*.png", "*.tif*", "*.jp*"};
    for (const char* pattern : patterns) {
        DIR* dir = ::opendir(path.c_str());
        if (!dir)
            return;
        const int dfd = ::dirfd(dir);
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            if (::fnmatch(pattern, name.c_str(), FNM_CASEFOLD) != 0)
                continue;
            struct stat st {};
            if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
                continue;
            ::unlinkat(dfd, name.c_str(), 0);
        }
        ::closedir(dir);
    }
}

// True when both name the same existing folder.
bool sameFolder(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void removeFile(const std::string& path)
{
    if (!path.empty())
        ::unlink(path.c_str());
}

// What keeps the job event from opening. A file that another account put at its name
// (anyone can write to /dev/shm, and the sticky folder keeps the user from removing it)
// is said once, as a warning: the pages arrive all the same.
struct EventProblem {
    std::string text;
    std::optional<struct stat> foreign;  // another account's file, as found
};

// "daemon (uid 1)", or "uid 1" for an account without a name.
std::string accountName(uid_t uid)
{
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

EventProblem foreignEvent(const std::string& file, const struct stat& st)
{
    return {"The job event " + file + " belongs to another account, " + accountName(st.st_uid) +
                ": print jobs are not signalled until it is removed; the pages still arrive.",
            st};
}

// Opens the job event: created afresh by the first job, else the semaphore file of
// that name, when it is this user's own (anyone can put a file of any size there).
// Nothing when the event opened or the system has no named semaphores.
std::optional<EventProblem> openJobEvent(JobEvent& event)
{
    event.close();
    const std::string name = JobEventName();
    sem_t* sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (sem != SEM_FAILED) {
        event.sem = sem;
        return std::nullopt;
    }
    if (errno != EEXIST)
        return std::nullopt;
    const std::string file = "/dev/shm/sem." + name.substr(1);
    const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0 && st.st_uid != ::geteuid())
            return foreignEvent(file, st);
        return EventProblem{"The job event " + file + " cannot be opened (" + std::strerror(err) + ")", {}};
    }
    struct stat st {};
    std::string problem;
    if (::fstat(fd, &st) != 0)
        problem = std::string("cannot be read (") + std::strerror(errno) + ")";
    else if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return foreignEvent(file, st);
    } else if (!S_ISREG(st.st_mode))
        problem = "is not a file";
    else if (st.st_mode & 022)
        problem = "can be changed by other users";
    else if (st.st_size < static_cast<off_t>(sizeof(sem_t)))
        problem = "is not a semaphore (" + std::to_string(st.st_size) + " bytes)";
    void* p = MAP_FAILED;
    if (problem.empty()) {
        p = ::mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            problem = std::string("cannot be mapped (") + std::strerror(errno) + ")";
    }
    ::close(fd);
    if (!problem.empty())
        return EventProblem{
            "The job event " + file + " " + problem + ". Print jobs are not signalled until it is removed.", {}};
    event.sem = static_cast<sem_t*>(p);
    event.mapped = true;
    return std::nullopt;
}

// The file found at the job event's name, as one line: the same file (not one put
// there again) gives the same line.
std::string fileIdentity(const struct stat& st)
{
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_uid) + " " +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

// Where the user's jobs note the foreign job event they have named already.
std::string eventNotePath()
{
    const std::string data = platform::LocalAppDataFolder();
    return data.empty() ? std::string() : data + "/Kolba/.kolba-event-named";
}

// Whether this file at the job event's name was named to the user before; notes it.
bool namedBefore(const struct stat& st)
{
    const std::string note = eventNotePath();
    if (note.empty())
        return false;
    const std::string identity = fileIdentity(st) + "\n";
    if (platform::ReadSmallFile(note, {.maxBytes = 4096}) == identity)
        return true;
    // Made afresh beside it and renamed into place: nothing found at the names is opened.
    const std::string temp = note + ".new";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, identity.data(), identity.size()) == static_cast<ssize_t>(identity.size());
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), note.c_str()) != 0)
        ::unlink(temp.c_str());
    return false;
}

// The disk space the spool file leaves: none of the reserve goes to the print data.
std::string spoolRoomProblem(int fd, const std::string& spool, uint64_t bytes)
{
    struct statvfs fs {};
    if (::fstatvfs(fd, &fs) != 0)
        return {};  // the write itself reports the error
    const uint64_t free = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
    if (free >= bytes + kDiskReserve)
        return {};
    const size_t slash = spool.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : spool.substr(0, slash + 1);
    return "Not enough disk space in " + folder + " for the print data: " + std::to_string(free >> 20) + " MiB free, " +
           std::to_string(kDiskReserve >> 20) + " MiB must stay free. The job is held.";
}

// A spool file without a name in `folder`, so that nothing of it stays when the
// process ends whatever way; -1 where the file system has none. The conversion
// reads it by its /proc name.
int openUnnamedSpool(const std::string& folder)
{
#ifdef O_TMPFILE
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    const int probe = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) {
        ::close(fd);
        return -1;
    }
    ::close(probe);
    return fd;
#else
    (void)folder;
    return -1;
#endif
}

void postJobEvent()
{
    if (m_hEvent.sem != SEM_FAILED)
        sem_post(m_hEvent.sem);
}

std::string docNameOf(uint32_t level, const void* docInfo)
{
    const char* name = nullptr;
    if (docInfo && level == 1)
        name = static_cast<const DOC_INFO_1*>(docInfo)->pDocName;
    else if (docInfo && level == 2)
        name = static_cast<const DOC_INFO_2*>(docInfo)->pDocName;
    return name ? std::string(name) : std::string();
}

MONITOREX MonitorEx = {
    sizeof(MONITOR),
    {
        iEnumPorts,
        iOpenPort,
        iOpenPortEx,
        iStartDocPort,
        iWritePort,
        iReadPort,
        iEndDocPort,
        iClosePort,
        iAddPort,
        iAddPortEx,
        iConfigurePort,
        iDeletePort,
        nullptr,
        nullptr,
    },
};

__attribute__((constructor)) void onLibraryLoad()
{
    MonitorAttach();
}

}  // namespace

std::recursive_mutex& SpoolerSection()
{
    static std::recursive_mutex section;
    return section;
}

void EnterCritSection()
{
    SpoolerSection().lock();
}

void LeaveCritSection()
{
    SpoolerSection().unlock();
}

CPortList& PortList()
{
    if (!m_portlist)
        m_portlist = std::make_unique<CPortList>(nullptr, nullptr);
    return *m_portlist;
}

const std::string& RegistryRoot()
{
    return m_sRegistryRoot;
}

void MonitorAttach()
{
    m_portlist = std::make_unique<CPortList>(nullptr, nullptr);
}

void MonitorDetach()
{
    closeEvent();
    m_sRegistryRoot.clear();
    m_portlist.reset();
}

std::string JobEventName()
{
    const char* name = std::getenv("KOLBA_JOB_EVENT");
    if (name && name[0] == '/' && name[1] != '\0')
        return name;
    // One per user: another user's (or root's) semaphore of that name could not be posted.
    return "/Kolba-" + std::to_string(::getuid());
}

std::string SpoolFileName(const std::string& indocs, const std::string& image_name)
{
    // No page file ends so: page names end in a digit or an image extension.
    return image_name.empty() ? indocs : indocs + image_name + ".spool";
}

KBOOL iEnumPorts(const char* pName, uint32_t Level, uint8_t* pPorts, uint32_t cbBuf, uint32_t* pcbNeeded,
                 uint32_t* pcReturned)
{
    try {
        std::lock_guard lock(SpoolerSection());
        return PortList().EnumPortsW(pName, Level, pPorts, cbBuf, pcbNeeded, pcReturned);
    } catch (...) {
        return KFALSE;
    }
}

KBOOL iOpenPort(const char* pName, KHANDLE* pHandle)
{
    try {
        std::lock_guard lock(SpoolerSection());
        if (!pHandle)
            return KFALSE;
        *pHandle = nullptr;
        tagPort* port = PortList().FindPort(pName);
        if (!port)
            return KFALSE;
        port->flags |= tagPort::kPortOpen;
        *pHandle = port;
        return KTRUE;
    } catch (...) {
        return KFALSE;
    }
}

KBOOL iOpenPortEx(const char* pPortName, const char* /*pPrinterName*/, KHANDLE* pHandle, MONITOR* /*pMonitor*/)
{
    return iOpenPort(pPortName, pHandle);
}

KBOOL iStartDocPort(KHANDLE hPort, const char* pPrinterName, uint32_t JobId, uint32_t Level, const void* pDocInfo)
{
    try {
        std::lock_guard lock(SpoolerSection());
        tagPort* port = portOf(hPort);
        if (!port || (port->flags & tagPort::kJobInProgress))
            return KFALSE;

        const JobOptions options = ReadJobOptions(*port, image_name);
        onefile = options.onefile;
        multipage_tiff = options.multipage_tiff;
        qjpg = options.qjpg;

        const std::string docName = docNameOf(Level, pDocInfo);
        std::string base = port->indocs + (options.original_name ? NormalizeFileName(docName) : image_name);
        if (port->format.compare(0, 3, "raw") == 0) {
            ++PageNo;
            base = BoundedText(base + std::to_string(PageNo) + ".raw");
            // The data takes its name when the job has ended and was not cancelled.
            const size_t slash = base.rfind('/') + 1;
            tempfilename = BoundedText(base.substr(0, slash) + ".kolba-raw-" + base.substr(slash));
        } else {
            base = BoundedText(base);
            tempfilename = BoundedText(SpoolFileName(port->indocs, image_name));
            port->firstPage = NextPageNumber(base);
        }
        NameTempFile = tempfilename;
        NamePrintFile = base;

        // A link planted at the spool file's name, or the spool file of a job that
        // ended without cleaning up, is removed, never followed.
        ::unlink(tempfilename.c_str());
        int fd = -1;
        bool unnamed = false;
        if (port->format.compare(0, 3, "raw") != 0 && !image_name.empty()) {
            fd = openUnnamedSpool(tempfilename.substr(0, tempfilename.rfind('/') + 1));
            unnamed = fd >= 0;
        }
        if (fd < 0)
            fd = ::open(tempfilename.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (unnamed)
            NameTempFile = "/proc/self/fd/" + std::to_string(fd);
        if (fd < 0) {
            const int err = errno;
            spooler::MessageBox(tempfilename + " : ERROR Create File !!! (" + std::strerror(err) + ")", "KolbaPrinter",
                                KOLBA_MB_OK | KOLBA_MB_ICONERROR);
            port->spoolFd = -1;
            const std::string printer = pPrinterName ? pPrinterName : "";
            return restartAndPause(printer, JobId) ? KFALSE : KTRUE;
        }
        port->spoolFd = fd;
        port->spoolUnnamed = unnamed;
        port->spoolBytes = 0;
        port->spoolFailed = false;
        port->spoolPages = SpoolPageCounter{};
        port->spoolPagesOf = NameTempFile;
        // The pages are converted while the job spools, when they can be.
        TPagesAhead::Setup ahead;
        ahead.spoolFd = fd;
        ahead.spoolFile = NameTempFile;
        ahead.base = NamePrintFile;
        ahead.format = FormatCodeOf(port->format);
        ahead.compression = TiffCompressionOf(ahead.format, port->format_ext);
        ahead.qjpg = qjpg;
        ahead.firstPage = port->firstPage;
        ahead.kept = &Interpreter();
        port->ahead = TPagesAhead::Start(ahead, onefile);
        port->outputBase = base;
        port->printerName = BoundedText(pPrinterName ? pPrinterName : "");
        port->flags |= tagPort::kJobInProgress;
        port->jobId = JobId;
        return KTRUE;
    } catch (...) {
        return KFALSE;
    }
}

KBOOL iWritePort(KHANDLE hPort, const uint8_t* pBuffer, uint32_t cbBuf, uint32_t* pcbWritten)
{
    try {
        std::string printer;
        uint32_t jobId = 0;
        {
            std::lock_guard lock(SpoolerSection());
            tagPort* port = portOf(hPort);
            if (!port || port->spoolFd < 0)
                return KTRUE;
            if (port->spoolFailed)
                return KTRUE;  // the job is held already; the rest of its data is not kept
            uint32_t written = 0;
            errno = 0;
            const std::string noRoom = cbBuf ? spoolRoomProblem(port->spoolFd, tempfilename, cbBuf) : std::string();
            const bool ok =
                noRoom.empty() && ((cbBuf == 0) || (pBuffer && writeAll(port->spoolFd, pBuffer, cbBuf, written)));
            if (pcbWritten)
                *pcbWritten = written;
            port->spoolBytes += written;
            if (pBuffer)
                port->spoolPages.feed(pBuffer, written);
            if (port->ahead)
                port->ahead->Feed().Wrote(written);
            if (ok)
                return KTRUE;
            const int err = errno;
            port->spoolFailed = true;
            printer = port->printerName;
            jobId = port->jobId;
            spooler::MessageBox(tempfilename + " : ERROR Write File: " +
                                    (!noRoom.empty() ? noRoom
                                     : err           ? std::strerror(err)
                                                     : "write failed"),
                                "KolbaPrinter", KOLBA_MB_OK | KOLBA_MB_ICONERROR);
        }
        restartAndPause(printer, jobId);
    } catch (...) {
    }
    return KTRUE;
}

KBOOL iReadPort(KHANDLE, uint8_t*, uint32_t, uint32_t*)
{
    return KTRUE;
}

KBOOL iEndDocPort(KHANDLE hPort)
{
    try {
        std::lock_guard lock(SpoolerSection());
        tagPort* port = portOf(hPort);
        if (!port || port->spoolFd < 0)
            return KTRUE;

        errno = 0;
        const bool unnamed = port->spoolUnnamed;
        // A file without a name is read through its descriptor, which stays open
        // until the conversion is done; its size tells whether every byte reached it.
        struct stat st {};
        const bool spoolBad = unnamed ? ::fstat(port->spoolFd, &st) != 0 || uint64_t(st.st_size) != port->spoolBytes
                                      : ::close(port->spoolFd) != 0;
        if (spoolBad && !port->spoolFailed) {
            const int err = errno;
            port->spoolFailed = true;
            spooler::MessageBox(tempfilename + " : ERROR Write File: " + ReasonOf(err, "data lost"), "KolbaPrinter",
                                KOLBA_MB_OK | KOLBA_MB_ICONERROR);
            restartAndPause(port->printerName, port->jobId);
        }
        auto closeSpool = [&] {
            if (unnamed && port->spoolFd >= 0)
                ::close(port->spoolFd);
            port->spoolFd = -1;
            port->spoolUnnamed = false;
        };
        if (!unnamed)
            closeSpool();
        std::shared_ptr<TPagesAhead> ahead = std::move(port->ahead);
        if (ahead)
            ahead->Feed().Close();
        if (port->spoolFailed) {
            ahead.reset();
            // A spool file cut short is never converted: the job waits, held, to be printed again.
            if (unnamed)
                closeSpool();
            else
                removeFile(tempfilename);
            port->spoolFailed = false;
            port->outputBase.clear();
            port->flags &= ~static_cast<uint32_t>(tagPort::kJobInProgress);
            return KTRUE;
        }

        const int format = FormatCodeOf(port->format);
        const int compression = TiffCompressionOf(format, port->format_ext);
        const bool progress = ProgressOf(port->ShowProgress);
        const std::string ext_app = port->ext_app;

        // The page images in the indocs folder are those no program has taken yet
        // (the main program moves the pages it opens): they stay, and this job's
        // pages are numbered after them.
        if (!sameFolder(port->path, port->indocs))
            cleanPageImages(port->path);

        if (format == kFormatRaw) {
            if (spooler::IsCancelled()) {
                removeFile(tempfilename);
            } else if (::rename(tempfilename.c_str(), NamePrintFile.c_str()) != 0) {
                const int err = errno;
                removeFile(tempfilename);
                spooler::MessageBox(NamePrintFile + " : ERROR Write File: " + ReasonOf(err), "KolbaPrinter",
                                    KOLBA_MB_OK | KOLBA_MB_ICONERROR);
                restartAndPause(port->printerName, port->jobId);
                port->outputBase.clear();
                port->flags &= ~static_cast<uint32_t>(tagPort::kJobInProgress);
                return KTRUE;
            }
        }
        PageNo = format == kFormatRaw ? 1 : std::max(port->firstPage, NextPageNumber(NamePrintFile));
        bool converted = true;
        try {
            // the pages counted while spooling, when the file converted is this port's
            const int spooled = port->spoolPagesOf == NameTempFile ? port->spoolPages.pages() : -1;
            if (ahead && (onefile || !ahead->Matches(NameTempFile, NamePrintFile, format, compression, qjpg, PageNo,
                                                     Interpreter())))
                ahead.reset();
            start_convert(format, compression, ext_app, progress, spooled, ahead.get());
            converted = !Interpreter().failed;
        } catch (...) {
            // The job is still finished and removed below.
        }

        ahead.reset();
        if (unnamed)
            closeSpool();
        else if (format != kFormatRaw)
            removeFile(tempfilename);
        postJobEvent();

        port->outputBase.clear();
        port->flags &= ~static_cast<uint32_t>(tagPort::kJobInProgress);

        KHANDLE printer = nullptr;
        if (!converted) {
            restartAndPause(port->printerName, port->jobId);
        } else if (spooler::OpenPrinter(port->printerName, printer)) {
            spooler::SetJob(printer, port->jobId, JOB_CONTROL_DELETE);
            spooler::ClosePrinter(printer);
        }
    } catch (...) {
    }
    return KTRUE;
}

KBOOL iClosePort(KHANDLE hPort)
{
    try {
        std::lock_guard lock(SpoolerSection());
        if (tagPort* port = portOf(hPort))
            port->flags &= ~static_cast<uint32_t>(tagPort::kPortOpen);
    } catch (...) {
    }
    return KTRUE;
}

KBOOL iAddPort(const char* /*pName*/, KHWND /*hWnd*/, const char* /*pMonitorName*/)
{
    try {
        const std::string temp = BoundedText(platform::TempFolder());
        std::lock_guard lock(SpoolerSection());
        PortList().AddPortW("tif", temp.c_str(), "Lumograph Port", 0, "", "");
        PortList().Save(m_sRegistryRoot);
    } catch (...) {
    }
    return KTRUE;
}

KBOOL iAddPortEx(const char*, uint32_t, const uint8_t*, const char*)
{
    return KTRUE;
}

KBOOL iConfigurePort(const char* /*pName*/, KHWND /*hWnd*/, const char* /*pPortName*/)
{
    try {
        std::lock_guard lock(SpoolerSection());
        platform::RegistryReader key;
        std::string program;
        if (key.OpenKey(kProductKey) && key.ReadString("kolba_options", program))
            spooler::ShellOpen(BoundedText(program));
    } catch (...) {
    }
    return KTRUE;
}

KBOOL iDeletePort(const char* /*pName*/, KHWND /*hWnd*/, const char* pPortName)
{
    try {
        bool found = false;
        {
            std::lock_guard lock(SpoolerSection());
            found = PortList().DeletePortW(pPortName) != KFALSE;
            if (found)
                PortList().Save(m_sRegistryRoot);
        }
        if (found)
            spooler::MessageBox("Lumograph port successfully removed.", "Port removed",
                                KOLBA_MB_OK | KOLBA_MB_ICONINFORMATION);
        else
            spooler::MessageBox("An unknown error \n\n Couldn't remove the port.", "Error",
                                KOLBA_MB_OK | KOLBA_MB_ICONERROR);
    } catch (...) {
    }
    return KTRUE;
}

}  // namespace kolba::printmon

extern "C" void SetSpoolerHost(const KolbaSpoolerHost* host)
{
    kolba::spooler::InstallHost(host);
}

extern "C" MONITOREX* InitializePrintMonitor(const char* pRegistryRoot)
{
    using namespace kolba::printmon;
    try {
        m_sRegistryRoot = pRegistryRoot ? pRegistryRoot : "";
        if (const auto problem = openJobEvent(m_hEvent)) {
            if (!problem->foreign)
                kolba::spooler::MessageBox(problem->text, "KolbaPrinter", KOLBA_MB_OK | KOLBA_MB_ICONERROR);
            else if (!namedBefore(*problem->foreign))
                kolba::spooler::MessageBox(problem->text, "KolbaPrinter", KOLBA_MB_OK | KOLBA_MB_ICONWARNING);
        }
        std::lock_guard lock(SpoolerSection());
        PortList().Load(m_sRegistryRoot);
    } catch (...) {
    }
    return &MonitorEx;
}
