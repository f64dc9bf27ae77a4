// Blocking HTTP requests over libcurl with the limits every request of the
// program keeps: connect and total timeouts, redirects followed only up to
// maxRedirects (none unless asked), a cap on the reply's size, http and https only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>

struct THttpLimits {
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 30000;
    qint64 maxBodyBytes = 1024 * 1024;
    long maxRedirects = 0;  // http(s) redirects followed; a further one fails the transfer
};

struct THttpReply {
    bool transferred = false;  // a complete HTTP reply arrived
    long status = 0;           // its status code
    QByteArray body;
    QString error;  // why the transfer failed
};

class THttpClient {
public:
    explicit THttpClient(THttpLimits limits = {}) : m_limits(limits) {}

    // A set flag ends a running request as soon as libcurl reports progress.
    void SetCancelFlag(const std::atomic<bool>* cancel) { m_cancel = cancel; }

    THttpReply Get(const QString& url) const;
    // headers: name, value pairs sent as given.
    THttpReply Post(const QString& url, const QByteArray& body,
                    const QList<QPair<QByteArray, QByteArray>>& headers) const;

private:
    THttpReply perform(const QString& url, const QByteArray* postBody,
                       const QList<QPair<QByteArray, QByteArray>>& headers) const;

    THttpLimits m_limits;
    const std::atomic<bool>* m_cancel = nullptr;
};
