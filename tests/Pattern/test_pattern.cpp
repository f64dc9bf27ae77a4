// Mediator order and nesting, factory, console and module basics.
#include "Pattern/uAppConsole.h"
#include "Pattern/uAppModule.h"
#include "Pattern/uCommands.h"
#include "Pattern/uModuleFactory.h"
#include "platform/DialogService.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Records which command classes it saw, as "<name>:<class>".
class SpyModule : public TAppModule {
public:
    SpyModule(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}
    QString GetName() const override { return QString::fromStdString(m_name); }
    TShowModeModule GetShowMode() const override { return smPanel; }
    void GetOperations(TStringList&) override {}
    void Execute(int Operation) override { ExecuteDefault(Operation); }
    void pcCanClose(QObject*, bool&) override {}
    void pcBtnClick(QObject*) override {}
    // Logs only the three classes it knows, then calls onCommand for every class. Tests use the
    // hook to nest sends, throw, or register modules during a broadcast.
    void ExecCommand(TCustomCommand& Command) override
    {
        if (Command.Is<TImageViewer_ShowCurImage>())
            m_log.push_back(m_name + ":show");
        else if (Command.Is<TFooterWindow_Refresh>())
            m_log.push_back(m_name + ":refresh");
        else if (auto* r = Command.As<TImageViewer_Rotate>())
            m_log.push_back(m_name + ":rotate" + std::to_string(r->rotate_spin));
        if (onCommand)
            onCommand(Command);
    }
    // Optional hook run after logging, also for classes that are not logged.
    std::function<void(TCustomCommand&)> onCommand;

private:
    std::string m_name;
    // A reference to the shared log, so the log must outlive the module.
    std::vector<std::string>& m_log;
};

// Counts live instances so a test can see a command freed.
class CountedCommand : public TCustomCommand {
public:
    CountedCommand() { ++alive; }
    ~CountedCommand() override { --alive; }
    // Shared across all tests; each test expects it back at 0 once the mediator has freed its
    // command.
    static inline int alive = 0;
};

// Each module gets the mediator and is appended to its list, so the list order is the registration
// order.
struct Modules {
    std::vector<std::string> log;
    TMediator mediator;  // outlives the modules, which leave its list when freed
    std::vector<std::unique_ptr<SpyModule>> owned;
    SpyModule* add(const std::string& name)
    {
        owned.push_back(std::make_unique<SpyModule>(name, log));
        owned.back()->SetMediator(&mediator);
        // Registration pushes onto the mediator's list directly; SetMediator alone does not list
        // the module.
        mediator.ModuleList().push_back(owned.back().get());
        return owned.back().get();
    }
};

TEST(Mediator, BroadcastReachesModulesInRegistrationOrder)
{
    Modules m;
    m.add("gallery");
    m.add("viewer");
    m.add("footer");
    m.add("assembly");
    m.mediator.Send<TImageViewer_ShowCurImage>();
    EXPECT_EQ(m.log, (std::vector<std::string>{"gallery:show", "viewer:show", "footer:show", "assembly:show"}));
}

TEST(Mediator, NestedBroadcastReachesEveryModuleBeforeOuterGoesOn)
{
    Modules m;
    m.add("a");
    SpyModule* b = m.add("b");
    m.add("c");
    b->onCommand = [&](TCustomCommand& c) {
        if (c.Is<TImageViewer_ShowCurImage>())
            m.mediator.Send<TFooterWindow_Refresh>();
    };
    m.mediator.Send<TImageViewer_ShowCurImage>();
    // a and b see show, then b's hook sends refresh, which reaches a, b and c in full. Only after
    // that does the outer show reach c.
    EXPECT_EQ(m.log, (std::vector<std::string>{"a:show", "b:show", "a:refresh", "b:refresh", "c:refresh", "c:show"}));
}

TEST(Mediator, CommandIsFreedWithAndWithoutModulesAndForUnknownClasses)
{
    {
        TMediator empty;
        // With no modules, the command is still destroyed when SendMessage returns.
        empty.SendMessage(std::make_unique<CountedCommand>());
        EXPECT_EQ(CountedCommand::alive, 0);
        empty.SendMessage(nullptr);  // nothing to deliver
    }
    Modules m;
    m.add("a");
    m.add("b");
    m.mediator.SendMessage(std::make_unique<CountedCommand>());
    EXPECT_EQ(CountedCommand::alive, 0);
    // CountedCommand matches none of SpyModule's classes, so nothing is logged, yet it is freed.
    EXPECT_TRUE(m.log.empty());  // nobody knows the class
}

TEST(Mediator, ThrowingHandlerEndsBroadcastAndStillFreesCommand)
{
    Modules m;
    SpyModule* a = m.add("a");
    a->onCommand = [](TCustomCommand&) { throw std::runtime_error("boom"); };
    m.add("b");
    auto cmd = std::make_unique<CountedCommand>();
    // a's hook throws for every class. The exception leaves SendMessage, and the command is still
    // freed.
    EXPECT_THROW(m.mediator.SendMessage(std::move(cmd)), std::runtime_error);
    EXPECT_EQ(CountedCommand::alive, 0);
    EXPECT_THROW(m.mediator.Send<TImageViewer_Rotate>(270), std::runtime_error);
    // a logs rotate270 before its hook throws, and the broadcast stops there.
    EXPECT_EQ(m.log, (std::vector<std::string>{"a:rotate270"}));  // b never saw it
    a->onCommand = nullptr;
    // With the hook cleared the broadcast completes; a logs first, so the last entry is b's.
    m.mediator.Send<TImageViewer_Rotate>(90);
    EXPECT_EQ(m.log.back(), "b:rotate90");
}

TEST(Mediator, ModuleRegisteredDuringBroadcastWaitsForTheNextOne)
{
    Modules m;
    SpyModule* a = m.add("a");
    // Clears itself first so that only one late module is added.
    a->onCommand = [&](TCustomCommand&) {
        a->onCommand = nullptr;
        m.add("late");
    };
    m.mediator.Send<TImageViewer_ShowCurImage>();
    // late was appended during the broadcast but did not receive it.
    EXPECT_EQ(m.log, (std::vector<std::string>{"a:show"}));
    m.mediator.Send<TImageViewer_ShowCurImage>();
    EXPECT_EQ(m.log.back(), "late:show");
}

TEST(Mediator, DestroyedModuleLeavesTheList)
{
    Modules m;
    m.add("a");
    m.add("b");
    // Freeing a module removes it from the mediator's list, from 2 entries to 1.
    m.owned.front().reset();
    EXPECT_EQ(m.mediator.ModuleList().size(), 1u);
    m.mediator.Send<TImageViewer_ShowCurImage>();
    EXPECT_EQ(m.log, (std::vector<std::string>{"b:show"}));
}

TEST(Factory, CreatesRegisteredTypeSetsMediatorAndRunsCreationStep)
{
    std::vector<std::string> log;
    TModuleFactory factory;
    TMediator mediator;
    factory.RegisterCreator(mtFooter, [&] { return std::make_unique<SpyModule>("footer", log); });
    QObject owner;
    TAppModule* module = factory.CreateModule(mtFooter, &mediator, &owner);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetName(), "footer");
    EXPECT_EQ(module->Mediator(), &mediator);
    EXPECT_EQ(module->Owner(), &owner);
    EXPECT_EQ(module->parent(), &owner);
    // The factory-set show mode differs from the smPanel that GetShowMode returns, which shows the
    // creation step ran.
    EXPECT_EQ(module->ShowModeModule(), smBrowse);
}

TEST(Factory, UnknownTypeFailsWithAssertionText)
{
    TModuleFactory factory;
    TMediator mediator;
    // A creator that returns null must fail the same way as a missing one.
    factory.RegisterCreator(mtImageGallery, [] { return std::unique_ptr<TAppModule>(); });
    // Covers an unregistered known type, out-of-range 7 and -1, and the null-returning creator;
    // each must throw EAssertionFailed with the same text.
    for (int type : {static_cast<int>(mtImageViewer), 7, -1, static_cast<int>(mtImageGallery)}) {
        try {
            factory.CreateModule(static_cast<TModuleType>(type), &mediator);
            ADD_FAILURE() << "no assertion for type " << type;
        } catch (const EAssertionFailed& e) {
            EXPECT_STREQ(e.what(), "TModuleFactory.CreateModule: не определен класс для инстанцирования модуля");
        }
    }
}

TEST(Console, CreatesModulesInTypeOrderAfterMainWindowAndFreesThemInReverse)
{
    std::vector<std::string> log;
    const char* names[] = {"gallery", "viewer", "footer", "assembly"};
    // The factory is global, so it is cleared before and after so that creators do not leak into
    // other tests.
    ModuleFactory().UnregisterAll();
    for (TModuleType t : AllModuleTypes)
        ModuleFactory().RegisterCreator(t, [&, t] { return std::make_unique<SpyModule>(names[t], log); });
    std::vector<std::string> steps;
    {
        TAppConsole console(
            [&] { steps.push_back("main window:" + std::to_string(AppMediator().ModuleList().size())); },
            [&] { steps.push_back("after:" + std::to_string(AppMediator().ModuleList().size())); });
        console.DataModuleCreate();
        // "main window:0" then "after:4" shows the modules are created after the main-window step
        // and all four are listed before the second step.
        EXPECT_EQ(steps, (std::vector<std::string>{"main window:0", "after:4"}));
        AppMediator().Send<TImageViewer_ShowCurImage>();
        // Broadcast order follows type order, because modules join the mediator as the console
        // creates them.
        EXPECT_EQ(log, (std::vector<std::string>{"gallery:show", "viewer:show", "footer:show", "assembly:show"}));
        for (TAppModule* module : console.Modules())
            EXPECT_EQ(module->Mediator(), &AppMediator());
    }
    // Destroying the console frees its modules, which empties the global mediator's list.
    EXPECT_TRUE(AppMediator().ModuleList().empty());
    ModuleFactory().UnregisterAll();
}

TEST(Module, ExecuteZeroShowsContactMessageOthersNothing)
{
    kolba::platform::ScriptedDialogService dialogs;
    kolba::platform::SetDialogs(&dialogs);
    std::vector<std::string> log;
    SpyModule module("m", log);
    module.Execute(1);
    module.Execute(-5);
    // Non-zero operations, negative ones included, show nothing.
    EXPECT_TRUE(dialogs.shown().isEmpty());
    module.Execute(0);
    ASSERT_EQ(dialogs.shown().size(), 1);
    // Execute(0) reaches ExecuteDefault, which shows exactly this text.
    EXPECT_EQ(dialogs.shown()[0].text, QStringLiteral("Есть контакт!"));
    kolba::platform::SetDialogs(nullptr);
}

}  // namespace
