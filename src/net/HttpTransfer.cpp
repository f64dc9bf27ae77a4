// libcurl requests.
#include "net/HttpTransfer.h"

#include "platform/LazyModule.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

// State shared with both callbacks through their user pointer: the body so far, its cap, whether
// the cap was hit, and the caller's cancel flag, which may be null.
struct TTransfer {
    QByteArray body;
    qint64 limit = 0;
    bool tooLarge = false;
    const std::atomic<bool>* cancel = nullptr;
};

size_t onData(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    // The cap is checked before appending: with a 1048576-byte limit, 1048000 bytes held and a
    // 1000-byte chunk, the total 1049000 is over, so the chunk is dropped and the transfer stops.
    if (t->body.size() + static_cast<qint64>(n) > t->limit) {
        t->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    t->body.append(data, static_cast<qsizetype>(n));
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* t = static_cast<const TTransfer*>(user);
    // A nonzero return makes libcurl abort the transfer, so a set flag ends it at the next
    // progress report.
    return t->cancel && t->cancel->load() ? 1 : 0;
}

void initOnce()
{
    static std::once_flag once;
    // call_once runs the global setup a single time even when the first requests start on several
    // threads at once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

class TCurlTransfer final : public THttpTransfer {
public:
    THttpReply Perform(const QString& url, const QByteArray* postBody,
                       const QList<QPair<QByteArray, QByteArray>>& headers, const THttpLimits& limits,
                       const std::atomic<bool>* cancel) override;
};

THttpReply TCurlTransfer::Perform(const QString& url, const QByteArray* postBody,
                                  const QList<QPair<QByteArray, QByteArray>>& headers, const THttpLimits& limits,
                                  const std::atomic<bool>* cancel)
{
    THttpReply reply;
    initOnce();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        reply.error = QStringLiteral("cannot start a transfer");
        return reply;
    }
    CURL* c = curl.get();
    const QByteArray address = url.toUtf8();
    TTransfer transfer;
    transfer.limit = limits.maxBodyBytes;
    transfer.cancel = cancel;

    curl_easy_setopt(c, CURLOPT_URL, address.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed only when maxRedirects is positive, and their targets are kept to
    // http and https as well; with 5, a sixth redirect fails the transfer.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, limits.maxRedirects > 0 ? 1L : 0L);
    if (limits.maxRedirects > 0) {
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.maxRedirects);
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // timeouts without signals: safe in threads
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
    // Fails early when the server announces a larger body; onData still enforces the cap for
    // replies that give no length.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodyBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    std::unique_ptr<curl_slist, SlistDeleter> list;
    for (const auto& [name, value] : headers) {
        const QByteArray line = name + ": " + value;
        curl_slist* grown = curl_slist_append(list.get(), line.constData());
        if (!grown) {
            reply.error = QStringLiteral("out of memory");
            return reply;
        }
        (void)list.release();
        list.reset(grown);
    }
    if (list)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    if (postBody) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl keeps this pointer rather than a copy, so the body must outlive
        // curl_easy_perform, which it does as the caller's argument.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, postBody->constData());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    }

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // A write error after onData hit the cap and libcurl's own size check both give the size
        // message, such as "the reply is larger than 1048576 bytes".
        reply.error = transfer.tooLarge || rc == CURLE_FILESIZE_EXCEEDED
                          ? QStringLiteral("the reply is larger than %1 bytes").arg(limits.maxBodyBytes)
                          : QString::fromUtf8(curl_easy_strerror(rc));
        return reply;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Any complete reply counts as transferred, 4xx and 5xx included; callers judge the status.
    reply.transferred = true;
    reply.status = status;
    reply.body = std::move(transfer.body);
    return reply;
}

}  // namespace

KOLBA_MODULE_ENTRY THttpTransfer* kolba_http_transfer()
{
    static TCurlTransfer transfer;
    return &transfer;
}
