// Start-up console: main window first, then the modules.
#include "Pattern/uAppConsole.h"

#include "Pattern/uAppModule.h"
#include "Pattern/uCommands.h"

#include <QCoreApplication>

TAppConsole::TAppConsole(std::function<void()> createMainWindow, std::function<void()> afterModules, QObject* parent)
    : QObject(parent), m_createMainWindow(std::move(createMainWindow)), m_afterModules(std::move(afterModules))
{
    setObjectName(QStringLiteral("AppConsole"));
}

TAppConsole::~TAppConsole()
{
    DestroyModules();
}

// Empty hooks are skipped; afterModules runs only once every module has been created and
// registered.
void TAppConsole::DataModuleCreate()
{
    if (m_createMainWindow)
        m_createMainWindow();
    CreateModules();
    if (m_afterModules)
        m_afterModules();
}

void TAppConsole::CreateModules()
{
    for (TModuleType type : AllModuleTypes) {
        // Each module goes into both this console's list, which owns it and frees it, and the
        // mediator's list.
        TAppModule* module = ModuleFactory().CreateModule(type, &AppMediator(), QCoreApplication::instance());
        m_modules.push_back(module);
        AppMediator().ModuleList().push_back(module);
        (void)module->GetName();
    }
}

void TAppConsole::DestroyModules()
{
    // Modules are freed last first, and each pointer is popped before it is deleted, so m_modules
    // never holds a freed module.
    while (!m_modules.empty()) {
        TAppModule* module = m_modules.back();
        m_modules.pop_back();
        delete module;  // leaves the mediator's list in its destructor
    }
}
