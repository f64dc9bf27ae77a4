// Opening a PDF into the gallery through the program's path (its pages rendered
// at the screen's resolution, written as page files, their thumbnails made):
// wall time from the call to the last thumbnail, one line "PAGES MS" for
// bench/peer-pdfopen.sh, which runs pdftoppm beside it.
// Usage: bench_pdfopen PDF
#include "Pattern/uCommands.h"
#include "platform/DialogService.h"
#include "platform/ThumbnailView.h"
#include "shell/dmHead.h"
#include "workspace/ImageGalleryENF.h"
#include "workspace/uImageGalleryAppModuleEN.h"
#include "workspace/uPageJobs.h"
#include "workspace/uWorkspaceOperations.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_pdfopen PDF\n");
        return 2;
    }
    kolba::workspace::LimitAllocatorArenas();
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const QString pdf = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir dir;
    kolba::platform::ScriptedDialogService dialogs;
    kolba::platform::SetDialogs(&dialogs);
    auto dm = std::make_unique<TDataModHead>();
    TWorkspaceOperations opening;
    dm->KolbaWorkValue->SetWorkspaceOperations(&opening);
    dm->KolbaWorkValue->Path_ScanDocs = dir.path() + "/scandocs/";
    QDir().mkpath(dm->KolbaWorkValue->Path_ScanDocs);
    TImageGalleryAppModuleEN gallery;
    gallery.DataModuleCreate();
    gallery.SetMediator(&AppMediator());
    AppMediator().ModuleList() = {&gallery};
    gallery.GalleryForm()->resize(250, 900);
    gallery.GalleryForm()->show();
    app.processEvents();
    dialogs.QueueFileNames({pdf});
    QElapsedTimer t;
    t.start();
    const bool ok = dm->KolbaWorkValue->OpenFiles(1);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    const int pages = gallery.GalleryForm()->ImageEnMView1->ImageCount();
    AppMediator().ModuleList().clear();
    if (!ok || pages <= 0) {
        std::fprintf(stderr, "opening %s failed\n", argv[1]);
        return 1;
    }
    std::printf("%d %.0f\n", pages, ms);
    dm.reset();
    kolba::platform::SetDialogs(nullptr);
    return 0;
}
