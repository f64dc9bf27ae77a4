// Text cursors of a Writer document (model cursor, view cursor, table cursor),
// bookmarks and text frames.
#pragma once

#include "office/uOOFrames.h"

namespace kolba::office {

// Wrapper around one office cursor held in FCursorObj; movement calls go to that object by method
// name, and Font and Para hand out property wrappers bound to it.
class TOOBaseCursor {
public:
    TOOBaseCursor();
    virtual ~TOOBaseCursor();
    virtual void ReleaseDocument();
    virtual void GotoEnd(bool Expand);

    // Binds the single char-properties wrapper to the current cursor object on every call, so a
    // reference kept from an earlier call follows whatever FCursorObj holds now; FFont must
    // already exist, as it is dereferenced without a check.
    TOOCharProperties& Font()
    {
        FFont->FCharPropertiesObj = FCursorObj;
        return *FFont;
    }
    // Same binding as Font, for paragraph properties through the single FPara wrapper; FPara must
    // already exist.
    TOOParaProperties& Para()
    {
        FPara->FParaPropertiesObj = FCursorObj;
        return *FPara;
    }
    // Stays octOther unless a subclass sets it, as TOOTextCursor does with octWriter;
    // TOOGraphicFrames::Append throws for octOther.
    TOpenCT CursorType() const { return FCursorType; }

    // Each Go* call passes Count and Expand to the office method of the same name and returns that
    // method's boolean result.
    bool GoLeft(int Count, bool Expand) { return move("GoLeft", Count, Expand); }
    bool GoRight(int Count, bool Expand) { return move("GoRight", Count, Expand); }
    bool GoUp(int Count, bool Expand) { return move("GoUp", Count, Expand); }
    bool GoDown(int Count, bool Expand) { return move("GoDown", Count, Expand); }
    // Unlike the Go* moves, the result of GotoStart is dropped.
    void GotoStart(bool Expand) { conv::Method(FCursorObj, "GotoStart", {OleVariant(Expand)}); }

    OleVariant FDocument;
    TOpenCT FCursorType = octOther;
    std::unique_ptr<TOOCharProperties> FFont;
    std::unique_ptr<TOOParaProperties> FPara;
    // The office cursor that every call of this class and its subclasses goes to; Font and Para
    // bind their wrappers to it.
    OleVariant FCursorObj;
    TNotifyEvent FOnFontChange;
    TNotifyEvent FOnParaChange;

protected:
    // m must name a method of the cursor object taking a count and an expand flag; the reply is
    // turned into a bool.
    bool move(const char* m, int Count, bool Expand)
    {
        return conv::Method(FCursorObj, m, {OleVariant(Count), OleVariant(Expand)}).ToBool();
    }
};

// Adds reading and writing of the covered text, collapsing of the range and a text-change
// notification to the base cursor.
class TOOBaseTextCursor : public TOOBaseCursor {
public:
    void GotoEnd(bool Expand) override;
    // Returns the text of the range the cursor currently spans, read through GetString.
    QString Text() const { return conv::Method(FCursorObj, "GetString").ToString(); }
    void SetText(const QString& Value);
    void CollapseToStart() { conv::Method(FCursorObj, "CollapseToStart"); }
    void CollapseToEnd() { conv::Method(FCursorObj, "CollapseToEnd"); }
    // Asks the office object whether the cursor's range is empty, that is, whether start and end
    // coincide.
    bool IsCollapsed() { return conv::Method(FCursorObj, "IsCollapsed").ToBool(); }

    // Optional handler that textChanged calls; it may stay empty.
    TNotifyEvent FOnTextChange;

protected:
    // Calls the handler only when one is set, passing this cursor as the sender.
    void textChanged()
    {
        if (FOnTextChange)
            FOnTextChange(this);
    }
};

// Cursor over table cells; calls go by name to FCursorObj like those of the base cursor.
class TOOTextTableCursor : public TOOBaseCursor {
public:
    QString RangeName() const { return conv::Method(FCursorObj, "GetRangeName").ToString(); }
    // Moves to the named cell and, with Expand, extends the selection to it; returns the office
    // result.
    bool GotoCellByName(const QString& CellName, bool Expand)
    {
        return conv::Method(FCursorObj, "GotoCellByName", {OleVariant(CellName), OleVariant(Expand)}).ToBool();
    }
    // Merges the cells the cursor spans; returns the office's success flag.
    bool MergeRange() { return conv::Method(FCursorObj, "MergeRange").ToBool(); }
    // Count and Horizontal are passed through unchanged to SplitRange.
    bool SplitRange(int Count, bool Horizontal)
    {
        return conv::Method(FCursorObj, "SplitRange", {OleVariant(Count), OleVariant(Horizontal)}).ToBool();
    }
};

// The constructor sets octWriter, so this cursor and its subclasses pass the cursor-type check in
// TOOGraphicFrames::Append.
class TOOTextCursor : public TOOBaseTextCursor {
public:
    TOOTextCursor() { FCursorType = octWriter; }
    // BreakType is read and written as the "BreakType" property, converted to and from TOpenBT.
    TOpenBT BreakType() const { return conv::Enum<TOpenBT>(FCursorObj, "BreakType"); }
    void SetBreakType(TOpenBT v) { conv::SetEnum(FCursorObj, "BreakType", v); }
    void InsertDateTime(bool IsFixed, bool IsDate, int Format, int Adjust);
    // Page number and page count take the same route through insertNumberField; only the field
    // service name differs.
    void InsertPageNumber() { insertNumberField("com.sun.star.text.TextField.PageNumber"); }
    void InsertPageCount() { insertNumberField("com.sun.star.text.TextField.PageCount"); }

private:
    void insertNumberField(const char* service);
};

class TOOViewCursor;

// Cursor of the document model; word, sentence and paragraph moves and tests are generated by the
// two macros below.
class TOOModelCursor : public TOOTextCursor {
public:
    TOOModelCursor();
    void SyncFrom(TOOViewCursor& Cursor);
    void SelectRange(const OleVariant& Range);

// clang-format off
#define KOLBA_OO_MOVE(Name) \
    bool Name(bool Expand) { return conv::Method(FCursorObj, #Name, {OleVariant(Expand)}).ToBool(); }
    // Each KOLBA_OO_MOVE line defines a bool method taking Expand; the # operator makes its name
    // the office method string, so renaming an entry also renames the office call.
    KOLBA_OO_MOVE(GotoNextWord)
    KOLBA_OO_MOVE(GotoPreviousWord)
    KOLBA_OO_MOVE(GotoStartOfWord)
    KOLBA_OO_MOVE(GotoEndOfWord)
    KOLBA_OO_MOVE(GotoNextSentence)
    KOLBA_OO_MOVE(GotoPreviousSentence)
    KOLBA_OO_MOVE(GotoStartOfSentence)
    KOLBA_OO_MOVE(GotoEndOfSentence)
    KOLBA_OO_MOVE(GotoNextParagraph)
    KOLBA_OO_MOVE(GotoPreviousParagraph)
    KOLBA_OO_MOVE(GotoStartOfParagraph)
    KOLBA_OO_MOVE(GotoEndOfParagraph)
#undef KOLBA_OO_MOVE
#define KOLBA_OO_TEST(Name) \
    bool Name() { return conv::Method(FCursorObj, #Name).ToBool(); }
    KOLBA_OO_TEST(IsStartOfWord)
    KOLBA_OO_TEST(IsEndOfWord)
    KOLBA_OO_TEST(IsStartOfSentence)
    KOLBA_OO_TEST(IsEndOfSentence)
    KOLBA_OO_TEST(IsStartOfParagraph)
    KOLBA_OO_TEST(IsEndOfParagraph)
#undef KOLBA_OO_TEST

    TOpenWH FWriterHFType = owhNone;
};
// clang-format on

// The controller's view cursor.
class TOOViewCursor : public TOOTextCursor {
public:
    QString PageStyleName() const { return conv::Str(FCursorObj, "PageStyleName"); }
    void SetPageStyleName(const QString& v) { conv::SetStr(FCursorObj, "PageDescName", v); }
    // Returns the current page as an int, read through GetPage.
    int PageNumber() const { return conv::Method(FCursorObj, "GetPage").ToInt(); }
    void SyncFrom(TOOModelCursor& Cursor);
    // Passes the page number to JumpToPage and returns the office result.
    bool JumpToPage(int PageNumber)
    {
        return conv::Method(FCursorObj, "JumpToPage", {OleVariant(PageNumber)}).ToBool();
    }
    bool JumpToFirstPage() { return conv::Method(FCursorObj, "JumpToFirstPage").ToBool(); }
    bool JumpToLastPage() { return conv::Method(FCursorObj, "JumpToLastPage").ToBool(); }
    bool JumpToNextPage() { return conv::Method(FCursorObj, "JumpToNextPage").ToBool(); }
    bool JumpToPreviousPage() { return conv::Method(FCursorObj, "JumpToPreviousPage").ToBool(); }
    bool JumpToStartOfPage() { return conv::Method(FCursorObj, "JumpToStartOfPage").ToBool(); }
    bool JumpToEndOfPage() { return conv::Method(FCursorObj, "JumpToEndOfPage").ToBool(); }
    // The line moves return nothing, unlike the page jumps above.
    void GotoStartOfLine(bool Expand) { conv::Method(FCursorObj, "GotoStartOfLine", {OleVariant(Expand)}); }
    void GotoEndOfLine(bool Expand) { conv::Method(FCursorObj, "GotoEndOfLine", {OleVariant(Expand)}); }
    bool IsAtStartOfLine() { return conv::Method(FCursorObj, "IsAtStartOfLine").ToBool(); }
    bool IsAtEndOfLine() { return conv::Method(FCursorObj, "IsAtEndOfLine").ToBool(); }
};

// Wrapper bound to one bookmark through FBookmarkObj; collection classes re-point it as needed.
class TOOBookmark {
public:
    virtual ~TOOBookmark() = default;
    // Clears both references, leaving the wrapper unbound; later calls then go to an empty
    // variant.
    virtual void ReleaseDocument()
    {
        FDocument.Clear();
        FBookmarkObj.Clear();
    }
    QString Name() const { return conv::Method(FBookmarkObj, "GetName").ToString(); }
    void SetName(const QString& v) { conv::Method(FBookmarkObj, "SetName", {OleVariant(v)}); }
    void SetCursorPosition(TOOBaseCursor& Cursor);

    OleVariant FDocument;
    OleVariant FBookmarkObj;
};

// Bookmark collection of FDocument, with one shared TOOBookmark in FBookmark.
class TOOBookmarks {
public:
    TOOBookmarks() : FBookmark(std::make_unique<TOOBookmark>()) {}
    virtual ~TOOBookmarks() = default;
    virtual void ReleaseDocument()
    {
        FDocument.Clear();
        // Also releases the shared bookmark so it no longer refers to the old document.
        FBookmark->ReleaseDocument();
    }
    // Fetches the bookmark collection anew and reads its Count.
    int Count() const { return bookmarks().Get(QStringLiteral("Count")).ToInt(); }
    void Append(const QString& BookmarkName, TOOBaseCursor& Cursor);
    // Checks by name with HasByName, on a collection fetched at the time of the call.
    bool IsExist(const QString& BookmarkName) const
    {
        return bookmarks().Call(QStringLiteral("HasByName"), {OleVariant(BookmarkName)}).ToBool();
    }
    void DeleteByIndex(int Index);
    void DeleteByName(const QString& BookmarkName);
    void DeleteAll();

    OleVariant FDocument;
    std::unique_ptr<TOOBookmark> FBookmark;

private:
    // Nothing is cached: each call asks the document again, so results reflect bookmarks added or
    // removed in between.
    OleVariant bookmarks() const { return conv::Method(FDocument, "GetBookmarks"); }
};

// Text frame with its own model cursor, created in the constructor.
class TOOTextFrame : public TOOBaseFrame {
public:
    TOOTextFrame() : FModelCursor(std::make_unique<TOOModelCursor>()) {}
    // FModelCursor is destroyed here, before the base destructor releases margin and border.
    ~TOOTextFrame() override { FModelCursor.reset(); }
    void ReleaseDocument() override;
    void SetName(const QString& Value) override;
    // Automatic height is the "FrameIsAutomaticHeight" property of the frame object.
    bool AutoHeight() const { return conv::Bool(FFrameObj, "FrameIsAutomaticHeight"); }
    void SetAutoHeight(bool v) { conv::SetBool(FFrameObj, "FrameIsAutomaticHeight", v); }
    TOOModelCursor& ModelCursor();

    std::unique_ptr<TOOModelCursor> FModelCursor;
    QString FOldName;
};

// Text-frame collection of FDocument, with one shared TOOTextFrame.
class TOOTextFrames {
public:
    TOOTextFrames() : FTextFrame(std::make_unique<TOOTextFrame>()) {}
    virtual ~TOOTextFrames() = default;
    virtual void ReleaseDocument()
    {
        FDocument.Clear();
        FTextFrame->ReleaseDocument();
    }
    // Fetches the document's text frames anew and reads their Count.
    int Count() const { return conv::Method(FDocument, "GetTextFrames").Get(QStringLiteral("Count")).ToInt(); }
    void Append(const QString& TextFrameName, TOOBaseCursor& Cursor);
    // TOOGraphicFrames::Append makes the same HasByName check, so a graphic cannot take a text
    // frame's name.
    bool IsExist(const QString& TextFrameName) const
    {
        return conv::Method(FDocument, "GetTextFrames")
            .Call(QStringLiteral("HasByName"), {OleVariant(TextFrameName)})
            .ToBool();
    }

    OleVariant FDocument;
    std::unique_ptr<TOOTextFrame> FTextFrame;
};

}  // namespace kolba::office
