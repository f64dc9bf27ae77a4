// Writes the English language file of the built-in texts: kolba_langgen <file>.
#include "shell/uLocalization.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // Exactly one argument is expected after the program name; it exits 2 on wrong usage, 1 if the
    // file cannot be written, and 0 on success.
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: kolba_langgen <language file>\n");
        return 2;
    }
    const QString path = args[1];
    // The parent folder is made first, so a path into a folder that does not exist yet can still
    // be written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const TStringList file(LanguageFileLines(BuiltInTexts(QStringLiteral("Kolba"))));
    if (!file.SaveToFile(path, TEncoding::UTF8)) {
        std::fprintf(stderr, "kolba_langgen: cannot write %s\n", qUtf8Printable(path));
        return 1;
    }
    return 0;
}
