// One print job from start to end: the job's user, the lock, the delivered list, the
// monitor's port with the spooled data and the conversion, and what CUPS is told.
#include "app/KolbaBackend.h"

#include "app/JobWatch.h"
#include "app/backend/Conversion.h"
#include "app/backend/CupsJob.h"
#include "app/backend/DeliveredJobs.h"
#include "app/backend/JobLock.h"
#include "app/backend/PrintMonitor.h"
#include "app/backend/Spool.h"
#include "app/backend/SpoolerHost.h"
#include "app/backend/StatusLines.h"
#include "app/backend/UserSwitch.h"

#include <csignal>
#include <cstdlib>
#include <memory>

namespace kolba::backend {

volatile std::sig_atomic_t g_cancelled = 0;

namespace {

extern "C" void onSigterm(int)
{
    g_cancelled = 1;
}

}  // namespace

void InstallSigtermHandler()
{
    struct sigaction sa {};
    sa.sa_handler = onSigterm;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A file grown past the size limit fails its write (EFBIG) instead of ending the job.
    signal(SIGXFSZ, SIG_IGN);
}

namespace {

// A cancel that came while the job had not yet touched anything.
bool cancelledEarly()
{
    if (!g_cancelled)
        return false;
    statusLines("INFO:", "Job cancelled");
    return true;
}

// The indocs folder of the job's user, made when missing; the job's exit code when it cannot be.
std::optional<int> makeIndocs(std::string& indocs)
{
    std::string error;
    if (!MakeIndocsFolder(indocs, error)) {
        statusLines("ERROR:", "KolbaPrinter: " + indocs + " : ERROR Create File !!! (" + error + ")");
        return kHold;
    }
    return std::nullopt;
}

// The job's key across retries, as cupsd names the job ("" when it does not answer).
std::string keyOfJob(const Job& job)
{
    const auto known = askCupsd(job.jobId);
    return known ? jobKey(job.jobId, known->createdAt) : std::string();
}

// A job run again after its pages were delivered delivers nothing: its data is read
// to the end, so that the filters end as usual.
std::optional<int> deliveredBefore(const Job& job, const DeliveredJobs& deliveredJobs, const std::string& key)
{
    if (!key.empty() && deliveredJobs.contains(key)) {
        drainInput(job.inputFd);
        statusLines("WARNING:",
                    "The pages of job " + job.jobId + " were delivered before; they are not delivered again");
        return kOk;
    }
    return std::nullopt;
}

// The port the device URI names, the first one for "kolba:/", opened into `hPort`.
std::optional<int> openPort(const MONITOR& ops, const std::string& port, KHANDLE& hPort)
{
    std::string portName = port;
    if (portName.empty()) {
        const auto names = portNames(ops);
        if (names.empty()) {
            statusLines("ERROR:",
                        "The Kolba print monitor has no port (registry key " + std::string(kMonitorKey) + ")");
            return kFailed;
        }
        portName = names.front();
    }
    if (!ops.pfnOpenPort(portName.c_str(), &hPort) || !hPort) {
        statusLines("ERROR:", "The Kolba port \"" + portName + "\" does not exist");
        return kFailed;
    }
    return std::nullopt;
}

// Starts the job's document on the port; the job's exit code when the port is busy.
std::optional<int> startDocument(const MONITOR& ops, KHANDLE hPort, const Job& job, const std::string& printer,
                                 const Host& host)
{
    const uint32_t jobId = static_cast<uint32_t>(std::strtoul(job.jobId.c_str(), nullptr, 10));
    DOC_INFO_1 doc{job.title.c_str(), nullptr, "RAW"};
    if (!ops.pfnStartDocPort(hPort, printer.c_str(), jobId, 1, &doc)) {
        ops.pfnClosePort(hPort);
        const JobControl& jc = host.job();
        if (jc.restart || jc.pause)
            return kHold;
        statusLines("INFO:", "The Kolba port is busy; retrying the job");
        return kRetryCurrent;
    }
    return std::nullopt;
}

// The job's exit code once the monitor has ended the document.
int jobOutcome(Host& host, bool readFailed)
{
    const JobControl& jc = host.job();
    if (jc.restart || jc.pause)
        return kHold;
    // Delivered only with pages in place: a job that gave none may be run again.
    if (!g_cancelled && !readFailed && jc.pagesReported > 0)
        host.delivered();
    if (g_cancelled && g_delivered) {
        statusLines("INFO:", "The cancel came after the pages were delivered");
        return kOk;
    }
    if (g_cancelled) {
        statusLines("INFO:", "Job cancelled");
        return kOk;
    }
    if (readFailed)
        return kFailed;
    return kOk;
}

// Hands the job to the monitor: its port, the spooled data, the conversion.
int deliverThroughMonitor(const Job& job, const std::string& port, DesktopSession session,
                          const DeliveredJobs& deliveredJobs, const std::string& key)
{
    const std::string printer = job.printer.empty() ? std::string("Kolba") : job.printer;
    auto host = std::make_unique<Host>(printer, std::move(session));
    host->m_onDelivered = [&] {
        g_delivered = 1;
        NoteDelivered();
        if (!key.empty() && !deliveredJobs.add(key))
            statusLines("WARNING:", "Unable to note job " + job.jobId + " as delivered in " + deliveredJobs.path());
    };
    std::string error;
    Monitor m;
    if (!loadMonitor(m, host.get(), error)) {
        statusLines("ERROR:", error);
        return kFailed;
    }
    KHANDLE hPort = nullptr;
    if (const auto rc = openPort(*m.ops, port, hPort))
        return *rc;
    if (const auto rc = startDocument(*m.ops, hPort, job, printer, *host))
        return *rc;
    const bool readFailed = !spoolData(job.inputFd, *m.ops, hPort, host->job());
    // The data's end may be a cancel whose signal is still on its way.
    if (!readFailed && !(host->job().restart || host->job().pause))
        cancelledAtEnd(job.jobId);
    convertPages(*m.ops, hPort);
    return jobOutcome(*host, readFailed);
}

}  // namespace

int RunJob(const Job& job)
{
    if (cancelledEarly())
        return kOk;
    const auto port = PortFromUri(job.deviceUri);
    if (!port) {
        statusLines("ERROR:", "Bad device URI \"" + job.deviceUri + "\"; use kolba:/");
        return kFailed;
    }

    DesktopSession session;
    if (const auto rc = becomeJobUser(job, session))
        return *rc;

    if (cancelledEarly())
        return kOk;
    std::string indocs;
    if (const auto rc = makeIndocs(indocs))
        return *rc;
    JobLock lock;
    if (const auto rc = takeJobLock(job, indocs, lock))
        return *rc;

    if (cancelledEarly())
        return kOk;
    const std::string key = keyOfJob(job);
    const DeliveredJobs deliveredJobs(indocs);
    if (cancelledEarly())
        return kOk;
    if (const auto rc = deliveredBefore(job, deliveredJobs, key))
        return *rc;
    return deliverThroughMonitor(job, *port, std::move(session), deliveredJobs, key);
}

}  // namespace kolba::backend
