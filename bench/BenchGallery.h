// What the opening benchmarks share: the gallery over a main data module, as the
// program has it, and the resident memory of the process.
#pragma once

#include "Pattern/uCommands.h"
#include "platform/DialogService.h"
#include "shell/dmHead.h"
#include "workspace/ImageGalleryENF.h"
#include "workspace/uImageGalleryAppModuleEN.h"
#include "workspace/uWorkspaceOperations.h"

#include <QApplication>
#include <QDir>

#include <fstream>
#include <memory>
#include <string>

// Resident memory of this process in MB (VmRSS of /proc/self/status).
inline double ResidentMb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            status >> kb;
            return kb / 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// A shown gallery whose openings go into `folder`/scandocs; its dialogs are scripted.
struct TBenchGallery {
    kolba::platform::ScriptedDialogService dialogs;
    std::unique_ptr<TDataModHead> dm;
    TWorkspaceOperations opening;
    TImageGalleryAppModuleEN gallery;

    TBenchGallery(QApplication& app, const QString& folder)
    {
        kolba::platform::SetDialogs(&dialogs);
        dm = std::make_unique<TDataModHead>();
        dm->KolbaWorkValue->SetWorkspaceOperations(&opening);
        dm->KolbaWorkValue->Path_ScanDocs = folder + "/scandocs/";
        QDir().mkpath(dm->KolbaWorkValue->Path_ScanDocs);
        gallery.DataModuleCreate();
        gallery.SetMediator(&AppMediator());
        AppMediator().ModuleList() = {&gallery};
        gallery.GalleryForm()->resize(250, 900);
        gallery.GalleryForm()->show();
        app.processEvents();
    }
    ~TBenchGallery()
    {
        AppMediator().ModuleList().clear();
        dm.reset();
        kolba::platform::SetDialogs(nullptr);
    }
    TBenchGallery(const TBenchGallery&) = delete;
    TBenchGallery& operator=(const TBenchGallery&) = delete;

    int Pages() const { return gallery.GalleryForm()->ImageEnMView1->ImageCount(); }
};
