// The pages of an assembly run: the folders cleared, the assembly emptied and
// every ticked gallery record read once into its page job.
#pragma once

#include "output/assembly/AssemblyRun.h"

#include <vector>

namespace kolba::output {

// Clears the temporary folder and, for a whole run, the assembly folder and
// records, counting the ticked records again (run.count). False: none is ticked.
bool ClearForRun(TAssemblyRun& run);

// The page jobs of the ticked records, from the current record on: page k is
// written as k + 1 (single-image mode: the current record under the number of
// the assembly record the cursor is on).
std::vector<TPageJob> PlanPages(TAssemblyRun& run);

}  // namespace kolba::output
