// Writer tables.
#include "office/uOOTables.h"

namespace kolba::office {

// Inserts at the current count, i.e. after the last line; with 3 rows, Append(2) inserts at index
// 3 and leaves 5. The collection is fetched twice, once per lines() call.
void TOOWriterTableLines::Append(int Count)
{
    const int n = lines().Get(QStringLiteral("Count")).ToInt();
    lines().Call(QStringLiteral("InsertByIndex"), {OleVariant(n), OleVariant(Count)});
}

// A Count of 0 or less makes no call at all.
void TOOWriterTableLines::Insert(int Index, int Count)
{
    if (Count > 0)
        lines().Call(QStringLiteral("InsertByIndex"), {OleVariant(Index), OleVariant(Count)});
}

// Same guard as Insert: nothing is removed when Count is 0 or less.
void TOOWriterTableLines::Delete(int Index, int Count)
{
    if (Count > 0)
        lines().Call(QStringLiteral("RemoveByIndex"), {OleVariant(Index), OleVariant(Count)});
}

// FColumns starts null in the initializer list and is made in the body along with the border,
// cursor and margin, so every child exists once construction ends.
TOOTable::TOOTable()
    : FRows(std::make_unique<TOOWriterTableRows>()), FColumns(nullptr), FCell(std::make_unique<TOOWriterCell>()),
      FCellRange(std::make_unique<TOOWriterCellRange>())
{
    FColumns = std::make_unique<TOOWriterTableColumns>();
    FTableBorder = std::make_unique<TOOTableBorder>();
    FTextTableCursor = std::make_unique<TOOTextTableCursor>();
    FMargin = std::make_unique<TOOMargin>();
}

// Releases the children in this explicit order before the members themselves are destroyed.
TOOTable::~TOOTable()
{
    FMargin.reset();
    FTextTableCursor.reset();
    FTableBorder.reset();
    FCellRange.reset();
    FCell.reset();
    FRows.reset();
    FColumns.reset();
}

void TOOTable::ReleaseDocument()
{
    // Clearing FOldName makes the next TextTableCursor call compare against an empty name and
    // build a fresh cursor for any named table.
    FOldName.clear();
    FTableObj.Clear();
    FRows->ReleaseDocument();
    FColumns->ReleaseDocument();
    FCell->ReleaseDocument();
    FCellRange->ReleaseDocument();
    FTableBorder->ReleaseDocument();
    FTextTableCursor->ReleaseDocument();
    FMargin->ReleaseDocument();
}

TOOTextTableCursor& TOOTable::TextTableCursor()
{
    // A new cursor at "A1" is made only when the table's name differs from the one recorded at the
    // last creation; otherwise the earlier cursor comes back where the client left it. Example:
    // the first call for "T1" creates it, and after SetName("T2") clears FOldName the next call
    // creates another.
    if (Name() != FOldName) {
        FTextTableCursor->FCursorObj = conv::Method(FTableObj, "CreateCursorByCellName", {OleVariant("A1")});
        FOldName = Name();
    }
    return *FTextTableCursor;
}

void TOOTables::Insert(int Cols, int Rows, const QString& TableName, TOOBaseCursor& Cursor)
{
    // octOther cursors are rejected before anything is created.
    if (Cursor.CursorType() == octOther)
        throw EOOError("Cursor must be a Writer property.");
    OleVariant table = conv::Method(FDocument, "CreateInstance", {OleVariant("com.sun.star.text.TextTable")});
    // Initialize takes rows first, then columns, the reverse of this method's parameter order.
    conv::Method(table, "Initialize", {OleVariant(Rows), OleVariant(Cols)});
    // The false third argument is the absorb flag of InsertTextContent, so content under the
    // cursor is kept rather than replaced by the table.
    FDocument.Get(QStringLiteral("Text"))
        .Call(QStringLiteral("InsertTextContent"), {Cursor.FCursorObj, table, OleVariant(false)});
    // The name is set after insertion, and only when one was given.
    if (!TableName.isEmpty())
        conv::Method(table, "SetName", {OleVariant(TableName)});
}

void TOOTables::DeleteByIndex(int Index)
{
    // Any std::exception from the lookup or the removal is replaced by an EOOError with an index
    // message, so the original cause is not passed on.
    try {
        OleVariant t = conv::Method(FDocument, "GetTextTables").Call(QStringLiteral("GetByIndex"), {OleVariant(Index)});
        FDocument.Get(QStringLiteral("Text")).Call(QStringLiteral("RemoveTextContent"), {t});
    } catch (const std::exception&) {
        throw EOOError("Table index out of bounds.");
    }
}

void TOOTables::DeleteByName(const QString& TableName)
{
    // Same translation as DeleteByIndex, with a not-found message instead.
    try {
        OleVariant t =
            conv::Method(FDocument, "GetTextTables").Call(QStringLiteral("GetByName"), {OleVariant(TableName)});
        FDocument.Get(QStringLiteral("Text")).Call(QStringLiteral("RemoveTextContent"), {t});
    } catch (const std::exception&) {
        throw EOOError("Table with specified name not exist.");
    }
}

}  // namespace kolba::office
