// Frame-like objects of a Writer document (text frames and graphic objects), the
// graphic-object collection, number formats and the base classes of table cells.
#pragma once

#include "office/uOOProperties.h"

#include <memory>

namespace kolba::office {

// Wrapper around one office frame in FFrameObj; each property accessor reads or writes a named
// property of it, and Margin and Border hand out wrappers bound to it.
class TOOBaseFrame {
public:
    TOOBaseFrame();
    virtual ~TOOBaseFrame();
    virtual void ReleaseDocument();
    virtual void SetName(const QString& Value);

    QString Name() const { return conv::Method(FFrameObj, "GetName").ToString(); }
    // Binds the shared margin wrapper to the current frame object on each call.
    TOOMargin& Margin()
    {
        FMargin->FMarginObj = FFrameObj;
        return *FMargin;
    }
    // Binds the shared border wrapper to the current frame object on each call.
    TOOBorder& Border()
    {
        FBorder->FBorderObj = FFrameObj;
        return *FBorder;
    }
    TOpenShadowFormat ShadowFormat() const { return conv::ShadowFormat(FFrameObj, "ShadowFormat"); }
    void SetShadowFormat(const TOpenShadowFormat& v) { conv::SetShadowFormat(FFrameObj, "ShadowFormat", v); }

// clang-format off
#define KOLBA_OO_PROP(Type, Name, Getter, Setter, Member)                     \
    Type Name() const { return Getter(FFrameObj, Member); }                \
    void Set##Name(Type v) { Setter(FFrameObj, Member, v); }
    // Each KOLBA_OO_PROP line defines Name() and SetName(v) through the given converters on
    // FFrameObj; the C++ name may differ from the property string, as BackColorTransparent does
    // with "BackTransparent".
    KOLBA_OO_PROP(int, Width, conv::Int, conv::SetInt, "Width")
    KOLBA_OO_PROP(int, Height, conv::Int, conv::SetInt, "Height")
    KOLBA_OO_PROP(int, RelativeWidth, conv::Int, conv::SetInt, "RelativeWidth")
    KOLBA_OO_PROP(int, RelativeHeight, conv::Int, conv::SetInt, "RelativeHeight")
    KOLBA_OO_PROP(TColor, BackColor, conv::Color, conv::SetColor, "BackColor")
    KOLBA_OO_PROP(bool, BackColorTransparent, conv::Bool, conv::SetBool, "BackTransparent")
    KOLBA_OO_PROP(int, Distance, conv::Int, conv::SetInt, "Distance")
    KOLBA_OO_PROP(bool, ContentProtected, conv::Bool, conv::SetBool, "ContentProtected")
    KOLBA_OO_PROP(bool, PositionProtected, conv::Bool, conv::SetBool, "PositionProtected")
    KOLBA_OO_PROP(bool, SizeProtected, conv::Bool, conv::SetBool, "SizeProtected")
    KOLBA_OO_PROP(bool, SyncWidthToHeight, conv::Bool, conv::SetBool, "IsSyncWidthToHeight")
    KOLBA_OO_PROP(bool, SyncHeightToWidth, conv::Bool, conv::SetBool, "IsSyncHeightToWidth")
    KOLBA_OO_PROP(bool, Opaque, conv::Bool, conv::SetBool, "Opaque")
    KOLBA_OO_PROP(bool, PageToggle, conv::Bool, conv::SetBool, "PageToggle")
    KOLBA_OO_PROP(bool, Print, conv::Bool, conv::SetBool, "Print")
    KOLBA_OO_PROP(TOpenFSR, Surround, conv::Enum<TOpenFSR>, conv::SetEnum<TOpenFSR>, "Surround")
    KOLBA_OO_PROP(TOpenFHO, HoriOrient, conv::Enum<TOpenFHO>, conv::SetEnum<TOpenFHO>, "HoriOrient")
    KOLBA_OO_PROP(int, HoriOrientPosition, conv::Int, conv::SetInt, "HoriOrientPosition")
    KOLBA_OO_PROP(TOpenRO, HoriOrientRelation, conv::Enum<TOpenRO>, conv::SetEnum<TOpenRO>, "HoriOrientRelation")
    KOLBA_OO_PROP(TOpenFVO, VertOrient, conv::Enum<TOpenFVO>, conv::SetEnum<TOpenFVO>, "VertOrient")
    KOLBA_OO_PROP(int, VertOrientPosition, conv::Int, conv::SetInt, "VertOrientPosition")
    KOLBA_OO_PROP(TOpenRO, VertOrientRelation, conv::Enum<TOpenRO>, conv::SetEnum<TOpenRO>, "VertOrientRelation")

    OleVariant FDocument;
    std::unique_ptr<TOOMargin> FMargin;
    // The office frame every accessor goes to; collections re-point it in Items and Append.
    OleVariant FFrameObj;
    std::unique_ptr<TOOBorder> FBorder;
};

// One graphic provider of the office for many pictures.
class TOOGraphicSource {
public:
    // The manager builds the URL property value and the provider loads the graphic; LoadFromFile
    // sets both together.
    OleVariant manager, provider;  // made on first use
};

// Graphic object frame; the KOLBA_OO_PROP macro from the base class is still defined here and is
// removed after these entries.
class TOOGraphicFrame : public TOOBaseFrame {
public:
    // Raises "File not found." or "File format not support.".
    void LoadFromFile(const QString& FileName);
    // The same into a frame that has no picture yet, through source's provider.
    void LoadFromFile(const QString& FileName, TOOGraphicSource& source);

    KOLBA_OO_PROP(bool, SurroundContour, conv::Bool, conv::SetBool, "SurroundContour")
    KOLBA_OO_PROP(bool, ContourOutside, conv::Bool, conv::SetBool, "ContourOutside")
    KOLBA_OO_PROP(bool, HoriMirroredOnEvenPages, conv::Bool, conv::SetBool, "HoriMirroredOnEvenPages")
    KOLBA_OO_PROP(bool, HoriMirroredOnOddPages, conv::Bool, conv::SetBool, "HoriMirroredOnOddPages")
    KOLBA_OO_PROP(bool, VertMirrored, conv::Bool, conv::SetBool, "VertMirrored")
    KOLBA_OO_PROP(int, AdjustLuminance, conv::Int, conv::SetInt, "AdjustLuminance")
    KOLBA_OO_PROP(int, AdjustContrast, conv::Int, conv::SetInt, "AdjustContrast")
    KOLBA_OO_PROP(int, AdjustRed, conv::Int, conv::SetInt, "AdjustRed")
    KOLBA_OO_PROP(int, AdjustGreen, conv::Int, conv::SetInt, "AdjustGreen")
    KOLBA_OO_PROP(int, AdjustBlue, conv::Int, conv::SetInt, "AdjustBlue")
    KOLBA_OO_PROP(double, Gamma, conv::Dbl, conv::SetDbl, "Gamma")
    KOLBA_OO_PROP(bool, IsInverted, conv::Bool, conv::SetBool, "GraphicIsInverted")
    KOLBA_OO_PROP(int, Transparency, conv::Int, conv::SetInt, "Transparency")
    KOLBA_OO_PROP(TOpenCR, ColorMode, conv::Enum<TOpenCR>, conv::SetEnum<TOpenCR>, "GraphicColorMode")
#undef KOLBA_OO_PROP

    TOpenGraphicCrop Crop() const;
    // Writes all four sides at once; see Crop for the matching read.
    void SetCrop(const TOpenGraphicCrop& v);
    TOpenSize ActualSize() const { return conv::Size(FFrameObj, "ActualSize"); }
    void SetActualSize(const TOpenSize& v) { conv::SetSize(FFrameObj, "ActualSize", v); }
};
// clang-format on

class TOOBaseCursor;

// Graphic-object collection of FDocument; Items and Append both return the single FGraphicFrame.
class TOOGraphicFrames {
public:
    TOOGraphicFrames();
    virtual ~TOOGraphicFrames();
    virtual void ReleaseDocument();

    int Count() const;
    TOOGraphicFrame& Items(int Index);
    // Inserts a new graphic object at the cursor, replacing the cursor's range; the
    // frame returned holds it (until the next Items or Append).
    TOOGraphicFrame& Append(const QString& GraphicFrameName, TOOBaseCursor& Cursor);
    // Looks only among graphic objects; Append also checks text frame names.
    bool IsExist(const QString& GraphicFrameName) const;

    OleVariant FDocument;
    std::unique_ptr<TOOGraphicFrame> FGraphicFrame;
};

// Number formats of FDocument; each call fetches the format collection anew.
class TOONumberFormats {
public:
    virtual ~TOONumberFormats() = default;
    virtual void ReleaseDocument() { FDocument.Clear(); }
    int Add(const QString& Format);
    int Find(const QString& Format);  // -1 when the document has no such format

    OleVariant FDocument;
};

// Base of table cells: FCellObj is the cell, and Font, Para and Border bind their wrappers to it.
class TOOBaseCell {
public:
    TOOBaseCell();
    virtual ~TOOBaseCell();
    virtual void ReleaseDocument();
    virtual TOOCharProperties& Font();
    virtual TOOParaProperties& Para();
    TOOBorder& Border()
    {
        FBorder->FBorderObj = FCellObj;
        return *FBorder;
    }
    // Reads the "NumberFormat" key, for example one returned by TOONumberFormats::Add.
    int Format() const { return conv::Int(FCellObj, "NumberFormat"); }
    void SetFormat(int v) { conv::SetInt(FCellObj, "NumberFormat", v); }

    std::unique_ptr<TOOCharProperties> FFont;
    std::unique_ptr<TOOParaProperties> FPara;
    std::unique_ptr<TOOBorder> FBorder;
    OleVariant FCellObj;
    bool FIsNewCell = true;
};

// Writer table cell: FTTCursor is a table cursor over the cell, used for text properties, range
// name, merge and split.
class TOOWriterBaseCell : public TOOBaseCell {
public:
    void ReleaseDocument() override;
    TOOCharProperties& Font() override;
    TOOParaProperties& Para() override;

    TColor BackColor() const { return conv::Color(FCellObj, "BackColor"); }
    void SetBackColor(TColor v) { conv::SetColor(FCellObj, "BackColor", v); }
    bool BackColorTransparent() const { return conv::Bool(FCellObj, "BackTransparent"); }
    void SetBackColorTransparent(bool v) { conv::SetBool(FCellObj, "BackTransparent", v); }
    // The range name comes from the table cursor, not from the cell object.
    QString RangeName() const { return conv::Method(FTTCursor, "GetRangeName").ToString(); }
    TOpenFVO VertAlignment() const { return conv::Enum<TOpenFVO>(FCellObj, "VertOrient"); }
    void SetVertAlignment(TOpenFVO v) { conv::SetEnum(FCellObj, "VertOrient", v); }
    // Merge and Split work on the range FTTCursor spans.
    bool Merge() { return conv::Method(FTTCursor, "MergeRange").ToBool(); }
    bool Split(int Count, bool Horizontal)
    {
        return conv::Method(FTTCursor, "SplitRange", {OleVariant(Count), OleVariant(Horizontal)}).ToBool();
    }

    OleVariant FTTCursor;
};

// Cell range whose FCellObj holds its contents as a data array.
class TOOWriterCellRange : public TOOWriterBaseCell {
public:
    // Reads the whole range in one GetDataArray call; SetAsArray writes it back through
    // SetDataArray.
    OleVariant AsArray() const { return conv::Method(FCellObj, "GetDataArray"); }
    void SetAsArray(const OleVariant& v) { conv::Method(FCellObj, "SetDataArray", {v}); }
};

}  // namespace kolba::office
