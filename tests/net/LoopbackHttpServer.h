// A small HTTP/1.1 server on 127.0.0.1 for the network tests: one thread,
// one connection at a time, each request answered by a handler and recorded.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace kolba::test {

struct THttpRequest {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
};

struct THttpResponse {
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;  // waited before anything is sent
};

class LoopbackHttpServer {
public:
    using Handler = std::function<THttpResponse(const THttpRequest&)>;
    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();  // stops the thread
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return m_port; }
    QString url(const QString& path) const;
    QList<THttpRequest> requests() const;

    // A loopback port on which nothing listens.
    static int ClosedPort();

private:
    void serve();
    void answer(int fd);

    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QList<THttpRequest> m_requests;
    std::thread m_thread;
};

}  // namespace kolba::test
