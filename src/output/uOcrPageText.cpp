// The text of one recognized page.
#include "output/uOcrPageText.h"

#include <QStringList>

namespace kolba::output {

QString OcrPageText(const QString& engineText)
{
    QString text = engineText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

}  // namespace kolba::output
