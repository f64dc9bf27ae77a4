// libkolbaport.so as a host loads it: two exports, and a job through the loaded table.
#include "PrintmonTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using kolba::test::FakeSpoolerHost;
using kolba::test::kKnownPrinter;
using kolba::test::kMonitorKey;
using kolba::test::PrintmonEnv;

namespace {

// RTLD_NOW resolves every symbol at load time, so an unresolved dependency shows up as a null
// handle; RTLD_LOCAL keeps the library's symbols from being used to resolve later loads.
struct Library {
    void* handle = ::dlopen(KOLBAPORT_PATH, RTLD_NOW | RTLD_LOCAL);
    ~Library()
    {
        if (handle)
            ::dlclose(handle);
    }
};

// Loads the library the way a host does, checks that the two entry points resolve and that three
// internal C++ symbols are not exported, then runs one complete job through the returned monitor
// table.
TEST(KolbaportLibrary, ExportsOnlyTheEntryPointsAndRunsAJob)
{
    PrintmonEnv env;
    // The options file selects raw output with no external program and no progress display, so the
    // job just writes the spooled bytes as a file into indocs.
    env.writeRegistry("ext_app=/opt/kolba/kolba\n", "path=" + env.indocs + "\nformat=tif\n");
    env.writeOptions("format=raw\nimage_name=image\next_app=none\nShowProgress=false\n");

    Library lib;
    ASSERT_NE(lib.handle, nullptr) << ::dlerror();
    auto setHost = reinterpret_cast<PFN_SetSpoolerHost>(::dlsym(lib.handle, KOLBA_EXPORT_SET_SPOOLER_HOST));
    auto init =
        reinterpret_cast<PFN_InitializePrintMonitor>(::dlsym(lib.handle, KOLBA_EXPORT_INITIALIZE_PRINT_MONITOR));
    ASSERT_NE(setHost, nullptr);
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(::dlsym(lib.handle, "_ZN5kolba8printmon11iEndDocPortEPv"), nullptr);
    EXPECT_EQ(::dlsym(lib.handle, "_ZN5kolba8printmon6PageNoE"), nullptr);
    EXPECT_EQ(::dlsym(lib.handle, "_ZN5kolba8platform25GetPrivateProfileStringERKNSt7__cxx1112basic_stringIcSt11char_"
                                  "traitsIcESaIcEEES7_S7_S7_"),
              nullptr);

    FakeSpoolerHost host;
    // The host must be installed before the monitor is initialized, because the monitor calls back
    // through this table.
    setHost(&host.table());
    MONITOREX* table = init(kMonitorKey);
    ASSERT_NE(table, nullptr);
    KHANDLE h = nullptr;
    ASSERT_TRUE(table->Monitor.pfnOpenPort("Kolba", &h));
    DOC_INFO_1 doc{"Doc", nullptr, nullptr};
    // kKnownPrinter makes the fake's OpenPrinter succeed, and 21 is the job id passed through to
    // SetJob.
    ASSERT_TRUE(table->Monitor.pfnStartDocPort(h, kKnownPrinter, 21, 1, &doc));
    const std::string data = "spooled";
    uint32_t written = 0;
    EXPECT_TRUE(table->Monitor.pfnWritePort(h, reinterpret_cast<const uint8_t*>(data.data()), 7, &written));
    EXPECT_TRUE(table->Monitor.pfnEndDocPort(h));
    // The spooled bytes must reach the output file unchanged.
    EXPECT_EQ(kolba::test::ReadAll(env.indocs + "image2.raw"), data);
    EXPECT_EQ(env.eventValue(), 1);
    ASSERT_FALSE(host.jobCalls.empty());
    // The last SetJob call must delete the job once it has been handled.
    EXPECT_EQ(host.jobCalls.back().command, uint32_t{JOB_CONTROL_DELETE});
    // Clears the host before the test ends so the still-loaded library holds no pointer to the
    // FakeSpoolerHost, which is destroyed before the Library is closed.
    setHost(nullptr);
}

}  // namespace
