// Helpers of the localization, footer and utility tests: a shell that records
// instead of opening, language files written in a chosen encoding.
#pragma once

#include "platform/Shell.h"
#include "platform/vcl/TStringList.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace kolba::test {

class RecordingShell : public kolba::platform::IShell {
public:
    RecordingShell() { kolba::platform::SetShell(this); }
    ~RecordingShell() override { kolba::platform::SetShell(nullptr); }
    RecordingShell(const RecordingShell&) = delete;
    RecordingShell& operator=(const RecordingShell&) = delete;
    bool OpenDocument(const QString& pathOrUrl) override
    {
        documents << pathOrUrl;
        return !failing.contains(pathOrUrl);
    }
    bool StartProgram(const QString& program, const QStringList&) override
    {
        programs << program;
        return true;
    }
    QStringList documents, programs;
    QStringList failing;  // documents whose opening fails
};

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// Lines joined by CR LF in the encoding given.
inline void writeLines(const QString& path, const QStringList& lines, TEncoding enc)
{
    writeBytes(path, TStringList(lines).ToBytes(enc));
}

}  // namespace kolba::test
