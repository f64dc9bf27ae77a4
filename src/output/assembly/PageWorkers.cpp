// The worker count of an assembly run by the memory its largest page needs.
#include "output/assembly/PageWorkers.h"

#include "workspace/ImageFile.h"
#include "workspace/uPageJobs.h"

#include <algorithm>

namespace kolba::output {

namespace {

// The memory a worker's recognition engine keeps.
constexpr long long kEngineBytes = 200LL << 20;

// What the largest page of the run needs on a worker, by the page sizes the
// gallery recorded (read from the file's header where it recorded none).
long long largestPageBytes(const std::vector<TPageJob>& jobs, const TPageSettings& s, bool recognizing)
{
    long long largest = 0;
    for (const TPageJob& job : jobs) {
        long long w = job.width, h = job.height;
        if (w <= 0 || h <= 0) {
            kolba::workspace::ImageInfo info;
            if (kolba::workspace::ReadImageInfo(job.path, std::max(job.multiIndex, 0), info))
                w = info.Width, h = info.Height;
        }
        const double scale = double(s.ocrPage ? 200 : kolba::workspace::EffectiveDpi(s.s_dpi)) /
                             kolba::workspace::EffectiveDpi(job.imgDpi);
        const auto out = (long long)(double(std::max(0LL, w)) * double(std::max(0LL, h)) * scale * scale);
        largest = std::max(largest, kolba::workspace::PageWorkBytes(w, h, out, recognizing ? kEngineBytes : 0));
    }
    return largest;
}

}  // namespace

int SizeWorkers(const std::vector<TPageJob>& jobs, const TPageSettings& settings, bool recognizing)
{
    return std::min<int>(kolba::workspace::PageWorkerCount(largestPageBytes(jobs, settings, recognizing)),
                         int(jobs.size()));
}

}  // namespace kolba::output
