// The gallery's record in a real SQLite file: what a run commits is what the next
// start keeps, in order and with every edit; a damaged file is set aside, a full disk
// is reported.
#include "DiskLimits.h"
#include "platform/vcl/MemData.h"
#include "workspace/GalleryStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using kolba::workspace::TGalleryPage;
using kolba::workspace::TGalleryStore;

// A gallery dataset with the fields the store keeps.
std::unique_ptr<TMemData> gallery()
{
    using FT = TFieldType;
    auto ds = std::make_unique<TMemData>(QStringLiteral("mdImages"),
                                         std::vector<TFieldDef>{{"id", FT::AutoInc},
                                                                {"sort_id", FT::Integer},
                                                                {"image_path", FT::WideString, kAnyLength},
                                                                {"name_img", FT::WideString, kAnyLength},
                                                                {"MultiIndex", FT::Integer},
                                                                {"MultiFile", FT::SmallInt},
                                                                {"check_img", FT::Boolean},
                                                                {"Rotate", FT::SmallInt},
                                                                {"brightness", FT::Integer},
                                                                {"contrast", FT::Integer},
                                                                {"imgOption", FT::String, 20},
                                                                {"pos_x", FT::Float},
                                                                {"pos_y", FT::Float},
                                                                {"pos1_x", FT::Float},
                                                                {"pos1_y", FT::Float},
                                                                {"no_otstup", FT::Boolean},
                                                                {"BorderChange", FT::Boolean},
                                                                {"img_width", FT::Integer},
                                                                {"img_height", FT::Integer},
                                                                {"img_dpi", FT::Integer},
                                                                {"num", FT::Integer},
                                                                {"pdf", FT::Boolean},
                                                                {"img", FT::Graphic}},
                                         QStringLiteral("sort_id"));
    ds->Open();
    return ds;
}

void add(TMemData& ds, const QString& path, int multiIndex, int rotate = 0, double x = 1.5)
{
    ds.Append();
    ds.FieldByName("sort_id").SetAsInteger(ds.RecordCount());
    ds.FieldByName("image_path").SetAsString(path);
    ds.FieldByName("name_img").SetAsString(path.mid(path.lastIndexOf('/') + 1));
    ds.FieldByName("MultiIndex").SetAsInteger(multiIndex);
    ds.FieldByName("check_img").SetAsBoolean(true);
    ds.FieldByName("Rotate").SetAsInteger(rotate);
    ds.FieldByName("pos_x").SetAsFloat(x);
    ds.Post();
}

QStringList order(const std::vector<TGalleryPage>& pages)
{
    QStringList out;
    for (const TGalleryPage& p : pages)
        out << p.path().mid(p.path().lastIndexOf('/') + 1) + "#" + QString::number(p.multiIndex());
    return out;
}

class GalleryStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(scandocs()));
    }
    QString scandocs() const { return m_dir.path() + "/Kolba/scandocs/"; }
    QString dbPath() const { return m_dir.path() + "/Kolba/gallery.db"; }
    QString page(const QString& name) const
    {
        const QString p = scandocs() + name;
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write("\x89PNG\r\n\x1a\n....");
        return p;
    }
    QTemporaryDir m_dir;
};

// Every change committed is what the next start keeps: order, turns, crops, ticks,
// brightness, a name with a line break, the user's own file by its path.
TEST_F(GalleryStore, TheNextStartKeepsTheGalleryAsItWasCommitted)
{
    const QString own = m_dir.path() + "/docs/letter.png";
    const QString odd = page("two\nlines.png");
    {
        TGalleryStore store;
        ASSERT_TRUE(store.Open(scandocs())) << store.Error().toStdString();
        EXPECT_EQ(store.Path(), dbPath());
        auto ds = gallery();
        add(*ds, page("a.png"), -1);
        add(*ds, page("scan.tif"), 0);
        add(*ds, page("scan.tif"), 1);
        add(*ds, own, -1);
        add(*ds, odd, -1);
        ASSERT_TRUE(store.Commit(*ds));
        // Page 3 moves to the front and is turned; the first loses its tick and is brightened.
        ds->RenumberSortField("id", {3, 1, 2, 4, 5});
        ds->Locate("id", 3);
        ds->Edit();
        ds->FieldByName("Rotate").SetAsInteger(90);
        ds->FieldByName("pos1_y").SetAsFloat(123.25);
        ds->Post();
        ds->Locate("id", 1);
        ds->Edit();
        ds->FieldByName("check_img").SetAsBoolean(false);
        ds->FieldByName("brightness").SetAsInteger(-20);
        ds->FieldByName("contrast").SetAsInteger(15);
        ds->Post();
        ASSERT_TRUE(store.Commit(*ds));
        // One removed.
        ds->Locate("id", 5);
        ds->Delete();
        ASSERT_TRUE(store.Commit(*ds));
        EXPECT_TRUE(store.KeptPages().empty());
    }  // no close: as a crash leaves it
    TGalleryStore next;
    ASSERT_TRUE(next.Open(scandocs())) << next.Error().toStdString();
    const std::vector<TGalleryPage> kept = next.KeptPages();
    ASSERT_EQ(order(kept), QStringList({"scan.tif#1", "a.png#-1", "scan.tif#0", "letter.png#-1"}));
    EXPECT_EQ(kept[0].fields["Rotate"].toInt(), 90);
    EXPECT_DOUBLE_EQ(kept[0].fields["pos1_y"].toDouble(), 123.25);
    EXPECT_DOUBLE_EQ(kept[0].fields["pos_x"].toDouble(), 1.5);
    EXPECT_EQ(kept[1].fields["check_img"].toInt(), 0);
    EXPECT_EQ(kept[1].fields["brightness"].toInt(), -20);
    EXPECT_EQ(kept[1].fields["contrast"].toInt(), 15);
    EXPECT_EQ(kept[3].path(), own);

    // A name with a line break is kept whole.
    auto ds = gallery();
    add(*ds, odd, -1);
    ASSERT_TRUE(next.Commit(*ds));
    TGalleryStore third;
    ASSERT_TRUE(third.Open(scandocs()));
    ASSERT_EQ(third.KeptPages().size(), 5u);
    EXPECT_EQ(third.KeptPages().back().path(), odd);
}

// A start stopped in the middle of taking the kept pages back (a kill during the
// restore) keeps them all at the next start, in their places, with the edits made
// meanwhile; once all are back they are kept no more.
TEST_F(GalleryStore, ARestoreCutShortKeepsEveryPageInItsPlace)
{
    {
        TGalleryStore store;
        ASSERT_TRUE(store.Open(scandocs()));
        auto ds = gallery();
        for (const char* n : {"p1.png", "p2.png", "p3.png", "p4.png"})
            add(*ds, page(n), -1);
        ASSERT_TRUE(store.Commit(*ds));
    }
    {
        TGalleryStore restoring;
        ASSERT_TRUE(restoring.Open(scandocs()));
        ASSERT_EQ(restoring.KeptPages().size(), 4u);
        auto ds = gallery();
        add(*ds, scandocs() + "p1.png", -1, 180);
        add(*ds, scandocs() + "p2.png", -1);
        ASSERT_TRUE(restoring.Commit(*ds));
    }  // killed here
    TGalleryStore next;
    ASSERT_TRUE(next.Open(scandocs()));
    const std::vector<TGalleryPage> kept = next.KeptPages();
    ASSERT_EQ(order(kept), QStringList({"p1.png#-1", "p2.png#-1", "p3.png#-1", "p4.png#-1"}));
    EXPECT_EQ(kept[0].fields["Rotate"].toInt(), 180);

    auto ds = gallery();
    for (const char* n : {"p1.png", "p2.png", "p3.png"})
        add(*ds, scandocs() + n, -1);
    ASSERT_TRUE(next.Commit(*ds));
    ASSERT_TRUE(next.ForgetKeptInGallery());
    EXPECT_EQ(order(next.KeptPages()), QStringList({"p4.png#-1"}));
    // Files kept whole for a later start (a No at the offer) are kept pages too.
    ASSERT_TRUE(next.Keep({page("old.bmp")}));
    EXPECT_EQ(order(next.KeptPages()), QStringList({"p4.png#-1", "old.bmp#-1"}));
    // A file kept whole whose pages a cut-short restore had taken is kept once, whole.
    {
        auto pages = gallery();
        add(*pages, scandocs() + "p4.png", -1);
        add(*pages, scandocs() + "old.bmp", 0);
        add(*pages, scandocs() + "old.bmp", 1);
        ASSERT_TRUE(next.Commit(*pages));
        TGalleryStore cut;
        ASSERT_TRUE(cut.Open(scandocs()));
        EXPECT_EQ(order(cut.KeptPages()), QStringList({"p4.png#-1", "old.bmp#-1"}));
        ASSERT_TRUE(cut.Commit(*gallery()));
    }
    // The close forgets the gallery's own records only.
    ASSERT_TRUE(next.ForgetGallery());
    TGalleryStore after;
    ASSERT_TRUE(after.Open(scandocs()));
    EXPECT_EQ(order(after.KeptPages()), QStringList({"p4.png#-1", "old.bmp#-1"}));
}

// A damaged database never stops the start: it is set aside whole, under a name the
// caller shows, and a new one takes the records.
TEST_F(GalleryStore, ADamagedDatabaseIsSetAsideAndANewOneMade)
{
    const std::vector<QByteArray> damages = {
        QByteArray("this is not a database at all, just text, and quite a lot of it").repeated(80),
        QByteArray(),  // filled in below: a real database with its pages overwritten
    };
    for (size_t k = 0; k < damages.size(); ++k) {
        SCOPED_TRACE(k);
        QFile::remove(dbPath());
        for (const QString& n : QDir(m_dir.path() + "/Kolba").entryList({"gallery.db*"}))
            QFile::remove(m_dir.path() + "/Kolba/" + n);
        QByteArray bytes = damages[k];
        if (bytes.isEmpty()) {
            {
                TGalleryStore store;
                ASSERT_TRUE(store.Open(scandocs()));
                auto ds = gallery();
                for (int i = 0; i < 200; ++i)
                    add(*ds, page(QString("p%1.png").arg(i)), -1);
                ASSERT_TRUE(store.Commit(*ds));
            }
            QFile f(dbPath());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            bytes = f.readAll();
            ASSERT_GT(bytes.size(), 8192);
            for (qsizetype i = 4096; i < bytes.size(); ++i)
                bytes[i] = char(0x5a);
        }
        {
            QFile f(dbPath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        TGalleryStore store;
        ASSERT_TRUE(store.Open(scandocs())) << store.Error().toStdString();
        EXPECT_EQ(store.SetAsideAs(), dbPath() + ".damaged");
        EXPECT_FALSE(store.Error().isEmpty());
        QFile aside(store.SetAsideAs());
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), bytes);
        auto ds = gallery();
        add(*ds, page("new.png"), -1);
        EXPECT_TRUE(store.Commit(*ds)) << store.Error().toStdString();
    }
}

// A full disk: the commit fails and says why; the records committed before are kept,
// and once there is room again the next commit takes the gallery as it is.
TEST_F(GalleryStore, AFullDiskFailsTheCommitWithItsReason)
{
    const QString kolba = m_dir.path() + "/Kolba";
    kolba::test::SmallTmpfs disk(kolba, 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    ASSERT_TRUE(QDir().mkpath(scandocs()));
    TGalleryStore store;
    ASSERT_TRUE(store.Open(scandocs())) << store.Error().toStdString();
    auto ds = gallery();
    add(*ds, page("first.png"), -1);
    ASSERT_TRUE(store.Commit(*ds));
    disk.fill();
    const QString longName = scandocs() + QString(200, 'n') + ".png";
    bool failed = false;
    for (int i = 0; i < 400 && !failed; ++i) {
        add(*ds, longName + QString::number(i), -1);
        failed = !store.Commit(*ds);
    }
    ASSERT_TRUE(failed);
    EXPECT_TRUE(store.Error().contains("full", Qt::CaseInsensitive)) << store.Error().toStdString();
    QFile::remove(kolba + "/filler");
    EXPECT_TRUE(store.Commit(*ds)) << store.Error().toStdString();
    const int count = ds->RecordCount();
    TGalleryStore next;
    ASSERT_TRUE(next.Open(scandocs()));
    EXPECT_EQ(int(next.KeptPages().size()), count);
}

// Runs a tool to its end; true when it exits with at most maxExit.
bool RunTool(const QString& tool, const QStringList& args, int maxExit = 0)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() <= maxExit;
}

// An ext4 file system in an image file on a loop device, mounted on a folder while it lives.
class LoopExt4 {
public:
    LoopExt4(const QString& image, const QString& folder) : m_folder(folder)
    {
        QProcess losetup;
        losetup.start("losetup", {"-f", "--show", image});
        if (!losetup.waitForFinished(20000) || losetup.exitCode() != 0)
            return;
        m_device = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
        QDir().mkpath(folder);
        m_mounted = RunTool("mount", {m_device, folder});
    }
    ~LoopExt4()
    {
        if (m_mounted)
            RunTool("umount", {m_folder});
        if (!m_device.isEmpty())
            RunTool("losetup", {"-d", m_device});
    }
    LoopExt4(const LoopExt4&) = delete;
    LoopExt4& operator=(const LoopExt4&) = delete;
    bool ok() const { return m_mounted; }

private:
    QString m_folder, m_device;
    bool m_mounted = false;
};

// Many pages written and left to the write-back, as the rendered PDF pages are, then
// recorded in one commit: the disk as a power cut leaves it right after (the loop
// device's image copied, then mended by e2fsck) holds every recorded page whole.
TEST_F(GalleryStore, APowerCutAfterManyPagesAreRecordedLosesNoPage)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a loop device needs root";
    for (const char* tool : {"mkfs.ext4", "e2fsck", "losetup"})
        if (QStandardPaths::findExecutable(tool, {"/usr/sbin", "/sbin", "/usr/bin"}).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    const QString kolba = m_dir.path() + "/Kolba";
    const QString image = m_dir.path() + "/disk.img", cut = m_dir.path() + "/cut.img";
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(64 << 20));
    }
    ASSERT_TRUE(RunTool("mkfs.ext4", {"-q", "-F", image}));
    constexpr int kPages = 120;
    const auto bytesOf = [](int n) {
        QByteArray b(160 * 1024, char('a' + n % 26));
        b.replace(0, 12, QByteArray::number(n).rightJustified(12, '0'));
        return b;
    };
    {
        LoopExt4 disk(image, kolba);
        if (!disk.ok())
            GTEST_SKIP() << "a loop device cannot be mounted here";
        ASSERT_TRUE(QDir().mkpath(scandocs()));
        TGalleryStore store;
        ASSERT_TRUE(store.Open(scandocs())) << store.Error().toStdString();
        auto ds = gallery();
        for (int n = 0; n < kPages; ++n) {
            const QString path = scandocs() + QString("doc_PDF[%1].bmp").arg(n + 1);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(bytesOf(n)), 160 * 1024);
            f.close();
            add(*ds, path, -1);
        }
        ASSERT_TRUE(store.Commit(*ds)) << store.Error().toStdString();
        ASSERT_TRUE(QFile::copy(image, cut));  // the power goes
    }
    ASSERT_TRUE(RunTool("e2fsck", {"-fy", cut}, 1));
    LoopExt4 after(cut, kolba);
    ASSERT_TRUE(after.ok());
    TGalleryStore next;
    ASSERT_TRUE(next.Open(scandocs())) << next.Error().toStdString();
    const std::vector<TGalleryPage> kept = next.KeptPages();
    ASSERT_EQ(int(kept.size()), kPages);
    int whole = 0;
    for (const TGalleryPage& p : kept) {
        const int n = p.path().section('[', 1).section(']', 0, 0).toInt() - 1;
        QFile f(p.path());
        whole += f.open(QIODevice::ReadOnly) && f.readAll() == bytesOf(n);
    }
    EXPECT_EQ(whole, kPages);
}

}  // namespace
