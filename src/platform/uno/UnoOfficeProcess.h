// The office process that the late-binding layer starts: soffice accepting UNO
// connections on a private pipe (never a socket), in its own process group.
#pragma once

#include "platform/uno/OleVariant.h"

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <thread>

namespace kolba::ole {

// "kolba_<uid>" unless the options name a pipe.
QString PipeNameFor(const OfficeOptions& options);

// The socket file behind the office's pipe of that name: /tmp/OSL_PIPE_<uid>_<name>
// (/var/tmp when /tmp is not writable), where the office makes it and looks for it.
QString PipeSocketPath(const QString& pipe);

// Empty when the pipe may be used: nothing there yet, or a socket of this user.
// Otherwise why it must not be used (another user's file, or not a socket).
QString RefusePipeSocket(const QString& pipe);

// True when the socket file of that pipe name belongs to another user: a name in the
// sticky /tmp that this user can neither use nor remove.
bool PipeTakenByAnotherUser(const QString& pipe);

// A pipe name of the form <pipe>_<random hex> whose socket file does not exist yet;
// empty when none was found in a few tries.
QString FreePipeNameBeside(const QString& pipe);

// The launcher that is started is waited for by a thread of its own from the
// start, so that it never stays behind as a zombie, also once it is detached.
class OfficeProcess {
public:
    OfficeProcess() = default;
    ~OfficeProcess();
    OfficeProcess(const OfficeProcess&) = delete;
    OfficeProcess& operator=(const OfficeProcess&) = delete;

    // Starts soffice; false with a message when it cannot be started.
    bool Start(const OfficeOptions& options, const QString& pipe, QString* error);
    bool Running();
    int ExitCode() const { return m_exitCode; }
    // Waits up to graceMs for the office to end, then ends its process group.
    void Stop(int graceMs = 10000);
    // Forgets the process and leaves it running (the user's document stays open).
    void Detach();
    static void Sleep(int ms);

private:
    struct Ended {
        std::atomic<bool> done{false};
        std::atomic<int> exitCode{0};
    };
    void releaseWaiter();

    pid_t m_pid = -1;
    int m_exitCode = 0;
    std::shared_ptr<Ended> m_ended;
    std::thread m_waiter;
};

}  // namespace kolba::ole
