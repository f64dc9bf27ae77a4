// Creates the application modules by type. The concrete classes live in higher
// folders, so the program's start-up registers one creator per type.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

class QObject;
class TAppModule;
class TMediator;

// A fixed underlying type: a number from outside the list is a valid value that finds no creator.
enum TModuleType : int { mtImageGallery, mtImageViewer, mtFooter, mtAssemblyOption };
inline constexpr TModuleType AllModuleTypes[] = {mtImageGallery, mtImageViewer, mtFooter, mtAssemblyOption};

// Raised for a module type without a class.
class EAssertionFailed : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class TModuleFactory {
public:
    using TCreator = std::function<std::unique_ptr<TAppModule>()>;

    void RegisterCreator(TModuleType ModuleType, TCreator creator);
    void UnregisterAll();

    // Creates the module, runs its creation step, then sets its Mediator and
    // Owner (the QObject parent; the application object when owner is null).
    // Throws EAssertionFailed when no class is known for the type.
    TAppModule* CreateModule(TModuleType ModuleType, TMediator* Mediator, QObject* owner = nullptr);

private:
    std::map<int, TCreator> m_creators;
};

// The single factory of the program.
TModuleFactory& ModuleFactory();
