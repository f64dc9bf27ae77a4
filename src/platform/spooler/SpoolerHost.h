// C++ side of the host-services table, for code inside the monitor library.
// Each call goes to the installed host's entry, or to its default (see Spooler.h).
#pragma once

#include "platform/spooler/Spooler.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kolba::spooler {

// Copies *host (null: back to the defaults). Not thread-safe against running calls.
void InstallHost(const KolbaSpoolerHost* host);

bool OpenPrinter(const std::string& printerName, KHANDLE& printer);
bool SetJob(KHANDLE printer, uint32_t jobId, uint32_t command);
bool ClosePrinter(KHANDLE printer);

void SetLastError(uint32_t code);
// The calling thread's last error as kept by the default (0 when a host keeps it).
uint32_t LastError();

int MessageBox(const std::string& text, const std::string& caption, uint32_t flags);

void ProgressBegin(int totalPages);
void ProgressStep(int pagesDone, int totalPages);
void ProgressEnd();
bool IsCancelled();
void PagesDone(int pages);

// Starts `program` with `args` (argv[1..]), no shell, no wait.
bool StartProgram(const std::string& program, const std::vector<std::string>& args);
bool ShellOpen(const std::string& path);

}  // namespace kolba::spooler
