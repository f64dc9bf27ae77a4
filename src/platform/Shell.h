// Opening documents and starting programs (ShellExecute's "open").
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace kolba::platform {

// What runs when the desktop's opener ends without having shown the document; it
// gets the opener's exit status (127 when the opener could not be started).
using OpenFailed = std::function<void(int exitCode)>;

class IShell {
public:
    virtual ~IShell() = default;
    // A local path or a URL, handed to the desktop's default handler. False when it
    // cannot be handed over; a failure the opener reports later is shown as the
    // message of OpenFailureText.
    virtual bool OpenDocument(const QString& pathOrUrl) = 0;
    // The same, with onFailed run (on the GUI thread) in place of that message.
    virtual bool OpenDocumentOr(const QString& pathOrUrl, OpenFailed onFailed)
    {
        (void)onFailed;
        return OpenDocument(pathOrUrl);
    }
    // Starts a program detached with an argument list; no shell is involved.
    virtual bool StartProgram(const QString& program, const QStringList& args) = 0;
};

// The desktop implementation: xdg-open with the document as its one argument,
// watched without blocking, so that its exit status reports a document that no
// program could show; programs through QProcess::startDetached.
class QtShell : public IShell {
public:
    explicit QtShell(QString opener = QStringLiteral("xdg-open")) : m_opener(std::move(opener)) {}
    bool OpenDocument(const QString& pathOrUrl) override;
    bool OpenDocumentOr(const QString& pathOrUrl, OpenFailed onFailed) override;
    bool StartProgram(const QString& program, const QStringList& args) override;

private:
    QString m_opener;
};

IShell& Shell();               // the process-wide shell (Qt implementation by default)
void SetShell(IShell* shell);  // tests install a fake; nullptr restores the default

// The message shown when the opener could not show a document: the program's text
// of it when one is installed (SetOpenFailureText), else the English one.
QString OpenFailureText(const QString& target, int exitCode);
void SetOpenFailureText(std::function<QString(const QString& target, int exitCode)> text);

}  // namespace kolba::platform
