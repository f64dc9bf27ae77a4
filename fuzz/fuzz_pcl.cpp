// Runs the raster interpreter on arbitrary bytes: the first byte picks the
// output format and options, the rest is the spool file. Pages go into a
// temporary folder that is emptied after every input.
#include "printmon/rpcl.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

class QuietHost final : public kolba::printmon::IConvertHost {
public:
    void ProgressBegin(int) override {}
    void ProgressStep(int, int) override {}
    void ProgressEnd() override {}
    bool IsCancelled() override { return false; }
    void MessageBox(const std::string&, const std::string&) override {}
    void Inform(const std::string&, const std::string&) override {}
    void PagesDone(int) override {}
    bool StartProgram(const std::string&, const std::vector<std::string>&) override { return true; }
};

const std::string& WorkDir()
{
    static const std::string dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz_pcl-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        // no registry outside the folder is ever read
        ::setenv("KOLBA_REGISTRY", (tmpl + "/registry.ini").c_str(), 1);
        return tmpl + "/";
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // every form feed writes a page of up to 100 MB: a few per input keep runs short
    if (std::count(data + 1, data + size, std::uint8_t(0x0C)) > 2)
        return -1;
    const std::string& dir = WorkDir();
    static const int kFormats[] = {3, 1, 2, 0, 4, 1, 3, 5};
    static const int kCompressions[] = {5, 4, 3, 5};
    const std::uint8_t flags = data[0];
    int format = kFormats[flags & 7];
    // pages above 100 dpi go to the plain BMP writer only: the encoders under
    // full instrumentation would take seconds per page
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const char* big : {"200", "300", "600"})
        if (bytes.find(big) != std::string_view::npos)
            format = 3;
    const int compression = kCompressions[(flags >> 3) & 3];

    kolba::printmon::TConvertJob job;
    job.NameTempFile = dir + "spool";
    job.NamePrintFile = dir + "image";
    job.onefile = flags & 0x20;
    job.multipage_tiff = flags & 0x40;
    job.qjpg = 50;
    job.oneFileLimit = std::uint64_t(256) << 20;  // stay well inside the fuzzer's memory limit
    if (std::FILE* f = std::fopen(job.NameTempFile.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    QuietHost host;
    kolba::printmon::TRasterInterpreter interp;
    interp.start_convert(job, host, format, compression, (flags & 0x80) ? "kolba" : "none", flags & 0x10);

    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        std::filesystem::remove_all(e.path(), ec);
    return 0;
}
