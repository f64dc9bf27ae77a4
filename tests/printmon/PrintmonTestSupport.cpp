/*
 * A fake spooler host fills a KolbaSpoolerHost function table with captureless lambdas whose
 * context pointer leads back to the FakeSpoolerHost, so every call made through the table is
 * recorded there. PrintmonEnv prepares a per-test user setup: the indocs folder, the INI folder,
 * and a named semaphore whose name is published through KOLBA_JOB_EVENT for the code under test.
 * ReadAll, WriteAll and Exists are small binary file helpers.
 */
#include "PrintmonTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kolba::test {
namespace {

FakeSpoolerHost& self(void* ctx)
{
    // ctx is always the m_table.context set in the constructor, so the cast is valid only while
    // that FakeSpoolerHost object is alive at its original address.
    return *static_cast<FakeSpoolerHost*>(ctx);
}

// Only the address matters: it serves as the single printer handle that OpenPrinter hands out and
// SetJob checks.
int g_printerToken = 0;

}  // namespace

FakeSpoolerHost::FakeSpoolerHost()
{
    // The table records its own size and a context pointer to this host; the lambdas capture
    // nothing so they convert to plain function pointers.
    m_table.size = sizeof(KolbaSpoolerHost);
    m_table.context = this;
    m_table.OpenPrinter = [](void* ctx, const char* name, KHANDLE* h) -> KBOOL {
        // A null name is recorded as an empty string, so failed opens still show up in opened.
        self(ctx).opened.push_back(name ? name : "");
        if (!name || std::string(name) != kKnownPrinter)
            return KFALSE;
        *h = &g_printerToken;
        return KTRUE;
    };
    m_table.SetJob = [](void* ctx, KHANDLE h, uint32_t job, uint32_t command) -> KBOOL {
        EXPECT_EQ(h, &g_printerToken);
        self(ctx).jobCalls.push_back({job, command});
        return KTRUE;
    };
    m_table.ClosePrinter = [](void* ctx, KHANDLE) -> KBOOL {
        ++self(ctx).closed;
        return KTRUE;
    };
    m_table.SetLastError = [](void* ctx, uint32_t code) { self(ctx).lastErrors.push_back(code); };
    m_table.MessageBox = [](void* ctx, const char* text, const char* caption, uint32_t flags) -> int {
        self(ctx).boxes.push_back({text, caption, flags});
        return KOLBA_IDOK;
    };
    m_table.StartProgram = [](void* ctx, const char* program, const char* const* argv) -> KBOOL {
        Start s{program, {}};
        // Collects arguments until the null terminator; a null argv yields an empty list.
        for (; argv && *argv; ++argv)
            s.args.push_back(*argv);
        self(ctx).started.push_back(s);
        return KTRUE;
    };
    m_table.ProgressBegin = [](void* ctx, int total) { self(ctx).progressBegins.push_back(total); };
    m_table.PagesDone = [](void* ctx, int pages) { self(ctx).pagesDone.push_back(pages); };
    m_table.IsCancelled = [](void* ctx) -> KBOOL {
        const FakeSpoolerHost& h = self(ctx);
        // Cancellation is driven by page reports: with cancelAtPage 2 it answers true once the
        // latest PagesDone value reaches 2, and false before any page is reported.
        return h.cancelAtPage > 0 && !h.pagesDone.empty() && h.pagesDone.back() >= h.cancelAtPage ? KTRUE : KFALSE;
    };
    m_table.ShellOpen = [](void* ctx, const char* path) -> KBOOL {
        self(ctx).shellOpened.push_back(path);
        return KTRUE;
    };
}

PrintmonEnv::PrintmonEnv()
{
    // The counter, together with the pid, gives each environment in a process and across processes
    // a distinct semaphore name.
    static std::atomic<int> counter{0};
    indocs = env.dataHome().toStdString() + "/Kolba/indocs/";
    optionsFile = env.configHome().toStdString() + "/Kolba/INI/printopt.ini";
    std::filesystem::create_directories(indocs);
    std::filesystem::create_directories(env.configHome().toStdString() + "/Kolba/INI");
    // A leftover semaphore with the same name is unlinked first so eventValue starts from a fresh
    // object, and setenv overwrites any previous value.
    eventName = "/kolba-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    ::sem_unlink(eventName.c_str());
    ::setenv("KOLBA_JOB_EVENT", eventName.c_str(), 1);
}

PrintmonEnv::~PrintmonEnv()
{
    ::sem_unlink(eventName.c_str());
    ::unsetenv("KOLBA_JOB_EVENT");
}

void PrintmonEnv::writeRegistry(const std::string& product, const std::string& monitor) const
{
    // Builds one text with two sections: the product key followed by the product lines, then the
    // monitor key followed by the monitor lines.
    std::string text = "[SOFTWARE\\Kolba]\n" + product + "\n[" + kMonitorKey + "]\n" + monitor + "\n";
    env.writeRegistry(QString::fromStdString(text));
}

void PrintmonEnv::writeOptions(const std::string& lines) const
{
    WriteAll(optionsFile, "[kolbaoption]\n" + lines);
}

int PrintmonEnv::eventValue() const
{
    // Opening without O_CREAT fails when no one has created the event, which is reported as -1.
    sem_t* s = ::sem_open(eventName.c_str(), 0);
    if (s == SEM_FAILED)
        return -1;
    int v = -1;
    ::sem_getvalue(s, &v);
    ::sem_close(s);
    return v;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    // ASSERT_TRUE in a void helper aborts only this function; the calling test keeps running
    // unless it checks for fatal failures.
    ASSERT_TRUE(out.good()) << path;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    // Uses lstat, so a symbolic link counts as existing even when its target is missing.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace kolba::test
