// One Kolba per set of working folders: the mark of a gallery in use (a locked file
// in the local folder that names the running process) and the channel through which
// a later start hands its work to the running one (a local socket in the user's
// runtime folder, else in the user's own local folder; peers of another user are
// refused). The channel is served on a thread of its own, so that a window busy with
// long work still answers at once; the requests reach the GUI thread when it is free.
// Nothing here needs the application object: a later start hands over before it
// connects to a display.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QSocketNotifier;

namespace kolba::shell {

class TSingleInstance final : public QObject {
public:
    enum class TRole {
        First,       // this process holds the folders; the channel listens when it could be made
        HandedOver,  // the running one took the request; this process is to end
        NoAnswer,    // another process holds the folders and did not answer
    };

    // localBase: the local working folder, ending with '/'; it must exist.
    explicit TSingleInstance(QString localBase);
    ~TSingleInstance() override;  // clears the mark: the gallery is no longer in use
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // Takes the mark, or hands request to its holder and waits up to timeoutMs for
    // the answer. Called once. display: where this process shows its window, told to
    // later starts.
    TRole Start(const QByteArray& request, int timeoutMs, const QByteArray& display = {});

    // Called on the GUI thread with every request a later start hands over. Requests
    // that came while it was unset wait for DeliverWaiting().
    std::function<void(const QByteArray& request)> OnRequest;
    // Hands the requests that wait to OnRequest, on the GUI thread once it is free.
    void DeliverWaiting();

    // After HandedOver: the display the running one named ("" when it named none).
    QByteArray HolderDisplay() const { return m_holderDisplay; }
    // After NoAnswer: the request stays with the holder; onAnswered runs on the GUI
    // thread if the holder takes it after all. False when no request is pending.
    bool WatchLateAnswer(std::function<void()> onAnswered);

    // The mark was left by a process that did not end normally (a crash or a kill).
    bool LeftByEndedProcess() const { return m_leftBehind; }
    // The process named in the mark: the previous or the running holder.
    long long NamedProcess() const { return m_namedPid; }
    // Where the channel listens or was looked for; "" when no safe place was found.
    // A channel whose socket file was removed (the runtime folder cleaned) listens
    // again within a second, where ChannelPathFor then points; the mark names it.
    QString ChannelPath() const;
    // The mark's file.
    QString MarkPath() const { return m_markPath; }

    // A folder only this user can write to: owned by uid, no write right for others.
    static bool IsPrivateFolder(const QString& folder, unsigned uid);
    // The channel's path for localBase: runtimeDir (when private) or localBase itself.
    static QString ChannelPathFor(const QString& localBase, const QString& runtimeDir);

private:
    bool listen();
    bool channelIsOurs() const;
    void listenAgain();
    void writeMark();
    void serve();
    void deliver();
    TRole handOver(const QByteArray& request, int timeoutMs, int markFd);

    QString m_localBase;
    QString m_markPath;
    QString m_channel;  // guarded by m_mutex once the serving thread runs
    QString m_runtimeDir;
    int m_markFd = -1;
    int m_listenFd = -1;
    int m_stopFd = -1;     // written to end the serving thread
    int m_pendingFd = -1;  // a request the holder did not answer in time
    bool m_leftBehind = false;
    long long m_namedPid = 0;
    unsigned long long m_socketDev = 0, m_socketIno = 0;  // the socket file this process bound
    QByteArray m_display, m_holderDisplay, m_lateAnswer;
    mutable std::mutex m_mutex;
    std::deque<QByteArray> m_waiting;  // guarded by m_mutex
    std::thread m_server;
    std::unique_ptr<QSocketNotifier> m_lateNotifier;
};

}  // namespace kolba::shell
