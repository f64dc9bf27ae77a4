// The libcurl side of the HTTP client, in the module "http".
#pragma once

#include "net/HttpClient.h"

class THttpTransfer {
public:
    // One blocking request; postBody null for a GET. Never throws.
    virtual THttpReply Perform(const QString& url, const QByteArray* postBody,
                               const QList<QPair<QByteArray, QByteArray>>& headers, const THttpLimits& limits,
                               const std::atomic<bool>* cancel) = 0;

protected:
    ~THttpTransfer() = default;
};

inline constexpr char kHttpModule[] = "http";
inline constexpr char kHttpEntry[] = "kolba_http_transfer";
