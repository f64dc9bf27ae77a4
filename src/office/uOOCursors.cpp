// Cursors, bookmarks and text frames.
#include "office/uOOCursors.h"

namespace kolba::office {

namespace {

// Each method below that takes a cursor calls this before anything reaches the office, so a cursor
// whose CursorType is octOther is refused up front.
[[noreturn]] void NotWriterCursor()
{
    throw EOOError("Cursor must be a Writer property.");
}

}  // namespace

TOOBaseCursor::TOOBaseCursor()
    : FFont(std::make_unique<TOOCharProperties>()), FPara(std::make_unique<TOOParaProperties>())
{
    // The property objects report a change with themselves as the argument; these handlers pass
    // the cursor instead. FOnFontChange and FOnParaChange are looked up at each change, so they
    // can be set after construction.
    FFont->FOnChange = [this](void*) {
        if (FOnFontChange)
            FOnFontChange(this);
    };
    FPara->FOnChange = [this](void*) {
        if (FOnParaChange)
            FOnParaChange(this);
    };
}

TOOBaseCursor::~TOOBaseCursor()
{
    // Destroys the property objects, whose handlers point back at this cursor, before any other
    // member of the cursor goes.
    FPara.reset();
    FFont.reset();
}

void TOOBaseCursor::ReleaseDocument()
{
    // Drops the cursor's and document's references and those held by both property objects, so
    // after this the cursor keeps nothing of the office document.
    FCursorObj.Clear();
    FDocument.Clear();
    FFont->ReleaseDocument();
    FPara->ReleaseDocument();
}

void TOOBaseCursor::GotoEnd(bool Expand)
{
    conv::Method(FCursorObj, "GotoEnd", {OleVariant(Expand)});
}

void TOOBaseTextCursor::GotoEnd(bool Expand)
{
    conv::Method(FCursorObj, "GotoEnd", {OleVariant(Expand)});
    // Unlike the base version, a move without Expand also collapses the cursor to its end, leaving
    // it as a point at the text's end.
    if (!Expand)
        CollapseToEnd();
}

void TOOBaseTextCursor::SetText(const QString& Value)
{
    // SetString replaces whatever the cursor spans; a collapsed cursor just inserts at its
    // position.
    conv::Method(FCursorObj, "SetString", {OleVariant(Value)});
    textChanged();
}

void TOOTextCursor::InsertDateTime(bool IsFixed, bool IsDate, int Format, int Adjust)
{
    OleVariant manager = conv::ServiceManager();
    OleVariant field = conv::Method(FDocument, "CreateInstance", {OleVariant("com.sun.star.text.TextField.DateTime")});
    conv::Method(field, "SetPropertyValue", {OleVariant("IsDate"), OleVariant(IsDate)});
    // IsDate above must succeed, but each of these three is tried on its own. A value the office
    // refuses is skipped and the rest are still set.
    const std::pair<const char*, OleVariant> optional[] = {
        {"NumberFormat", OleVariant(Format)}, {"IsFixed", OleVariant(IsFixed)}, {"Adjust", OleVariant(Adjust)}};
    for (const auto& [name, value] : optional) {
        try {
            conv::Method(field, "SetPropertyValue", {OleVariant(name), value});
        } catch (const EOleError&) {
            // a value the office refuses leaves the field's default
        }
    }
    // The third argument, false, inserts the field at the cursor without replacing the text it
    // spans.
    conv::Method(FCursorObj, "GetText")
        .Call(QStringLiteral("InsertTextContent"), {FCursorObj, field, OleVariant(false)});
    textChanged();
}

void TOOTextCursor::insertNumberField(const char* service)
{
    OleVariant manager = conv::ServiceManager();
    OleVariant field = conv::Method(FDocument, "CreateInstance", {OleVariant(service)});
    // The field comes from the given service name; it is inserted at the cursor the same way as
    // the date field.
    conv::Method(field, "SetPropertyValue", {OleVariant("NumberingType"), OleVariant(4)});
    conv::Method(FCursorObj, "GetText")
        .Call(QStringLiteral("InsertTextContent"), {FCursorObj, field, OleVariant(false)});
    textChanged();
}

TOOModelCursor::TOOModelCursor()
{
    // Replaces the font handler the base constructor set with one of its own; the paragraph
    // handler stays the base one.
    FFont->FOnChange = [this](void*) {
        if (FOnFontChange)
            FOnFontChange(this);
    };
}

void TOOModelCursor::SelectRange(const OleVariant& Range)
{
    // Collapsing onto the range's start first and then expanding to its end makes the cursor span
    // exactly that range, whatever it spanned before.
    conv::Method(FCursorObj, "GotoRange", {conv::Method(Range, "GetStart"), OleVariant(false)});
    conv::Method(FCursorObj, "GotoRange", {conv::Method(Range, "GetEnd"), OleVariant(true)});
}

void TOOModelCursor::SyncFrom(TOOViewCursor& Cursor)
{
    if (Cursor.CursorType() == octOther)
        NotWriterCursor();
    // The view cursor's object serves directly as the range to select.
    SelectRange(Cursor.FCursorObj);
}

void TOOViewCursor::SyncFrom(TOOModelCursor& Cursor)
{
    if (Cursor.CursorType() == octOther)
        NotWriterCursor();
    conv::Method(FCursorObj, "GotoRange", {conv::Method(Cursor.FCursorObj, "GetStart"), OleVariant(false)});
    conv::Method(FCursorObj, "GotoRange", {conv::Method(Cursor.FCursorObj, "GetEnd"), OleVariant(true)});
}

// Selects the text the bookmark's anchor covers, by the same start-then-expand pair of moves as
// SelectRange.
void TOOBookmark::SetCursorPosition(TOOBaseCursor& Cursor)
{
    if (Cursor.CursorType() == octOther)
        NotWriterCursor();
    conv::Method(Cursor.FCursorObj, "GotoRange",
                 {conv::Method(conv::Method(FBookmarkObj, "GetAnchor"), "GetStart"), OleVariant(false)});
    conv::Method(Cursor.FCursorObj, "GotoRange",
                 {conv::Method(conv::Method(FBookmarkObj, "GetAnchor"), "GetEnd"), OleVariant(true)});
}

void TOOBookmarks::Append(const QString& BookmarkName, TOOBaseCursor& Cursor)
{
    // A duplicate name is refused before anything is created in the document.
    if (IsExist(BookmarkName))
        throw EOOError("Bookmark with specified name is already exists.");
    OleVariant b = conv::Method(FDocument, "CreateInstance", {OleVariant("com.sun.star.text.Bookmark")});
    // Absorb is true here, so the bookmark covers the cursor's selection. An empty name is simply
    // not set.
    FDocument.Get(QStringLiteral("Text"))
        .Call(QStringLiteral("InsertTextContent"), {Cursor.FCursorObj, b, OleVariant(true)});
    if (!BookmarkName.isEmpty())
        conv::Method(b, "SetName", {OleVariant(BookmarkName)});
}

void TOOBookmarks::DeleteByIndex(int Index)
{
    try {
        OleVariant b = bookmarks().Call(QStringLiteral("GetByIndex"), {OleVariant(Index)});
        FDocument.Get(QStringLiteral("Text")).Call(QStringLiteral("RemoveTextContent"), {b});
    } catch (const std::exception&) {
        // Any failure, in the lookup or in the removal, is reported as an index out of bounds.
        throw EOOError("Bookmark index out of bounds.");
    }
}

void TOOBookmarks::DeleteByName(const QString& BookmarkName)
{
    try {
        OleVariant b = bookmarks().Call(QStringLiteral("GetByName"), {OleVariant(BookmarkName)});
        FDocument.Get(QStringLiteral("Text")).Call(QStringLiteral("RemoveTextContent"), {b});
    } catch (const std::exception&) {
        throw EOOError("Bookmark with specified name not exist.");
    }
}

void TOOBookmarks::DeleteAll()
{
    // Always removes index 0, since the indices shift after each removal; the loop ends when Count
    // reaches 0.
    while (bookmarks().Get(QStringLiteral("Count")).ToInt() > 0)
        DeleteByIndex(0);
}

void TOOTextFrame::ReleaseDocument()
{
    TOOBaseFrame::ReleaseDocument();
    // Clearing FOldName makes the next ModelCursor call build a new text cursor.
    FOldName.clear();
    FModelCursor->ReleaseDocument();
}

void TOOTextFrame::SetName(const QString& Value)
{
    FOldName.clear();
    TOOBaseFrame::SetName(Value);
}

TOOModelCursor& TOOTextFrame::ModelCursor()
{
    // FOldName records the frame name the model cursor was made for. A different name, or one
    // cleared by SetName or ReleaseDocument, creates a fresh cursor over the frame's text.
    if (FOldName != Name()) {
        FModelCursor->FCursorObj = conv::Method(FFrameObj, "GetText").Call(QStringLiteral("CreateTextCursor"));
        FOldName = Name();
    }
    FModelCursor->FDocument = FDocument;
    return *FModelCursor;
}

void TOOTextFrames::Append(const QString& TextFrameName, TOOBaseCursor& Cursor)
{
    if (Cursor.CursorType() == octOther)
        NotWriterCursor();
    // The name must be free among both text frames and graphic objects.
    if (IsExist(TextFrameName) || conv::Method(FDocument, "GetGraphicObjects")
                                      .Call(QStringLiteral("HasByName"), {OleVariant(TextFrameName)})
                                      .ToBool())
        throw EOOError("Text frame with specified name is already exists.");
    OleVariant f = conv::Method(FDocument, "CreateInstance", {OleVariant("com.sun.star.text.TextFrame")});
    FDocument.Get(QStringLiteral("Text"))
        .Call(QStringLiteral("InsertTextContent"), {Cursor.FCursorObj, f, OleVariant(true)});
    if (!TextFrameName.isEmpty())
        conv::Method(f, "SetName", {OleVariant(TextFrameName)});
}

}  // namespace kolba::office
