// Settings files as found on disk: any bytes, loaded with detection and as UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/vcl/TStringList.h"

namespace {

// Makes one empty, unique file under TMPDIR or /tmp and returns its path; it is made once per
// process and rewritten for each input.
std::string tempFile()
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_stringlist.XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd >= 0)
        ::close(fd);
    return path;
}

void check(const TStringList& l)
{
    // The value lookups only have to run without crashing; their results are dropped.
    if (l.Count() > 0) {
        (void)l.Values(l.Names(0));
        (void)l.Values(QStringLiteral("lang"));
    }
    // Comma text must read back to the same lines.
    TStringList back;
    // Two round trips must give back exactly the same lines: once through comma text and once
    // through plain text.
    back.SetCommaText(l.CommaText());
    if (back.Lines() != l.Lines())
        std::abort();
    TStringList again;
    again.SetText(l.Text());
    if (again.Lines() != l.Lines())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = tempFile();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const QString qpath = QString::fromStdString(path);
    // The file is loaded once with Default and once as UTF-8; it was just written, so a failed
    // load aborts.
    for (TEncoding enc : {TEncoding::Default, TEncoding::UTF8}) {
        TStringList l;
        if (!l.LoadFromFile(qpath, enc))
            std::abort();
        check(l);
    }
    TStringList comma;
    // The raw bytes are also parsed as comma text and written back out, with no comparison.
    comma.SetCommaText(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    (void)comma.CommaText();
    return 0;
}
