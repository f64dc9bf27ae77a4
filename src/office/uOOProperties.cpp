// Margins, borders, table borders, character and paragraph properties.
#include "office/uOOProperties.h"

namespace kolba::office {

// Writes the integer member to the object the owner assigned, then notifies FOnChange with this
// margin as sender; no event fires when FOnChange is empty.
void TOOMargin::write(const char* m, int v)
{
    conv::SetInt(FMarginObj, m, v);
    if (FOnChange)
        FOnChange(this);
}

// Same as TOOMargin::write, for the Para- member names.
void TOOParaMargin::write(const char* m, int v)
{
    conv::SetInt(FMarginObj, m, v);
    if (FOnChange)
        FOnChange(this);
}

// Writes the border line then calls changed, so an owning paragraph also reports the change.
void TOOBorder::writeLine(const char* m, const TOpenBorderLine& v)
{
    conv::SetBorderLine(FBorderObj, m, v);
    changed();
}

void TOOBorder::writeInt(const char* m, int v)
{
    conv::SetInt(FBorderObj, m, v);
    changed();
}

namespace {

// Indexed by setLine's side: 0 left, 1 right, 2 top, 3 bottom, 4 horizontal, 5 vertical, matching
// SetLeft through SetVertical.
const char* const kLines[] = {"LeftLine", "RightLine", "TopLine", "BottomLine", "HorizontalLine", "VerticalLine"};
// The first six flags follow kLines order; the seventh is the distance flag, which no side index
// selects.
const char* const kValid[] = {"IsLeftLineValid",       "IsRightLineValid",    "IsTopLineValid", "IsBottomLineValid",
                              "IsHorizontalLineValid", "IsVerticalLineValid", "IsDistanceValid"};

}  // namespace

// Re-reads the TableBorder struct from the table for each of the four fields; Color passes through
// SwapColor before it is returned.
TOpenBorderLine TOOTableBorder::line(const char* member) const
{
    const QString m = QString::fromLatin1(member);
    auto border = [&] { return FTableBorderObj.Get(QStringLiteral("TableBorder")).Get(m); };
    TOpenBorderLine r;
    r.Color = SwapColor(border().Get(QStringLiteral("Color")).ToInt64());
    r.InnerLineWidth = border().Get(QStringLiteral("InnerLineWidth")).ToInt();
    r.OuterLineWidth = border().Get(QStringLiteral("OuterLineWidth")).ToInt();
    r.LineDistance = border().Get(QStringLiteral("LineDistance")).ToInt();
    return r;
}

// Builds a new TableBorder holding only the given line and flags just that line valid; for side 2
// (top) IsTopLineValid is true while the other five line flags and IsDistanceValid are false. side
// must be 0..5 because it indexes kLines.
void TOOTableBorder::setLine(int side, const TOpenBorderLine& v)
{
    OleVariant manager = conv::ServiceManager();
    OleVariant border = conv::GetStruct(manager, "com.sun.star.table.TableBorder");
    OleVariant line = conv::GetStruct(manager, "com.sun.star.table.BorderLine");
    conv::FillBorderLine(line, v);
    border.Set(QString::fromLatin1(kLines[side]), line);
    for (int i = 0; i < 7; ++i)
        border.Set(QString::fromLatin1(kValid[i]), OleVariant(i == side));
    FTableBorderObj.Set(QStringLiteral("TableBorder"), border);
}

// Writes all six lines at once, each either the drawn line or an empty one filled from a default
// TOpenBorderLine.
void TOOTableBorder::SetAll(const TOpenBorderLine& Value, TOpenTB Lines)
{
    OleVariant manager = conv::ServiceManager();
    OleVariant border = conv::GetStruct(manager, "com.sun.star.table.TableBorder");
    OleVariant drawn = conv::GetStruct(manager, "com.sun.star.table.BorderLine");
    OleVariant empty = conv::GetStruct(manager, "com.sun.star.table.BorderLine");
    conv::FillBorderLine(empty, TOpenBorderLine{});
    conv::FillBorderLine(drawn, Value);
    // Any value other than otbNone draws the four outer lines; otbOuterVert, for example, draws
    // left, right, top, bottom and the vertical inner line, while the horizontal inner line gets
    // the empty line.
    const bool outer = Lines != otbNone;
    for (int i = 0; i < 4; ++i)
        border.Set(QString::fromLatin1(kLines[i]), outer ? drawn : empty);
    border.Set(QString::fromLatin1(kLines[4]), (Lines == otbOuterHori || Lines == otbOuterHoriVert) ? drawn : empty);
    border.Set(QString::fromLatin1(kLines[5]), (Lines == otbOuterVert || Lines == otbOuterHoriVert) ? drawn : empty);
    // All six line flags are true, so lines not chosen are replaced by the empty line rather than
    // left alone; only the distance flag is false.
    for (int i = 0; i < 7; ++i)
        border.Set(QString::fromLatin1(kValid[i]), OleVariant(i < 6));
    FTableBorderObj.Set(QStringLiteral("TableBorder"), border);
}

// Forwards change events from the owned margin and border, so editing either one fires this
// object's FOnChange with the paragraph as sender; the captured this stays valid because both
// children are owned here.
TOOParaProperties::TOOParaProperties()
    : FParaMargin(std::make_unique<TOOParaMargin>()), FBorder(std::make_unique<TOOBorderDistance>())
{
    FParaMargin->FOnChange = [this](void*) { changed(); };
    FBorder->FOnChange = [this](void*) { changed(); };
}

// Clears this object's handle and those of both owned children.
void TOOParaProperties::ReleaseDocument()
{
    FParaPropertiesObj.Clear();
    FParaMargin->ReleaseDocument();
    FBorder->ReleaseDocument();
}

TOpenLineSpacing TOOParaProperties::LineSpacing() const
{
    const OleVariant s = FParaPropertiesObj.Get(QStringLiteral("ParaLineSpacing"));
    // Mode keeps only the low 8 bits before it becomes TOpenLS.
    return {static_cast<TOpenLS>(s.Get(QStringLiteral("Mode")).ToInt() & 0xFF),
            s.Get(QStringLiteral("Height")).ToInt()};
}

// Builds a new LineSpacing struct, writes it whole to the paragraph object, then fires changed.
void TOOParaProperties::SetLineSpacing(const TOpenLineSpacing& v)
{
    OleVariant manager = conv::ServiceManager();
    OleVariant s = conv::GetStruct(manager, "com.sun.star.style.LineSpacing");
    s.Set(QStringLiteral("Mode"), OleVariant(static_cast<int>(v.Mode)));
    s.Set(QStringLiteral("Height"), OleVariant(v.Height));
    FParaPropertiesObj.Set(QStringLiteral("ParaLineSpacing"), s);
    changed();
}

TOpenDropCapFormat TOOParaProperties::DropCapFormat() const
{
    const OleVariant s = FParaPropertiesObj.Get(QStringLiteral("DropCapFormat"));
    return {s.Get(QStringLiteral("Lines")).ToInt(), s.Get(QStringLiteral("Count")).ToInt(),
            s.Get(QStringLiteral("Distance")).ToInt()};
}

// Replaces the whole DropCapFormat struct with Lines, Count and Distance taken from v, then fires
// changed.
void TOOParaProperties::SetDropCapFormat(const TOpenDropCapFormat& v)
{
    OleVariant manager = conv::ServiceManager();
    OleVariant s = conv::GetStruct(manager, "com.sun.star.style.DropCapFormat");
    s.Set(QStringLiteral("Lines"), OleVariant(v.Lines));
    s.Set(QStringLiteral("Count"), OleVariant(v.Count));
    s.Set(QStringLiteral("Distance"), OleVariant(v.Distance));
    FParaPropertiesObj.Set(QStringLiteral("DropCapFormat"), s);
    changed();
}

}  // namespace kolba::office
