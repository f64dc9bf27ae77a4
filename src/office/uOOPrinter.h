// The printer of a Writer document: printer and paper, print options, page-print
// settings, printing.
#pragma once

#include "office/uOpenOfficeTypes.h"

namespace kolba::office {

// Printer settings (name, paper, busy state) are read live from FDocument on each call, while copy
// count, file name, collate and pages are held locally and sent only when printing.
class TOOPrinter {
public:
    virtual ~TOOPrinter() = default;
    virtual void ReleaseDocument() { FDocument.Clear(); }

    QString Name() const { return lookup("GetPrinter", "Name").ToString(); }
    void SetName(const QString& v) { update("GetPrinter", "SetPrinter", "Name", OleVariant(v)); }
    // Only the low 8 bits of the stored value become the enum, so a stored 258 would be read as 2.
    TOpenPF PaperFormat() const { return static_cast<TOpenPF>(lookup("GetPrinter", "PaperFormat").ToInt() & 0xFF); }
    void SetPaperFormat(TOpenPF v)
    {
        update("GetPrinter", "SetPrinter", "PaperFormat", OleVariant(static_cast<int>(v)));
    }
    TOpenPO PaperOrientation() const
    {
        // Same low-byte masking as PaperFormat before the cast.
        return static_cast<TOpenPO>(lookup("GetPrinter", "PaperOrientation").ToInt() & 0xFF);
    }
    void SetPaperOrientation(TOpenPO v)
    {
        update("GetPrinter", "SetPrinter", "PaperOrientation", OleVariant(static_cast<int>(v)));
    }
    TOpenSize PaperSize() const;
    void SetPaperSize(const TOpenSize& v);
    // Read-only; there is no matching setter.
    bool IsBusy() const { return lookup("GetPrinter", "IsBusy").ToBool(); }

    int CopyCount() const { return FCopyCount; }
    void SetCopyCount(int v);  // raises for 0 or less
    QString FileName() const { return FFileName; }
    // Stores the URL form returned by FileNameToUrl rather than the path as given, so FileName()
    // returns the converted value.
    void SetFileName(const QString& v) { FFileName = FileNameToUrl(v); }
    bool Collate() const { return FCollate; }
    void SetCollate(bool v) { FCollate = v; }
    QString Pages() const { return FPages; }
    void SetPages(const QString& v) { FPages = v; }

    // Sends the locally held options selected in Options through the document's Print method.
    void Print(TOpenPT Options) { print("Print", Options); }

    // Document object that every lookup, update and print call goes through; ReleaseDocument
    // clears it.
    OleVariant FDocument;
    // Starts at 1, in line with SetCopyCount refusing 0 or less.
    int FCopyCount = 1;
    QString FFileName;
    bool FCollate = false;
    QString FPages;

protected:
    // The Value of the element named so (without regard to case); unassigned when none.
    OleVariant lookup(const char* getter, const char* name) const;
    void update(const char* getter, const char* setter, const char* name, const OleVariant& v);
    void print(const char* method, TOpenPT Options);
};

// Adds page-print settings, read and written through GetPagePrintSettings and SetPagePrintSettings
// instead of the printer settings.
class TOOWriterPrinter : public TOOPrinter {
public:
// clang-format off
#define KOLBA_OO_PPS(Name, Element)                                                                          \
    int Name() const { return lookup("GetPagePrintSettings", Element).ToInt(); }                             \
    void Set##Name(int v) { update("GetPagePrintSettings", "SetPagePrintSettings", Element, OleVariant(v)); }
    // Each macro use makes an int getter and a Set setter for the element named by the string,
    // matched case-insensitively through lookup and update.
    KOLBA_OO_PPS(LeftMargin, "LeftMargin")
    KOLBA_OO_PPS(RightMargin, "RightMargin")
    KOLBA_OO_PPS(TopMargin, "TopMargin")
    KOLBA_OO_PPS(BottomMargin, "BottomMargin")
    KOLBA_OO_PPS(HoriMargin, "HoriMargin")
    KOLBA_OO_PPS(VertMargin, "VertMargin")
    KOLBA_OO_PPS(PageRows, "PageRows")
    KOLBA_OO_PPS(PageColumns, "PageColumns")
#undef KOLBA_OO_PPS
    bool Landscape() const { return lookup("GetPagePrintSettings", "IsLandscape").ToBool(); }
    // The property is called Landscape here but the element written is IsLandscape.
    void SetLandscape(bool v) { update("GetPagePrintSettings", "SetPagePrintSettings", "IsLandscape", OleVariant(v)); }
    // Same option properties as Print, sent through the document's PrintPages method instead.
    void PrintPages(TOpenPT Options) { print("PrintPages", Options); }
};
// clang-format on

}  // namespace kolba::office
