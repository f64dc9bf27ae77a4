// The office document object and its Writer form: connection to the office,
// opening, saving, exporting and closing documents, preview and macros, search
// and replace, the eight document events; the document-event listener and the
// locale-item reader.
#pragma once

#include "office/uOOPageStyles.h"
#include "office/uOOPrinter.h"
#include "office/uOOTables.h"

#include <memory>

namespace kolba::office {

class TOpenOffice;

// Reports the office's document events to its owner. The owner clears FParent
// when it goes, so a listener that the office still calls reaches nothing.
class TListener : public kolba::ole::IOleObject {
public:
    // Always throws: the listener has no readable properties.
    OleVariant Get(const QString& name) override;
    // Always throws: the listener has no writable properties.
    void Set(const QString& name, const OleVariant&) override;
    // "disposing" and "notifyEvent" with the event object.
    OleVariant Call(const QString& name, const std::vector<OleVariant>& args) override;

    // Not owned; it is set by the owner's constructor and cleared by its destructor.
    TOpenOffice* FParent = nullptr;
};

class TOOGlobalLocale {
public:
    virtual ~TOOGlobalLocale() = default;
    virtual void ReleaseDocument() { FDocument.Clear(); }
// clang-format off
#define KOLBA_OO_ITEM(Name)                                                                 \
    QString Name() { return item(#Name, nullptr); }                                         \
    QString Name(const QString& Language, const QString& Country, const QString& VarLocale) \
    {                                                                                       \
        const TOpenLocale l{Language, Country, VarLocale};                                  \
        return item(#Name, &l);                                                             \
    }
    // Each item gets two overloads: one without arguments, which uses the document's CharLocale,
    // and one that takes an explicit locale.
    KOLBA_OO_ITEM(DateSeparator)
    KOLBA_OO_ITEM(TimeSeparator)
    KOLBA_OO_ITEM(Time100SecSeparator)
    KOLBA_OO_ITEM(ThousandSeparator)
    KOLBA_OO_ITEM(DecimalSeparator)
    KOLBA_OO_ITEM(MeasurementSystem)
#undef KOLBA_OO_ITEM

    OleVariant FDocument;

private:
    QString item(const char* member, const TOpenLocale* locale);
};
// clang-format on

class TOpenOffice {
public:
    TOpenOffice();
    virtual ~TOpenOffice();
    // Copying is disabled because the listener holds a raw pointer to this object.
    TOpenOffice(const TOpenOffice&) = delete;
    TOpenOffice& operator=(const TOpenOffice&) = delete;

    virtual void ReleaseDocument();
    virtual void OpenDocument(const QString& FileName, TOpenOM OpenMode, TOpenMM Macro);
    virtual void SaveDocument(const QString& FileName, const QString& FileType) = 0;
    virtual void ExportToPDF(const QString& FileName);

    bool ConnectTo(const QString& FileName);
    void CloseDocument();
    void ShowPreview() { dispatch(".uno:PrintPreview", false); }
    void ClosePreview() { dispatch(".uno:ClosePreview", false); }
    void ExecMacro(const QString& MacroName);

    // True while FDesktop holds an object, which SetConnect(false) does not change.
    bool Connect() const { return FDesktop.IsObject(); }
    void SetConnect(bool Value);
    // Why the last SetConnect(true) left the object unconnected ("" when it connected).
    const QString& ConnectError() const { return FConnectError; }
    bool Visible() const;
    void SetVisible(bool v);
    bool Modified() const { return conv::Method(FDocument, "IsModified").ToBool(); }
    void SetModified(bool v) { conv::Method(FDocument, "SetModified", {OleVariant(v)}); }
    TOpenLocale DocLocale() const;
    void SetDocLocale(const TOpenLocale& v);
    TOONumberFormats& NumberFormats()
    {
        // The current document is copied in on every access, so the sub-object never works on a
        // document that was replaced or released.
        FNumberFormats->FDocument = FDocument;
        return *FNumberFormats;
    }
    TOOGlobalLocale& GlobalLocale()
    {
        FLocale->FDocument = FDocument;
        return *FLocale;
    }

    // Event raisers (the listener calls them on the GUI thread).
    void DoBeforeSave() { raise(BeforeSave); }
    void DoAfterSave() { raise(AfterSave); }
    void DoBeforeSaveAs() { raise(BeforeSaveAs); }
    void DoAfterSaveAs() { raise(AfterSaveAs); }
    void DoBeforeClose() { raise(BeforeClose); }
    void DoAfterClose();
    void DoUnfocus() { raise(Unfocus); }
    void DoFocus() { raise(Focus); }

    TNotifyEvent BeforeSave, AfterSave, BeforeSaveAs, AfterSaveAs, BeforeClose, AfterClose, Unfocus, Focus;

    QString FNewName;
    QString FProgType;
    std::unique_ptr<TOONumberFormats> FNumberFormats;
    std::unique_ptr<TOOGlobalLocale> FLocale;
    // Shared because the same object is handed to the office as its event listener.
    std::shared_ptr<TListener> FDocEvent;
    // The desktop, set by SetConnect(true). FDocument is the open document, and it is empty when
    // no document is open.
    OleVariant FDesktop;
    OleVariant FDocument;

private:
    QString FConnectError;
    void raise(const TNotifyEvent& e)
    {
        // A handler that is not set is skipped.
        if (e)
            e(this);
    }
    void dispatch(const char* command, bool desktopFrame);
};

class TOOWriter : public TOpenOffice {
public:
    TOOWriter();
    ~TOOWriter() override;

    void ReleaseDocument() override;
    void OpenDocument(const QString& FileName, TOpenOM OpenMode, TOpenMM Macro) override;
    void SaveDocument(const QString& FileName, const QString& FileType) override;
    void InsertDocument(const QString& FileName, TOpenIP InsertPosition);
    void ReplaceAll(const QString& SearchString, const QString& ReplaceString, TOpenRP Param);
    bool FindFirst(const QString& SearchString, TOpenSP Param);
    bool FindNext();
    int PageCount();

    TOOTables& Tables() { return point(*FTables); }
    TOOModelCursor& ModelCursor() { return point(*FModelCursor); }
    TOOViewCursor& ViewCursor() { return point(*FViewCursor); }
    TOOWriterPageStyles& PageStyles() { return point(*FPageStyles); }
    TOOBookmarks& Bookmarks() { return point(*FBookmarks); }
    TOOTextFrames& TextFrames() { return point(*FTextFrames); }
    TOOGraphicFrames& GraphicFrames() { return point(*FGraphicFrames); }
    TOOWriterPrinter& Printer() { return point(*FPrinter); }

    // FSD holds the descriptor of the current search; FSF holds the range of its last match, or
    // nothing.
    OleVariant FSD;
    OleVariant FSF;
    std::unique_ptr<TOOTables> FTables;
    std::unique_ptr<TOOModelCursor> FModelCursor;
    std::unique_ptr<TOOViewCursor> FViewCursor;
    std::unique_ptr<TOOWriterPageStyles> FPageStyles;
    std::unique_ptr<TOOBookmarks> FBookmarks;
    std::unique_ptr<TOOTextFrames> FTextFrames;
    std::unique_ptr<TOOGraphicFrames> FGraphicFrames;
    std::unique_ptr<TOOWriterPrinter> FPrinter;

private:
    template <class T> T& point(T& sub)
    {
        // As with NumberFormats(), the current document is copied into the sub-object before it is
        // returned.
        sub.FDocument = FDocument;
        return sub;
    }
    bool found();
};

}  // namespace kolba::office
