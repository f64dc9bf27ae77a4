// An assembled-page dataset as the assembly leaves it: page files in the assembly
// folder and one record per page, bound to a work value with a recording main window.
#pragma once

#include "platform/vcl/MemData.h"
#include "shell/MainWindowMessages.h"
#include "shell/mdKolbaValue.h"

#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace kolba::test {

// Builds two in-memory datasets with the same eleven fields, opens both, points the data source at
// the assembly dataset and attaches all three to a work value. The work value's assembly path is a
// temporary folder, and its main window records each page it is asked to show. AddPage then writes
// an image file into that folder and appends a matching record, so each page has both a file and a
// record, as an assembly would leave them.
class RecordingMainWindow : public IMainWindowMessages {
public:
    // Keeps every argument in call order, so a test can compare the whole sequence, for example
    // with {1}.
    void ShowPage(int wparam) override { shownPages.push_back(wparam); }
    void SetGalleryWidth(int) override {}
    void ShowAssemblyOptions(int) override {}
    void Relocalize() override {}
    void OpenSaveOneImageOptions() override {}
    std::vector<int> shownPages;
};

class AssemblyFixture {
public:
    AssemblyFixture()
    {
        using FT = TFieldType;
        const std::vector<TFieldDef> fields = {
            {"img", FT::Graphic},       {"check_img", FT::Boolean},  {"name_img", FT::String, 20},
            {"id", FT::AutoInc},        {"num", FT::Integer},        {"kod_img", FT::Integer},
            {"img_width", FT::Integer}, {"img_height", FT::Integer}, {"img_dpi", FT::Integer},
            {"pdf", FT::Boolean},       {"ocrtext", FT::WideMemo}};
        images = std::make_unique<TMemData>(QStringLiteral("mdImages"), fields, QStringLiteral("num"));
        assembly = std::make_unique<TMemData>(QStringLiteral("mdAssembly"), fields, QStringLiteral("num"));
        dsImages = std::make_unique<TDataSource>();
        images->Open();
        assembly->Open();
        dsImages->SetDataSet(assembly.get());
        wv.AttachDataModule(images.get(), assembly.get(), dsImages.get());
        // The trailing slash is needed because AddPage joins this path and the file name directly.
        wv.Path_Assembly = folder.path() + QStringLiteral("/");
        wv.HandleMainWindow = &mainWindow;
    }

    // A page file of w x h pixels at dpi, with a dark band so that it is not blank.
    QString AddPage(int w, int h, int dpi, const QString& ocrtext = {}, const QString& ext = QStringLiteral("png"))
    {
        // Pages are numbered from the current record count, so the third call on an empty dataset
        // writes "3.png" with num and kod_img set to 3.
        const int n = assembly->RecordCount() + 1;
        const QString name = QString::number(n) + QStringLiteral(".") + ext;
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            // The band is h / 10 + 1 rows high, so it has at least one row even when h is under
            // 10; h = 100 gives 11 rows.
            p.fillRect(0, 0, w, h / 10 + 1, QColor(40, 40, 40));
        }
        // Qt stores resolution in dots per metre: 100 dpi / 0.0254 is about 3937.0, which rounds
        // to 3937.
        img.setDotsPerMeterX(qRound(dpi / 0.0254));
        img.setDotsPerMeterY(qRound(dpi / 0.0254));
        QImageWriter(wv.Path_Assembly + name).write(img);
        assembly->Append();
        assembly->FieldByName(QStringLiteral("name_img")).SetAsString(name);
        assembly->FieldByName(QStringLiteral("num")).SetAsInteger(n);
        assembly->FieldByName(QStringLiteral("kod_img")).SetAsInteger(n);
        assembly->FieldByName(QStringLiteral("img_width")).SetAsInteger(w);
        assembly->FieldByName(QStringLiteral("img_height")).SetAsInteger(h);
        assembly->FieldByName(QStringLiteral("img_dpi")).SetAsInteger(dpi);
        assembly->FieldByName(QStringLiteral("ocrtext")).SetAsString(ocrtext);
        assembly->Post();
        // The returned path lets a test overwrite the page file with an image of its own while the
        // record stays as written.
        return wv.Path_Assembly + name;
    }

    QTemporaryDir folder;
    std::unique_ptr<TMemData> images;
    std::unique_ptr<TMemData> assembly;
    std::unique_ptr<TDataSource> dsImages;
    RecordingMainWindow mainWindow;
    // Declared last, so it is destroyed first, before the datasets, data source and window it
    // holds pointers to.
    TmdKolbaWorkValue wv;
};

}  // namespace kolba::test
