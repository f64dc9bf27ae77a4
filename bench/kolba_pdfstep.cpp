// The PDF step alone, as one process for the peer comparison: the page files
// Assembly_<n>.<ext> of a folder become one document at s_dpi 200.
// Usage: kolba_pdfstep PAGE_FOLDER TARGET_STEM QUALITY_INDEX
#include "output/uPdfDocuments.h"
#include "platform/Shell.h"
#include "platform/vcl/MemData.h"
#include "shell/mdKolbaValue.h"
#include "shell/uLocalization.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>
#include <exception>
#include <map>

namespace {

class NoShell : public kolba::platform::IShell {
public:
    bool OpenDocument(const QString&) override { return true; }
    bool StartProgram(const QString&, const QStringList&) override { return true; }
};

}  // namespace

int main(int argc, char** argv)
{
    // A file-size limit is a failed write to report, not the end of the process.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: kolba_pdfstep PAGE_FOLDER TARGET_STEM QUALITY_INDEX\n");
        return 2;
    }
    NoShell shell;
    kolba::platform::SetShell(&shell);
    CreateDefaultTextLists(QStringLiteral("Kolba"));  // the texts of its messages
    using FT = TFieldType;
    TMemData images("mdImages", {{"id", FT::AutoInc}});
    TMemData assembly("mdAssembly", {{"name_img", FT::String, 20}, {"id", FT::AutoInc}, {"num", FT::Integer}}, "num");
    TDataSource ds;
    images.Open();
    assembly.Open();
    std::map<int, QString> pages;
    const QRegularExpression re("^Assembly_(\\d+)\\.");
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    for (const QString& name : dir.entryList(QDir::Files)) {
        const auto m = re.match(name);
        if (m.hasMatch())
            pages[m.captured(1).toInt()] = name;
    }
    if (pages.empty()) {
        std::fprintf(stderr, "kolba_pdfstep: no page file Assembly_<n>.<ext> in %s\n", argv[1]);
        return 1;
    }
    for (const auto& [num, name] : pages) {
        assembly.Append();
        assembly.FieldByName("name_img").SetAsString(name);
        assembly.FieldByName("num").SetAsInteger(num);
        assembly.Post();
    }
    TmdKolbaWorkValue wv;
    wv.AttachDataModule(&images, &assembly, &ds);
    wv.Path_Assembly = dir.absolutePath() + "/";
    wv.s_dpi = 200;
    wv.PDF_SAVE_PATH = QString::fromLocal8Bit(argv[2]);
    wv.PDF_SAVE_Multipage = true;
    wv.AssemblyParams.ImgFormatJpgQualityPDF = QString::fromLocal8Bit(argv[3]).toInt();
    try {
        return kolba::output::WritePdfDocuments(wv).size() == 1 ? 0 : 1;
    } catch (const std::exception& e) {
        // A document that is not whole on disk is not left in the target's place.
        std::fprintf(stderr, "kolba_pdfstep: %s\n", e.what());
        return 1;
    }
}
