// The entry of the UNO library (libkolba_uno.so), a module of the program
// (platform/LazyModule.h) that the late-binding layer loads on first use, so that the
// program starts without the office's libraries.
#pragma once

#include "platform/uno/OleVariant.h"

namespace kolba::ole {

class IUnoBackend {
public:
    virtual ~IUnoBackend() = default;
    // The office's service manager as an automation object; starts or reuses the
    // office process. Raises EOleError when it cannot be reached.
    virtual OleVariant ServiceManager(const OfficeOptions& options) = 0;
    // Releases every reference and the bridge; ends the office when asked.
    virtual void Shutdown(bool terminateOffice) = 0;
};

}  // namespace kolba::ole

// Returns the library's one backend object (owned by the library).
extern "C" kolba::ole::IUnoBackend* kolba_uno_backend();
inline constexpr const char* kKolbaUnoModule = "uno";
inline constexpr const char* kKolbaUnoEntry = "kolba_uno_backend";
