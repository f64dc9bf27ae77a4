// One made page into the assembly: its file renamed to its place in the order,
// what was written kept in AssemblyParams and its record of mdAssembly written.
#pragma once

#include "output/assembly/AssemblyRun.h"

namespace kolba::output {

// Records page `done` of `job` as page n; its message is shown first. False
// when no record was written (no page made, or single-image mode without the
// page's record). Throws when the page's file cannot take its number or its
// recognition failed (the record then is still being edited).
bool RecordPage(TAssemblyRun& run, const TPageSettings& settings, const TPageJob& job, TPageDone& done, int n);

}  // namespace kolba::output
