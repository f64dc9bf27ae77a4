// One Kolba per set of working folders: the mark of a gallery in use (a locked file
// in the local folder that names the running process) and the channel through which
// a later start hands its work to the running one (a local socket in the user's
// runtime folder, else in the user's own local folder; peers of another user are
// refused).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace kolba::shell {

class TSingleInstance final : public QObject {
public:
    enum class TRole {
        First,        // this process holds the folders; the channel listens when it could be made
        HandedOver,   // the running one took the request; this process is to end
        NoAnswer,     // another process holds the folders and did not answer
    };

    // localBase: the local working folder, ending with '/'; it must exist.
    explicit TSingleInstance(QString localBase);
    ~TSingleInstance() override;  // clears the mark: the gallery is no longer in use
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // Takes the mark, or hands request to its holder and waits up to timeoutMs for
    // the answer. Called once.
    TRole Start(const QByteArray& request, int timeoutMs);

    // Called on the GUI thread with every request a later start hands over.
    std::function<void(const QByteArray& request)> OnRequest;

    // The mark was left by a process that did not end normally (a crash or a kill).
    bool LeftByEndedProcess() const { return m_leftBehind; }
    // The process named in the mark: the previous or the running holder.
    long long NamedProcess() const { return m_namedPid; }
    // Where the channel listens or was looked for; "" when no safe place was found.
    QString ChannelPath() const { return m_channel; }
    // The mark's file.
    QString MarkPath() const { return m_markPath; }

    // A folder only this user can write to: owned by uid, no write right for others.
    static bool IsPrivateFolder(const QString& folder, unsigned uid);
    // The channel's path for localBase: runtimeDir (when private) or localBase itself.
    static QString ChannelPathFor(const QString& localBase, const QString& runtimeDir);

private:
    bool listen();
    void accept();
    TRole handOver(const QByteArray& request, int timeoutMs);

    QString m_localBase;
    QString m_markPath;
    QString m_channel;
    int m_markFd = -1;
    int m_listenFd = -1;
    bool m_leftBehind = false;
    long long m_namedPid = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace kolba::shell
