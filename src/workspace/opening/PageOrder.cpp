// The order of the printer's pages: names compared with their numbers as numbers.
#include "workspace/opening/PageOrder.h"

#include <QDir>

#include <algorithm>

namespace kolba::workspace {

namespace {

// Compares names with digit runs taken as numbers, letters without regard to case.
bool NaturalLess(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Leading zeros do not count; then the longer run is the larger number.
            QStringView na = QStringView(a).mid(i, ei - i), nb = QStringView(b).mid(j, ej - j);
            while (na.size() > 1 && na[0] == '0')
                na = na.mid(1);
            while (nb.size() > 1 && nb[0] == '0')
                nb = nb.mid(1);
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (const int c = na.compare(nb); c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toLower(), cb = b[j].toLower();
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    return a < b;
}

}  // namespace

QStringList PrinterPageFiles(const QString& folder)
{
    // The printer names its pages "image…" or by the options' base name or the printed
    // document's name, with the extension of its page format.
    QDir dir(folder);
    dir.setNameFilters({QStringLiteral("image*"), QStringLiteral("*.png"), QStringLiteral("*.bmp"),
                        QStringLiteral("*.jpg"), QStringLiteral("*.tif"), QStringLiteral("*.tiff"),
                        QStringLiteral("*.pdf")});
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);  // names compare without regard to case
    QStringList names = dir.entryList();
    // The printer's own files (".kolba-…": staged pages, its notes) are no pages; a page of a
    // document whose name begins with a dot is.
    names.removeIf([](const QString& n) { return n.startsWith(QLatin1String(".kolba")); });
    std::sort(names.begin(), names.end(), NaturalLess);
    QStringList out;
    for (const QString& n : names)
        out.push_back(folder + n);
    return out;
}

}  // namespace kolba::workspace
