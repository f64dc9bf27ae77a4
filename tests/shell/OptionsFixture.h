// A program around the options dialog and the language editor: data module,
// settings, text lists, an install folder with a Lang folder, scripted dialogs.
#pragma once

#include "LocalizationSupport.h"
#include "RecordingOperations.h"
#include "TestEnv.h"

#include "Pattern/uAppModule.h"
#include "Pattern/uCommands.h"
#include "platform/DialogService.h"
#include "shell/dmHead.h"
#include "shell/uLocalization.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

namespace kolba::test {

// Records the commands a broadcast delivers, by class.
class TypeSpy : public TAppModule {
public:
    QString GetName() const override { return QStringLiteral("TypeSpy"); }
    TShowModeModule GetShowMode() const override { return smPanel; }
    void GetOperations(TStringList&) override {}
    void Execute(int) override {}
    void pcCanClose(QObject*, bool&) override {}
    void pcBtnClick(QObject*) override {}
    // Stores the dynamic type's name, so count<T> counts only commands whose exact class is T,
    // never subclasses.
    void ExecCommand(TCustomCommand& c) override { received.push_back(typeid(c).name()); }
    template <class T> int count() const
    {
        return static_cast<int>(std::count(received.begin(), received.end(), std::string(typeid(T).name())));
    }
    std::vector<std::string> received;
};

struct OptionsFixture : ::testing::Test {
    TestEnv env;
    kolba::platform::ScriptedDialogService dialogs;
    RecordingOperations ops;
    std::unique_ptr<TDataModHead> dm;
    TypeSpy spy;
    QString installDir;

    // The dialog service and the registry are set before the data module is made, and
    // Load_Option's problems go through ShowSettingsProblems, so any of them show up in dialogs.
    void SetUp() override
    {
        kolba::platform::SetDialogs(&dialogs);
        installDir = env.root() + QStringLiteral("/app");
        QDir().mkpath(installDir + QStringLiteral("/Lang"));
        env.writeRegistry(QStringLiteral("[SOFTWARE\\Kolba]\next_app=") + installDir + QStringLiteral("/kolba\n"));
        dm = std::make_unique<TDataModHead>();
        ops.Plug(wv());
        // AppDir ends in a slash, as the other paths built from it need.
        wv().AppDir = installDir + QStringLiteral("/");
        wv().SetPathDefault(QString(), QString());
        ShowSettingsProblems(wv().Load_Option());
        // Set after loading the options, so English holds whatever the settings file said.
        wv().CurLang = QStringLiteral("english");
        CreateDefaultTextLists();
        spy.SetMediator(&AppMediator());
        // Joining the mediator's module list lets broadcast commands reach the spy.
        AppMediator().ModuleList().push_back(&spy);
    }
    void TearDown() override
    {
        // The list holds the spy's address, so it is taken out before the fixture and the spy are
        // destroyed.
        auto& list = AppMediator().ModuleList();
        list.erase(std::remove(list.begin(), list.end(), &spy), list.end());
        FreeDefaultTextLists();
        dm.reset();
        kolba::platform::SetDialogs(nullptr);
    }
    TmdKolbaWorkValue& wv() { return *dm->KolbaWorkValue; }
    QString langFile(const QString& code) const { return installDir + QStringLiteral("/Lang/language.") + code; }
    // Written through writeLines as CR LF lines in UTF-8, at the Lang/language.<code> path.
    void writeLanguage(const QString& code, const QStringList& lines)
    {
        writeLines(langFile(code), lines, TEncoding::UTF8);
    }
};

}  // namespace kolba::test
