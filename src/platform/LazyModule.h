// Libraries that only some actions need (text recognition, PDF reading and writing,
// HTTP, the office bridge) live in modules of the program, loaded on first use, so
// that start-up does not map and relocate them. A module "x" is the file
// libkolba_x.so in the program's module folder, which the dynamic loader finds through
// the program's run path: the build's module folder for a program of the build tree,
// the installed one (relative to the program) for an installed program.
#pragma once

namespace kolba::platform {

// The address of symbol in module; loads the module once (it stays loaded).
// Thread-safe. Throws std::runtime_error naming the module and why it cannot be used.
void* ModuleSymbol(const char* module, const char* symbol);

// The module's entry: an extern "C" function without arguments returning T*.
template <class T> T& ModuleEntry(const char* module, const char* entry)
{
    using Entry = T* (*)();
    return *reinterpret_cast<Entry>(ModuleSymbol(module, entry))();
}

}  // namespace kolba::platform

// Marks a module's entry function.
#define KOLBA_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
