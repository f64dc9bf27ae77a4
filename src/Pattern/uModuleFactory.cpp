// Module creation by type through registered creators.
#include "Pattern/uModuleFactory.h"

#include "Pattern/uAppModule.h"

#include <QCoreApplication>

void TModuleFactory::RegisterCreator(TModuleType ModuleType, TCreator creator)
{
    // Registering a type again replaces its earlier creator, because the map holds one creator per
    // type.
    m_creators[static_cast<int>(ModuleType)] = std::move(creator);
}

void TModuleFactory::UnregisterAll()
{
    m_creators.clear();
}

TAppModule* TModuleFactory::CreateModule(TModuleType ModuleType, TMediator* Mediator, QObject* owner)
{
    const auto it = m_creators.find(static_cast<int>(ModuleType));
    // A type never registered, or registered with an empty std::function, fails the same way as a
    // creator that returns null.
    if (it == m_creators.end() || !it->second)
        throw EAssertionFailed("TModuleFactory.CreateModule: не определен класс для инстанцирования модуля");
    std::unique_ptr<TAppModule> module = it->second();
    if (!module)
        throw EAssertionFailed("TModuleFactory.CreateModule: не определен класс для инстанцирования модуля");
    // The creation step runs before SetMediator, so Mediator() is still null inside
    // DataModuleCreate.
    module->DataModuleCreate();
    module->SetMediator(Mediator);
    // SetOwner also sets the QObject parent, so the module is deleted together with its owner.
    module->SetOwner(owner ? owner : QCoreApplication::instance());
    return module.release();  // owned by its QObject parent (or the caller without one)
}

TModuleFactory& ModuleFactory()
{
    static TModuleFactory factory;
    return factory;
}
