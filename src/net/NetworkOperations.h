// The version check and the first-run report of the main program.
#pragma once

#include "net/HttpClient.h"
#include "shell/DocumentOperations.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class TKolbaWorkValue;
class TNewThread;

// The installation's addresses: registry values of "SOFTWARE\" + the program's name.
// Every one is empty unless the installation names it; an empty address sends nothing.
struct TNetworkAddresses {
    QString feed;      // url_feed: the news feed of the version check
    QString firstRun;  // url_first_run: the page the first-run report is posted to
    static TNetworkAddresses FromRegistry(const QString& appName);
};

class TNetworkOperations final : public INetworkOperations {
public:
    // wv: the work value whose footer fields, tmp folder and params.ini are used
    // (must outlive this object). Addresses are read from the registry when not given.
    explicit TNetworkOperations(TKolbaWorkValue& wv);
    TNetworkOperations(TKolbaWorkValue& wv, TNetworkAddresses addresses, THttpLimits limits = {});
    ~TNetworkOperations() override;  // StopVersionChecks
    TNetworkOperations(const TNetworkOperations&) = delete;
    TNetworkOperations& operator=(const TNetworkOperations&) = delete;

    // Worker thread. Downloads the feed into Path_Tmp + "temp.adpheadlines.xml" and
    // answers the newest version; throws std::runtime_error when the download or the
    // file fails. "" without a feed address (no request is made). Checks that overlap
    // take turns, as they share the temporary file.
    QString CheckNewVersion() override;
    // GET into the local file (written whole or not at all); true on a 2xx reply.
    bool DownloadURLFile(const QString& ADPXMLBLOG, const QString& ADPLocalFile) override;
    // GUI thread. Unless params.ini imgdef_first is "1", posts the report: success
    // sets the key to "1", "no_connect" removes it. Nothing without an address.
    void FirstRunCounter() override;
    // The server's reply, trimmed; "" for a 302; "no_connect" for any other
    // failure or status, and without an address.
    QString PostDataFirstRunCounter() override;

    // GUI thread: starts a background check; its result reaches the footer fields
    // through UpdateFooterVersion on the GUI thread.
    void StartVersionCheck();
    // GUI thread: ends running checks (their downloads are abandoned, their results
    // dropped) and waits for their threads. Called before the work value goes away.
    void StopVersionChecks();
    // Checks started and not yet finished.
    int RunningChecks();

    // The footer fields from the version a check found (GUI thread).
    void UpdateFooterVersion(const QString& ver_kolba);

    const TNetworkAddresses& Addresses() const { return m_addresses; }

private:
    friend class TNewThread;
    void reapFinished();

    TKolbaWorkValue& m_wv;
    TNetworkAddresses m_addresses;
    THttpLimits m_limits;
    std::atomic<bool> m_stopping{false};
    std::mutex m_checkMutex;  // one download of the feed at a time
    std::vector<std::unique_ptr<TNewThread>> m_threads;
    QObject m_context;  // receives the threads' ends on the GUI thread
};

// The text of a new version, or of being up to date, for the footer; "" when
// the feed's version or the own version is not a dotted number.
QString FooterVersionText(const QString& ver_kolba, const QString& ownVersion, const QString& msgNewVersion,
                          const QString& msgCurVersion, const QString& msgUpToDate);
