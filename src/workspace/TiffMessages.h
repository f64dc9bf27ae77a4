// libtiff's messages while FreeImage reads TIFF files: warnings and the
// "unknown tag" notes of tags FreeImage asks about are dropped; other errors
// still reach standard error.
#pragma once

namespace kolba::workspace {

// Installs the filter for the whole process (libtiff's handlers are global) in the
// libtiff that library (a dlopen handle; null: the program's own libraries) reaches.
// Without a libtiff there, nothing is installed and false comes back.
bool InstallTiffMessageFilter(void* library = nullptr);

}  // namespace kolba::workspace
