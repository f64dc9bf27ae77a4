// libtiff's messages while FreeImage reads TIFF files: warnings and the
// "unknown tag" notes of tags FreeImage asks about are dropped; other errors
// still reach standard error, or the log of the thread that met them.
#pragma once

#include <string>

namespace kolba::workspace {

// Installs the filter for the whole process (libtiff's handlers are global) in the
// libtiff that library (a dlopen handle; null: the program's own libraries) reaches.
// Without a libtiff there, nothing is installed and false comes back.
bool InstallTiffMessageFilter(void* library = nullptr);

// The errors libtiff reports on this thread while the log lives, but those of its
// directory and tag readers (they then do not reach standard error): a page whose
// strips or tiles cannot be read or decoded is
// known as such, whichever decoder met it. Installs the filter in the libtiff the
// program reads with when it is not yet installed. Logs nest; the innermost takes.
class TTiffErrorLog {
public:
    TTiffErrorLog();
    ~TTiffErrorLog();
    TTiffErrorLog(const TTiffErrorLog&) = delete;
    TTiffErrorLog& operator=(const TTiffErrorLog&) = delete;

    bool Empty() const { return m_first.empty(); }
    // The first error, "module: text".
    const std::string& First() const { return m_first; }
    void Add(const std::string& error);

private:
    TTiffErrorLog* m_outer;
    std::string m_first;
};

}  // namespace kolba::workspace
