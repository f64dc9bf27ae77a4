// The job as cupsd knows it, over IPP.
#include "app/backend/CupsJob.h"

#include "app/JobWatch.h"
#include "app/KolbaBackend.h"
#include "app/backend/StatusLines.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cups/cups.h>
#include <sys/socket.h>
#include <thread>

namespace kolba::backend {

// Returns empty unless the CUPS_SERVER variable is set and the id is made of digits only, so
// nothing but a number goes into the job-uri path built below.
std::optional<CupsJob> askCupsd(const std::string& jobId)
{
    // Only under cupsd: by hand the default server may be another one.
    if (envOr("CUPS_SERVER").empty() || jobId.empty() ||
        !std::all_of(jobId.begin(), jobId.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    NoteProgress();  // the connection and the request wait 10 s each at most
    // Blocking connection with a connect timeout of 10000 ms; a server that cannot be reached
    // gives empty, the same as no cupsd.
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 10000, nullptr);
    if (!http)
        return std::nullopt;
    // The request itself is also bounded to 10 seconds.
    httpSetTimeout(http, 10.0, nullptr, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + jobId;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // Only the two attributes that CupsJob holds are asked for.
    static const char* const wanted[] = {"job-state", "time-at-creation"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    NoteProgress();
    ipp_t* response = cupsDoRequest(http, request, "/jobs/");
    NoteProgress();
    std::optional<CupsJob> job;
    // Status codes up to IPP_STATUS_OK_EVENTS_COMPLETE are the successful ones; an attribute the
    // answer lacks keeps CupsJob's default (state processing, createdAt 0), and a zero createdAt
    // makes jobKey return "".
    if (response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        CupsJob j;
        if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
            j.state = static_cast<ipp_jstate_t>(ippGetInteger(a, 0));
        if (ipp_attribute_t* a = ippFindAttribute(response, "time-at-creation", IPP_TAG_INTEGER))
            j.createdAt = ippGetInteger(a, 0);
        job = j;
    }
    ippDelete(response);
    httpClose(http);
    return job;
}

// The same guards as askCupsd; the answer is dropped, so a cancel that fails is not reported.
void cancelInCupsd(const std::string& jobId)
{
    if (envOr("CUPS_SERVER").empty() || jobId.empty() ||
        !std::all_of(jobId.begin(), jobId.end(), [](unsigned char c) { return std::isdigit(c); }))
        return;
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 10000, nullptr);
    if (!http)
        return;
    httpSetTimeout(http, 10.0, nullptr, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_CANCEL_JOB);
    const std::string uri = "ipp://localhost/jobs/" + jobId;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippDelete(cupsDoRequest(http, request, "/jobs/"));
    httpClose(http);
}

// The signal flag is read before and after the request, since cupsd may signal the backend while
// the request waits; a job state of cancelled or aborted counts as a cancel too.
bool cancelledAtEnd(const std::string& jobId)
{
    if (g_cancelled)
        return true;
    const auto job = askCupsd(jobId);
    if (g_cancelled)
        return true;
    if (job && (job->state == IPP_JSTATE_CANCELED || job->state == IPP_JSTATE_ABORTED))
        return true;
    if (!job) {
        // No answer (no cupsd, or it is busy): a short wait for a signal on its way.
        for (int i = 0; i < 10 && !g_cancelled; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Without an answer, at most 10 waits of 100 ms, about one second, pass before this.
    return g_cancelled != 0;
}

// For id "42" created at 1234 the key is "job 42 created 1234".
std::string jobKey(const std::string& jobId, long long createdAt)
{
    return createdAt > 0 ? "job " + jobId + " created " + std::to_string(createdAt) : std::string();
}

}  // namespace kolba::backend
