// The program-identifier factories and the loading of the UNO library.
#include "platform/uno/OleVariant.h"

#include "platform/uno/UnoBackend.h"
#include "platform/uno/WordApplication.h"

#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>
#include <map>
#include <mutex>

namespace kolba::ole {

namespace {

struct LayerState {
    std::mutex mutex;
    OfficeOptions options;
    std::map<QString, std::function<OleVariant()>> factories;  // upper-case identifiers
    void* module = nullptr;
    IUnoBackend* backend = nullptr;
};

LayerState& State()
{
    static LayerState s;
    return s;
}

QString ModulePathNextToProgram()
{
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QFileInfo(exe).absolutePath() + QStringLiteral("/libkolba_uno.so");
}

IUnoBackend* Backend(const OfficeOptions& options)
{
    LayerState& s = State();
    if (s.backend)
        return s.backend;
    if (!QFileInfo::exists(options.soffice))
        throw EOleError(QStringLiteral("Invalid class string: no office suite is installed (%1)").arg(options.soffice));
    QStringList candidates{ModulePathNextToProgram()};
#ifdef KOLBA_UNO_MODULE_PATH
    candidates << QStringLiteral(KOLBA_UNO_MODULE_PATH);
#endif
    QString errors;
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path))
            continue;
        void* handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            errors += QString::fromLocal8Bit(dlerror());
            continue;
        }
        auto entry = reinterpret_cast<IUnoBackend* (*)()>(dlsym(handle, kKolbaUnoEntry));
        if (!entry) {
            dlclose(handle);
            continue;
        }
        s.module = handle;  // kept loaded: the office's libraries do not unload cleanly
        s.backend = entry();
        return s.backend;
    }
    throw EOleError(QStringLiteral("Invalid class string: the office bridge library is missing %1").arg(errors));
}

OleVariant ServiceManagerObject()
{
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
    if (factory)
        State().factories[progId.toUpper()] = std::move(factory);
    else
        State().factories.erase(progId.toUpper());
}

OleVariant CreateOleObject(const QString& progId)
{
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
    if (s.backend)
        s.backend->Shutdown(CurrentOfficeOptions().terminateOnShutdown);
}

}  // namespace kolba::ole
