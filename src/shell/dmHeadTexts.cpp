// The main data module's texts: the text lists and the language file for its work
// value, and the captions and hints of its actions and menus.
#include "shell/dmHead.h"

#include "shell/InstallDir.h"
#include "shell/uLocalization.h"

#include <QAction>
#include <QMenu>

namespace {

// Gives the application name used to find the text lists and the install folder. It is "Kolba"
// when there is no data module or the module has no work value; an empty AppName of an existing
// work value is passed through unchanged.
QString appNameOf(const TDataModHead* dm)
{
    return dm && dm->KolbaWorkValue ? dm->KolbaWorkValue->AppName : QStringLiteral("Kolba");
}

// Both setters skip a null action, so localization can run before every action pointer is set.
void setCaption(QAction* action, const QString& caption)
{
    if (!action)
        return;
    action->setText(caption);
}

// Writes the hint to both tips, replacing any caption fallback that makeAction set.
void setCaptionAndHint(QAction* action, const QString& caption, const QString& hint)
{
    if (!action)
        return;
    action->setText(caption);
    action->setToolTip(hint);
    action->setStatusTip(hint);
}

}  // namespace

// Calls the uLocalization overload that takes the application name, then points the work value's
// TextList at the lists it built. Without a work value, only the lists are built.
void CreateDefaultTextLists()
{
    CreateDefaultTextLists(appNameOf(DataModHead));
    if (DataModHead && DataModHead->KolbaWorkValue)
        DataModHead->KolbaWorkValue->TextList = DefaultTextList;
}

QString GetLanguageFilePath(const TStringList& list, const QString& name)
{
    return GetLanguageFilePath(list, name, GetInstallDir(appNameOf(DataModHead)));
}

// The localization callback is passed only when a module exists, because it dereferences dm.
// CurLang is empty when there is no work value. TextList is refreshed whether or not the file
// loaded.
bool LoadLanguageFile()
{
    TDataModHead* dm = DataModHead;
    TKolbaWorkValue* wv = dm ? dm->KolbaWorkValue.get() : nullptr;
    const QString appName = appNameOf(dm);
    const auto localizeActions = [dm] { LocalizeActions(*dm); };
    const bool loaded = LoadLanguageFile(appName, wv ? wv->CurLang : QString(), GetInstallDir(appName),
                                         dm ? std::function<void()>(localizeActions) : nullptr);
    if (wv)
        wv->TextList = DefaultTextList;
    return loaded;
}

// Reads every caption and hint from the text list by key. The Print, Recognize and OpenOffice
// captions are trimmed of surrounding spaces; the others keep their text as stored.
void LocalizeActions(TDataModHead& dm)
{
    const auto t = [](const char* key) { return TextOf(QString::fromLatin1(key)); };
    const auto trimmed = [&](const char* key) { return DelphiTrim(t(key)); };
    setCaptionAndHint(dm.acnClear, t("acnClear"), t("acnClearHint"));
    setCaptionAndHint(dm.acnOpen, t("acnOpen"), t("acnOpenHint"));
    setCaption(dm.acnOpenWorkFolder, t("acnOpenWorkFolder"));
    setCaptionAndHint(dm.acnScaner, t("acnScaner"), t("acnScanerHint"));
    setCaptionAndHint(dm.acnPrint, trimmed("acnPrint"), t("acnPrintHint"));
    setCaptionAndHint(dm.acnToFasten, t("acnToFasten"), t("acnToFastenHint"));
    setCaptionAndHint(dm.acnSave, t("acnSave"), t("acnSaveHint"));
    setCaptionAndHint(dm.acnMail, t("acnMail"), t("acnMailHint"));
    setCaptionAndHint(dm.acnRecog, trimmed("acnRecog"), t("acnRecogHint"));
    setCaptionAndHint(dm.acnMSWord, t("acnMSWord"), t("acnMSWordHint"));
    setCaptionAndHint(dm.acnOpenOffice, trimmed("acnOpenOffice"), t("acnOpenOfficeHint"));
    setCaptionAndHint(dm.acnPDF, t("acnPDF"), t("acnPDFHint"));
    setCaption(dm.acnWidth, t("acnWidth"));
    setCaption(dm.acnHeight, t("acnHeight"));
    setCaption(dm.acnRealSize, t("acnRealSize"));
    setCaption(dm.acnOption, t("acnOption"));
    setCaption(dm.acnResOption, t("acnResOption"));
    setCaption(dm.acnOCROPtion, t("acnOCROPtion"));
    setCaption(dm.nFastenOption, t("nFastenOption"));
    // Each menu title uses the key equal to the menu's object name.
    if (dm.mnuOperation())
        dm.mnuOperation()->setTitle(t("actionOperations"));
    if (dm.mnuOption())
        dm.mnuOption()->setTitle(t("actionOption"));
    if (dm.mnuHelp())
        dm.mnuHelp()->setTitle(t("actionAbout"));
    setCaption(dm.SelectScaner1, t("acnSelectScanner"));
    setCaption(dm.acnAutoScan, t("acnAutoScan"));
    setCaption(dm.acnHelp, t("acnHelp"));
    setCaption(dm.acnAbout, t("acnAbout"));
    setCaption(dm.acnQuickFolders, t("acnQuickFolder"));
    // Actions that have no hint of their own show their caption as the tool tip.
    for (QAction* a : {dm.acnOpenWorkFolder, dm.acnWidth, dm.acnHeight, dm.acnRealSize, dm.acnOption, dm.acnResOption,
                       dm.acnOCROPtion, dm.acnAutoScan, dm.acnHelp, dm.acnAbout, dm.acnQuickFolders})
        if (a)
            a->setToolTip(DelphiTrim(a->text()));
    // Menu items bound to an action show the action's caption.
    if (dm.Opentheworkingfolder1 && dm.acnOpenWorkFolder)
        dm.Opentheworkingfolder1->setText(dm.acnOpenWorkFolder->text());
    // These popup items copied their caption when they were created, so they are synced again
    // here.
    if (dm.AutoScan1 && dm.acnAutoScan)
        dm.AutoScan1->setText(dm.acnAutoScan->text());
}
