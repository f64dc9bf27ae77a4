// The page styles of a Writer document and one page style's properties.
#pragma once

#include "office/uOOCursors.h"

namespace kolba::office {

// Wrapper around one page style in FStyleObj, with property accessors for the page, the header and
// the footer.
class TOOPageStyle {
public:
    TOOPageStyle();
    virtual ~TOOPageStyle();
    virtual void ReleaseDocument();

    QString Name() const { return conv::Method(FStyleObj, "GetName").ToString(); }
    // Raises "Specified page style is the default style." for a built-in style.
    void SetName(const QString& v);
    // SetName depends on this flag.
    bool IsUserDefined() const { return conv::Bool(FStyleObj, "IsUserDefined"); }
    bool IsInUse() const { return conv::Bool(FStyleObj, "IsInUse"); }
    // Binds the shared margin wrapper to the current style on each call.
    TOOMargin& Margin()
    {
        FMargin->FMarginObj = FStyleObj;
        return *FMargin;
    }
    // Binds the shared header-border-distance wrapper to the current style on each call.
    TOOHeaderBorderDistance& Border()
    {
        FBorder->FBorderObj = FStyleObj;
        return *FBorder;
    }
    TOpenSize Size() const { return conv::Size(FStyleObj, "Size"); }
    void SetSize(const TOpenSize& v) { conv::SetSize(FStyleObj, "Size", v); }
    bool Landscape() const { return conv::Bool(FStyleObj, "IsLandscape"); }
    // Exchanges Width and Height before IsLandscape is written, only when it changes.
    void SetLandscape(bool v);

// clang-format off
#define KOLBA_OO_PROP(Type, Name, Getter, Setter, Member)          \
    Type Name() const { return Getter(FStyleObj, Member); }     \
    void Set##Name(Type v) { Setter(FStyleObj, Member, v); }
// KOLBA_OO_HF(P) expands to 19 accessor pairs prefixed with P in both the C++ name and the
// property string; with Header it gives HeaderBackColorTransparent reading
// "HeaderBackTransparent".
#define KOLBA_OO_HF(P)                                                                                            \
    KOLBA_OO_PROP(TColor, P##BackColor, conv::Color, conv::SetColor, #P "BackColor")                              \
    KOLBA_OO_PROP(bool, P##BackColorTransparent, conv::Bool, conv::SetBool, #P "BackTransparent")                 \
    KOLBA_OO_PROP(int, P##LeftMargin, conv::Int, conv::SetInt, #P "LeftMargin")                                   \
    KOLBA_OO_PROP(int, P##RightMargin, conv::Int, conv::SetInt, #P "RightMargin")                                 \
    KOLBA_OO_PROP(TOpenBorderLine, P##LeftBorder, conv::BorderLine, conv::SetBorderLine, #P "LeftBorder")         \
    KOLBA_OO_PROP(TOpenBorderLine, P##RightBorder, conv::BorderLine, conv::SetBorderLine, #P "RightBorder")       \
    KOLBA_OO_PROP(TOpenBorderLine, P##TopBorder, conv::BorderLine, conv::SetBorderLine, #P "TopBorder")           \
    KOLBA_OO_PROP(TOpenBorderLine, P##BottomBorder, conv::BorderLine, conv::SetBorderLine, #P "BottomBorder")     \
    KOLBA_OO_PROP(int, P##LeftDistance, conv::Int, conv::SetInt, #P "LeftDistance")                               \
    KOLBA_OO_PROP(int, P##RightDistance, conv::Int, conv::SetInt, #P "RightDistance")                             \
    KOLBA_OO_PROP(int, P##TopDistance, conv::Int, conv::SetInt, #P "TopDistance")                                 \
    KOLBA_OO_PROP(int, P##BottomDistance, conv::Int, conv::SetInt, #P "BottomDistance")                           \
    KOLBA_OO_PROP(int, P##Distance, conv::Int, conv::SetInt, #P "Distance")                                       \
    KOLBA_OO_PROP(int, P##BodyDistance, conv::Int, conv::SetInt, #P "BodyDistance")                               \
    KOLBA_OO_PROP(TOpenShadowFormat, P##ShadowFormat, conv::ShadowFormat, conv::SetShadowFormat, #P "ShadowFormat") \
    KOLBA_OO_PROP(int, P##Height, conv::Int, conv::SetInt, #P "Height")                                           \
    KOLBA_OO_PROP(bool, P##IsDynamicHeight, conv::Bool, conv::SetBool, #P "IsDynamicHeight")                      \
    KOLBA_OO_PROP(bool, P##IsShared, conv::Bool, conv::SetBool, #P "IsShared")                                    \
    KOLBA_OO_PROP(bool, P##IsOn, conv::Bool, conv::SetBool, #P "IsOn")
    // SetLandscape exchanges these same Width and Height properties.
    KOLBA_OO_PROP(int, Width, conv::Int, conv::SetInt, "Width")
    KOLBA_OO_PROP(int, Height, conv::Int, conv::SetInt, "Height")
    KOLBA_OO_PROP(TColor, BackColor, conv::Color, conv::SetColor, "BackColor")
    KOLBA_OO_PROP(bool, BackColorTransparent, conv::Bool, conv::SetBool, "BackTransparent")
    KOLBA_OO_PROP(TOpenPL, PageStyleLayout, conv::Enum<TOpenPL>, conv::SetEnum<TOpenPL>, "PageStyleLayout")
    KOLBA_OO_PROP(int, Distance, conv::Int, conv::SetInt, "Distance")
    KOLBA_OO_PROP(TOpenShadowFormat, ShadowFormat, conv::ShadowFormat, conv::SetShadowFormat, "ShadowFormat")
    KOLBA_OO_HF(Header)
    KOLBA_OO_HF(Footer)
#undef KOLBA_OO_HF
#undef KOLBA_OO_PROP

    OleVariant FDocument;
    OleVariant FStyleObj;
    std::unique_ptr<TOOHeaderBorderDistance> FBorder;
    std::unique_ptr<TOOMargin> FMargin;
};
// clang-format on

class TOOWriterPageStyle : public TOOPageStyle {
public:
    // Gives the style its own model cursor.
    TOOWriterPageStyle() : FModelCursor(std::make_unique<TOOModelCursor>()) {}
    // Resets FOldCursorType to owhNone as part of the release.
    void ReleaseDocument() override
    {
        TOOPageStyle::ReleaseDocument();
        FOldCursorType = owhNone;
        FModelCursor->ReleaseDocument();
    }

    std::unique_ptr<TOOModelCursor> FModelCursor;
    TOpenWH FOldCursorType = owhNone;
};

// Page-style family of FDocument; family() is fetched on each call.
class TOOPageStyles {
public:
    virtual ~TOOPageStyles() = default;
    virtual void ReleaseDocument() { FDocument.Clear(); }
    int Count() const { return family().Get(QStringLiteral("Count")).ToInt(); }
    void Append(const QString& StyleName);
    void DeleteByName(const QString& StyleName);
    void DeleteByIndex(int Index);

    OleVariant FDocument;

protected:
    OleVariant family() const;
};

class TOOWriterPageStyles : public TOOPageStyles {
public:
    TOOWriterPageStyles() : FStyle(std::make_unique<TOOWriterPageStyle>()) {}
    void ReleaseDocument() override
    {
        TOOPageStyles::ReleaseDocument();
        FStyle->ReleaseDocument();
    }
    // Returns the single FStyle, bound anew on each call.
    TOOWriterPageStyle& Items(const QString& StyleName);

    std::unique_ptr<TOOWriterPageStyle> FStyle;
};

}  // namespace kolba::office
