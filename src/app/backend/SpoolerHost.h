// The spooler host the print monitor calls back: the printer handle and its job
// control, message boxes and progress as CUPS status lines, and the program's start.
#pragma once

#include "app/KolbaBackend.h"

#include "platform/spooler/Spooler.h"

#include <functional>
#include <string>

namespace kolba::backend {

// What the monitor did to the job through the printer handle.
struct JobControl {
    std::string printer;
    bool restart = false;
    bool pause = false;
    bool deleted = false;
    bool cancel = false;
    int pagesReported = 0;
};

class Host {
public:
    Host(std::string printer, DesktopSession session);

    KolbaSpoolerHost table();

    const JobControl& job() const { return m_job; }

    // Called once per job when the monitor got its pages into place; runs `m_onDelivered`.
    std::function<void()> m_onDelivered;
    void delivered();

private:
    static Host& self(void* context) { return *static_cast<Host*>(context); }

    static KBOOL openPrinter(void* context, const char* printerName, KHANDLE* phPrinter);
    static KBOOL setJob(void* context, KHANDLE hPrinter, uint32_t, uint32_t command);
    static KBOOL closePrinter(void* context, KHANDLE hPrinter);
    static int messageBox(void*, const char* text, const char* caption, uint32_t flags);
    static void progressBegin(void*, int totalPages);
    static void progressStep(void*, int pagesDone, int totalPages);
    // CUPS's page accounting, with or without the progress display.
    static void pagesDone(void* context, int pages);
    static void progressEnd(void*) {}
    static KBOOL isCancelled(void*) { return g_cancelled ? KTRUE : KFALSE; }
    static KBOOL startProgram(void* context, const char* program, const char* const* argv);
    static KBOOL shellOpen(void* context, const char* path);

    JobControl m_job;
    DesktopSession m_session;
};

}  // namespace kolba::backend
