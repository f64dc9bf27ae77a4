// The loopback HTTP server of the network tests.
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace kolba::test {

namespace {

int listenOnLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    // SO_REUSEADDR lets a port that was just released be bound again while its old connections sit
    // in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen failed");
    }
    // getsockname reports the port the kernel chose for port 0.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Loops because send may take fewer bytes than asked. MSG_NOSIGNAL turns a write to a closed peer
// into an error instead of a SIGPIPE that would end the test process. Returns false on an error or
// a zero-byte send.
bool sendAll(int fd, const QByteArray& data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, static_cast<size_t>(data.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : m_handler(std::move(handler))
{
    m_listen = listenOnLoopback(m_port);
    // The thread starts only after m_listen and m_port are set, since serve() reads m_listen at
    // once.
    m_thread = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // serve() looks at m_stop at least every 50 ms, and shutdown wakes a poll that is already
    // waiting. The listening socket is closed only after join, so the thread never polls a closed
    // descriptor.
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    ::close(m_listen);
}

QString LoopbackHttpServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QList<THttpRequest> LoopbackHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Binds a free port and closes it at once. A connection to it is then refused, as long as nothing
// else takes the port meanwhile.
int LoopbackHttpServer::ClosedPort()
{
    int port = 0;
    const int fd = listenOnLoopback(port);
    ::close(fd);
    return port;
}

// Serves one connection at a time. A slow handler or delay holds back later clients, which wait in
// the listen backlog of 8.
void LoopbackHttpServer::serve()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        answer(fd);
        ::close(fd);
    }
}

// Reads until the header and Content-Length bytes of body have arrived, 5 s pass, or stop is
// asked. It then records the request, calls the handler, waits delayMs and answers with
// Connection: close. A peer that closes before the blank line ends the header gets no answer and
// is not recorded.
void LoopbackHttpServer::answer(int fd)
{
    QByteArray data;
    char buf[4096];
    qsizetype headerEnd = -1;
    qsizetype contentLength = 0;
    THttpRequest req;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline && !m_stop) {
        // Example: the header ends at index 100 with Content-Length 12, so reading stops at 100 +
        // 4 + 12 = 116 bytes.
        if (headerEnd >= 0 && data.size() >= headerEnd + 4 + contentLength)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        data.append(buf, n);
        if (headerEnd < 0 && (headerEnd = data.indexOf("\r\n\r\n")) >= 0) {
            // Splitting on '\n' leaves '\r' at each line end, and trimmed() removes it.
            const QList<QByteArray> lines = data.left(headerEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            req.method = first.value(0);
            req.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // A missing or unparsable Content-Length gives 0, so only the header is awaited.
            contentLength = req.headers.value("content-length", "0").toLongLong();
        }
    }
    if (headerEnd < 0)
        return;
    // mid stops at the end of the data, so a body cut short by the deadline is recorded shorter
    // than Content-Length.
    req.body = data.mid(headerEnd + 4, contentLength);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.append(req);
    }
    const THttpResponse res = m_handler(req);
    // Sleeping in 20 ms slices lets the destructor cut a long delay short. The delay is rounded up
    // to a multiple of 20.
    for (int waited = 0; waited < res.delayMs && !m_stop; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QByteArray out = "HTTP/1.1 " + QByteArray::number(res.status) + ' ' + res.reason + "\r\n";
    for (const auto& [name, value] : res.headers)
        out += name + ": " + value + "\r\n";
    // Content-Length always comes from the body actually sent.
    out += "Content-Length: " + QByteArray::number(res.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (sendAll(fd, out))
        sendAll(fd, res.body);
}

}  // namespace kolba::test
