// Shared pieces of the print-monitor tests: a recording spooler host, a temporary
// user with registry and options file, and small file helpers.
#pragma once

#include "TestEnv.h"
#include "platform/spooler/Spooler.h"

extern "C" void SetSpoolerHost(const KolbaSpoolerHost* host);

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kolba::test {

inline constexpr const char* kMonitorKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Kolba";
inline constexpr const char* kKnownPrinter = "Kolba Printer";

// Records every host call; printers named kKnownPrinter open, others do not.
class FakeSpoolerHost {
public:
    struct JobCall {
        uint32_t jobId;
        uint32_t command;
        bool operator==(const JobCall&) const = default;
        friend void PrintTo(const JobCall& c, std::ostream* os)
        {
            *os << "{job " << c.jobId << ", cmd " << c.command << "}";
        }
    };
    struct Box {
        std::string text, caption;
        uint32_t flags;
    };
    struct Start {
        std::string program;
        std::vector<std::string> args;
    };

    FakeSpoolerHost();
    const KolbaSpoolerHost& table() const { return m_table; }
    void install() const { SetSpoolerHost(&m_table); }  // needs the monitor's objects linked

    std::vector<std::string> opened;  // printer names asked for (also the failed ones)
    std::vector<JobCall> jobCalls;
    int closed = 0;
    std::vector<uint32_t> lastErrors;
    std::vector<Box> boxes;
    std::vector<std::string> shellOpened;
    std::vector<Start> started;
    std::vector<int> progressBegins;  // total pages per ProgressBegin
    std::vector<int> pagesDone;       // per PagesDone call
    int cancelAtPage = 0;             // > 0: the job is cancelled once this page is done

private:
    KolbaSpoolerHost m_table{};
};

// A user environment with the product key, the monitor key, the indocs folder and an
// options file, and a job event of its own.
class PrintmonEnv {
public:
    PrintmonEnv();
    ~PrintmonEnv();

    TestEnv env;
    std::string indocs;       // <data>/Kolba/indocs/ (created)
    std::string optionsFile;  // <config>/Kolba/INI/printopt.ini (folder created, file not)
    std::string eventName;

    // Registry text: [SOFTWARE\Kolba] with `product` lines, monitor key with `monitor` lines.
    void writeRegistry(const std::string& product, const std::string& monitor) const;
    void writeOptions(const std::string& lines) const;  // "[kolbaoption]\n" + lines
    int eventValue() const;                             // current count of the job event
};

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& data);
bool Exists(const std::string& path);  // without following a final symbolic link

}  // namespace kolba::test
