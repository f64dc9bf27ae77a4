// How many page workers an assembly run takes: as many as the memory left holds
// beside the largest page of the run, no more than there are pages.
#pragma once

#include "output/uAssembly.h"

#include <vector>

namespace kolba::output {

// The workers for `jobs` (0 for no job); `recognizing` counts a recognition engine per worker.
int SizeWorkers(const std::vector<TPageJob>& jobs, const TPageSettings& settings, bool recognizing);

}  // namespace kolba::output
