// The image gallery module: owns the gallery form docked into the main
// window's left panel and hands it the broadcast commands it knows.
#pragma once

#include "Pattern/uAppModule.h"

#include <QPointer>

class TfrmIamgeGalleryEN;

class TImageGalleryAppModuleEN : public TAppModule {
    Q_OBJECT
public:
    explicit TImageGalleryAppModuleEN(QObject* AOwner = nullptr);

    QString GetName() const override { return QStringLiteral("ImageGallery"); }
    TShowModeModule GetShowMode() const override { return smPanel; }
    void GetOperations(TStringList&) override {}
    void Execute(int Operation) override { ExecuteDefault(Operation); }
    void ExecCommand(TCustomCommand& Command) override;
    void pcCanClose(QObject*, bool& ACanClose) override { ACanClose = true; }
    void pcBtnClick(QObject*) override {}
    void DataModuleCreate() override;

    ~TImageGalleryAppModuleEN() override;

    // The gallery form (owned; null before the creation step).
    TfrmIamgeGalleryEN* GalleryForm() const;

    // Whether the main window may close now. At the end of the session the gallery's
    // pages stay for the next start. An opening of printed pages stops after the page
    // in hand, and the window closes once it has. A gallery with pages asks (Close,
    // Cancel); a close that goes ahead deletes the working files of the gallery.
    bool CanCloseMainWindow();

private:
    void closeAfterOpening();

    bool m_closeAfterOpening = false;  // a close waits for an opening to stop
    bool m_openingStopped = false;     // a close stopped an opening
    QPointer<TfrmIamgeGalleryEN> FIamageGalleryForm;
    bool m_thumbnailsTimed = false;  // the gallery benchmark's time was printed
};
