// Start-up console: creates the main window, then creates and registers the
// application modules in TModuleType order.
#pragma once

#include <QObject>
#include <QWidget>

#include <functional>
#include <vector>

#include "Pattern/uModuleFactory.h"

class TAppModule;
class TMediator;

class TAppConsole : public QObject {
    Q_OBJECT
public:
    // createMainWindow: the program's hook that creates the main window.
    // afterModules: runs once the modules are registered (opening printer output).
    explicit TAppConsole(std::function<void()> createMainWindow = {}, std::function<void()> afterModules = {},
                         QObject* parent = nullptr);
    ~TAppConsole() override;  // frees the modules it created, in reverse order

    QWidget* HeadPattern() const { return FHeadPattern; }
    void About() {}

    // Creates the main window, then the modules, then runs afterModules.
    void DataModuleCreate();
    // Creates and registers the four modules with AppMediator(), through ModuleFactory().
    void CreateModules();
    // Frees the created modules, last created first (they leave the mediator's list).
    void DestroyModules();

    const std::vector<TAppModule*>& Modules() const { return m_modules; }

private:
    QWidget* FHeadPattern = nullptr;
    std::function<void()> m_createMainWindow;
    std::function<void()> m_afterModules;
    std::vector<TAppModule*> m_modules;
};
