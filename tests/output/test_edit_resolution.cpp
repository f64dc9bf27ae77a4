// Files opened into the gallery as a user opens them, then made into pages by Edit
// at 300 dpi: every page keeps its shape whatever resolutions its file gives, in the
// PNG and TIFF pages and in the PDF document's page sizes (read back by pdfinfo).
#include "assembly_fixture.h"

#include "OutputFixtures.h"
#include "resolution_fixtures.h"

#include "output/uPdfDocuments.h"
#include "platform/Shell.h"
#include "shell/mdKolbaValue.h"
#include "workspace/ImageFile.h"
#include "workspace/uWorkspaceOperations.h"

#include <gtest/gtest.h>

#include <functional>

using namespace resolutiontest;

namespace {

// Opens six generated image files, each with a different resolution setup, into the gallery
// through the file dialog, runs Edit at 300 dpi with a 2480 pixel width, and checks each resulting
// page three ways: the size in its assembly record, the size and 300 dpi of the file it names, and
// its page size in the PDF. EditFixture gives the base fixture its workspace operations, a scan
// folder and a QuietShell. The whole run is repeated once for PNG output and once for TIFF output.
class QuietShell : public kolba::platform::IShell {
public:
    // Reports success for any document or program without opening or starting anything.
    bool OpenDocument(const QString&) override { return true; }
    bool StartProgram(const QString&, const QStringList&) override { return true; }
};

class EditFixture : public assemblytest::AssemblyFixture {
public:
    // The base fixture is built first, then the members, then this body, so the pointers to
    // opening and shell given here point at live objects.
    EditFixture()
    {
        wv().SetWorkspaceOperations(&opening);
        wv().Path_ScanDocs = env.root() + "/scandocs/";
        QDir().mkpath(wv().Path_ScanDocs);
        kolba::platform::SetShell(&shell);
        // Edit works at 300 dpi and fits pages to 2480 pixels wide, the limit every expected size
        // below keeps.
        wv().s_dpi = 300;
        wv().s_width = 2480;
    }
    // The shell is a member, so the global pointer is cleared here rather than left pointing at a
    // destroyed object.
    ~EditFixture() { kolba::platform::SetShell(nullptr); }
    // Queues the names as the next file dialog's answer, then opens through that dialog as a user
    // would, returning what OpenFiles returns.
    bool open(const QStringList& files)
    {
        dialogs.QueueFileNames(files);
        return wv().OpenFiles(1);
    }

    TWorkspaceOperations opening;
    QuietShell shell;
};

struct Page {
    const char* title;
    const char* name;
    std::function<bool(const QString&)> write;
    QSize made;       // pixels of the page Edit makes at 300 dpi, 2480 wide at most
    const char* pdf;  // its PDF page in points
};

TEST(EditResolution, PagesKeepTheirShapeThroughEditToPngTiffAndPdf)
{
    // Sizes follow pixels x 300 / dpi, then a fit to 2480 wide, and points = pixels x 72 / 300.
    // The A4 PNG's 1754 rows at 150 dpi become 3508, or 842 points. 480 x 320 taken at 96 dpi
    // becomes 1500 x 1000, or 360 x 240 points. The grey TIFF's 300 x 200 at 100 dpi triples to
    // 900 x 600.
    const Page pages[] = {
        // 1728 x 2244 at 204 dpi: 2541 x 3300 at 300, fitted to 2480 wide.
        {"fax 204 x 98",
         "fax-normal.tif",
         [](const QString& f) { return writeTiff(f, 1728, 1078, 204, 98); },
         {2480, 3221},
         "595 x 773"},
        {"fax 204 x 196",
         "fax-fine.tif",
         [](const QString& f) { return writeTiff(f, 1728, 2156, 204, 196); },
         {2480, 3221},
         "595 x 773"},
        {"A4 PNG at 300 x 150",
         "a4.png",
         [](const QString& f) { return writePng(f, 2480, 1754, 11811, 5906); },
         {2480, 3508},
         "595 x 842"},
        {"PNG of 4,000,000,000 px/m, taken as 96 dpi",
         "huge-phys.png",
         [](const QString& f) { return writePng(f, 480, 320, 4000000000u, 4000000000u); },
         {1500, 1000},
         "360 x 240"},
        {"JPEG at 300 dpi in Exif only",
         "exif.jpg",
         [](const QString& f) { return writeExifJpeg(f, 600, 450, 300, 300, 2); },
         {600, 450},
         "144 x 108"},
        {"2-bit grey TIFF at 100 dpi",
         "grey2.tif",
         [](const QString& f) { return writeTiff(f, 300, 200, 100, 100, 2); },
         {900, 600},
         "216 x 144"},
    };
    for (const int format : {0, 2}) {  // PNG, TIFF (1 bit, Group 4)
        SCOPED_TRACE(format == 0 ? "PNG" : "TIFF");
        // Each format gets a new fixture, so the TIFF pass does not see the gallery or pages of
        // the PNG pass.
        EditFixture f;
        QStringList files;
        for (const Page& p : pages) {
            files << f.folder + "/" + p.name;
            ASSERT_TRUE(p.write(files.back())) << p.title;
        }
        ASSERT_TRUE(f.open(files));
        // Every file must open as one gallery record, or the row-by-row checks below would compare
        // the wrong pages.
        ASSERT_EQ(f.images().RecordCount(), int(std::size(pages)));
        f.wv().AssemblyParams.ImgFormat = format;
        f.wv().AssemblyParams.ImgFormatTiffOutFormat = 0;
        f.wv().AssemblyParams.ImgFormatTiffPress = 2;
        f.wv().AssemblyOCRMode = 0;
        f.wv().Assembly(false);
        ASSERT_EQ(f.assembly().RecordCount(), int(std::size(pages)));

        f.wv().PDF_SAVE_PATH = f.out + "/Scan";
        // Clearing the per-page path and setting Multipage puts all pages into the single Scan.pdf
        // read below, so exactly one document must come back.
        f.wv().PDF_SAVE_PATH_NUM_PAGE.clear();
        f.wv().PDF_SAVE_Multipage = true;
        f.wv().AssemblyParams.ImgFormatJpgQualityPDF = 0;
        ASSERT_EQ(kolba::output::WritePdfDocuments(f.wv()).size(), 1);
        for (int r = 0; r < int(std::size(pages)); ++r) {
            SCOPED_TRACE(pages[r].title);
            // The size stored in the record and the size of the file it names must both match; PDF
            // pages are numbered from 1, hence r + 1.
            EXPECT_EQ(QSize(f.page(r, "img_width").toInt(), f.page(r, "img_height").toInt()), pages[r].made);
            kolba::workspace::ImageInfo written;
            ASSERT_TRUE(kolba::workspace::ReadImageInfo(f.page(r, "image_path").toString(), 0, written));
            EXPECT_EQ(QSize(written.Width, written.Height), pages[r].made);
            EXPECT_NEAR(written.DpiX, 300, 0.1);
            EXPECT_NEAR(written.DpiY, 300, 0.1);
            EXPECT_EQ(outputtest::PdfPageSize(f.out + "/Scan.pdf", r + 1), pages[r].pdf);
        }
    }
}

}  // namespace
