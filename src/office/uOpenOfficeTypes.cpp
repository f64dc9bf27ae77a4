// The property conventions of the Writer wrapper and the two URL and property-value helpers.
#include "office/uOpenOfficeTypes.h"

namespace kolba::office {
namespace conv {

OleVariant ServiceManager()
{
    // Every call creates a new manager from the program identifier; nothing is cached.
    return kolba::ole::CreateOleObject(QStringLiteral("com.sun.star.ServiceManager"));
}

OleVariant GetStruct(const OleVariant& manager, const char* type)
{
    // The manager builds an empty instance of the named UNO structure.
    return manager.Call(QStringLiteral("Bridge_GetStruct"), {OleVariant(type)});
}

OleVariant NewPropertyValue(const OleVariant& manager, const QString& name, const OleVariant& value)
{
    // Forwards to the namespace-level helper, so that both names build the same PropertyValue.
    return kolba::office::NewPropertyValue(manager, name, value);
}

TOpenBorderLine BorderLine(const OleVariant& obj, const char* member)
{
    const QString m = QString::fromLatin1(member);
    TOpenBorderLine r;
    // The property is read anew for each member, and the colour is swapped back to red in the
    // lowest byte.
    r.Color = SwapColor(obj.Get(m).Get(QStringLiteral("Color")).ToInt64());
    r.InnerLineWidth = obj.Get(m).Get(QStringLiteral("InnerLineWidth")).ToInt();
    r.OuterLineWidth = obj.Get(m).Get(QStringLiteral("OuterLineWidth")).ToInt();
    r.LineDistance = obj.Get(m).Get(QStringLiteral("LineDistance")).ToInt();
    return r;
}

void FillBorderLine(const OleVariant& line, const TOpenBorderLine& v)
{
    line.Set(QStringLiteral("Color"), OleVariant(SwapColor(v.Color)));
    line.Set(QStringLiteral("InnerLineWidth"), OleVariant(v.InnerLineWidth));
    line.Set(QStringLiteral("OuterLineWidth"), OleVariant(v.OuterLineWidth));
    line.Set(QStringLiteral("LineDistance"), OleVariant(v.LineDistance));
}

void SetBorderLine(const OleVariant& obj, const char* member, const TOpenBorderLine& v)
{
    OleVariant manager = ServiceManager();
    OleVariant line = GetStruct(manager, "com.sun.star.table.BorderLine");
    FillBorderLine(line, v);
    obj.Set(QString::fromLatin1(member), line);
}

TOpenShadowFormat ShadowFormat(const OleVariant& obj, const char* member)
{
    const OleVariant s = obj.Get(QString::fromLatin1(member));
    TOpenShadowFormat r;
    // Only the lowest byte of the location value is kept, unchecked, as with conv::Enum.
    r.Location = static_cast<TOpenSF>(s.Get(QStringLiteral("Location")).ToInt() & 0xFF);
    r.ShadowWidth = s.Get(QStringLiteral("ShadowWidth")).ToInt();
    r.IsTransparent = s.Get(QStringLiteral("IsTransparent")).ToBool();
    r.Color = SwapColor(s.Get(QStringLiteral("Color")).ToInt64());
    return r;
}

void SetShadowFormat(const OleVariant& obj, const char* member, const TOpenShadowFormat& v)
{
    OleVariant manager = ServiceManager();
    OleVariant s = GetStruct(manager, "com.sun.star.table.ShadowFormat");
    // The location is written as its ordinal, so the order of TOpenSF must match the office's
    // values.
    s.Set(QStringLiteral("Location"), OleVariant(static_cast<int>(v.Location)));
    s.Set(QStringLiteral("ShadowWidth"), OleVariant(v.ShadowWidth));
    s.Set(QStringLiteral("IsTransparent"), OleVariant(v.IsTransparent));
    s.Set(QStringLiteral("Color"), OleVariant(SwapColor(v.Color)));
    obj.Set(QString::fromLatin1(member), s);
}

TOpenSize Size(const OleVariant& obj, const char* member)
{
    const QString m = QString::fromLatin1(member);
    return {obj.Get(m).Get(QStringLiteral("Width")).ToInt(), obj.Get(m).Get(QStringLiteral("Height")).ToInt()};
}

void SetSize(const OleVariant& obj, const char* member, const TOpenSize& v)
{
    OleVariant manager = ServiceManager();
    OleVariant s = GetStruct(manager, "com.sun.star.awt.Size");
    s.Set(QStringLiteral("Width"), OleVariant(v.Width));
    s.Set(QStringLiteral("Height"), OleVariant(v.Height));
    obj.Set(QString::fromLatin1(member), s);
}

}  // namespace conv

QString FileNameToUrl(const QString& FileName)
{
    QString path = FileName;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.startsWith(QLatin1Char('/')) && !path.startsWith(QStringLiteral("//")))
        path.remove(0, 1);
    // Everything but the characters a URL path may hold unchanged is percent-encoded;
    // a blank thus becomes "%20" as before.
    QString out = QStringLiteral("file:///");
    const QByteArray utf8 = path.toUtf8();
    // Each UTF-8 byte is tested on its own. For example, 'ä' is two bytes and becomes "%C3%A4".
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                           QByteArrayView("/-._~:@!$&'()*+,;=").contains(c);
        if (plain)
            out += QLatin1Char(c);
        else
            out += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

OleVariant NewPropertyValue(const OleVariant& ServiceManager, const QString& Name, const OleVariant& Value)
{
    OleVariant p =
        ServiceManager.Call(QStringLiteral("Bridge_GetStruct"), {OleVariant("com.sun.star.beans.PropertyValue")});
    p.Set(QStringLiteral("Name"), OleVariant(Name));
    p.Set(QStringLiteral("Value"), Value);
    return p;
}

}  // namespace kolba::office
