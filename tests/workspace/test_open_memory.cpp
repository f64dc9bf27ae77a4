// Big pages opened under a memory limit: the opening sizes its page workers by the
// largest page header of the run and the memory left, and a file that runs out of
// memory while others are in flight is read again later; with one worker or many
// the same records and thumbnails come, in the same order, none refused. The
// limited runs are this program run again as a child under RLIMIT_AS.
#include "AddressSpaceLimit.h"
#include "gallery_fixture.h"

#include "workspace/uWorkspaceOperations.h"

#include <QCryptographicHash>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace gallerytest;

namespace {

constexpr int kFiles = 4;  // chosen in the dialog, then again as printed pages
constexpr int kSide = 4000;

// The address space the stacks of n threads take.
long long stacksOf(long long n)
{
    rlimit limit{};
    const long long stack =
        getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ? 8LL << 20 : (long long)limit.rlim_cur;
    return n * stack;
}

// Qt's pool threads, which the opening starts before its pages.
long long poolThreads()
{
    return std::max(1, QThread::idealThreadCount());
}

// The pages p1.bmp .. p4.bmp in dir, each its own size, pattern and resolution.
void writePages(const QString& dir)
{
    for (int i = 1; i <= kFiles; ++i) {
        QImage img(kSide + 10 * i, kSide, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                line[x] = ((x / 50 + y / 40 + i) % 4) ? qRgb(250, 250, 245) : qRgb(20 * i, 90, (x + y) & 255);
        }
        const int dpm = int((100 + 50 * i) / 0.0254 + 0.5);
        img.setDotsPerMeterX(dpm);
        img.setDotsPerMeterY(dpm);
        const QString path = QStringLiteral("%1/p%2.bmp").arg(dir).arg(i);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString() << ": " << file.errorString().toStdString();
        ASSERT_TRUE(img.convertToFormat(QImage::Format_RGB888).save(&file, "BMP") && file.flush())
            << path.toStdString() << ": " << file.errorString().toStdString() << ", "
            << QStorageInfo(dir).bytesAvailable() / (1 << 20) << " MB free";
        file.close();
        ASSERT_EQ(file.error(), QFileDevice::NoError) << path.toStdString() << ": " << file.errorString().toStdString();
    }
}

QByteArray digest(const QImage& image)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(QByteArray::number(int(image.format())) + ' ' + QByteArray::number(image.width()) + 'x' +
                 QByteArray::number(image.height()));
    for (int y = 0; y < image.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(image.constScanLine(y)),
                                    qsizetype(image.width()) * image.depth() / 8));
    return hash.result().toHex();
}

// Opens the pages of dir through the Open dialog, then again as the printer's
// pages image1..image4 of indocs, and tells what came: each record's fields with a
// digest of its thumbnail, and the messages shown.
QStringList open(const QString& dir, long long headroom)
{
    GalleryFixture f;
    TWorkspaceOperations opening;
    f.wv().SetWorkspaceOperations(&opening);
    f.wv().Path_ScanDocs = f.env.root() + "/scandocs/";
    f.wv().Path_InDocs = f.env.root() + "/indocs/";
    QDir().mkpath(f.wv().Path_ScanDocs);
    QDir().mkpath(f.wv().Path_InDocs);
    QStringList chosen;
    for (int i = 1; i <= kFiles; ++i) {
        chosen << QStringLiteral("%1/p%2.bmp").arg(dir).arg(i);
        // A second name for the same file: the pages take 190 MB once, not twice.
        const QByteArray from = QFile::encodeName(QStringLiteral("%1/p%2.bmp").arg(dir).arg(i));
        const QByteArray to = QFile::encodeName(f.wv().Path_InDocs + QStringLiteral("image%1.bmp").arg(i));
        if (::link(from.constData(), to.constData()) != 0)
            return {QStringLiteral("cannot link %1 to %2: %3")
                        .arg(QString::fromLocal8Bit(from), QString::fromLocal8Bit(to),
                             QString::fromLocal8Bit(strerror(errno)))};
    }
    f.dialogs.QueueFileNames(chosen);
    const long long before = kolba::test::AddressSpaceInUse();
    if (headroom > 0 && !kolba::test::LimitAddressSpace(headroom))
        return {"setrlimit failed"};
    QStringList seen;
    seen << QStringLiteral("dialog %1").arg(f.wv().OpenFiles(1));
    seen << QStringLiteral("printer %1").arg(f.wv().OpenFiles(0));
    TMemData& ds = f.images();
    for (int r = 0; r < ds.RecordCount(); ++r) {
        QStringList fields;
        for (const char* name :
             {"name_img", "sort_id", "MultiIndex", "img_width", "img_height", "img_dpi", "pos1_x", "pos1_y"})
            fields << ds.ValueAt(r, name).toString();
        seen << fields.join(' ') + " " + digest(ds.ValueAt(r, "img").value<QImage>());
    }
    seen << QStringLiteral("thumbnails %1").arg(f.view().ImageCount());
    for (const auto& shown : f.dialogs.shown())
        if (shown.kind == "MessageDlg")
            seen << "shown " + shown.text;
    // For a failure's log: what the process had.
    const auto threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    std::fprintf(stderr, "address space: %lld MB in use before, %lld MB after, limit %lld MB above; %lld threads\n",
                 before >> 20, kolba::test::AddressSpaceInUse() >> 20, headroom >> 20, (long long)threads);
    return seen;
}

// Runs DISABLED_OpenMemoryChild.Run as a child on the pages of dir under headroom,
// with KOLBA_PAGE_WORKERS set to workers ("": unset); what it saw, "" when it did
// not end within ms or failed.
QString openInChild(const QString& dir, long long headroom, const char* workers, int ms)
{
    return kolba::test::RunLimitedChild("DISABLED_OpenMemoryChild.Run", dir, headroom, workers, ms);
}

}  // namespace

// Run by the test below as a child: the pages of KOLBA_TEST_PAGES under an
// address-space limit KOLBA_TEST_HEADROOM bytes above what the process takes,
// what came written to KOLBA_TEST_RESULT.
TEST(DISABLED_OpenMemoryChild, Run)
{
    kolba::test::RunAsLimitedChild(
        [](const kolba::test::LimitedChildInput& in) { return open(in.pages, in.headroom); });
}

TEST(OpenMemoryTest, BigPagesUnderALimitOpenAsWithOneWorker)
{
    KOLBA_SKIP_WITHOUT_ADDRESS_SPACE_LIMIT();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writePages(dir.path());
    if (HasFatalFailure())
        return;
    qputenv("KOLBA_PAGE_WORKERS", "1");
    const QStringList one = open(dir.path(), 0);
    qunsetenv("KOLBA_PAGE_WORKERS");
    ASSERT_EQ(one.size(), 2 + 2 * kFiles + 1) << one.join('\n').toStdString();  // no message

    // 450 MB above what the child takes: eight workers at once run out of memory
    // (their stacks take much of it), one or two do not. Room for the threads and a
    // page and a half (a page takes about 90 MB): no arena of the worker's own may
    // take the room of its page, so more room never opens fewer pages.
    const struct {
        long long headroom;
        const char* workers;
    } cases[] = {{450LL << 20, "8"}, {450LL << 20, ""}, {stacksOf(poolThreads() + 1) + (150LL << 20), "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.headroom >> 20) + " MB, KOLBA_PAGE_WORKERS=" + c.workers);
        EXPECT_EQ(openInChild(dir.path(), c.headroom, c.workers, 240000).toStdString(), one.join('\n').toStdString());
    }
}

// Pages that cannot be read for want of memory are told in one message per opening,
// which names them all: with room for every thread (Qt's pool's and a worker) but not
// for a page, and with room for half of the pool's threads (the opening ends and so
// does the program, nothing waits for a thread that never started). The room is
// counted in threads, as their stacks take more of it the more cores there are.
TEST(OpenMemoryTest, PagesWithoutMemoryAreToldInOneMessage)
{
    KOLBA_SKIP_WITHOUT_ADDRESS_SPACE_LIMIT();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writePages(dir.path());
    if (HasFatalFailure())
        return;
    // A page takes about 90 MB beside the threads: its decoded pixels and their copy.
    const struct {
        long long headroom;
        const char* workers;
    } cases[] = {{stacksOf(poolThreads() + 1) + (40LL << 20), "1"}, {stacksOf(std::max(1LL, poolThreads() / 2)), ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.headroom >> 20) + " MB, KOLBA_PAGE_WORKERS=" + c.workers);
        const QStringList seen = openInChild(dir.path(), c.headroom, c.workers, 120000).split('\n');
        QStringList shown;
        for (const QString& line : seen)
            if (line.startsWith("shown "))
                shown << line;
        const QString all = seen.join('\n');
        ASSERT_EQ(shown.size(), 2) << all.toStdString();  // the dialog's files, then the printer's
        for (int i = 1; i <= kFiles; ++i) {
            EXPECT_TRUE(all.contains(
                QStringLiteral("Cannot open %1/p%2.bmp: there is not enough memory.").arg(dir.path()).arg(i)))
                << all.toStdString();
            EXPECT_TRUE(all.contains(QStringLiteral("image%1.bmp: there is not enough memory.").arg(i)))
                << all.toStdString();
        }
    }
}
