// The text tables of a Writer document: the collection, one table, its rows,
// columns and cells.
#pragma once

#include "office/uOOCursors.h"

namespace kolba::office {

// Property accessors on one row object; unlike the property groups, these setters fire no change
// event.
class TOOWriterTableRow {
public:
    virtual ~TOOWriterTableRow() = default;
    virtual void ReleaseDocument() { FRowObj.Clear(); }
    TColor BackColor() const { return conv::Color(FRowObj, "BackColor"); }
    void SetBackColor(TColor v) { conv::SetColor(FRowObj, "BackColor", v); }
    bool BackColorTransparent() const { return conv::Bool(FRowObj, "BackTransparent"); }
    void SetBackColorTransparent(bool v) { conv::SetBool(FRowObj, "BackTransparent", v); }
    int Height() const { return conv::Int(FRowObj, "Height"); }
    void SetHeight(int v) { conv::SetInt(FRowObj, "Height", v); }
    bool AutoHeight() const { return conv::Bool(FRowObj, "IsAutoHeight"); }
    void SetAutoHeight(bool v) { conv::SetBool(FRowObj, "IsAutoHeight", v); }

    OleVariant FRowObj;
};

// Rows (GetRows) or columns (GetColumns) of a table.
class TOOWriterTableLines {
public:
    // getter is kept as a pointer, not copied, so it must outlive this object; both subclasses
    // pass string literals.
    explicit TOOWriterTableLines(const char* getter) : m_getter(getter) {}
    virtual ~TOOWriterTableLines() = default;
    virtual void ReleaseDocument() { FParentTableObj.Clear(); }
    // Fetches the collection afresh through lines(), so the count reflects the table as it is now.
    int Count() const { return lines().Get(QStringLiteral("Count")).ToInt(); }
    void Append(int Count);
    void Insert(int Index, int Count);
    void Delete(int Index, int Count);

    // Set by TOOTable::Rows or TOOTable::Columns on each access; ReleaseDocument clears it.
    OleVariant FParentTableObj;

private:
    // Calls m_getter on the parent table each time instead of caching the collection.
    OleVariant lines() const { return conv::Method(FParentTableObj, m_getter); }
    const char* m_getter;
};

class TOOWriterTableRows : public TOOWriterTableLines {
public:
    // Owns one TOOWriterTableRow, released together with the row collection.
    TOOWriterTableRows() : TOOWriterTableLines("GetRows"), FRow(std::make_unique<TOOWriterTableRow>()) {}
    void ReleaseDocument() override
    {
        TOOWriterTableLines::ReleaseDocument();
        FRow->ReleaseDocument();
    }
    std::unique_ptr<TOOWriterTableRow> FRow;
};

class TOOWriterTableColumns : public TOOWriterTableLines {
public:
    TOOWriterTableColumns() : TOOWriterTableLines("GetColumns") {}
};

class TOOWriterCell : public TOOWriterBaseCell {
public:
    // Reads the cell's Type member as a TOpenDT.
    TOpenDT DataType() const { return conv::Enum<TOpenDT>(FCellObj, "Type"); }
    QString AsText() const { return conv::Method(FCellObj, "GetString").ToString(); }
    void SetAsText(const QString& v) { conv::Method(FCellObj, "SetString", {OleVariant(v)}); }
    // Date and number share GetValue and SetValue, so AsDate returns the same double as AsNumber.
    double AsDate() const { return conv::Method(FCellObj, "GetValue").ToDouble(); }
    void SetAsDate(double v) { conv::Method(FCellObj, "SetValue", {OleVariant(v)}); }
    QString AsFormula() const { return conv::Method(FCellObj, "GetFormula").ToString(); }
    void SetAsFormula(const QString& v) { conv::Method(FCellObj, "SetFormula", {OleVariant(v)}); }
    double AsNumber() const { return conv::Method(FCellObj, "GetValue").ToDouble(); }
    void SetAsNumber(double v) { conv::Method(FCellObj, "SetValue", {OleVariant(v)}); }
};

// Holds one table object and reuses a fixed set of child helpers; each accessor points its child
// at the current FTableObj before returning it, so children follow whichever table is assigned.
class TOOTable {
public:
    TOOTable();
    virtual ~TOOTable();
    virtual void ReleaseDocument();

    QString Name() const { return conv::Method(FTableObj, "GetName").ToString(); }
    // Clearing FOldName makes the next TextTableCursor call build a fresh cursor at "A1" for the
    // renamed table.
    void SetName(const QString& v)
    {
        conv::Method(FTableObj, "SetName", {OleVariant(v)});
        FOldName.clear();
    }
    // The table object itself carries the margin members, so the margin helper is pointed straight
    // at it.
    TOOMargin& Margin()
    {
        FMargin->FMarginObj = FTableObj;
        return *FMargin;
    }
    TOOWriterTableRows& Rows()
    {
        FRows->FParentTableObj = FTableObj;
        return *FRows;
    }
    TOOWriterTableColumns& Columns()
    {
        FColumns->FParentTableObj = FTableObj;
        return *FColumns;
    }
    // The border helper reads and replaces the TableBorder struct on this same table object.
    TOOTableBorder& TableBorder()
    {
        FTableBorder->FTableBorderObj = FTableObj;
        return *FTableBorder;
    }
    // Made at "A1" once per table name; kept where the client left it.
    TOOTextTableCursor& TextTableCursor();

// clang-format off
#define KOLBA_OO_PROP(Type, Name, Getter, Setter, Member)          \
    Type Name() const { return Getter(FTableObj, Member); }     \
    void Set##Name(Type v) { Setter(FTableObj, Member, v); }
    // Table-level properties read and written straight on FTableObj; unlike the character and
    // paragraph groups, these setters notify nobody.
    KOLBA_OO_PROP(bool, RepeatHeadline, conv::Bool, conv::SetBool, "RepeatHeadline")
    KOLBA_OO_PROP(TColor, BackColor, conv::Color, conv::SetColor, "BackColor")
    KOLBA_OO_PROP(bool, BackColorTransparent, conv::Bool, conv::SetBool, "BackTransparent")
    KOLBA_OO_PROP(TOpenShadowFormat, ShadowFormat, conv::ShadowFormat, conv::SetShadowFormat, "ShadowFormat")
    KOLBA_OO_PROP(TOpenBT, BreakType, conv::Enum<TOpenBT>, conv::SetEnum<TOpenBT>, "BreakType")
    KOLBA_OO_PROP(TOpenFHO, HoriOrient, conv::Enum<TOpenFHO>, conv::SetEnum<TOpenFHO>, "HoriOrient")
    KOLBA_OO_PROP(bool, KeepTogether, conv::Bool, conv::SetBool, "KeepTogether")
    KOLBA_OO_PROP(bool, Split, conv::Bool, conv::SetBool, "Split")
    KOLBA_OO_PROP(int, PageNumberOffset, conv::Int, conv::SetInt, "PageNumberOffset")
    KOLBA_OO_PROP(QString, PageDescName, conv::Str, conv::SetStr, "PageDescName")
    KOLBA_OO_PROP(int, HeaderRowCount, conv::Int, conv::SetInt, "HeaderRowCount")
    KOLBA_OO_PROP(int, Width, conv::Int, conv::SetInt, "Width")
    KOLBA_OO_PROP(int, RelativeWidth, conv::Int, conv::SetInt, "RelativeWidth")
    KOLBA_OO_PROP(bool, IsWidthRelative, conv::Bool, conv::SetBool, "IsWidthRelative")
#undef KOLBA_OO_PROP

    std::unique_ptr<TOOWriterTableRows> FRows;
    std::unique_ptr<TOOWriterTableColumns> FColumns;
    std::unique_ptr<TOOWriterCell> FCell;
    std::unique_ptr<TOOWriterCellRange> FCellRange;
    // The current table; each accessor copies it into the matching child on access.
    OleVariant FTableObj;
    std::unique_ptr<TOOTableBorder> FTableBorder;
    std::unique_ptr<TOOTextTableCursor> FTextTableCursor;
    std::unique_ptr<TOOMargin> FMargin;
    // Table name seen when the cursor was last made; empty before the first TextTableCursor call
    // and after SetName or ReleaseDocument.
    QString FOldName;
};
// clang-format on

class TOOTables {
public:
    // One TOOTable is made up front and reused for whichever table the caller works with.
    TOOTables() : FTable(std::make_unique<TOOTable>()) {}
    virtual ~TOOTables() = default;
    virtual void ReleaseDocument()
    {
        // Clears the document first, then the handles held by the shared table helper.
        FDocument.Clear();
        FTable->ReleaseDocument();
    }
    // Fetches the text tables collection on each call, so the count includes tables inserted since
    // the last call.
    int Count() const { return conv::Method(FDocument, "GetTextTables").Get(QStringLiteral("Count")).ToInt(); }
    void Insert(int Cols, int Rows, const QString& TableName, TOOBaseCursor& Cursor);
    // Asks the collection by name through HasByName without fetching the table itself.
    bool IsExist(const QString& TableName) const
    {
        return conv::Method(FDocument, "GetTextTables")
            .Call(QStringLiteral("HasByName"), {OleVariant(TableName)})
            .ToBool();
    }
    void DeleteByIndex(int Index);
    void DeleteByName(const QString& TableName);

    OleVariant FDocument;
    // The single reused table helper; ReleaseDocument clears it together with the document.
    std::unique_ptr<TOOTable> FTable;
};

}  // namespace kolba::office
