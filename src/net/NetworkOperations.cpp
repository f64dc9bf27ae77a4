// The version check and the first-run report.
#include "net/NetworkOperations.h"

#include "platform/CheckedFile.h"

#include "net/FeedParser.h"
#include "net/uNewThread.h"
#include "platform/Registry.h"
#include "platform/ScopeExit.h"
#include "shell/ProjectWorkValue.h"
#include "shell/uUtils.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <stdexcept>

namespace {

// Set to "1" in paramsINI once the first-run report got an answer; FirstRunCounter sends nothing
// after that.
constexpr char kFirstRunKey[] = "imgdef_first";
// The answer for no usable reply; on it FirstRunCounter clears the key, so a later call reports
// again.
constexpr char kNoConnect[] = "no_connect";
// A feed moved to https (or to another host) is still found; a loop is not followed for ever.
constexpr long kFeedRedirects = 5;

QString registryValue(const kolba::platform::RegistryReader& reg, const char* name)
{
    std::string value;
    // A missing value reads as empty, and an empty address turns its feature off: CheckNewVersion
    // returns "" and FirstRunCounter sends nothing.
    return reg.ReadString(name, value) ? QString::fromStdString(value).trimmed() : QString();
}

bool isSuccess(long status)
{
    return status >= 200 && status < 300;
}

}  // namespace

TNetworkAddresses TNetworkAddresses::FromRegistry(const QString& appName)
{
    TNetworkAddresses a;
    kolba::platform::RegistryReader reg;
    if (!reg.OpenKey(("SOFTWARE\\" + appName).toStdString()))
        return a;
    a.feed = registryValue(reg, "url_feed");
    a.firstRun = registryValue(reg, "url_first_run");
    return a;
}

// An empty AppName falls back to "Kolba", so the addresses come from SOFTWARE\Kolba.
TNetworkOperations::TNetworkOperations(TKolbaWorkValue& wv)
    : TNetworkOperations(wv,
                         TNetworkAddresses::FromRegistry(wv.AppName.isEmpty() ? QStringLiteral("Kolba") : wv.AppName))
{
}

TNetworkOperations::TNetworkOperations(TKolbaWorkValue& wv, TNetworkAddresses addresses, THttpLimits limits)
    : m_wv(wv), m_addresses(std::move(addresses)), m_limits(limits)
{
}

TNetworkOperations::~TNetworkOperations()
{
    // Waits for every worker, since each holds a reference to this object.
    StopVersionChecks();
}

bool TNetworkOperations::DownloadURLFile(const QString& ADPXMLBLOG, const QString& ADPLocalFile)
{
    if (ADPXMLBLOG.trimmed().isEmpty())
        return false;
    THttpLimits limits = m_limits;
    // Only the feed download follows redirects, up to kFeedRedirects; the cancel flag lets
    // StopVersionChecks end a download in flight.
    limits.maxRedirects = kFeedRedirects;
    THttpClient client(limits);
    client.SetCancelFlag(&m_stopping);
    const THttpReply reply = client.Get(ADPXMLBLOG);
    // A non-2xx status is a failure, so an error page is never saved as the feed.
    if (!reply.transferred || !isSuccess(reply.status))
        return false;
    // Checked on disk: a cut feed on a full disk is a failed download, not a feed.
    return kolba::platform::WriteWholeFile(QFile::encodeName(ADPLocalFile).toStdString(), reply.body.constData(),
                                           size_t(reply.body.size())) == 0;
}

QString TNetworkOperations::CheckNewVersion()
{
    if (m_addresses.feed.isEmpty())
        return {};
    // Checks take turns here, since all of them download into the same temp file under Path_Tmp.
    const std::lock_guard<std::mutex> turn(m_checkMutex);
    const QString local = m_wv.Path_Tmp + QStringLiteral("temp.adpheadlines.xml");
    if (!DownloadURLFile(m_addresses.feed, local))
        throw std::runtime_error("Unable to connect to the Internet, make sure you are connected!");
    // From here the temp file is removed on every exit, whether the open below throws or the
    // version is returned.
    const kolba::ScopeExit removeFile([&] { QFile::remove(local); });
    QFile file(local);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Can't locate the *headlines* file?!");
    // A feed that is not well-formed, or has no item, gives an empty version.
    return NewestFeedVersion(file.readAll());
}

QString TNetworkOperations::PostDataFirstRunCounter()
{
    if (m_addresses.firstRun.isEmpty())
        return QString::fromLatin1(kNoConnect);
    const QByteArray body = "ver_kolba=" + GetAppFileVersion().toUtf8();
    const QList<QPair<QByteArray, QByteArray>> headers = {
        {"User-Agent", "Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.9.0.10) Gecko/2009042316 Firefox/3.0.10"},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
        {"Accept-Language", "ru,en-us;q=0.7,en;q=0.3"},
        {"Accept-Charset", "windows-1251,utf-8;q=0.7,*;q=0.7"},
        {"Content-Type", "application/x-www-form-urlencoded; charset=utf8"},
    };
    THttpClient client(m_limits);
    const THttpReply reply = client.Post(m_addresses.firstRun, body, headers);
    if (!reply.transferred)
        return QString::fromLatin1(kNoConnect);
    // With limits that follow no redirects a 302 arrives as it is; it counts as an answered report
    // with an empty answer, so the key is still set to "1".
    if (reply.status == 302)
        return {};
    if (!isSuccess(reply.status))
        return QString::fromLatin1(kNoConnect);
    return QString::fromUtf8(reply.body).trimmed();
}

void TNetworkOperations::FirstRunCounter()
{
    TStringList& params = m_wv.paramsINI;
    if (params.Values(QString::fromLatin1(kFirstRunKey)) == QLatin1String("1"))
        return;
    if (m_addresses.firstRun.isEmpty())
        return;
    const QString answer = PostDataFirstRunCounter();
    // Any answer but kNoConnect, even the empty one of a 302, marks the report done.
    params.SetValues(QString::fromLatin1(kFirstRunKey),
                     answer == QLatin1String(kNoConnect) ? QString() : QStringLiteral("1"));
}

QString FooterVersionText(const QString& ver_kolba, const QString& ownVersion, const QString& msgNewVersion,
                          const QString& msgCurVersion, const QString& msgUpToDate)
{
    const auto newest = ParseVersion(ver_kolba);
    const auto own = ParseVersion(ownVersion);
    if (!newest || !own)
        return {};
    // Compared as numbers part by part: newest "5.1" against own "5.0.9" gives {5,1} and {5,0,9},
    // and 0 is below 1 in the second part, so the text is the new-version message, " 5.1 (", the
    // current-version message and " 5.0.9)"; an own version equal or newer gets the up-to-date
    // message, one that does not parse gets "".
    if (CompareVersions(*own, *newest) < 0)
        return msgNewVersion + QLatin1Char(' ') + ver_kolba + QStringLiteral(" (") + msgCurVersion + QLatin1Char(' ') +
               ownVersion + QLatin1Char(')');
    return msgUpToDate;
}

void TNetworkOperations::UpdateFooterVersion(const QString& ver_kolba)
{
    // An empty ver_kolba skips parsing and hides the footer.
    const QString text = ver_kolba.isEmpty() ? QString()
                                             : FooterVersionText(ver_kolba, GetAppFileVersion(),
                                                                 m_wv.Text(QStringLiteral("msgNewVersionKolba")),
                                                                 m_wv.Text(QStringLiteral("msgCurVersionKolba")),
                                                                 m_wv.Text(QStringLiteral("msgUseNewVersionKolba")));
    // A version that is not a number counts as none.
    m_wv.FooterNewVersion = text;
    m_wv.FooterNewVersionVisible = !text.isEmpty();
}

void TNetworkOperations::StartVersionCheck()
{
    // Reaping first keeps the list from growing across repeated checks; the queued finished signal
    // reaps again through m_context.
    reapFinished();
    auto thread = std::make_unique<TNewThread>(*this);
    TNewThread* t = thread.get();
    QObject::connect(
        t, &QThread::finished, &m_context, [this] { reapFinished(); }, Qt::QueuedConnection);
    m_threads.push_back(std::move(thread));
    t->start(QThread::IdlePriority);
}

void TNetworkOperations::reapFinished()
{
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        if ((*it)->isFinished()) {
            (*it)->wait();
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
}

int TNetworkOperations::RunningChecks()
{
    reapFinished();
    // Counts only threads still running, since finished ones are reaped first.
    return static_cast<int>(m_threads.size());
}

void TNetworkOperations::StopVersionChecks()
{
    // Set before waiting, so downloads in flight are cancelled through the client's cancel flag
    // instead of running to their timeouts.
    m_stopping = true;
    for (auto& t : m_threads) {
        // The worker may be waiting for its call on this thread: deliver it (it is dropped).
        while (!t->wait(20))
            QCoreApplication::sendPostedEvents(t.get(), QEvent::MetaCall);
    }
    m_threads.clear();
    // Cleared once all workers are gone, so later checks run normally.
    m_stopping = false;
}
