// Late-bound values and their conversions.
#include "platform/uno/OleVariant.h"

#include <QDir>
#include <QFileInfo>

namespace kolba::ole {

OleVariant::OleVariant(std::shared_ptr<IOleObject> o) : m_kind(Kind::Object), m_object(std::move(o)) {}

int OleVariant::ToInt() const
{
    // Takes ToInt64's result, so 2.5 becomes 3 here as well.
    return static_cast<int>(ToInt64());
}

std::int64_t OleVariant::ToInt64() const
{
    switch (m_kind) {
    case Kind::Empty: return 0;
    case Kind::Bool:
    case Kind::Int:
    // A true Bool is stored as -1, so ToInt64(true) is -1.
    case Kind::Int64: return m_int;
    // Rounds half away from zero: 2.5 gives 3, -2.5 gives -3, -2.4 gives -2.
    case Kind::Double: return static_cast<std::int64_t>(m_double < 0 ? m_double - 0.5 : m_double + 0.5);
    case Kind::String: {
        bool ok = false;
        // Surrounding spaces are ignored, so " 42 " gives 42; "4.2" fails to parse and raises.
        const qlonglong v = m_string.trimmed().toLongLong(&ok);
        if (!ok)
            throw EOleError(QStringLiteral("Could not convert variant of type (String) into type (Integer)"));
        return v;
    }
    // Array and Object fall through to the error.
    default: break;
    }
    throw EOleError(QStringLiteral("Could not convert variant into type (Integer)"));
}

double OleVariant::ToDouble() const
{
    if (m_kind == Kind::Double)
        return m_double;
    if (m_kind == Kind::String) {
        bool ok = false;
        const double v = m_string.trimmed().toDouble(&ok);
        if (!ok)
            throw EOleError(QStringLiteral("Could not convert variant of type (String) into type (Double)"));
        return v;
    }
    // Empty gives 0.0; a true Bool gives -1.0.
    return static_cast<double>(ToInt64());
}

bool OleVariant::ToBool() const
{
    // "true" and "false" in any case are read as words; any other text goes through ToInt64, so
    // "1" is true, "0" is false, and "yes" raises.
    if (m_kind == Kind::String) {
        const QString s = m_string.trimmed();
        if (s.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (s.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0)
            return false;
    }
    if (m_kind == Kind::Double)
        return m_double != 0;
    return ToInt64() != 0;
}

QString OleVariant::ToString() const
{
    switch (m_kind) {
    case Kind::Empty: return {};
    // Any nonzero stored value reads as "True".
    case Kind::Bool: return m_int ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Int:
    case Kind::Int64: return QString::number(m_int);
    // 15 significant digits: 0.1 gives "0.1", 1e20 gives "1e+20".
    case Kind::Double: return QString::number(m_double, 'g', 15);
    case Kind::String: return m_string;
    default: break;
    }
    throw EOleError(QStringLiteral("Could not convert variant into type (String)"));
}

const std::vector<OleVariant>& OleVariant::ToArray() const
{
    // A static empty vector lets an empty variant read as a zero-length array through a reference
    // that stays valid.
    static const std::vector<OleVariant> none;
    if (m_kind == Kind::Empty)
        return none;
    if (m_kind != Kind::Array)
        throw EOleError(QStringLiteral("Variant is not an array"));
    return *m_array;
}

std::vector<OleVariant>& OleVariant::MutableArray()
{
    if (m_kind != Kind::Array)
        throw EOleError(QStringLiteral("Variant is not an array"));
    // Copy on write: copies of a variant share one vector, so a shared one is duplicated before
    // the change and other copies keep the old items.
    if (m_array.use_count() > 1)
        m_array = std::make_shared<std::vector<OleVariant>>(*m_array);
    return *m_array;
}

std::shared_ptr<IOleObject> OleVariant::ToObject() const
{
    if (!IsObject())
        throw EOleError(QStringLiteral("Variant does not reference an automation object"));
    return m_object;
}

OleVariant OleVariant::Get(const QString& name) const
{
    return ToObject()->Get(name);
}

void OleVariant::Set(const QString& name, const OleVariant& value) const
{
    ToObject()->Set(name, value);
}

OleVariant OleVariant::Call(const QString& name, const std::vector<OleVariant>& args) const
{
    return ToObject()->Call(name, args);
}

bool OleVariant::operator==(const OleVariant& o) const
{
    // Kinds must match first, so Int 1 and Int64 1 differ, and so do Bool true and Int -1.
    if (m_kind != o.m_kind)
        return false;
    switch (m_kind) {
    case Kind::Empty: return true;
    case Kind::Double: return m_double == o.m_double;
    case Kind::String: return m_string == o.m_string;
    case Kind::Array: return *m_array == *o.m_array;
    case Kind::Object: return m_object == o.m_object;
    // Bool, Int and Int64 compare the stored integer.
    default: return m_int == o.m_int;
    }
}

OleVariant IOleObject::CallNamed(const QString& name, const std::vector<NamedArg>&)
{
    // The base refuses; an object that takes named arguments overrides this.
    throw EOleError(QStringLiteral("Method '%1' does not take named arguments").arg(name));
}

OleVariant CallNamed(const OleVariant& v, const QString& name, const std::vector<NamedArg>& args)
{
    return v.ToObject()->CallNamed(name, args);
}

OfficeWindows OfficeWindowsFor(const OfficeOptions& options)
{
    // Headless is decided from the options alone, with no look at the files or the environment.
    if (options.headless)
        return OfficeWindows::Headless;
    // The office draws its windows through one of its window-system plug-ins beside
    // its program; a package without a user interface ships none of them.
    const QString program = QFileInfo(QFileInfo(options.soffice).canonicalFilePath()).absolutePath();
    // canonicalFilePath follows links, so the directory searched is the real program directory.
    if (QDir(program).entryList({QStringLiteral("libvclplug_*.so")}, QDir::Files).isEmpty())
        return OfficeWindows::NoUserInterface;
    // Tested after the plug-in check, so an office without a user interface reports that even when
    // no display is set.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return OfficeWindows::NoDisplay;
    return OfficeWindows::Shown;
}

}  // namespace kolba::ole
