// Installed host services and their defaults.
#include "platform/spooler/SpoolerHost.h"

#include <spawn.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

// Declared for posix_spawn below, so a spawned child gets this process's environment.
extern char** environ;

namespace kolba::spooler {
namespace {

KolbaSpoolerHost g_host{};  // all null: defaults everywhere
// Per-thread error code, written by SetLastError only while no host SetLastError entry is
// installed; LastError reads just this value.
thread_local uint32_t t_lastError = 0;

// Builds a null-terminated argv with the program itself as argv[0], then each of args; an empty
// program fails without spawning. posix_spawn does no PATH search, so program must be a path.
bool spawnProgram(const std::string& program, const std::vector<std::string>& args)
{
    if (program.empty())
        return false;
    std::vector<char*> argv;
    // Two extra slots: argv[0] and the terminating null.
    argv.reserve(args.size() + 2);
    // posix_spawn takes char* const[], and the strings outlive the call, so dropping const here
    // changes nothing.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // No wait: the child runs on its own; the host process reaps it or exits.
    return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

}  // namespace

// Starts from an all-null table, then copies at most host->size bytes. A smaller table from the
// host leaves the later entries null, so they fall back to their defaults, and a larger one is cut
// to the entries known here.
void InstallHost(const KolbaSpoolerHost* host)
{
    g_host = KolbaSpoolerHost{};
    if (!host)
        return;
    const std::size_t n = std::min<std::size_t>(host->size, sizeof(KolbaSpoolerHost));
    std::memcpy(&g_host, host, n);
    // Records the size of what g_host now holds, whatever size the host reported.
    g_host.size = sizeof(KolbaSpoolerHost);
}

bool OpenPrinter(const std::string& printerName, KHANDLE& printer)
{
    // Cleared first, so the caller sees null both on failure and when no host entry exists.
    printer = nullptr;
    if (!g_host.OpenPrinter)
        return false;
    return g_host.OpenPrinter(g_host.context, printerName.c_str(), &printer) != 0;
}

bool SetJob(KHANDLE printer, uint32_t jobId, uint32_t command)
{
    // Without a host entry the && stops early and the call reports failure.
    return g_host.SetJob && g_host.SetJob(g_host.context, printer, jobId, command) != 0;
}

bool ClosePrinter(KHANDLE printer)
{
    return g_host.ClosePrinter && g_host.ClosePrinter(g_host.context, printer) != 0;
}

void SetLastError(uint32_t code)
{
    if (g_host.SetLastError)
        g_host.SetLastError(g_host.context, code);
    else
        t_lastError = code;
}

uint32_t LastError()
{
    return t_lastError;
}

int MessageBox(const std::string& text, const std::string& caption, uint32_t flags)
{
    if (g_host.MessageBox)
        return g_host.MessageBox(g_host.context, text.c_str(), caption.c_str(), flags);
    // The default prints instead of asking: a warning icon in the icon bits gives WARNING, else
    // any set error bit gives ERROR, else INFO. It then answers as if OK had been pressed.
    const uint32_t icon = flags & 0x00F0;
    const char* level = icon == KOLBA_MB_ICONWARNING ? "WARNING" : (flags & KOLBA_MB_ICONERROR) ? "ERROR" : "INFO";
    std::fprintf(stderr, "%s: %s: %s\n", level, caption.c_str(), text.c_str());
    return KOLBA_IDOK;
}

void ProgressBegin(int totalPages)
{
    if (g_host.ProgressBegin)
        g_host.ProgressBegin(g_host.context, totalPages);
}

void ProgressStep(int pagesDone, int totalPages)
{
    if (g_host.ProgressStep)
        g_host.ProgressStep(g_host.context, pagesDone, totalPages);
}

void ProgressEnd()
{
    if (g_host.ProgressEnd)
        g_host.ProgressEnd(g_host.context);
}

bool IsCancelled()
{
    return g_host.IsCancelled && g_host.IsCancelled(g_host.context) != 0;
}

void PagesDone(int pages)
{
    if (g_host.PagesDone)
        g_host.PagesDone(g_host.context, pages);
}

bool StartProgram(const std::string& program, const std::vector<std::string>& args)
{
    // The host entry receives only the arguments, null-terminated, with the program passed
    // separately; the default builds argv[0] itself.
    if (g_host.StartProgram) {
        std::vector<const char*> argv;
        argv.reserve(args.size() + 1);
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        return g_host.StartProgram(g_host.context, program.c_str(), argv.data()) != 0;
    }
    return spawnProgram(program, args);
}

bool ShellOpen(const std::string& path)
{
    if (g_host.ShellOpen)
        return g_host.ShellOpen(g_host.context, path.c_str()) != 0;
    // Without a host entry, the path itself is started as a program with no arguments.
    return StartProgram(path, {});
}

}  // namespace kolba::spooler
