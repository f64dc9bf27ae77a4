// The page jobs of an assembly run on the page workers: pages made (and
// recognized) ahead on the workers, taken and recorded in page order here.
#pragma once

#include "output/assembly/AssemblyRun.h"
#include "output/assembly/PageRecognition.h"

#include <functional>
#include <vector>

namespace kolba::output {

class TAssemblyScreen;

// What a run of the page jobs takes besides its jobs.
struct TPageRunSetup {
    const TPageSettings& settings;
    const TRecognition& recognition;
    platform::TOcr* ocr;  // reports the recognition's progress; set when recognizing
    int workers = 0;
    std::function<bool()> cancelled;  // asked before each page is recorded
};

// Makes the pages of `jobs` and records them in order as pages 1, 2, ... A stop
// keeps the pages recorded; the pages made ahead of it are removed.
void RunPages(TAssemblyRun& run, TAssemblyScreen& screen, const std::vector<TPageJob>& jobs,
              const TPageRunSetup& setup);

}  // namespace kolba::output
