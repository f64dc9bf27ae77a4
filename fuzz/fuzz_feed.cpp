// Reads any bytes as the news feed and compares its version with the program's.
#include "net/FeedParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray xml(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<TFeedItem> items = ReadFeedItems(xml);
    const QString newest = NewestFeedVersion(xml);
    if (items.isEmpty() != newest.isEmpty() && items.isEmpty())
        __builtin_trap();  // a version without an item
    if (const auto v = ParseVersion(newest)) {
        const QList<int> own{1, 0, 0, 0};
        const int a = CompareVersions(*v, own);
        const int b = CompareVersions(own, *v);
        if ((a > 0) != (b < 0) || (a == 0) != (b == 0))
            __builtin_trap();  // the comparison must be antisymmetric
    }
    return 0;
}
