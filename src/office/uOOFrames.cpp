// Frames, graphic objects, number formats and cell bases.
#include "office/uOOFrames.h"

#include "office/uOOCursors.h"

#include <QFileInfo>

namespace kolba::office {

// Creates the margin and border wrappers; ReleaseDocument, Margin and Border all dereference them
// without checks.
TOOBaseFrame::TOOBaseFrame() : FMargin(nullptr), FBorder(std::make_unique<TOOBorder>())
{
    FMargin = std::make_unique<TOOMargin>();
}

// Destroys the margin wrapper first, then the border wrapper.
TOOBaseFrame::~TOOBaseFrame()
{
    FMargin.reset();
    FBorder.reset();
}

// Drops the frame and document references and passes the release on to the margin and border
// wrappers, so none of them keeps the document.
void TOOBaseFrame::ReleaseDocument()
{
    FFrameObj.Clear();
    FDocument.Clear();
    FMargin->ReleaseDocument();
    FBorder->ReleaseDocument();
}

// Renames through the office object; virtual so subclasses can add to it.
void TOOBaseFrame::SetName(const QString& Value)
{
    conv::Method(FFrameObj, "SetName", {OleVariant(Value)});
}

// Checks the file on disk, asks a graphic provider for the file's GraphicType, and sets the
// Graphic property only for a nonzero type.
void TOOGraphicFrame::LoadFromFile(const QString& FileName)
{
    if (!QFileInfo::exists(FileName))
        throw EOOError("File not found.");
    OleVariant manager = conv::ServiceManager();
    OleVariant provider =
        manager.Call(QStringLiteral("CreateInstance"), {OleVariant("com.sun.star.graphic.GraphicProvider")});
    // A one-element property list carrying the file's URL, used both for the descriptor query and
    // for the graphic query.
    const std::vector<OleVariant> props{
        NewPropertyValue(manager, QStringLiteral("URL"), OleVariant(FileNameToUrl(FileName)))};
    // The GraphicType is masked to its low 8 bits; a result of 0 skips loading and ends in the
    // format error below.
    const int kind = conv::Method(provider, "QueryGraphicDescriptor", {OleVariant(props)})
                         .Call(QStringLiteral("GetPropertyValue"), {OleVariant("GraphicType")})
                         .ToInt() &
                     0xFF;
    if (kind != 0) {
        // Any existing graphic is cleared before the new one is assigned.
        if (!FFrameObj.Get(QStringLiteral("Graphic")).IsEmpty())
            FFrameObj.Set(QStringLiteral("Graphic"), OleVariant());
        FFrameObj.Set(QStringLiteral("Graphic"), conv::Method(provider, "QueryGraphic", {OleVariant(props)}));
    }
    // Both references are released before the possible throw, so the format error leaves neither
    // of them held.
    provider.Clear();
    manager.Clear();
    if (kind == 0)
        throw EOOError("File format not support.");
}

// The provider is created only while source.provider is not an object, so the first call fills
// source and later calls reuse the same provider.
void TOOGraphicFrame::LoadFromFile(const QString& FileName, TOOGraphicSource& source)
{
    if (!QFileInfo::exists(FileName))
        throw EOOError("File not found.");
    if (!source.provider.IsObject()) {
        source.manager = conv::ServiceManager();
        source.provider =
            source.manager.Call(QStringLiteral("CreateInstance"), {OleVariant("com.sun.star.graphic.GraphicProvider")});
    }
    const std::vector<OleVariant> props{
        NewPropertyValue(source.manager, QStringLiteral("URL"), OleVariant(FileNameToUrl(FileName)))};
    // The provider gives no graphic for a format the office cannot read.
    OleVariant graphic;
    // Any std::exception from QueryGraphic becomes the format error, so callers handle a single
    // error type.
    try {
        graphic = conv::Method(source.provider, "QueryGraphic", {OleVariant(props)});
    } catch (const std::exception&) {
        throw EOOError("File format not support.");
    }
    // A reply that is not an object is treated as an unreadable format too.
    if (!graphic.IsObject())
        throw EOOError("File format not support.");
    // Unlike the other overload, an existing graphic is not cleared first.
    FFrameObj.Set(QStringLiteral("Graphic"), graphic);
}

// Each c() call reads GraphicCrop again, four reads in all; the order Top, Bottom, Left, Right
// must follow TOpenGraphicCrop's member order for the brace initialisation.
TOpenGraphicCrop TOOGraphicFrame::Crop() const
{
    auto c = [&] { return FFrameObj.Get(QStringLiteral("GraphicCrop")); };
    return {c().Get(QStringLiteral("Top")).ToInt(), c().Get(QStringLiteral("Bottom")).ToInt(),
            c().Get(QStringLiteral("Left")).ToInt(), c().Get(QStringLiteral("Right")).ToInt()};
}

// Builds a new GraphicCrop struct, fills all four sides and writes the whole struct back with a
// single Set.
void TOOGraphicFrame::SetCrop(const TOpenGraphicCrop& v)
{
    OleVariant manager = conv::ServiceManager();
    OleVariant s = conv::GetStruct(manager, "com.sun.star.text.GraphicCrop");
    s.Set(QStringLiteral("Top"), OleVariant(v.Top));
    s.Set(QStringLiteral("Bottom"), OleVariant(v.Bottom));
    s.Set(QStringLiteral("Left"), OleVariant(v.Left));
    s.Set(QStringLiteral("Right"), OleVariant(v.Right));
    FFrameObj.Set(QStringLiteral("GraphicCrop"), s);
}

TOOGraphicFrames::TOOGraphicFrames() : FGraphicFrame(std::make_unique<TOOGraphicFrame>()) {}
TOOGraphicFrames::~TOOGraphicFrames() = default;

// Releases the document and the shared frame wrapper.
void TOOGraphicFrames::ReleaseDocument()
{
    FDocument.Clear();
    FGraphicFrame->ReleaseDocument();
}

// Fetches the graphic objects anew and reads their Count.
int TOOGraphicFrames::Count() const
{
    return conv::Method(FDocument, "GetGraphicObjects").Get(QStringLiteral("Count")).ToInt();
}

// Re-points the one shared frame at the object at Index; every reference returned earlier now
// shows that object. Index is not checked here.
TOOGraphicFrame& TOOGraphicFrames::Items(int Index)
{
    FGraphicFrame->FDocument = FDocument;
    FGraphicFrame->FFrameObj =
        conv::Method(FDocument, "GetGraphicObjects").Call(QStringLiteral("GetByIndex"), {OleVariant(Index)});
    return *FGraphicFrame;
}

bool TOOGraphicFrames::IsExist(const QString& GraphicFrameName) const
{
    return conv::Method(FDocument, "GetGraphicObjects")
        .Call(QStringLiteral("HasByName"), {OleVariant(GraphicFrameName)})
        .ToBool();
}

// Checks the cursor type and name uniqueness, then creates the graphic object, inserts it at the
// cursor and names it; an empty name skips both the uniqueness check and the naming.
TOOGraphicFrame& TOOGraphicFrames::Append(const QString& GraphicFrameName, TOOBaseCursor& Cursor)
{
    if (Cursor.CursorType() == octOther)
        throw EOOError("Cursor must be a Writer property.");
    // A frame without a name takes no name of another.
    if (!GraphicFrameName.isEmpty() &&
        (IsExist(GraphicFrameName) || conv::Method(FDocument, "GetTextFrames")
                                          .Call(QStringLiteral("HasByName"), {OleVariant(GraphicFrameName)})
                                          .ToBool()))
        throw EOOError("Frame with specified name is already exists.");
    // The object is created by the document, so it can only be inserted into that document's text.
    OleVariant g = conv::Method(FDocument, "CreateInstance", {OleVariant("com.sun.star.text.TextGraphicObject")});
    // Anchored as character, each picture stays in the paragraph it was inserted into.
    g.Set(QStringLiteral("AnchorType"), OleVariant(1));
    // Inserts into the text that owns the cursor; the true argument lets the object absorb the
    // cursor's range.
    conv::Method(Cursor.FCursorObj, "GetText")
        .Call(QStringLiteral("InsertTextContent"), {Cursor.FCursorObj, g, OleVariant(true)});
    // The name is set only after insertion.
    if (!GraphicFrameName.isEmpty())
        conv::Method(g, "SetName", {OleVariant(GraphicFrameName)});
    FGraphicFrame->FDocument = FDocument;
    FGraphicFrame->FFrameObj = g;
    return *FGraphicFrame;
}

// Queries with a default-built Locale struct and false as the third argument; the key comes back
// unchanged.
int TOONumberFormats::Find(const QString& Format)
{
    OleVariant manager = conv::ServiceManager();
    OleVariant formats = conv::Method(FDocument, "GetNumberFormats");
    OleVariant locale = conv::GetStruct(manager, "com.sun.star.lang.Locale");
    return conv::Method(formats, "QueryKey", {OleVariant(Format), locale, OleVariant(false)}).ToInt();
}

// Looks the format up first and adds it only on -1, so Add("0.00") called twice returns the same
// key both times and creates no duplicate.
int TOONumberFormats::Add(const QString& Format)
{
    OleVariant manager = conv::ServiceManager();
    OleVariant formats = conv::Method(FDocument, "GetNumberFormats");
    OleVariant locale = conv::GetStruct(manager, "com.sun.star.lang.Locale");
    int key = conv::Method(formats, "QueryKey", {OleVariant(Format), locale, OleVariant(false)}).ToInt();
    if (key == -1)
        key = conv::Method(formats, "AddNew", {OleVariant(Format), locale}).ToInt();
    return key;
}

// Creates the three property wrappers that Font, Para and Border hand out.
TOOBaseCell::TOOBaseCell()
    : FFont(std::make_unique<TOOCharProperties>()), FPara(std::make_unique<TOOParaProperties>()),
      FBorder(std::make_unique<TOOBorder>())
{
}

TOOBaseCell::~TOOBaseCell()
{
    FBorder.reset();
    FPara.reset();
    FFont.reset();
}

// Clears the cell reference and releases each property wrapper.
void TOOBaseCell::ReleaseDocument()
{
    FCellObj.Clear();
    FFont->ReleaseDocument();
    FPara->ReleaseDocument();
    FBorder->ReleaseDocument();
}

// Binds character properties to the cell object itself; Writer cells override this to use the
// table cursor.
TOOCharProperties& TOOBaseCell::Font()
{
    FFont->FCharPropertiesObj = FCellObj;
    return *FFont;
}

TOOParaProperties& TOOBaseCell::Para()
{
    FPara->FParaPropertiesObj = FCellObj;
    return *FPara;
}

// Runs the base release first, then drops the table cursor.
void TOOWriterBaseCell::ReleaseDocument()
{
    TOOBaseCell::ReleaseDocument();
    FTTCursor.Clear();
}

// Binds character properties to FTTCursor, so settings apply to the range that cursor spans.
TOOCharProperties& TOOWriterBaseCell::Font()
{
    FFont->FCharPropertiesObj = FTTCursor;
    return *FFont;
}

// Binds paragraph properties to FTTCursor, as Font does.
TOOParaProperties& TOOWriterBaseCell::Para()
{
    FPara->FParaPropertiesObj = FTTCursor;
    return *FPara;
}

}  // namespace kolba::office
