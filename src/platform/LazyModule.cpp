#include "platform/LazyModule.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kolba::platform {
namespace {

std::string realPath(const char* path)
{
    char buf[PATH_MAX];
    return ::realpath(path, buf) ? std::string(buf) : std::string();
}

// A program of the build tree takes the build's modules, an installed one the
// installed modules; each falls back on the other.
std::vector<std::string> moduleFolders()
{
    const std::string build = KOLBA_MODULE_BUILD_DIR;
    const std::string installed = KOLBA_MODULE_INSTALL_DIR;
    const std::string tree = realPath(KOLBA_BUILD_TREE);
    const std::string exe = realPath("/proc/self/exe");
    const bool inBuildTree = !tree.empty() && exe.compare(0, tree.size() + 1, tree + '/') == 0;
    return inBuildTree ? std::vector<std::string>{build, installed} : std::vector<std::string>{installed, build};
}

void* openModule(const std::string& module)
{
    std::string why;
    for (const std::string& folder : moduleFolders()) {
        const std::string path = folder + "/libkolba_" + module + ".so";
        if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
            return handle;
        const char* error = ::dlerror();
        if (why.empty() || (error && !std::string(error).ends_with("No such file or directory")))
            why = error ? error : path;
    }
    throw std::runtime_error("The program's module " + module + " cannot be loaded: " + why);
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
