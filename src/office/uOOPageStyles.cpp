// Page styles.
#include "office/uOOPageStyles.h"

namespace kolba::office {

// Creates the border-distance and margin wrappers used by Border and Margin.
TOOPageStyle::TOOPageStyle()
    : FBorder(std::make_unique<TOOHeaderBorderDistance>()), FMargin(std::make_unique<TOOMargin>())
{
}

TOOPageStyle::~TOOPageStyle()
{
    FMargin.reset();
    FBorder.reset();
}

// Drops both references and releases both wrappers.
void TOOPageStyle::ReleaseDocument()
{
    FStyleObj.Clear();
    FDocument.Clear();
    FBorder->ReleaseDocument();
    FMargin->ReleaseDocument();
}

// Checks IsUserDefined before renaming, so built-in styles keep their names.
void TOOPageStyle::SetName(const QString& v)
{
    if (!IsUserDefined())
        throw EOOError("Specified page style is the default style.");
    conv::Method(FStyleObj, "SetName", {OleVariant(v)});
}

// For a style 21000 wide and 29700 high, SetLandscape(true) writes Width 29700, Height 21000, then
// IsLandscape; a second call returns at cur == v.
void TOOPageStyle::SetLandscape(bool v)
{
    const bool cur = conv::Bool(FStyleObj, "IsLandscape");
    if (cur == v)
        return;
    const int w = conv::Int(FStyleObj, "Width");
    const int h = conv::Int(FStyleObj, "Height");
    conv::SetInt(FStyleObj, "Width", h);
    conv::SetInt(FStyleObj, "Height", w);
    conv::SetBool(FStyleObj, "IsLandscape", v);
}

// Fetches the page-style family anew on each call; nothing is cached.
OleVariant TOOPageStyles::family() const
{
    return FDocument.Get(QStringLiteral("StyleFamilies")).Call(QStringLiteral("GetByName"), {OleVariant("PageStyles")});
}

// The name is set on the new style and also used as its key in the family.
void TOOPageStyles::Append(const QString& StyleName)
{
    if (StyleName.isEmpty())
        throw EOOError("Cannot append new page style with empty name.");
    OleVariant style = conv::Method(FDocument, "CreateInstance", {OleVariant("com.sun.star.style.PageStyle")});
    conv::Method(style, "SetName", {OleVariant(StyleName)});
    family().Call(QStringLiteral("InsertByName"), {OleVariant(StyleName), style});
}

// Throws if the name is absent or the style is built in; otherwise removes it by name.
void TOOPageStyles::DeleteByName(const QString& StyleName)
{
    if (!family().Call(QStringLiteral("HasByName"), {OleVariant(StyleName)}).ToBool())
        throw EOOError("Page style with specified name not exist.");
    if (!family()
             .Call(QStringLiteral("GetByName"), {OleVariant(StyleName)})
             .Get(QStringLiteral("IsUserDefined"))
             .ToBool())
        throw EOOError("Specified page style is the default style.");
    family().Call(QStringLiteral("RemoveByName"), {OleVariant(StyleName)});
}

void TOOPageStyles::DeleteByIndex(int Index)
{
    // Index must lie in [0, Count()); with 3 styles, 3 throws.
    if (Index < 0 || Index >= Count())
        throw EOOError("Page style index out of bounds.");
    OleVariant style = family().Call(QStringLiteral("GetByIndex"), {OleVariant(Index)});
    if (!style.Get(QStringLiteral("IsUserDefined")).ToBool())
        throw EOOError("Specified page style is the default style.");
    // The family has no removal by index; the style is removed under its name.
    family().Call(QStringLiteral("RemoveByName"), {conv::Method(style, "GetName")});
}

// Re-points the one shared style at the named style; the name is not checked here.
TOOWriterPageStyle& TOOWriterPageStyles::Items(const QString& StyleName)
{
    FStyle->FDocument = FDocument;
    FStyle->FStyleObj = family().Call(QStringLiteral("GetByName"), {OleVariant(StyleName)});
    return *FStyle;
}

}  // namespace kolba::office
