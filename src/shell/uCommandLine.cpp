// Command-line parsing of the main program.
#include "shell/uCommandLine.h"

#include "platform/vcl/TStringList.h"

namespace {

// Lower-casing of the letters A to Z only, for the comparisons.
QString lowerAscii(const QString& s)
{
    // Only A to Z are changed, so non-ASCII letters keep their case.
    QString r = s;
    for (QChar& c : r)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return r;
}

}  // namespace

// Only the words after the last "1" count. For {"1","My","Data","2","Local","Dir"} the result is
// AppDataBase "My Data" and LocalBase "Local Dir". With no "1", both stay empty.
TCommandLineFolders ParseCommandLine(const QStringList& args)
{
    TCommandLineFolders folders;
    int last1 = -1;
    for (int i = 0; i < args.size(); ++i)
        if (lowerAscii(args[i]) == QStringLiteral("1"))
            last1 = i;
    if (last1 < 0)
        return folders;
    bool pastTwo = false;
    for (int i = last1 + 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        // The first "2" is dropped, because pastTwo is still false when it is reached. A later "2"
        // is appended to LocalBase.
        if (pastTwo)
            folders.LocalBase += QLatin1Char(' ') + arg;
        if (lowerAscii(arg) == QStringLiteral("2"))
            pastTwo = true;
        if (!pastTwo)
            folders.AppDataBase += QLatin1Char(' ') + arg;
    }
    // Trimming removes the blank that joining puts before the first word.
    folders.AppDataBase = DelphiTrim(folders.AppDataBase);
    folders.LocalBase = DelphiTrim(folders.LocalBase);
    return folders;
}

int PrinterOutputRequests(const QStringList& args)
{
    int n = 0;
    for (const QString& arg : args)
        if (lowerAscii(arg) == QStringLiteral("1"))
            ++n;
    return n;
}
