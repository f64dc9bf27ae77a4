// Reading a TIFF that ImageMagick wrote prints none of libtiff's "unknown tag"
// notes; real errors still reach standard error.
#include "workspace/ImageFile.h"
#include "workspace/TiffMessages.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <tiffio.h>
#include <unistd.h>

namespace {

// Runs f with standard error captured into a file; answers what was written.
template <class F> std::string capturedStderr(const QString& file, F&& f)
{
    // Flushing first sends anything stdio buffered earlier to the real standard error, so none of
    // it lands in the capture file.
    std::fflush(stderr);
    // The duplicate of descriptor 2 restores the real standard error afterwards. Redirecting the
    // descriptor itself also catches writes that bypass stdio.
    const int saved = ::dup(2);
    const int fd = ::open(file.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    f();
    // A second flush before restoring keeps text that f left in stdio's buffer inside the file,
    // instead of letting it reach the terminal later.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string text;
    // The file is read only after descriptor 2 is back; if it cannot be opened, the answer is
    // empty.
    if (FILE* in = std::fopen(file.toLocal8Bit().constData(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
            text.append(buf, n);
        std::fclose(in);
    }
    return text;
}

}  // namespace

TEST(TiffMessagesTest, UnknownTagNotesAreDroppedErrorsStay)
{
    QTemporaryDir dir;
    const QString tif = dir.filePath("im.tif");
    // The external convert program writes the TIFF, so its tags are ImageMagick's; a nonzero exit
    // stops the test before loading.
    ASSERT_EQ(QProcess::execute(KOLBA_CONVERT_EXE, {"-size", "64x48", "xc:red", "-density", "300", tif}), 0);
    ASSERT_TRUE(kolba::workspace::InstallTiffMessageFilter());
    QImage page;
    const std::string log = capturedStderr(dir.filePath("err.txt"), [&] {
        page = kolba::workspace::LoadImagePage(tif);
        // A direct warning and a direct error test both sides of the filter: warnings vanish as
        // the unknown-tag notes do, while errors still pass.
        TIFFWarning("test", "a warning");
        TIFFError("test", "a real failure");
    });
    EXPECT_EQ(page.size(), QSize(64, 48));
    EXPECT_EQ(log.find("unknown tag"), std::string::npos) << log;
    EXPECT_EQ(log.find("a warning"), std::string::npos) << log;
    EXPECT_NE(log.find("a real failure"), std::string::npos) << log;
}
