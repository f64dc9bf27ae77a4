// A gallery module over a real main data module, with a probe module that
// records the broadcasts and a main window stand-in that records its calls.
#pragma once

#include "RecordingOperations.h"

#include "Pattern/uAppModule.h"
#include "Pattern/uCommands.h"
#include "TestEnv.h"
#include "platform/DialogService.h"
#include "shell/MainWindowMessages.h"
#include "shell/dmHead.h"
#include "shell/uLocalization.h"
#include "workspace/ImageGalleryENF.h"
#include "workspace/uImageGalleryAppModuleEN.h"

#include <QApplication>
#include <QDir>
#include <QImage>

#include <functional>
#include <memory>
#include <typeinfo>

namespace gallerytest {

// Records the class of every command it receives; an optional reaction runs first.
class TProbeModule : public TAppModule {
public:
    QString GetName() const override { return "Probe"; }
    TShowModeModule GetShowMode() const override { return smBrowse; }
    void GetOperations(TStringList&) override {}
    void Execute(int) override {}
    void pcCanClose(QObject*, bool& c) override { c = true; }
    void pcBtnClick(QObject*) override {}
    // Each command's class name goes into received, and a rotate command's rotate_spin also goes
    // into spins; the reaction runs only after both are recorded, so a reaction that sends further
    // commands finds this one already counted.
    void ExecCommand(TCustomCommand& c) override
    {
        QString name = QString::fromLatin1(typeid(c).name());
        // typeid names are implementation-defined; with length-prefixed mangling the leading
        // digits are dropped so that count() can be called with the bare class name.
        while (!name.isEmpty() && name[0].isDigit())
            name.remove(0, 1);  // the mangled length prefix
        received.push_back(name);
        if (auto* r = c.As<TImageViewer_Rotate>())
            spins.push_back(r->rotate_spin);
        if (react)
            react(c);
    }
    // Counts exact matches among the recorded names, so a class that was never received gives 0.
    int count(const QString& name) const { return int(received.count(name)); }
    QStringList received;
    QList<int> spins;
    std::function<void(TCustomCommand&)> react;
};

// Records the arguments of ShowPage and SetGalleryWidth in call order; every other message is
// ignored.
struct TFakeMainWindow : IMainWindowMessages {
    void ShowPage(int w) override { pages.push_back(w); }
    void SetGalleryWidth(int w) override { widths.push_back(w); }
    void ShowAssemblyOptions(int) override {}
    void Relocalize() override {}
    void OpenSaveOneImageOptions() override {}
    QList<int> pages, widths;
};

using TFakeOperations = kolba::test::RecordingOperations;

// Field values for one image record; add() draws a file of a tenth of width x height, so the
// default picture is 100 x 150 pixels.
struct Record {
    QString name;
    int multiIndex = -1;
    int width = 1000, height = 1500, dpi = 254;  // 100 x 150 mm
    TCropFrame frame{10, 20, 50, 80};
    int rotate = 0;
};

class GalleryFixture {
public:
    GalleryFixture()
    {
        kolba::platform::SetDialogs(&dialogs);
        dm = std::make_unique<TDataModHead>();
        CreateDefaultTextLists();
        wv().HandleMainWindow = &window;
        ops.Plug(wv());
        dm->mdImages->Open();
        dm->mdAssembly->Open();
        gallery = std::make_unique<TImageGalleryAppModuleEN>();
        gallery->DataModuleCreate();
        gallery->SetMediator(&AppMediator());
        probe.SetMediator(&AppMediator());
        AppMediator().ModuleList() = {gallery.get(), &probe};
        form()->resize(250, 1300);
        form()->show();
        QApplication::processEvents();
        folder = env.root() + "/img";
        QDir().mkpath(folder);
    }
    ~GalleryFixture()
    {
        // Emptying the module list first means no broadcast reaches the gallery or the probe while
        // they are being torn down; the gallery and the data module are then released in roughly
        // the reverse of construction order.
        AppMediator().ModuleList().clear();
        gallery.reset();
        FreeDefaultTextLists();
        dm.reset();
        kolba::platform::SetDialogs(nullptr);
    }

    TmdKolbaWorkValue& wv() { return *dm->KolbaWorkValue; }
    TMemData& images() { return *dm->mdImages; }
    // Valid only while the gallery exists, that is between construction and destruction of the
    // fixture.
    TfrmIamgeGalleryEN* form() { return gallery->GalleryForm(); }
    kolba::platform::TThumbnailView& view() { return *form()->ImageEnMView1; }

    // Writes a picture file (when missing) and appends its record as opening does.
    int add(const Record& r, QColor colour = Qt::gray)
    {
        const QString path = folder + "/" + r.name;  // PNG content whatever the name says
        // An existing file is left alone, so two records of the same name share one file and the
        // first colour wins.
        if (!QFile::exists(path)) {
            QImage img(r.width / 10, r.height / 10, QImage::Format_RGB32);
            img.fill(colour);
            img.save(path, "PNG");
        }
        return addWithPath(r, path);
    }
    // sort_id is the record count before appending, so records get 0, 1, 2 ... in the order they
    // are added; the id is read from the posted record, and the broadcast lets the gallery and the
    // probe react as they would to an opened file.
    int addWithPath(const Record& r, const QString& path)
    {
        TMemData& ds = images();
        const int sortId = ds.RecordCount();
        ds.Append();
        ds.FieldByName("name_img").SetAsString(r.name);
        ds.FieldByName("image_path").SetAsString(path);
        ds.FieldByName("MultiIndex").SetAsInteger(r.multiIndex);
        ds.FieldByName("img_width").SetAsInteger(r.width);
        ds.FieldByName("img_height").SetAsInteger(r.height);
        ds.FieldByName("img_dpi").SetAsInteger(r.dpi);
        ds.FieldByName("pos_x").SetAsFloat(double(r.frame.x0));
        ds.FieldByName("pos_y").SetAsFloat(double(r.frame.y0));
        ds.FieldByName("pos1_x").SetAsFloat(double(r.frame.x1));
        ds.FieldByName("pos1_y").SetAsFloat(double(r.frame.y1));
        ds.FieldByName("Rotate").SetAsInteger(r.rotate);
        ds.FieldByName("check_img").SetAsBoolean(true);
        ds.FieldByName("sort_id").SetAsInteger(sortId);
        ds.Post();
        const int id = ds.FieldByName("id").AsInteger();
        AppMediator().Send<TImageen_AppendImage>();
        return id;
    }
    // Five records "p1.png" ... "p5.png" with ids 1..5.
    void addFive()
    {
        for (int i = 1; i <= 5; ++i)
            add({QStringLiteral("p%1.png").arg(i)});
    }
    int currentId() { return images().FieldByName("id").AsInteger(); }
    QVariant field(int id, const char* name)
    {
        // The current record is restored afterwards, so reading a field of another record leaves
        // the cursor where it was.
        const int keep = currentId();
        images().Locate("id", id);
        const QVariant v = images().FieldByName(name).Value();
        images().Locate("id", keep);
        return v;
    }
    // Ids in the order the thumbnail view shows them, for comparison with recordIds().
    QList<int> viewIds()
    {
        QList<int> out;
        for (int i = 0; i < view().ImageCount(); ++i)
            out.push_back(view().ImageID(i));
        return out;
    }
    // Record ids in dataset order (sorted by sort_id), and their sort_id values.
    QList<int> recordIds()
    {
        QList<int> out;
        for (int r = 0; r < images().RecordCount(); ++r)
            out.push_back(images().ValueAt(r, "id").toInt());
        return out;
    }
    QList<int> sortIds()
    {
        QList<int> out;
        for (int r = 0; r < images().RecordCount(); ++r)
            out.push_back(images().ValueAt(r, "sort_id").toInt());
        return out;
    }

    // Members are destroyed after the destructor body in reverse declaration order, so env is
    // built first and outlives all the others.
    kolba::test::TestEnv env;
    kolba::platform::ScriptedDialogService dialogs;
    TFakeMainWindow window;
    TFakeOperations ops;
    std::unique_ptr<TDataModHead> dm;
    TProbeModule probe;
    std::unique_ptr<TImageGalleryAppModuleEN> gallery;
    QString folder;
};

}  // namespace gallerytest
