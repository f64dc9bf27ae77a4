// Big pages under a memory limit: the assembly sizes its page workers by the pages
// of the run and the memory left, and a page that runs out of memory while others
// are in flight runs again later; with one worker or many the same pages come out,
// numbered without a gap. The limited runs are this program run again as a child
// under RLIMIT_AS.
#include "AddressSpaceLimit.h"
#include "assembly_fixture.h"

#include "workspace/uPageJobs.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace assemblytest;

namespace {

constexpr int kPages = 8;
constexpr int kSide = 2000;

// The pages p1.png .. p8.png in dir, each its own pattern.
void writePages(const QString& dir)
{
    for (int i = 1; i <= kPages; ++i) {
        QImage img(kSide, kSide, QImage::Format_RGB32);
        for (int y = 0; y < kSide; ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < kSide; ++x)
                line[x] = ((x / 50 + y / 40 + i) % 4) ? qRgb(250, 250, 245) : qRgb(20 * i, 90, (x + y) & 255);
        }
        ASSERT_TRUE(img.save(QStringLiteral("%1/p%2.png").arg(dir).arg(i), "PNG", 90));
    }
}

// Assembles the pages of dir (at 300 dpi into 300 dpi PNG pages, every second one
// turned) and tells what came out: the files with a digest of their bytes, the
// records' numbers and names, and the messages shown.
QStringList assemble(const QString& dir, long long headroom)
{
    AssemblyFixture f;
    for (int i = 1; i <= kPages; ++i) {
        gallerytest::Record r;
        r.name = QStringLiteral("p%1.png").arg(i);
        r.width = r.height = kSide;
        r.dpi = 300;
        r.frame = {0, 0, kSide * 25.4L / 300, kSide * 25.4L / 300};
        r.rotate = i % 2 ? 0 : 90;
        f.addWithPath(r, QStringLiteral("%1/p%2.png").arg(dir).arg(i));
    }
    f.wv().s_dpi = 300;
    f.wv().AssemblyParams.ImgFormat = 0;
    if (headroom > 0 && !kolba::test::LimitAddressSpace(headroom))
        return {"setrlimit failed"};
    f.wv().Assembly(false);
    QStringList seen;
    for (const QString& name : f.assemblyFiles()) {
        QFile file(f.wv().Path_Assembly + name);
        file.open(QIODevice::ReadOnly);
        seen << name + " " + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
    }
    for (int r = 0; r < f.assembly().RecordCount(); ++r)
        seen << "record " + f.page(r, "num").toString() + " " + f.page(r, "name_img").toString();
    for (const auto& shown : f.dialogs.shown())
        seen << "shown " + shown.text;
    return seen;
}

}  // namespace

// Run by the test below as a child: the pages of KOLBA_TEST_PAGES under an
// address-space limit KOLBA_TEST_HEADROOM bytes above what the process takes,
// what came out written to KOLBA_TEST_RESULT.
TEST(DISABLED_AssemblyMemoryChild, Run)
{
    kolba::test::RunAsLimitedChild(
        [](const kolba::test::LimitedChildInput& in) { return assemble(in.pages, in.headroom); });
}

TEST(AssemblyMemoryTest, BigPagesUnderALimitComeOutAsWithOneWorker)
{
    KOLBA_SKIP_WITHOUT_ADDRESS_SPACE_LIMIT();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writePages(dir.path());
    if (HasFatalFailure())
        return;
    qputenv("KOLBA_PAGE_WORKERS", "1");
    const QStringList one = assemble(dir.path(), 0);
    qunsetenv("KOLBA_PAGE_WORKERS");
    ASSERT_EQ(one.size(), 2 * kPages) << one.join('\n').toStdString();  // no message

    // 400 MB above what the child takes: eight workers at once run out of memory
    // (and wait with their buffers given back), two or three do not.
    const long long headroom = 400LL << 20;
    for (const char* workers : {"8", ""}) {
        SCOPED_TRACE(std::string("KOLBA_PAGE_WORKERS=") + workers);
        EXPECT_EQ(
            kolba::test::RunLimitedChild("DISABLED_AssemblyMemoryChild.Run", dir.path(), headroom, workers, 240000)
                .toStdString(),
            one.join('\n').toStdString());
    }
}
