// The end of the job's document: the monitor converts the spooled data into page files,
// and a crash once the pages are in place ends the job as done.
#pragma once

#include "platform/spooler/Spooler.h"

#include <csignal>

namespace kolba::backend {

// Set once the job's pages are in place: a crash after it does not fail the job.
extern volatile std::sig_atomic_t g_delivered;

// Ends the document on the port (the monitor converts the pages) and closes the port.
void convertPages(const MONITOR& ops, KHANDLE hPort);

}  // namespace kolba::backend
