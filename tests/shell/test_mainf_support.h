// Fakes shared by the tests of the data module and the main window.
#pragma once

#include "Pattern/uAppModule.h"
#include "Pattern/uCommands.h"
#include "platform/Shell.h"
#include "shell/DocumentOperations.h"

#include <QString>
#include <QStringList>

#include <string>
#include <typeinfo>
#include <vector>

namespace kolba::test {

// Records programs and documents instead of starting them.
class FakeShell : public kolba::platform::IShell {
public:
    FakeShell() { kolba::platform::SetShell(this); }
    ~FakeShell() override { kolba::platform::SetShell(nullptr); }
    bool OpenDocument(const QString& pathOrUrl) override
    {
        documents << pathOrUrl;
        return true;
    }
    bool StartProgram(const QString& program, const QStringList& args) override
    {
        programs << program;
        programArgs << args;
        return true;
    }
    QStringList documents, programs;
    QList<QStringList> programArgs;
};

// Records which document operation ran.
class RecordingOps : public IDocumentOperations {
public:
    bool OpenFiles(int open_mode) override
    {
        calls.push_back("OpenFiles(" + std::to_string(open_mode) + ")");
        return openFilesAnswer;
    }
    void GoToScanning(bool Hide) override { calls.push_back(Hide ? "GoToScanning(hide)" : "GoToScanning(show)"); }
    void Assembly(bool OnlyOneRec) override { calls.push_back(OnlyOneRec ? "Assembly(one)" : "Assembly(all)"); }
    void GoToPDF2() override { calls.push_back("GoToPDF2"); }
    void GoFastReport(int prisnak) override { calls.push_back("GoFastReport(" + std::to_string(prisnak) + ")"); }
    void GoToWord() override { calls.push_back("GoToWord"); }
    void GoToWordOCR() override { calls.push_back("GoToWordOCR"); }
    void GoToOpenOffice() override { calls.push_back("GoToOpenOffice"); }
    void GoToOpenOfficeOCR() override { calls.push_back("GoToOpenOfficeOCR"); }
    void FirstRunCounter() override { calls.push_back("FirstRunCounter"); }
    std::vector<std::string> calls;
    bool openFilesAnswer = false;
};

// A module that logs the class name of every command it receives.
class CommandSpy : public TAppModule {
public:
    explicit CommandSpy(std::vector<std::string>& log) : m_log(log) {}
    QString GetName() const override { return QStringLiteral("Spy"); }
    TShowModeModule GetShowMode() const override { return smPanel; }
    void GetOperations(TStringList&) override {}
    void Execute(int) override {}
    void pcCanClose(QObject*, bool&) override {}
    void pcBtnClick(QObject*) override {}
    void ExecCommand(TCustomCommand& Command) override { m_log.push_back(nameOf(Command)); }

    static std::string nameOf(const TCustomCommand& c)
    {
#define KOLBA_NAME(T) \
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
    CommandSpy spy{log};
    SpyRegistration()
    {
        spy.SetMediator(&AppMediator());
        AppMediator().ModuleList().push_back(&spy);
    }
};

}  // namespace kolba::test
