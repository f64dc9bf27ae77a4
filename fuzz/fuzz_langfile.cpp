// Reads any bytes as a language file and overlays the built-in texts with it.
#include "shell/uLocalization.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QList<TTextPair> builtIn = BuiltInTexts(QStringLiteral("Kolba"));
    QStringList lines;
    for (const TTextPair& item : builtIn)
        lines << item.first + QLatin1Char('=') + item.second;
    TStringList texts(lines);

    TStringList file;
    file.LoadFromBytes(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
                       TEncoding::Default);
    const int applied = ApplyLanguageFile(texts, file);
    if (applied < 0 || applied > file.Count() || texts.Count() > builtIn.size())
        __builtin_trap();
    for (int i = 0; i < texts.Count(); ++i) {
        const QString text = texts.ValueFromIndex(i);
        if (text.isEmpty())
            __builtin_trap();  // an emptied text must have removed its key
        // A counting text never grows: a plural group gives one of its forms.
        for (qint64 n : {qint64(0), qint64(1), qint64(3), qint64(11), qint64(21), qint64(-5)})
            if (PluralText(text, n).size() > text.size())
                __builtin_trap();
    }
    return 0;
}
