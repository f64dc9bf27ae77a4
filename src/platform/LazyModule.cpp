// Opening the program's modules on first use and looking up their entry points.
#include "platform/LazyModule.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace kolba::platform {
namespace {

// A bare file name: the loader looks in the run path of the program that calls
// (set by the build, and rewritten by the installation), so no folder is written here.
void* openModule(const std::string& module)
{
    const std::string file = "libkolba_" + module + ".so";
    if (void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
        return handle;
    const char* error = ::dlerror();
    throw std::runtime_error("The program's module " + module + " cannot be loaded: " + (error ? error : file));
}

}  // namespace

void* ModuleSymbol(const char* module, const char* symbol)
{
    static std::mutex lock;
    static std::map<std::string, void*> handles;
    const std::lock_guard<std::mutex> guard(lock);
    void*& handle = handles[module];
    if (!handle)
        handle = openModule(module);
    ::dlerror();
    void* address = ::dlsym(handle, symbol);
    if (!address)
        throw std::runtime_error(std::string("The program's module ") + module + " has no " + symbol);
    return address;
}

}  // namespace kolba::platform
