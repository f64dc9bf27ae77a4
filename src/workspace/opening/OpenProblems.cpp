// The problems of an opening, worded in the current language and shown once.
#include "workspace/opening/OpenProblems.h"

#include "platform/CheckedFile.h"
#include "platform/DialogService.h"
#include "shell/uLocalization.h"

namespace kolba::workspace {

using kolba::platform::Dialogs;
using kolba::platform::TMsgDlgBtn;
using kolba::platform::TMsgDlgType;

TOpenReason TOpenReason::Of(const std::exception& e)
{
    kolba::TFailureKind k;
    // A failure kind is preferred to the exception's text; otherwise what() becomes the words,
    // read as UTF-8.
    if (kolba::FailureKindOf(e, k))
        return Of(k);
    return Words(QString::fromUtf8(e.what()));
}

QString TOpenReason::Text(const QString& file) const
{
    // When a kind is set, its text wins over any words.
    if (kind)
        return FailureText(*kind);
    return OwnReasonText(words, file);
}

void TOpenProblems::Refused(const QString& file, const TOpenReason& reason)
{
    m_lines.push_back(TextOf(QStringLiteral("msgFileNotOpened")).arg(file, reason.Text(file)));
}

void TOpenProblems::PageFailed(const QString& file, int page, const TOpenReason& reason)
{
    // Pages are counted from 0 inside the code but shown from 1: page 0 appears as "1".
    m_lines.push_back(
        TextOf(QStringLiteral("msgPageNotOpened")).arg(QString::number(page + 1), file, reason.Text(file)));
}

void TOpenProblems::Cut(const QString& file)
{
    m_lines.push_back(TextOf(QStringLiteral("msgFileCut")).arg(file));
}

QString TOpenProblems::Text() const
{
    if (m_lines.isEmpty())
        return {};
    // A single problem is shown as its sentence alone; two or more get the heading and a bulleted
    // list, one bullet per line.
    QString text = m_lines.size() == 1 ? m_lines.front()
                                       : TextOf(QStringLiteral("msgOpenProblems")) + QStringLiteral("\n\n\u2022 ") +
                                             m_lines.join(QStringLiteral("\n\u2022 "));
    if (!m_keptIn.isEmpty())
        text += QStringLiteral("\n\n") + TextOf(QStringLiteral("msgPrintedFilesKept")).arg(m_keptIn);
    // The not-again sentence is only added after the kept-in sentence; NotNamedAgain alone adds
    // nothing.
    if (!m_keptIn.isEmpty() && m_notAgain)
        text += QLatin1Char(' ') + TextOf(QStringLiteral("msgPrintedFilesNotNamedAgain"));
    return text;
}

void TOpenProblems::Show() const
{
    if (const QString text = Text(); !text.isEmpty())
        Dialogs().MessageDlg(text, TMsgDlgType::Error, {TMsgDlgBtn::OK});
}

void ReportNotMoved(int pages, const QString& folder, const QString& from, int error)
{
    QString text = TextOf(QStringLiteral("msgPagesNotMoved"));
    // This English text is used when the localized one is empty; PluralText picks each
    // {singular|plural} form by pages, and %1 to %4 become the count, folder, system reason and
    // from.
    if (text.isEmpty())
        text = QStringLiteral("%1 printed {page|pages} could not be moved into %2: %3. {It stays|They stay} in %4, "
                              "and the gallery shows {it|them} from there.");
    Dialogs().MessageDlg(PluralText(text, pages)
                             .arg(pages)
                             .arg(folder, QString::fromLocal8Bit(kolba::platform::SystemReason(error).c_str()), from),
                         TMsgDlgType::Warning, {TMsgDlgBtn::OK});
}

}  // namespace kolba::workspace
