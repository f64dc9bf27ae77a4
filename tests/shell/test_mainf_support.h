// Fakes shared by the tests of the data module and the main window.
#pragma once

#include "RecordingOperations.h"

#include "Pattern/uAppModule.h"
#include "Pattern/uCommands.h"
#include "platform/Shell.h"

#include <QString>
#include <QStringList>

#include <string>
#include <typeinfo>
#include <vector>

namespace kolba::test {

// Records programs and documents instead of starting them.
class FakeShell : public kolba::platform::IShell {
public:
    // Construction installs this object as the shell and destruction clears it, so the fake is
    // active only for its own lifetime.
    FakeShell() { kolba::platform::SetShell(this); }
    ~FakeShell() override { kolba::platform::SetShell(nullptr); }
    bool OpenDocument(const QString& pathOrUrl) override
    {
        // Records the request and reports success without opening anything.
        documents << pathOrUrl;
        return true;
    }
    bool StartProgram(const QString& program, const QStringList& args) override
    {
        programs << program;
        // programArgs[i] holds the arguments of programs[i].
        programArgs << args;
        return true;
    }
    // Every request is appended, so duplicates stay in order.
    QStringList documents, programs;
    QList<QStringList> programArgs;
};

using RecordingOps = RecordingOperations;

// A module that logs the class name of every command it receives.
class CommandSpy : public TAppModule {
public:
    // Only a reference is kept, so the log must outlive the spy.
    explicit CommandSpy(std::vector<std::string>& log) : m_log(log) {}
    QString GetName() const override { return QStringLiteral("Spy"); }
    TShowModeModule GetShowMode() const override { return smPanel; }
    void GetOperations(TStringList&) override {}
    void Execute(int) override {}
    void pcCanClose(QObject*, bool&) override {}
    void pcBtnClick(QObject*) override {}
    void ExecCommand(TCustomCommand& Command) override { m_log.push_back(nameOf(Command)); }

    // typeid comparison matches only the exact dynamic type, so a class derived from a listed
    // command yields "other".
    static std::string nameOf(const TCustomCommand& c)
    {
// Each use expands to one if-statement that returns the type's name as text.
#define KOLBA_NAME(T)           \
    if (typeid(c) == typeid(T)) \
        return #T;
        KOLBA_NAME(TImageViewer_ShowCurImage)
        KOLBA_NAME(TImageViewer_ChangePosVertex)
        KOLBA_NAME(TImageViewer_SetFocus)
        KOLBA_NAME(TImageGallery_SetFocusPage)
        KOLBA_NAME(THideImageTools)
        KOLBA_NAME(TShowImageTools)
        KOLBA_NAME(TImageen_VK_UP)
        KOLBA_NAME(TImageen_VK_DOWN)
        KOLBA_NAME(TAssemblyOptionAssemblyShow)
        KOLBA_NAME(TAssemblyOptionOCRShow)
        KOLBA_NAME(TFooterWindow_Refresh)
#undef KOLBA_NAME
        return "other";
    }

private:
    std::vector<std::string>& m_log;
};

// Registers a spy with AppMediator() for one test.
struct SpyRegistration {
    std::vector<std::string> log;
    // Declared after `log`; members are initialised in declaration order, so the vector exists
    // before the spy binds to it.
    CommandSpy spy{log};
    SpyRegistration()
    {
        spy.SetMediator(&AppMediator());
        // Appended like a real module, after whatever ModuleList already holds.
        AppMediator().ModuleList().push_back(&spy);
    }
};

}  // namespace kolba::test
