// The number of workers for page work.
#include "workspace/uPageJobs.h"

#include <QByteArray>
#include <QFile>
#include <QThread>

#include <algorithm>

namespace kolba::workspace {
namespace {

// MemAvailable of /proc/meminfo in bytes; 0 when unknown.
long long availableMemory()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return 0;
    while (!meminfo.atEnd()) {
        const QByteArray line = meminfo.readLine();
        if (line.startsWith("MemAvailable:"))
            return line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

}  // namespace

int PageWorkerCount(long long pageBytes)
{
    bool ok = false;
    const int forced = qEnvironmentVariableIntValue("KOLBA_PAGE_WORKERS", &ok);
    if (ok && forced > 0)
        return forced;
    int workers = std::max(1, QThread::idealThreadCount());
    // Half the available memory at most, so the rest of the session keeps its room.
    if (const long long available = availableMemory(); available > 0 && pageBytes > 0)
        workers = int(std::clamp<long long>(available / 2 / pageBytes, 1, workers));
    return workers;
}

}  // namespace kolba::workspace
