// Late-bound automation values: a dynamic value that is empty, a boolean, a
// number, a text, an array or an object reached by member name. Objects come
// from CreateOleObject by program identifier; "com.sun.star.ServiceManager"
// reaches a LibreOffice process over a private pipe (the UNO code lives in a
// library of its own, loaded on first use), "Word.Application" is a small
// word-processor object model over the same connection.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kolba::ole {

class IOleObject;

// Failure of a late-bound call; the message is the office's where it gave one.
class EOleError : public std::runtime_error {
public:
    explicit EOleError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

class OleVariant {
public:
    enum class Kind { Empty, Bool, Int, Int64, Double, String, Array, Object };

    OleVariant() = default;
    OleVariant(bool v) : m_kind(Kind::Bool), m_int(v ? -1 : 0) {}
    OleVariant(int v) : m_kind(Kind::Int), m_int(v) {}
    OleVariant(std::int64_t v) : m_kind(Kind::Int64), m_int(v) {}
    OleVariant(double v) : m_kind(Kind::Double), m_double(v) {}
    OleVariant(const QString& v) : m_kind(Kind::String), m_string(v) {}
    OleVariant(const char* v) : m_kind(Kind::String), m_string(QString::fromUtf8(v)) {}
    OleVariant(std::vector<OleVariant> v)
        : m_kind(Kind::Array), m_array(std::make_shared<std::vector<OleVariant>>(std::move(v)))
    {
    }
    OleVariant(std::shared_ptr<IOleObject> o);

    Kind kind() const { return m_kind; }
    // Unassigned: empty, or an object reference that holds nothing.
    bool IsEmpty() const { return m_kind == Kind::Empty || (m_kind == Kind::Object && !m_object); }
    bool IsObject() const { return m_kind == Kind::Object && m_object; }
    void Clear() { *this = OleVariant(); }

    // Conversions; a text converts to a number as its value, an empty value to 0,
    // False or "". Anything else that does not convert raises EOleError.
    int ToInt() const;
    std::int64_t ToInt64() const;
    double ToDouble() const;
    bool ToBool() const;
    QString ToString() const;
    const std::vector<OleVariant>& ToArray() const;
    std::vector<OleVariant>& MutableArray();
    std::shared_ptr<IOleObject> ToObject() const;  // raises when not an object

    // Late-bound access by member name, without regard to case. Calling on a
    // value that holds no object raises EOleError.
    OleVariant Get(const QString& name) const;
    void Set(const QString& name, const OleVariant& value) const;
    OleVariant Call(const QString& name, const std::vector<OleVariant>& args = {}) const;
    template <class... A> OleVariant operator()(const QString& name, A&&... args) const
    {
        return Call(name, std::vector<OleVariant>{OleVariant(std::forward<A>(args))...});
    }

    // Same kind and value (objects: the same object).
    bool operator==(const OleVariant& o) const;

private:
    Kind m_kind = Kind::Empty;
    std::int64_t m_int = 0;
    double m_double = 0;
    QString m_string;
    std::shared_ptr<std::vector<OleVariant>> m_array;
    std::shared_ptr<IOleObject> m_object;
};

// An argument given by name, for the members that take named arguments.
struct NamedArg {
    QString name;
    OleVariant value;
};

// An object reached by member name.
class IOleObject {
public:
    virtual ~IOleObject() = default;
    virtual OleVariant Get(const QString& name) = 0;
    virtual void Set(const QString& name, const OleVariant& value) = 0;
    virtual OleVariant Call(const QString& name, const std::vector<OleVariant>& args) = 0;
    // Named arguments; objects that take none refuse them.
    virtual OleVariant CallNamed(const QString& name, const std::vector<NamedArg>& args);
};

// Calls a member with named arguments on v's object.
OleVariant CallNamed(const OleVariant& v, const QString& name, const std::vector<NamedArg>& args);

// How the office process is started and reached. The defaults suit the user:
// a visible office with the user's own profile on the pipe "kolba_<uid>",
// left running when the program ends.
struct OfficeOptions {
    QString soffice = QStringLiteral("/usr/lib/libreoffice/program/soffice");
    QString pipeName;    // empty: "kolba_" + the user id
    QString profileDir;  // empty: the user's own profile
    bool headless = false;
    bool terminateOnShutdown = false;  // also ends the office (tests)
    int startTimeoutMs = 60000;
};
void SetOfficeOptions(const OfficeOptions& options);

// Whether the office of the options can show a document to the user.
enum class OfficeWindows {
    Shown,            // an office with a user interface, and a display to show it on
    Headless,         // the options ask for an office without windows (tests, batch work)
    NoUserInterface,  // the office is installed without one (libreoffice-*-nogui)
    NoDisplay,        // neither DISPLAY nor WAYLAND_DISPLAY is set
};
OfficeWindows OfficeWindowsFor(const OfficeOptions& options);
OfficeOptions CurrentOfficeOptions();

// Creates an object by program identifier. Unknown identifiers, a missing office
// or one that cannot be reached raise EOleError.
OleVariant CreateOleObject(const QString& progId);

// Replaces the object factory of a program identifier (tests); an empty function
// restores the built-in one.
void RegisterOleFactory(const QString& progId, std::function<OleVariant()> factory);

// Drops every office reference and the connection (and the office itself when the
// options say so). Called before the program's static objects go; the next
// CreateOleObject connects again.
void OleShutdown();

// An object of ours handed to the office as an argument becomes a document-event
// listener there: the office's calls reach its Call("notifyEvent"|"disposing",
// {event}) on the GUI thread.

}  // namespace kolba::ole
