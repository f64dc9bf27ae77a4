// Value types shared by the Writer wrapper classes, and the rules by which every
// wrapper property reads and writes office values: integers and ordinals as 32-bit
// numbers, colours with red and blue exchanged, structures built fresh through
// Bridge_GetStruct of a new service manager for every write.
#pragma once

#include "platform/uno/OleVariant.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>

namespace kolba::office {

using kolba::ole::EOleError;
using kolba::ole::OleVariant;

// Red in the lowest byte, then green, then blue.
using TColor = std::int32_t;

// Raised with the object that changed as Sender.
using TNotifyEvent = std::function<void(void* Sender)>;

// The wrapper's own errors: plain exceptions with fixed English texts.
class EOOError : public std::runtime_error {
public:
    explicit EOOError(const char* text) : std::runtime_error(text) {}
};

enum TOpenPF { opfA3, opfA4, opfA5, opfB4, opfB5, opfLetter, opfLegal, opfTabloid, opfUser };
enum TOpenPO { opoPortrait, opoLandscape };
enum TOpenPHA { ophLeft, ophRight, ophBlock, ophCenter, ophStretch };
enum TOpenPVA { opvAutomatic, opvBaseLine, opvTop, opvCenter, opvBottom };
enum TOpenDT { odtEmpty, odtNumber, odtText, odtFormula };
enum TOpenMM {
    ommNever,
    ommList,
    ommAlways,
    ommConfig,
    ommAlwaysNoWarn,
    ommConfigReject,
    ommConfigApprove,
    ommListNoWarn,
    ommListSignedWarn,
    ommListSignedNoWarn
};
enum TOpenLS { olsProp, olsMinimum, olsLeading, olsFix };
enum TOpenCM { ocmNone, ocmUpper, ocmLower, ocmTitle, ocmSmallcaps };
enum TOpenIP { oipCurrent, oipEnd, oipEndNewPage };
enum TOpenPL { oplAll, oplLeft, oplRight, oplMirrored };
enum TOpenCT { octOther, octWriter };
enum TOpenSF { osfNone, osfTopLeft, osfTopRight, osfBottomLeft, osfBottomRight };
enum TOpenFSR { owmNone, owmThrought, owmParallel, owmDynamic, owmLeft, owmRight };
enum TOpenFHO { ofhoNone, ofhoRight, ofhoCenter, ofhoLeft, ofhoInside, ofhoOutside, ofhoFull, ofhoLeftWidth };
enum TOpenFVO {
    ofvoNone,
    ofvoTop,
    ofvoCenter,
    ofvoBottom,
    ofvoCharTop,
    ofvoCharCenter,
    ofvoCharBottom,
    ofvoLineTop,
    ofvoLineCenter,
    ofvoLineBottom
};
enum TOpenRO {
    oroFrame,
    oroPrintArea,
    oroChar,
    oroPageLeft,
    oroPageRight,
    oroFrameLeft,
    oroFrameRight,
    oroPageFrame,
    oroPagePrintArea
};
enum TOpenWH {
    owhNone,
    owhHeader,
    owhLeftPageHeader,
    owhRightPageHeader,
    owhFooter,
    owhLeftPageFooter,
    owhRightPageFooter
};
enum TOpenFU {
    ofuNone,
    ofuSingle,
    ofuDouble,
    ofuDotted,
    ofuDontKnow,
    ofuDash,
    ofuLongDash,
    ofuDashDot,
    ofuDashDotDot,
    ofuSmallWave,
    ofuWave,
    ofuDoubleWave,
    ofuBold,
    ofuBoldDotted,
    ofuBoldDash,
    ofuBoldLongDash,
    ofuBoldDashDot,
    ofuBoldDashDotDot,
    ofuBoldWave
};
enum TOpenFP { ofpNone, ofpOblique, ofpItalic, ofpDontKnow, ofpReverseOblique, ofpReverseItalic };
enum TOpenFS { ofsNone, ofsSingle, ofsDouble, ofsDontKnow, ofsBold, ofsSlash, ofsX };
enum TOpenFE {
    ofeNone,
    ofeDotAbove,
    ofeCircleAbove,
    ofeDiskAbove,
    ofeAccentAbove,
    ofeDotBelow,
    ofeCircleBelow,
    ofeDiskBelow,
    ofeAccentBelow
};
enum TOpenBT { obtNone, obtColumnBefore, obtColumnAfter, obtColumnBoth, obtPageBefore, obtPageAfter, obtPageBoth };
enum TOpenCR { ocrStandard, ocrGreys, ocrMono, ocrWatermark };
enum TOpenFR { ofrNone, ofrEmbossed, ofrEngraved };
enum TOpenTB { otbNone, otbOuter, otbOuterHori, otbOuterVert, otbOuterHoriVert };

// A set over an enumeration whose members are 0, 1, 2, ...
template <class E> class TSetOf {
public:
    TSetOf() = default;
    TSetOf(std::initializer_list<E> items)
    {
        for (E e : items)
            m_bits |= 1u << static_cast<unsigned>(e);
    }
    bool Has(E e) const { return (m_bits >> static_cast<unsigned>(e)) & 1u; }
    bool Empty() const { return m_bits == 0; }

private:
    unsigned m_bits = 0;
};

enum TOpenOMItem { oomHidden, oomAsTemplate, oomReadOnly };
enum TOpenPTItem { optCopyCount, optFileName, optCollate, optPages };
enum TOpenSPItem { ospWholeWords, ospCaseSensitive, ospBackwards, ospRegExp };
enum TOpenRPItem { orpWholeWords, orpCaseSensitive };
using TOpenOM = TSetOf<TOpenOMItem>;
using TOpenPT = TSetOf<TOpenPTItem>;
using TOpenSP = TSetOf<TOpenSPItem>;
using TOpenRP = TSetOf<TOpenRPItem>;

struct TOpenSize {
    int Width = 0;  // 1/100 mm
    int Height = 0;
};
struct TOpenBorderLine {
    TColor Color = 0;
    int InnerLineWidth = 0;
    int OuterLineWidth = 0;
    int LineDistance = 0;
};
struct TOpenLineSpacing {
    TOpenLS Mode = olsProp;
    int Height = 0;
};
struct TOpenShadowFormat {
    TOpenSF Location = osfNone;
    int ShadowWidth = 0;
    bool IsTransparent = false;
    TColor Color = 0;
};
struct TOpenDropCapFormat {
    int Lines = 0;
    int Count = 0;
    int Distance = 0;
};
struct TOpenGraphicCrop {
    int Top = 0;
    int Bottom = 0;
    int Left = 0;
    int Right = 0;
};
struct TOpenLocale {
    QString Language;
    QString Country;
    QString Variant;
};

// Red and blue exchanged; the highest byte dropped. The same both ways.
constexpr TColor SwapColor(std::int64_t v)
{
    return static_cast<TColor>(((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16));
}

// ---- the property conventions
namespace conv {

OleVariant ServiceManager();  // a new one for every use, by program identifier
OleVariant GetStruct(const OleVariant& manager, const char* type);
OleVariant NewPropertyValue(const OleVariant& manager, const QString& name, const OleVariant& value);

inline int Int(const OleVariant& obj, const char* member)
{
    return obj.Get(QString::fromLatin1(member)).ToInt();
}
inline void SetInt(const OleVariant& obj, const char* member, int v)
{
    obj.Set(QString::fromLatin1(member), OleVariant(v));
}
inline bool Bool(const OleVariant& obj, const char* member)
{
    return obj.Get(QString::fromLatin1(member)).ToBool();
}
inline void SetBool(const OleVariant& obj, const char* member, bool v)
{
    obj.Set(QString::fromLatin1(member), OleVariant(v));
}
inline QString Str(const OleVariant& obj, const char* member)
{
    return obj.Get(QString::fromLatin1(member)).ToString();
}
inline void SetStr(const OleVariant& obj, const char* member, const QString& v)
{
    obj.Set(QString::fromLatin1(member), OleVariant(v));
}
inline double Dbl(const OleVariant& obj, const char* member)
{
    return obj.Get(QString::fromLatin1(member)).ToDouble();
}
inline void SetDbl(const OleVariant& obj, const char* member, double v)
{
    obj.Set(QString::fromLatin1(member), OleVariant(v));
}
inline TColor Color(const OleVariant& obj, const char* member)
{
    return SwapColor(obj.Get(QString::fromLatin1(member)).ToInt64());
}
inline void SetColor(const OleVariant& obj, const char* member, TColor v)
{
    SetInt(obj, member, SwapColor(v));
}
// An ordinal: the lowest byte of the value read, unchecked.
template <class E> E Enum(const OleVariant& obj, const char* member)
{
    return static_cast<E>(Int(obj, member) & 0xFF);
}
template <class E> void SetEnum(const OleVariant& obj, const char* member, E v)
{
    SetInt(obj, member, static_cast<int>(v));
}
inline OleVariant Method(const OleVariant& obj, const char* name, std::vector<OleVariant> args = {})
{
    return obj.Call(QString::fromLatin1(name), args);
}

// A border line: each member from a fresh read of the property.
TOpenBorderLine BorderLine(const OleVariant& obj, const char* member);
void SetBorderLine(const OleVariant& obj, const char* member, const TOpenBorderLine& v);
// Fills a "com.sun.star.table.BorderLine" structure from v (colour converted).
void FillBorderLine(const OleVariant& line, const TOpenBorderLine& v);
TOpenShadowFormat ShadowFormat(const OleVariant& obj, const char* member);
void SetShadowFormat(const OleVariant& obj, const char* member, const TOpenShadowFormat& v);
TOpenSize Size(const OleVariant& obj, const char* member);  // each member read anew
void SetSize(const OleVariant& obj, const char* member, const TOpenSize& v);

}  // namespace conv

// The URL of a local file: blanks as "%20", backslashes as '/', "file:///" in
// front; '#', '%' and letters outside ASCII are percent-encoded as a URL needs.
QString FileNameToUrl(const QString& FileName);
// A "com.sun.star.beans.PropertyValue" with Name and Value set.
OleVariant NewPropertyValue(const OleVariant& ServiceManager, const QString& Name, const OleVariant& Value);

}  // namespace kolba::office
