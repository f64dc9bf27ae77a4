// Starts a print job on arbitrary outside input: the user's options file, the
// document name and the first print data. Input: [name length][name][options
// length, 2 bytes LE][options file text][print data]. The job is dropped
// before EndDocPort (the interpreter has a fuzzer of its own), so no folder
// named by the options is ever cleaned.
#include "printmon/Monitor.h"

#include <semaphore.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Sandbox {
    std::string root;
    std::string optionsFile;

    Sandbox()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz_printmon_job-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        root = tmpl;
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ::setenv("KOLBA_REGISTRY", (root + "/registry.ini").c_str(), 1);
        ::setenv("KOLBA_JOB_EVENT", ("/fuzz_printmon_job-" + std::to_string(::getpid())).c_str(), 1);
        std::filesystem::create_directories(root + "/config/Kolba/INI");
        std::filesystem::create_directories(root + "/data/Kolba/indocs");
        optionsFile = root + "/config/Kolba/INI/printopt.ini";
        std::ofstream(root + "/registry.ini") << "[SOFTWARE\\Kolba]\nformat=png\nimage=image\n"
                                                 "[Monitors\\Kolba]\npath="
                                              << root << "/data/Kolba/indocs/\nformat=tif\n";
        static KolbaSpoolerHost quiet{};
        quiet.size = sizeof quiet;
        quiet.MessageBox = [](void*, const char*, const char*, uint32_t) { return int{KOLBA_IDOK}; };
        SetSpoolerHost(&quiet);
        InitializePrintMonitor("Monitors\\Kolba");
    }

    ~Sandbox()
    {
        ::sem_unlink(std::getenv("KOLBA_JOB_EVENT"));
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Sandbox sandbox;
    using namespace kolba::printmon;

    size_t at = 0;
    const size_t nameLen = size > 0 ? data[at++] : 0;
    const std::string docName(reinterpret_cast<const char*>(data + at), std::min(nameLen, size - at));
    at += docName.size();
    size_t optLen = 0;
    if (at + 2 <= size) {
        optLen = data[at] | (size_t(data[at + 1]) << 8);
        at += 2;
    }
    const std::string options(reinterpret_cast<const char*>(data + at), std::min(optLen, size - at));
    at += options.size();
    std::ofstream(sandbox.optionsFile, std::ios::binary | std::ios::trunc) << options;

    KHANDLE h = nullptr;
    if (!iOpenPort("Kolba", &h))
        std::abort();
    DOC_INFO_1 doc{docName.c_str(), nullptr, nullptr};
    if (iStartDocPort(h, "printer", 1, 1, &doc)) {
        uint32_t written = 0;
        iWritePort(h, data + at, static_cast<uint32_t>(size - at), &written);
        // Drop the job without converting it.
        tagPort& port = *static_cast<tagPort*>(h);
        if (port.spoolFd >= 0)
            ::close(port.spoolFd);
        port.spoolFd = -1;
        port.ahead.reset();
        port.flags &= ~static_cast<uint32_t>(tagPort::kJobInProgress);
        // Everything the job named stays inside the indocs folder; a spool file without
        // a name is reached through the process's own descriptor.
        const bool unnamedSpool = NameTempFile.rfind("/proc/self/fd/", 0) == 0;
        if ((!unnamedSpool && NameTempFile.rfind(port.indocs, 0) != 0) || NamePrintFile.rfind(port.indocs, 0) != 0)
            std::abort();
        if (!tempfilename.empty())
            std::filesystem::remove(tempfilename);
    }
    iClosePort(h);
    return 0;
}
