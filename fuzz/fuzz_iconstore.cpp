// Reads any bytes as the kept icon pictures; what it takes must write back and read again.
#include "shell/IconStore.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using kolba::shell::TIconStore;
    const QString key = QStringLiteral("k");
    QHash<QString, TIconStore::TEntry> entries;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (!TIconStore::Parse(bytes, key, entries)) {
        if (!entries.isEmpty())
            __builtin_trap();  // a refused file leaves nothing behind
        return 0;
    }
    for (const TIconStore::TEntry& e : entries)
        for (const QImage& img : e.pixmaps)
            if (!img.isNull() && (img.width() > 1024 || img.height() > 1024))
                __builtin_trap();
    QHash<QString, TIconStore::TEntry> again;
    if (!TIconStore::Parse(TIconStore::Serialize(key, entries), key, again) || again.size() != entries.size())
        __builtin_trap();
    return 0;
}
