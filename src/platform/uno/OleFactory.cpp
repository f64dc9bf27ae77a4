// The program-identifier factories and the loading of the UNO library.
#include "platform/uno/OleVariant.h"

#include "platform/LazyModule.h"
#include "platform/uno/UnoBackend.h"
#include "platform/uno/WordApplication.h"

#include <QFileInfo>
#include <QStringList>

#include <map>
#include <mutex>
#include <stdexcept>

namespace kolba::ole {

namespace {

// Keeps one process-wide state, built on first use: the office options, the test factories and the
// backend of the UNO module. CreateOleObject first looks for a registered factory, then falls back
// to the two built-in identifiers. The service manager path loads the module once and caches its
// backend, so the office libraries enter the process only when first needed. Options are copied
// under the mutex each time they are read, so a later SetOfficeOptions takes effect at the next
// creation. OleShutdown does nothing until a backend has been loaded.
struct LayerState {
    std::mutex mutex;
    OfficeOptions options;
    // Keys are stored upper-cased and looked up the same way, so "word.application" and
    // "Word.Application" name one entry.
    std::map<QString, std::function<OleVariant()>> factories;  // upper-case identifiers
    // Set once by Backend() and never cleared; after OleShutdown the next creation reuses the same
    // backend.
    IUnoBackend* backend = nullptr;
};

LayerState& State()
{
    static LayerState s;
    return s;
}

IUnoBackend* Backend(const OfficeOptions& options)
{
    LayerState& s = State();
    if (s.backend)
        return s.backend;
    // Checked only while no backend is loaded; once one is cached, the path is not checked again
    // here.
    if (!QFileInfo::exists(options.soffice))
        throw EOleError(QStringLiteral("Invalid class string: no office suite is installed (%1)").arg(options.soffice));
    void* entry = nullptr;
    try {
        // kept loaded: the office's libraries do not unload cleanly
        entry = kolba::platform::ModuleSymbol(kKolbaUnoModule, kKolbaUnoEntry);
    } catch (const std::runtime_error& e) {
        throw EOleError(QStringLiteral("Invalid class string: the office bridge library is missing: %1")
                            .arg(QString::fromLocal8Bit(e.what())));
    }
    // The exported symbol is called as a function that returns the library's own backend object.
    s.backend = reinterpret_cast<IUnoBackend* (*)()>(entry)();
    return s.backend;
}

OleVariant ServiceManagerObject()
{
    // Copied under the mutex, then used without it held.
    const OfficeOptions options = CurrentOfficeOptions();
    return Backend(options)->ServiceManager(options);
}

}  // namespace

void SetOfficeOptions(const OfficeOptions& options)
{
    std::lock_guard lock(State().mutex);
    State().options = options;
}

OfficeOptions CurrentOfficeOptions()
{
    std::lock_guard lock(State().mutex);
    return State().options;
}

void RegisterOleFactory(const QString& progId, std::function<OleVariant()> factory)
{
    std::lock_guard lock(State().mutex);
    // An empty function erases the entry, so the built-in identifiers apply again.
    if (factory)
        State().factories[progId.toUpper()] = std::move(factory);
    else
        State().factories.erase(progId.toUpper());
}

OleVariant CreateOleObject(const QString& progId)
{
    // Copied under the lock and called after it is released, so a factory can call CreateOleObject
    // or RegisterOleFactory without deadlocking on the non-recursive mutex.
    std::function<OleVariant()> factory;
    {
        std::lock_guard lock(State().mutex);
        auto it = State().factories.find(progId.toUpper());
        if (it != State().factories.end())
            factory = it->second;
    }
    if (factory)
        return factory();
    if (progId.compare(QStringLiteral("com.sun.star.ServiceManager"), Qt::CaseInsensitive) == 0)
        return ServiceManagerObject();
    if (progId.compare(QStringLiteral("Word.Application"), Qt::CaseInsensitive) == 0)
        return CreateWordApplication();
    throw EOleError(QStringLiteral("Invalid class string"));
}

void OleShutdown()
{
    LayerState& s = State();
    // With no backend loaded there is no connection to drop.
    if (s.backend)
        s.backend->Shutdown(CurrentOfficeOptions().terminateOnShutdown);
}

}  // namespace kolba::ole
