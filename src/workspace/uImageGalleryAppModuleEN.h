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

    // The gallery form (owned; null before the creation step).
    TfrmIamgeGalleryEN* GalleryForm() const;

private:
    QPointer<TfrmIamgeGalleryEN> FIamageGalleryForm;
    bool m_thumbnailsTimed = false;  // the gallery benchmark's time was printed
};
