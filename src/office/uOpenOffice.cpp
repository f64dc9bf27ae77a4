// The office document objects and the document-event listener.
#include "office/uOpenOffice.h"

#include <QFileInfo>

namespace kolba::office {

// ---- TListener

OleVariant TListener::Get(const QString& name)
{
    throw EOleError(QStringLiteral("Listener has no property %1").arg(name));
}

void TListener::Set(const QString& name, const OleVariant&)
{
    throw EOleError(QStringLiteral("Listener has no property %1").arg(name));
}

OleVariant TListener::Call(const QString& name, const std::vector<OleVariant>& args)
{
    // Only a call named notifyEvent (matched case-insensitively) that carries an event object
    // reaches an owner; any other call, including one with no arguments or after the owner has
    // cleared FParent, returns an empty value and does nothing.
    if (name.compare(QStringLiteral("notifyEvent"), Qt::CaseInsensitive) != 0 || args.empty() || !FParent)
        return {};
    const OleVariant& event = args[0];
    try {
        using Raiser = void (TOpenOffice::*)();
        // Maps each office event name to its raiser. The name is compared against every entry, so
        // an event name that matches no entry raises nothing.
        static const std::pair<const char*, Raiser> events[] = {
            {"OnSave", &TOpenOffice::DoBeforeSave},           {"OnSaveDone", &TOpenOffice::DoAfterSave},
            {"OnSaveAs", &TOpenOffice::DoBeforeSaveAs},       {"OnSaveAsDone", &TOpenOffice::DoAfterSaveAs},
            {"OnPrepareUnload", &TOpenOffice::DoBeforeClose}, {"OnUnload", &TOpenOffice::DoAfterClose},
            {"OnUnfocus", &TOpenOffice::DoUnfocus},           {"OnFocus", &TOpenOffice::DoFocus}};
        for (const auto& [eventName, raiser] : events) {
            // FParent is checked again on every pass because a handler run by an earlier raiser
            // may destroy the owner, whose destructor sets FParent to null; the loop then stops
            // raising.
            if (event.Get(QStringLiteral("EventName")) == OleVariant(eventName) && FParent)
                (FParent->*raiser)();
        }
    } catch (const std::exception&) {
        // becomes the call's error result; the office does not look at it
    }
    return {};
}

// ---- TOOGlobalLocale

QString TOOGlobalLocale::item(const char* member, const TOpenLocale* locale)
{
    // A fresh service manager is created for this call, and a LocaleData service is created from
    // it to answer the query.
    OleVariant manager = conv::ServiceManager();
    OleVariant ld = manager.Call(QStringLiteral("CreateInstance"), {OleVariant("com.sun.star.i18n.LocaleData")});
    OleVariant loc;
    // With an explicit locale, a new Locale structure is filled from its three parts. Without one,
    // the document's CharLocale is used, so FDocument must already be set; GlobalLocale() copies
    // it in.
    if (locale) {
        loc = conv::GetStruct(manager, "com.sun.star.lang.Locale");
        loc.Set(QStringLiteral("Language"), OleVariant(locale->Language));
        loc.Set(QStringLiteral("Country"), OleVariant(locale->Country));
        loc.Set(QStringLiteral("Variant"), OleVariant(locale->Variant));
    } else {
        loc = FDocument.Get(QStringLiteral("CharLocale"));
    }
    // GetLocaleItem returns a structure, and the member named by the caller is read from it. For
    // example, the member "DecimalSeparator" yields the separator as text.
    return conv::Method(ld, "GetLocaleItem", {loc}).Get(QString::fromLatin1(member)).ToString();
}

// ---- TOpenOffice

TOpenOffice::TOpenOffice()
    : FNumberFormats(std::make_unique<TOONumberFormats>()), FLocale(std::make_unique<TOOGlobalLocale>()),
      FDocEvent(std::make_shared<TListener>())
{
    // The listener keeps only this raw pointer back to its owner.
    FDocEvent->FParent = this;
}

TOpenOffice::~TOpenOffice()
{
    // The office may still hold the listener after this object is gone, because OpenDocument hands
    // it over as a shared reference.
    FDocEvent->FParent = nullptr;
}

void TOpenOffice::SetConnect(bool Value)
{
    // Disconnecting only drops the document references; FDesktop is kept, so Connect() still
    // reports true afterwards. This is why CloseDocument clears FDesktop itself.
    if (!Value) {
        ReleaseDocument();
        return;
    }
    OleVariant manager;
    // The error text is cleared first, so a connection that succeeds leaves ConnectError() empty.
    FConnectError.clear();
    try {
        manager = kolba::ole::CreateOleObject(QStringLiteral("com.sun.star.ServiceManager"));
        // If the manager is not an object, FDesktop keeps its previous value and no error text is
        // recorded.
        if (manager.IsObject())
            FDesktop = manager.Call(QStringLiteral("CreateInstance"), {OleVariant("com.sun.star.frame.Desktop")});
    } catch (const std::exception& e) {
        FDesktop.Clear();
        FConnectError = QString::fromStdString(e.what());
    }
}

void TOpenOffice::ReleaseDocument()
{
    FDocument.Clear();
    FLocale->ReleaseDocument();
    FNumberFormats->ReleaseDocument();
}

void TOpenOffice::OpenDocument(const QString& FileName, TOpenOM OpenMode, TOpenMM Macro)
{
    // An already open document with the same URL is reused instead of being loaded again. In that
    // case the open mode and macro mode are ignored and no listener is added.
    if (!FileName.isEmpty() && ConnectTo(FileName))
        return;
    OleVariant manager = conv::ServiceManager();
    // An empty file name opens a new document from FNewName, the factory URL that the derived
    // class sets.
    const QString url = FileName.isEmpty() ? FNewName : FileNameToUrl(FileName);
    std::vector<OleVariant> props{
        NewPropertyValue(manager, QStringLiteral("Hidden"), OleVariant(OpenMode.Has(oomHidden))),
        NewPropertyValue(manager, QStringLiteral("AsTemplate"), OleVariant(OpenMode.Has(oomAsTemplate))),
        NewPropertyValue(manager, QStringLiteral("ReadOnly"), OleVariant(OpenMode.Has(oomReadOnly))),
        NewPropertyValue(manager, QStringLiteral("MacroExecutionMode"), OleVariant(static_cast<int>(Macro)))};
    // The call passes the "_blank" target frame, 0 search flags and the property list; the macro
    // mode is passed as its ordinal, so the order of TOpenMM matters.
    FDocument = FDesktop.Call(QStringLiteral("LoadComponentFromURL"),
                              {OleVariant(url), OleVariant("_blank"), OleVariant(0), OleVariant(std::move(props))});
    // The listener is registered on every freshly loaded document, so it can report that
    // document's events.
    FDocument.Call(QStringLiteral("AddEventListener"),
                   {OleVariant(std::shared_ptr<kolba::ole::IOleObject>(FDocEvent))});
}

bool TOpenOffice::ConnectTo(const QString& FileName)
{
    // Walks every component the desktop holds and stops at the first match.
    OleVariant e = FDesktop.Call(QStringLiteral("GetComponents")).Call(QStringLiteral("CreateEnumeration"));
    const QString wanted = FileNameToUrl(FileName).toUpper();
    while (e.Call(QStringLiteral("HasMoreElements")).ToBool()) {
        OleVariant c = e.Call(QStringLiteral("NextElement"));
        const bool text =
            c.Call(QStringLiteral("SupportsService"), {OleVariant("com.sun.star.text.TextDocument")}).ToBool();
        // A document counts only if its kind matches FProgType: a text document for "writer", a
        // spreadsheet for "calc".
        if (FProgType == QLatin1String("writer") && text &&
            c.Get(QStringLiteral("URL")).ToString().toUpper() == wanted) {
            FDocument = c;
            return true;
        }
        const bool sheet =
            c.Call(QStringLiteral("SupportsService"), {OleVariant("com.sun.star.sheet.SpreadsheetDocument")}).ToBool();
        if (FProgType == QLatin1String("calc") && sheet &&
            c.Get(QStringLiteral("URL")).ToString().toUpper() == wanted) {
            FDocument = c;
            return true;
        }
    }
    return false;
}

void TOpenOffice::ExportToPDF(const QString& FileName)
{
    OleVariant manager = conv::ServiceManager();
    QString target = FileName;
    // ".pdf" is appended unless the suffix is already pdf in any case. For example, "rep" becomes
    // "rep.pdf", "rep.PDF" is kept as it is, and "rep.txt" becomes "rep.txt.pdf".
    if (QStringLiteral(".") + QFileInfo(target).suffix().toUpper() != QLatin1String(".PDF") ||
        QFileInfo(target).suffix().isEmpty())
        target += QStringLiteral(".pdf");
    std::vector<OleVariant> props{
        NewPropertyValue(manager, QStringLiteral("FilterName"), OleVariant(FProgType + QStringLiteral("_pdf_Export"))),
        NewPropertyValue(manager, QStringLiteral("Overwrite"), OleVariant(true))};
    FDocument.Call(QStringLiteral("StoreToURL"), {OleVariant(FileNameToUrl(target)), OleVariant(std::move(props))});
}

void TOpenOffice::CloseDocument()
{
    FDocument.Call(QStringLiteral("Close"), {OleVariant(true)});
    // The document is released before the frame count is read. When no frames remain, the office
    // itself is terminated.
    ReleaseDocument();
    if (FDesktop.Get(QStringLiteral("Frames")).Get(QStringLiteral("Count")).ToInt() == 0) {
        FDesktop.Call(QStringLiteral("Terminate"));
        SetConnect(false);
        // SetConnect(false) keeps FDesktop, so it is cleared here to make Connect() report false.
        FDesktop.Clear();
    }
}

void TOpenOffice::dispatch(const char* command, bool desktopFrame)
{
    OleVariant manager = conv::ServiceManager();
    OleVariant dispatcher =
        manager.Call(QStringLiteral("CreateInstance"), {OleVariant("com.sun.star.frame.DispatchHelper")});
    // The dispatch takes a property list with one unfilled PropertyValue.
    std::vector<OleVariant> props{conv::GetStruct(manager, "com.sun.star.beans.PropertyValue")};
    // Macros use the desktop's current frame; preview commands use the frame of this document's
    // controller.
    OleVariant frame = desktopFrame
                           ? FDesktop.Call(QStringLiteral("GetCurrentFrame"))
                           : FDocument.Call(QStringLiteral("GetCurrentController")).Call(QStringLiteral("GetFrame"));
    dispatcher.Call(QStringLiteral("ExecuteDispatch"),
                    {frame, OleVariant(command), OleVariant(""), OleVariant(0), OleVariant(std::move(props))});
}

void TOpenOffice::ExecMacro(const QString& MacroName)
{
    // The UTF-8 buffer stays alive for the whole dispatch call, which is why a pointer into it can
    // be passed.
    const QByteArray command = (QStringLiteral("macro:///") + MacroName).toUtf8();
    dispatch(command.constData(), true);
}

bool TOpenOffice::Visible() const
{
    OleVariant win = FDocument.Call(QStringLiteral("GetCurrentController"))
                         .Call(QStringLiteral("GetFrame"))
                         .Call(QStringLiteral("GetContainerWindow"));
    // The window counts as visible when either its width or its height is nonzero. Its position
    // and size are fetched anew for each test.
    if (win.Call(QStringLiteral("getPosSize")).Get(QStringLiteral("Width")).ToInt() != 0)
        return true;
    return win.Call(QStringLiteral("getPosSize")).Get(QStringLiteral("Height")).ToInt() != 0;
}

void TOpenOffice::SetVisible(bool v)
{
    FDocument.Call(QStringLiteral("GetCurrentController"))
        .Call(QStringLiteral("GetFrame"))
        .Call(QStringLiteral("GetContainerWindow"))
        .Call(QStringLiteral("SetVisible"), {OleVariant(v)});
}

TOpenLocale TOpenOffice::DocLocale() const
{
    // CharLocale is read once for each of the three fields.
    return {FDocument.Get(QStringLiteral("CharLocale")).Get(QStringLiteral("Language")).ToString(),
            FDocument.Get(QStringLiteral("CharLocale")).Get(QStringLiteral("Country")).ToString(),
            FDocument.Get(QStringLiteral("CharLocale")).Get(QStringLiteral("Variant")).ToString()};
}

void TOpenOffice::SetDocLocale(const TOpenLocale& v)
{
    OleVariant manager = conv::ServiceManager();
    // A fresh Locale structure is built and then assigned as a whole.
    OleVariant loc = conv::GetStruct(manager, "com.sun.star.lang.Locale");
    loc.Set(QStringLiteral("Language"), OleVariant(v.Language));
    loc.Set(QStringLiteral("Country"), OleVariant(v.Country));
    loc.Set(QStringLiteral("Variant"), OleVariant(v.Variant));
    FDocument.Set(QStringLiteral("CharLocale"), loc);
}

void TOpenOffice::DoAfterClose()
{
    // Without an AfterClose handler nothing happens: the listener stays registered and the
    // document is not released.
    if (!AfterClose)
        return;
    // The handler runs first, while FDocument still refers to the closing document. After that the
    // listener is removed and the references are dropped.
    AfterClose(this);
    FDocument.Call(QStringLiteral("RemoveEventListener"),
                   {OleVariant(std::shared_ptr<kolba::ole::IOleObject>(FDocEvent))});
    SetConnect(false);
}

// ---- TOOWriter

TOOWriter::TOOWriter()
{
    // The factory URL for a new text document. FProgType selects text documents in ConnectTo and
    // names the PDF filter.
    FNewName = QStringLiteral("private:factory/swriter");
    FProgType = QStringLiteral("writer");
    FTables = std::make_unique<TOOTables>();
    FModelCursor = std::make_unique<TOOModelCursor>();
    FViewCursor = std::make_unique<TOOViewCursor>();
    FPageStyles = std::make_unique<TOOWriterPageStyles>();
    FBookmarks = std::make_unique<TOOBookmarks>();
    FTextFrames = std::make_unique<TOOTextFrames>();
    FGraphicFrames = std::make_unique<TOOGraphicFrames>();
    FPrinter = std::make_unique<TOOWriterPrinter>();
}

TOOWriter::~TOOWriter()
{
    // The search descriptor and the sub-objects are released in the reverse order of their
    // creation, before the base destructor runs.
    FSD.Clear();
    FPrinter.reset();
    FGraphicFrames.reset();
    FTextFrames.reset();
    FBookmarks.reset();
    FPageStyles.reset();
    FViewCursor.reset();
    FModelCursor.reset();
    FTables.reset();
}

void TOOWriter::ReleaseDocument()
{
    // The base part is released first, then the search state, then each sub-object's copy of the
    // document.
    TOpenOffice::ReleaseDocument();
    FSD.Clear();
    FSF.Clear();
    FTables->ReleaseDocument();
    FModelCursor->ReleaseDocument();
    FViewCursor->ReleaseDocument();
    FPageStyles->ReleaseDocument();
    FBookmarks->ReleaseDocument();
    FTextFrames->ReleaseDocument();
    FGraphicFrames->ReleaseDocument();
    FPrinter->ReleaseDocument();
}

void TOOWriter::OpenDocument(const QString& FileName, TOpenOM OpenMode, TOpenMM Macro)
{
    TOpenOffice::OpenDocument(FileName, OpenMode, Macro);
    // The search state is cleared so that a FindNext on the new document throws rather than using
    // a match from the previous one.
    FSD.Clear();
    FSF.Clear();
    FModelCursor->FCursorObj = FDocument.Call(QStringLiteral("GetText")).Call(QStringLiteral("CreateTextCursor"));
    FViewCursor->FCursorObj =
        FDocument.Call(QStringLiteral("GetCurrentController")).Call(QStringLiteral("GetViewCursor"));
    // Both cursors are moved to the end of the text without extending a selection; false means the
    // cursor does not expand.
    FViewCursor->FCursorObj.Call(QStringLiteral("GotoEnd"), {OleVariant(false)});
    FModelCursor->FCursorObj.Call(QStringLiteral("GotoEnd"), {OleVariant(false)});
}

void TOOWriter::SaveDocument(const QString& FileName, const QString& FileType)
{
    QString filter = QStringLiteral("writer8");
    QString ext = QStringLiteral(".odt");
    const QString suffix = QFileInfo(FileName).suffix();
    const QString fileExt = suffix.isEmpty() ? QString() : (QStringLiteral(".") + suffix).toUpper();
    // The file type and the extension are tested in turn, and the later test wins. For example,
    // FileType "Word97" with the name "x.odt" still saves as writer8.
    if (FileType == QLatin1String("Word97") || fileExt == QLatin1String(".DOC")) {
        filter = QStringLiteral("MS Word 97");
        ext = QStringLiteral(".doc");
    }
    if (FileType == QLatin1String("Writer") || fileExt == QLatin1String(".ODT")) {
        filter = QStringLiteral("writer8");
        ext = QStringLiteral(".odt");
    }
    QString target = FileName;
    // The extension is appended only when it differs from the chosen one. For example, "a" becomes
    // "a.odt", "a.DOC" is kept as it is, and "a.txt" becomes "a.txt.odt".
    if (fileExt != ext.toUpper())
        target += ext;
    OleVariant manager = conv::ServiceManager();
    std::vector<OleVariant> props{NewPropertyValue(manager, QStringLiteral("FilterName"), OleVariant(filter)),
                                  NewPropertyValue(manager, QStringLiteral("Overwrite"), OleVariant(true))};
    FDocument.Call(QStringLiteral("StoreAsURL"), {OleVariant(FileNameToUrl(target)), OleVariant(std::move(props))});
}

void TOOWriter::InsertDocument(const QString& FileName, TOpenIP InsertPosition)
{
    const QString url = FileNameToUrl(FileName);
    const OleVariant none{std::vector<OleVariant>{}};
    // With oipCurrent, the document is inserted wherever the model cursor already stands.
    if (InsertPosition == oipEnd || InsertPosition == oipEndNewPage)
        FModelCursor->GotoEnd(false);
    if (InsertPosition == oipEndNewPage) {
        // The page break is set on the last paragraph, and the cursor is moved to the end again
        // before inserting.
        FModelCursor->SetBreakType(obtPageBefore);
        FModelCursor->GotoEnd(false);
    }
    // none is an empty property list.
    FModelCursor->FCursorObj.Call(QStringLiteral("InsertDocumentFromURL"), {OleVariant(url), none});
}

bool TOOWriter::found()
{
    // An empty FSF means the last search found nothing. A match becomes the model cursor's
    // selection.
    if (FSF.IsEmpty())
        return false;
    FModelCursor->SelectRange(FSF);
    return true;
}

bool TOOWriter::FindFirst(const QString& SearchString, TOpenSP Param)
{
    FSD.Clear();
    FSF.Clear();
    FSD = FDocument.Call(QStringLiteral("CreateSearchDescriptor"));
    FSD.Set(QStringLiteral("SearchString"), OleVariant(SearchString));
    FSD.Set(QStringLiteral("SearchBackwards"), OleVariant(Param.Has(ospBackwards)));
    FSD.Set(QStringLiteral("SearchCaseSensitive"), OleVariant(Param.Has(ospCaseSensitive)));
    FSD.Set(QStringLiteral("SearchWords"), OleVariant(Param.Has(ospWholeWords)));
    FSD.Set(QStringLiteral("SearchRegularExpression"), OleVariant(Param.Has(ospRegExp)));
    // FSD is kept so that FindNext can reuse the same options.
    FSF = FDocument.Call(QStringLiteral("FindFirst"), {FSD});
    return found();
}

bool TOOWriter::FindNext()
{
    // FSF is empty before any FindFirst, after OpenDocument or ReleaseDocument, and after a search
    // that found nothing.
    if (FSF.IsEmpty())
        throw EOOError("Method FindNext without FIndFirst.");
    // The search continues from the end of the previous match, using the same descriptor.
    FSF = FDocument.Call(QStringLiteral("FindNext"), {FSF.Call(QStringLiteral("GetEnd")), FSD});
    return found();
}

void TOOWriter::ReplaceAll(const QString& SearchString, const QString& ReplaceString, TOpenRP Param)
{
    // Only the whole-word and case options are set; a regular-expression or backward search is not
    // offered here.
    OleVariant d = FDocument.Call(QStringLiteral("CreateReplaceDescriptor"));
    d.Set(QStringLiteral("SearchString"), OleVariant(SearchString));
    d.Set(QStringLiteral("ReplaceString"), OleVariant(ReplaceString));
    d.Set(QStringLiteral("SearchWords"), OleVariant(Param.Has(orpWholeWords)));
    d.Set(QStringLiteral("SearchCaseSensitive"), OleVariant(Param.Has(orpCaseSensitive)));
    FDocument.Call(QStringLiteral("ReplaceAll"), {d});
}

int TOOWriter::PageCount()
{
    // Refresh is called before the controller's PageCount is read.
    FDocument.Call(QStringLiteral("Refresh"));
    return FDocument.Call(QStringLiteral("GetCurrentController")).Get(QStringLiteral("PageCount")).ToInt();
}

}  // namespace kolba::office
