// A recording automation object for the call orders the office cannot show: every
// read, write and call is logged as text; reads answer from a table of values or
// with another recording object.
#pragma once

#include "platform/uno/OleVariant.h"

#include <map>
#include <memory>
#include <vector>

namespace kolba::test {

// Records every read, write and call made on a tree of automation objects, each named by a dotted
// path. All objects grown from one Root share one OleLog, so the lines are in call order across
// the whole tree. Reads and calls look up their full path in the answers table. When a path is
// missing, they return a new recording object for it, so chained access works without any setup.
struct OleLog {
    std::vector<QString> lines;
    std::map<QString, kolba::ole::OleVariant> answers;  // "path.Member" -> value read or returned
};

class RecordingOle : public kolba::ole::IOleObject, public std::enable_shared_from_this<RecordingOle> {
public:
    RecordingOle(std::shared_ptr<OleLog> log, QString path) : m_log(std::move(log)), m_path(std::move(path)) {}

    // Wrapped as an IOleObject pointer so it is an object-kind OleVariant; the path prefixes every
    // line the object logs.
    static kolba::ole::OleVariant Root(const std::shared_ptr<OleLog>& log, const QString& path)
    {
        return kolba::ole::OleVariant(
            std::shared_ptr<kolba::ole::IOleObject>(std::make_shared<RecordingOle>(log, path)));
    }
    // Formats values for the log: strings in quotes, arrays in brackets with elements formatted
    // the same way, and recording objects by their path, so [ "a", True ] shows both kinds.
    static QString Text(const kolba::ole::OleVariant& v)
    {
        using K = kolba::ole::OleVariant::Kind;
        switch (v.kind()) {
        case K::Empty: return QStringLiteral("<empty>");
        case K::Bool: return v.ToBool() ? QStringLiteral("True") : QStringLiteral("False");
        case K::String: return QStringLiteral("\"") + v.ToString() + QStringLiteral("\"");
        case K::Array: {
            QStringList items;
            for (const auto& e : v.ToArray())
                items << Text(e);
            return QStringLiteral("[") + items.join(QStringLiteral(", ")) + QStringLiteral("]");
        }
        case K::Object: {
            auto* r = dynamic_cast<RecordingOle*>(v.ToObject().get());
            return r ? r->m_path : QStringLiteral("<object>");
        }
        // Any other kind is written as its ToString text.
        default: return v.ToString();
        }
    }

    kolba::ole::OleVariant Get(const QString& name) override
    {
        const QString p = m_path + QStringLiteral(".") + name;
        m_log->lines.push_back(QStringLiteral("get ") + p);
        return answer(p);
    }
    // Only logs the write; answers is not changed, so a later Get of the same path does not return
    // the value set here.
    void Set(const QString& name, const kolba::ole::OleVariant& v) override
    {
        m_log->lines.push_back(QStringLiteral("set ") + m_path + QStringLiteral(".") + name + QStringLiteral("=") +
                               Text(v));
    }
    kolba::ole::OleVariant Call(const QString& name, const std::vector<kolba::ole::OleVariant>& args) override
    {
        QStringList a;
        for (const auto& v : args)
            a << Text(v);
        const QString p = m_path + QStringLiteral(".") + name;
        m_log->lines.push_back(QStringLiteral("call ") + p + QStringLiteral("(") + a.join(QStringLiteral(", ")) +
                               QStringLiteral(")"));
        return answer(p);
    }
    // Each argument is logged as name:=value, in the order given.
    kolba::ole::OleVariant CallNamed(const QString& name, const std::vector<kolba::ole::NamedArg>& args) override
    {
        QStringList a;
        for (const auto& n : args)
            a << n.name + QStringLiteral(":=") + Text(n.value);
        const QString p = m_path + QStringLiteral(".") + name;
        m_log->lines.push_back(QStringLiteral("call ") + p + QStringLiteral("(") + a.join(QStringLiteral(", ")) +
                               QStringLiteral(")"));
        return answer(p);
    }

private:
    kolba::ole::OleVariant answer(const QString& p)
    {
        auto it = m_log->answers.find(p);
        if (it != m_log->answers.end())
            return it->second;
        // A fresh object is made on every miss. For example, on root "doc" with no answers,
        // Get("Text") logs "get doc.Text" and returns an object whose Call("Insert", {"x"}) then
        // logs call doc.Text.Insert("x").
        return Root(m_log, p);
    }
    std::shared_ptr<OleLog> m_log;
    QString m_path;
};

}  // namespace kolba::test
