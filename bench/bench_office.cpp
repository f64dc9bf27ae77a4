// The Writer picture export of 20 assembled A4 pages at 200 dpi, stored as ODT,
// against the same document made by a plain UNO script (office_floor.py) in the
// same office. Prints both times (medians of 5 runs) and their ratio.
#include "AssemblyFixture.h"

#include "office/OfficeExport.h"
#include "platform/uno/OleVariant.h"

#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using kolba::ole::OleVariant;

namespace {

// Pages in the assembled job, and timed runs per side whose median is reported (the third of five
// sorted times).
constexpr int kPages = 20;
constexpr int kRuns = 5;

// Builds a UNO PropertyValue struct through the bridge; ExportOnce uses it to pass the store
// filter name.
OleVariant Prop(const OleVariant& smgr, const char* name, const OleVariant& v)
{
    OleVariant p = smgr("Bridge_GetStruct", "com.sun.star.beans.PropertyValue");
    p.Set("Name", name);
    p.Set("Value", v);
    return p;
}

std::vector<OleVariant> Documents(const OleVariant& desktop)
{
    std::vector<OleVariant> docs;
    OleVariant e = desktop("GetComponents")("CreateEnumeration");
    while (e("HasMoreElements").ToBool())
        docs.push_back(e("NextElement"));
    return docs;
}

// Times GoToOpenOffice and the ODT store together; the document is closed after the clock stops,
// so the next run again finds exactly one open document, and any other count throws, ending main
// with code 1.
double ExportOnce(kolba::test::AssemblyFixture& fx, const OleVariant& smgr, const OleVariant& desktop,
                  const QString& out)
{
    const auto start = std::chrono::steady_clock::now();
    kolba::office::TOfficeOperations(fx.wv, false).GoToOpenOffice();
    const auto docs = Documents(desktop);
    if (docs.size() != 1)
        throw std::runtime_error("expected one open document");
    // writer8 is the ODT filter name; the target is the output path as an encoded file URL.
    docs[0]("StoreToURL", QString::fromUtf8(QUrl::fromLocalFile(out).toEncoded()),
            std::vector<OleVariant>{Prop(smgr, "FilterName", "writer8")});
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    docs[0]("Close", true);
    return s;
}

// Runs the floor script with the pipe, output path and page files; its trimmed stdout must parse
// as the seconds taken, else this throws with the script's stderr.
double FloorOnce(const QString& pipe, const QString& out, const QStringList& pages)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral(KOLBA_OFFICE_FLOOR_SCRIPT), pipe, out} + pages);
    // Waits up to 300000 ms, five minutes; the output is read whether or not the script finished.
    p.waitForFinished(300000);
    bool ok = false;
    const double s = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble(&ok);
    if (!ok)
        throw std::runtime_error("floor script failed: " + p.readAllStandardError().toStdString());
    return s;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    QTemporaryDir profile;
    kolba::ole::OfficeOptions o;
    o.headless = true;
    o.terminateOnShutdown = true;
    o.profileDir = profile.path() + QStringLiteral("/profile");
    o.pipeName = QStringLiteral("kolba_bench_%1").arg(getpid());
    // Without soffice at the configured path the benchmark prints a skip and exits 0, so a machine
    // without the office does not fail.
    if (!QFileInfo::exists(o.soffice)) {
        std::puts("bench_office: LibreOffice is not installed, skipped");
        return 0;
    }
    kolba::ole::SetOfficeOptions(o);
    int rc = 0;
    try {
        kolba::test::AssemblyFixture fx;
        QStringList pages;
        // 1654 x 2339 pixels is A4 at 200 dpi: 210 / 25.4 * 200 = 1653.5 and 297 / 25.4 * 200 =
        // 2338.6.
        for (int i = 0; i < kPages; ++i)
            pages << fx.AddPage(1654, 2339, 200);
        OleVariant smgr = kolba::ole::CreateOleObject(QStringLiteral("com.sun.star.ServiceManager"));
        OleVariant desktop = smgr("CreateInstance", "com.sun.star.frame.Desktop");
        const QString out = fx.folder.path() + QStringLiteral("/out.odt");
        ExportOnce(fx, smgr, desktop, out);  // warm-up: both paths load the pictures once
        FloorOnce(o.pipeName, out, pages);
        std::vector<double> ours, floor;
        // The two sides alternate within each run, so drift in the machine's load falls on both.
        for (int i = 0; i < kRuns; ++i) {
            ours.push_back(ExportOnce(fx, smgr, desktop, out));
            floor.push_back(FloorOnce(o.pipeName, out, pages));
        }
        const double a = Median(ours), b = Median(floor);
        std::printf("bench_office: %d pages to ODT: export %.3f s, plain UNO floor %.3f s, ratio %.2f (goal <= 1.10)\n",
                    kPages, a, b, a / b);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_office: %s\n", e.what());
        rc = 1;
    }
    // Reached on success and after a caught exception alike.
    kolba::ole::OleShutdown();
    return rc;
}
