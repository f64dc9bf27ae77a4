// The footer module.
#include "shell/uFooterAppModule.h"

#include "Pattern/uCommands.h"
#include "platform/vcl/MemData.h"
#include "shell/dmHead.h"
#include "shell/uFooterForm.h"
#include "shell/uLocalization.h"

#include <QFileInfo>
#include <QLocale>

TFooterAppModule::TFooterAppModule(QObject* AOwner) : TAppModule(AOwner) {}

TFooterAppModule::~TFooterAppModule()
{
    // Clearing the hook stops DataModHead from calling the panel setter once this module is gone.
    if (DataModHead)
        DataModHead->SetFooterPanelText = nullptr;
}

void TFooterAppModule::DataModuleCreate()
{
    TAppModule::DataModuleCreate();
    // The form is created on the main window's footer panel and handed to DockForm. Panel 5 starts
    // empty.
    auto* form = new TfrmFooter(DataModHead ? DataModHead->pnlFooterControl.data()
                                            : nullptr);  // owned by this module (DockForm)
    m_form = form;
    DockForm(form, DataModHead ? DataModHead->pnlFooterControl.data() : nullptr);
    form->StBar->SetPanelText(5, QString());
    if (DataModHead) {
        // Status texts of long operations go into a panel in text style.
        QPointer<TfrmFooter> target = form;
        // A missing form or a panel index out of range is ignored here. SetPanelText on its own
        // would throw in that case. Text style is forced first so the text shows even on
        // owner-drawn panel 5.
        DataModHead->SetFooterPanelText = [target](int panel, const QString& text) {
            if (!target || panel < 0 || panel >= target->StBar->PanelCount())
                return;
            target->StBar->SetPanelStyle(panel, TStatusPanelStyle::Text);
            target->StBar->SetPanelText(panel, text);
        };
    }
}

void TFooterAppModule::ExecCommand(TCustomCommand& Command)
{
    // Commands not listed here are ignored. A language change also runs ShowCurImage, so the panel
    // labels are rebuilt in the new language.
    if (Command.Is<TFooterWindow_Refresh>() || Command.Is<TAllWindow_Refresh>())
        FooterWindow_Refresh();
    else if (Command.Is<TFooter_UnSaveShow>())
        UnSaveShow(DataModHead && DataModHead->KolbaWorkValue && DataModHead->KolbaWorkValue->UnSaveShow);
    else if (Command.Is<TImageViewer_ShowCurImage>() || Command.Is<TChangeLanguage>())
        ShowCurImage();
}

void TFooterAppModule::FooterWindow_Refresh()
{
    if (!m_form)
        return;
    m_form->StBar->repaint();
    m_form->repaint();
}

void TFooterAppModule::ShowCurImage()
{
    if (!m_form)
        return;
    int width = 0, height = 0, dpi = 0;
    QString name, path;
    if (DataModHead) {
        TMemData* shown = DataModHead->dsImages ? DataModHead->dsImages->DataSet() : nullptr;
        // Fields are read only when dsImages shows mdImages or mdAssembly, the set is active and
        // it has records. Otherwise panel 0 is empty and panel 1 reads "<size>: 0x0".
        if (shown && (shown == DataModHead->mdImages || shown == DataModHead->mdAssembly) && shown->Active() &&
            shown->RecordCount() > 0) {
            width = shown->FieldByName(QStringLiteral("img_width")).AsInteger();
            height = shown->FieldByName(QStringLiteral("img_height")).AsInteger();
            dpi = shown->FieldByName(QStringLiteral("img_dpi")).AsInteger();
            name = shown->FieldByName(QStringLiteral("name_img")).AsString();
            path = shown->FieldByName(QStringLiteral("image_path")).AsString();
        }
    }
    TFooterStatusBar& bar = *m_form->StBar;
    bar.SetPanelText(0, name);
    bar.SetPanelText(1, TextOf(QStringLiteral("pnlSizeImage")) + QStringLiteral(": ") + QString::number(width) +
                            QLatin1Char('x') + QString::number(height));
    const QFileInfo file(path);
    // File size and dpi are shown only when the path names an existing file.
    if (!path.isEmpty() && file.isFile()) {
        bar.SetPanelText(2, TextOf(QStringLiteral("pnlSizeFile")) + QStringLiteral(": ") + SizeP(file.size()));
        bar.SetPanelText(3, QString::number(dpi) + QStringLiteral(" dpi"));
    } else {
        // No file: no size or resolution to show (the previous image's would mislead).
        bar.SetPanelText(2, QString());
        bar.SetPanelText(3, QString());
    }
    // One panel-5 step runs now and restarts its timer. Forcing changeMode to false then makes the
    // next tick, whatever the step was, the clearing phase.
    m_form->tmrPanel5Timer();
    m_form->changeMode = false;
}

void TFooterAppModule::UnSaveShow(bool var_show)
{
    // The next panel-5 clearing tick can overwrite this text.
    if (m_form)
        m_form->StBar->SetPanelText(5, var_show ? TextOf(QStringLiteral("imgUnSaveFooter")) : QString());
}

QString TFooterAppModule::SizeP(qint64 s)
{
    // The units in the interface's language (" KB", " КБ"), English before any is loaded.
    auto unit = [](const char* key, const char* english) {
        const QString text = TextOf(QLatin1String(key));
        return text.isEmpty() ? QString::fromLatin1(english) : text;
    };
    // Example: 512000 bytes gives x=500, shown as "500 KB". 1536000 bytes gives x=1500, which is
    // at least 999, so it is shown as 1500/1024 → "1.46 MB". The 'g' format keeps 3 significant
    // digits.
    const double x = static_cast<double>(s) / 1024.0;
    const QLocale locale;
    if (x >= 999)
        return locale.toString(x / 1024.0, 'g', 3) + unit("unitMegabytes", " MB");
    return locale.toString(x, 'g', 3) + unit("unitKilobytes", " KB");
}
