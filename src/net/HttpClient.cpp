// HTTP requests; libcurl is loaded with the first one.
#include "net/HttpClient.h"

#include "net/HttpTransfer.h"
#include "platform/LazyModule.h"

#include <stdexcept>

THttpReply THttpClient::Get(const QString& url) const
{
    return perform(url, nullptr, {});
}

THttpReply THttpClient::Post(const QString& url, const QByteArray& body,
                             const QList<QPair<QByteArray, QByteArray>>& headers) const
{
    return perform(url, &body, headers);
}

THttpReply THttpClient::perform(const QString& url, const QByteArray* postBody,
                                const QList<QPair<QByteArray, QByteArray>>& headers) const
{
    // The http module is loaded with the first request; if loading throws, the exception becomes a
    // reply with only error set, so transferred stays false and no caller sees it.
    THttpTransfer* transfer = nullptr;
    try {
        transfer = &kolba::platform::ModuleEntry<THttpTransfer>(kHttpModule, kHttpEntry);
    } catch (const std::exception& e) {
        THttpReply reply;
        reply.error = QString::fromUtf8(e.what());
        return reply;
    }
    // The client's limits and cancel flag go with each call, so every request of one client keeps
    // the same settings.
    return transfer->Perform(url, postBody, headers, m_limits, m_cancel);
}
