// The office process that the late-binding layer starts: soffice accepting UNO
// connections on a private pipe (never a socket), in its own process group.
#pragma once

#include "platform/uno/OleVariant.h"

#include <sys/types.h>

namespace kolba::ole {

// "kolba_<uid>" unless the options name a pipe.
QString PipeNameFor(const OfficeOptions& options);

class OfficeProcess {
public:
    OfficeProcess() = default;
    OfficeProcess(const OfficeProcess&) = delete;
    OfficeProcess& operator=(const OfficeProcess&) = delete;

    // Starts soffice; false with a message when it cannot be started.
    bool Start(const OfficeOptions& options, const QString& pipe, QString* error);
    bool Running();
    int ExitCode() const { return m_exitCode; }
    // Waits up to 10 s for the office to end, then ends its process group.
    void Stop();
    // Forgets the process and leaves it running (the user's document stays open).
    void Detach();
    static void Sleep(int ms);

private:
    pid_t m_pid = -1;
    int m_exitCode = 0;
};

}  // namespace kolba::ole
