// The image viewer module: its form docks into the main window's centre panel
// and shows the current record of the page the main window shows.
#pragma once

#include <QPointer>

#include "Pattern/uAppModule.h"

class QObject;
class TfrmImageViewer;
class TViewAssemblyImageContaner;
class TViewImageContaner;

class TImageViewerAppModule : public TAppModule {
    Q_OBJECT
public:
    explicit TImageViewerAppModule(QObject* AOwner = nullptr);
    ~TImageViewerAppModule() override;

    QString GetName() const override { return QStringLiteral("ImageGallery"); }
    TShowModeModule GetShowMode() const override { return smPanel; }
    void GetOperations(TStringList&) override {}
    void Execute(int Operation) override { ExecuteDefault(Operation); }
    void ExecCommand(TCustomCommand& Command) override;
    void pcCanClose(QObject*, bool& ACanClose) override { ACanClose = true; }
    void pcBtnClick(QObject*) override {}
    void DataModuleCreate() override;

    // Loads the current record of the shown page into its view.
    void ShowCurImage();
    // 90: a quarter turn left of image and frame; any other value a quarter
    // turn right; then the frame is written back.
    void ImageRotate(int var_spin);
    // Writes the frame on screen into the current gallery record (millimetres),
    // marked exact (no_otstup) and changed by the user (BorderChange).
    void ChangePosVertex(QObject* Sender, int Index);
    // Right-button release on the image view: nothing.
    void PopSetBorder(QObject* Sender, int Index);

    TfrmImageViewer* ImageViewerForm() const;
    TViewImageContaner* ImageViewer() const;
    TViewAssemblyImageContaner* AssemblyViewer() const;

private:
    QPointer<TfrmImageViewer> m_form;
    QPointer<TViewImageContaner> m_imageViewer;             // child of the form's image panel
    QPointer<TViewAssemblyImageContaner> m_assemblyViewer;  // child of the assembly panel
};
