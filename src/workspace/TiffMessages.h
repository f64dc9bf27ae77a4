// libtiff's messages while FreeImage reads TIFF files: warnings and the
// "unknown tag" notes of tags FreeImage asks about are dropped; other errors
// still reach standard error.
#pragma once

namespace kolba::workspace {

// Installs the filter for the whole process (libtiff's handlers are global).
void InstallTiffMessageFilter();

}  // namespace kolba::workspace
