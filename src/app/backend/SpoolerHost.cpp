// The spooler host the print monitor calls back: the printer handle and its job
// control, message boxes and progress as CUPS status lines, and the program's start.
#include "app/backend/SpoolerHost.h"

#include "app/JobWatch.h"
#include "app/backend/ProgramStart.h"
#include "app/backend/StatusLines.h"

#include <utility>

namespace kolba::backend {

// The printer name stored in m_job is the only name openPrinter accepts.
Host::Host(std::string printer, DesktopSession session) : m_session(std::move(session))
{
    m_job.printer = std::move(printer);
}

// The table carries this as its context, and every static callback recovers the Host through
// self(context). The Host therefore has to outlive the monitor's use of the table. SetLastError is
// left null.
KolbaSpoolerHost Host::table()
{
    KolbaSpoolerHost h{};
    h.size = sizeof(KolbaSpoolerHost);
    h.context = this;
    h.OpenPrinter = &Host::openPrinter;
    h.SetJob = &Host::setJob;
    h.ClosePrinter = &Host::closePrinter;
    h.SetLastError = nullptr;
    h.MessageBox = &Host::messageBox;
    h.ProgressBegin = &Host::progressBegin;
    h.ProgressStep = &Host::progressStep;
    h.ProgressEnd = &Host::progressEnd;
    h.IsCancelled = &Host::isCancelled;
    h.StartProgram = &Host::startProgram;
    h.ShellOpen = &Host::shellOpen;
    h.PagesDone = &Host::pagesDone;
    return h;
}

// Runs the delivery callback at most once, since it is cleared afterwards. A later call, from
// jobOutcome after startProgram has already delivered, notes nothing twice.
void Host::delivered()
{
    if (m_onDelivered) {
        m_onDelivered();
        m_onDelivered = nullptr;
    }
}

// The only printer handle ever given out is the address of m_job, and only for an exact name
// match. A failed open leaves the caller's handle null.
KBOOL Host::openPrinter(void* context, const char* printerName, KHANDLE* phPrinter)
{
    Host& h = self(context);
    if (!phPrinter)
        return KFALSE;
    *phPrinter = nullptr;
    if (!printerName || h.m_job.printer != printerName)
        return KFALSE;
    *phPrinter = &h.m_job;
    return KTRUE;
}

// Unknown commands are accepted and ignored. The flags set here are read later by startDocument,
// spoolData and jobOutcome to hold or stop the job.
KBOOL Host::setJob(void* context, KHANDLE hPrinter, uint32_t, uint32_t command)
{
    Host& h = self(context);
    if (hPrinter != &h.m_job)
        return KFALSE;
    switch (command) {
    case JOB_CONTROL_RESTART: h.m_job.restart = true; break;
    case JOB_CONTROL_PAUSE: h.m_job.pause = true; break;
    case JOB_CONTROL_DELETE: h.m_job.deleted = true; break;
    case JOB_CONTROL_CANCEL: h.m_job.cancel = true; break;
    default: break;
    }
    return KTRUE;
}

// There is nothing to free; the call only confirms that the handle is this host's.
KBOOL Host::closePrinter(void* context, KHANDLE hPrinter)
{
    return hPrinter == &self(context).m_job ? KTRUE : KFALSE;
}

int Host::messageBox(void*, const char* text, const char* caption, uint32_t flags)
{
    const std::string msg = std::string(caption ? caption : "") + ": " + (text ? text : "");
    // The mask keeps the icon bits. Any icon other than information or warning is reported as
    // ERROR. The reply is always OK, because no one can answer a status line.
    const uint32_t icon = flags & 0x00F0;
    statusLines(icon == KOLBA_MB_ICONINFORMATION ? "INFO:" : icon == KOLBA_MB_ICONWARNING ? "WARNING:" : "ERROR:", msg);
    return KOLBA_IDOK;
}

void Host::progressBegin(void*, int totalPages)
{
    statusLines("INFO:", totalPages > 0 ? "Converting " + std::to_string(totalPages) + " page(s)"
                                        : std::string("The job has no pages"));
}

void Host::progressStep(void*, int pagesDone, int totalPages)
{
    NoteProgress();
    statusLines("INFO:", "printing page " + std::to_string(pagesDone) + " of " + std::to_string(totalPages));
}

// CUPS's page accounting, with or without the progress display.
void Host::pagesDone(void* context, int pages)
{
    Host& h = self(context);
    NoteProgress();
    // Pages are reported one PAGE line each and only moving forward. For example, with 2 reported
    // and pages = 5, lines "3 1", "4 1" and "5 1" are written. A smaller count adds nothing.
    while (h.m_job.pagesReported < pages) {
        ++h.m_job.pagesReported;
        statusLines("PAGE:", std::to_string(h.m_job.pagesReported) + " 1");
    }
}

// The cancel check comes before delivered(), so a cancelled job is never noted as delivered. The
// job counts as delivered even when the program name turns out to be empty.
KBOOL Host::startProgram(void* context, const char* program, const char* const* argv)
{
    // A cancelled job is not delivered, and nothing that could block comes first.
    if (g_cancelled) {
        statusLines("INFO:", "Job cancelled: Kolba is not started");
        return KFALSE;
    }
    // The monitor starts the program once the job's pages are in place.
    self(context).delivered();
    if (!program || !*program)
        return KFALSE;
    return StartProgram(self(context).m_session, program, argv) ? KTRUE : KFALSE;
}

KBOOL Host::shellOpen(void* context, const char* path)
{
    // The path becomes the program, with an empty argument list.
    const char* none[] = {nullptr};
    return startProgram(context, path, none);
}

}  // namespace kolba::backend
