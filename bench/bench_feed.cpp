// A feed of the largest size the program downloads (1 MiB, about 4000 items) read
// by the feed reader, and by Qt's DOM as the peer, both answering the first version.
#include "net/FeedParser.h"

#include <QDomDocument>

#include <benchmark/benchmark.h>

namespace {

QByteArray bigFeed()
{
    QByteArray xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Kolba</title>";
    for (int i = 0; xml.size() < 1000 * 1024; ++i)
        xml += "<item><title>Release " + QByteArray::number(i) + "</title><link>https://kolba.test/r/" +
               QByteArray::number(i) +
               "</link><description>Notes of the release with some text to read.</description>"
               "<ver_kolba>5.0." +
               QByteArray::number(i) + ".0</ver_kolba></item>";
    return xml + "</channel></rss>";
}

const QByteArray& feed()
{
    static const QByteArray f = bigFeed();
    return f;
}

void FeedReader(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(NewestFeedVersion(feed()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * feed().size());
}

void QtDomPeer(benchmark::State& state)
{
    for (auto _ : state) {
        QDomDocument doc;
        doc.setContent(feed());
        const QString v =
            doc.documentElement().firstChildElement().firstChildElement("item").firstChildElement("ver_kolba").text();
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * feed().size());
}

BENCHMARK(FeedReader)->Unit(benchmark::kMillisecond);
BENCHMARK(QtDomPeer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
