// Opening documents and starting programs (the ShellExecute "open" of the original).
#pragma once

#include <QString>
#include <QStringList>

namespace kolba::platform {

class IShell {
public:
    virtual ~IShell() = default;
    // A local path or a URL, handed to the desktop's default handler.
    virtual bool OpenDocument(const QString& pathOrUrl) = 0;
    // Starts a program detached with an argument list; no shell is involved.
    virtual bool StartProgram(const QString& program, const QStringList& args) = 0;
};

// The desktop implementation (QDesktopServices::openUrl, QProcess::startDetached).
class QtShell : public IShell {
public:
    bool OpenDocument(const QString& pathOrUrl) override;
    bool StartProgram(const QString& program, const QStringList& args) override;
};

IShell& Shell();               // the process-wide shell (Qt implementation by default)
void SetShell(IShell* shell);  // tests install a fake; nullptr restores the default

}  // namespace kolba::platform
