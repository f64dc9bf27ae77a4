// The footer module: its form docks into the main window's footer panel and shows
// the name, pixel size, file size and resolution of the current record.
#pragma once

#include "Pattern/uAppModule.h"
#include "shell/uFooterForm.h"

#include <QPointer>
#include <QString>

class TFooterAppModule : public TAppModule {
    Q_OBJECT
public:
    explicit TFooterAppModule(QObject* AOwner = nullptr);
    ~TFooterAppModule() override;

    QString GetName() const override { return QStringLiteral("ImageGallery"); }
    TShowModeModule GetShowMode() const override { return smPanel; }
    void GetOperations(TStringList&) override {}
    void Execute(int Operation) override { ExecuteDefault(Operation); }
    void ExecCommand(TCustomCommand& Command) override;
    void pcCanClose(QObject*, bool& ACanClose) override { ACanClose = true; }
    void pcBtnClick(QObject*) override {}
    void DataModuleCreate() override;

    TfrmFooter* FForm() const { return m_form.data(); }

    // Repaints the status bar, then the form.
    void FooterWindow_Refresh();
    // Panels 0..3 from the current record of the page shown, then one step of the
    // panel-5 alternation.
    void ShowCurImage();
    // Panel 5: the unsaved mark of another edition, or nothing.
    void UnSaveShow(bool var_show);
    // The file-size text of s bytes: 3 significant digits with the locale's decimal
    // separator, in " КБ" below 999 kilobytes, else in " МБ".
    static QString SizeP(qint64 s);

private:
    QPointer<TfrmFooter> m_form;
};
