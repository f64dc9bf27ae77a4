// What an opening could not do: the reasons a file or a page was not opened, as
// kinds or the system's words, and the one message that tells them at its end.
#pragma once

#include "platform/Failure.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace kolba::workspace {

// Why a file or a page was not opened: a kind, or the words of the system or of a
// reader that gives no kind.
struct TOpenReason {
    std::optional<kolba::TFailureKind> kind;
    QString words;

    static TOpenReason Of(kolba::TFailureKind k) { return {k, {}}; }
    static TOpenReason Words(const QString& w) { return {std::nullopt, w}; }
    // The kind e carries, else its words.
    static TOpenReason Of(const std::exception& e);
    bool Is(kolba::TFailureKind k) const { return kind && *kind == k; }
    bool Empty() const { return !kind && words.isEmpty(); }
    // The reason in the current language, for a message that names file.
    QString Text(const QString& file) const;
};

// The problems of one opening, told once at its end: one sentence, or a list.
class TOpenProblems {
public:
    void Refused(const QString& file, const TOpenReason& reason);
    void PageFailed(const QString& file, int page, const TOpenReason& reason);
    void Cut(const QString& file);
    // A printed file that was not opened stays in folder.
    void KeptIn(const QString& folder) { m_keptIn = folder; }
    // Such a file is no image: it is not named again.
    void NotNamedAgain() { m_notAgain = true; }
    // The message, or "" when nothing went wrong.
    QString Text() const;
    // Shows the message through the dialog service, when there is one.
    void Show() const;

private:
    QStringList m_lines;
    QString m_keptIn;
    bool m_notAgain = false;
};

// Tells, once an opening, that pages printed into from could not be moved into
// folder (error: the errno of the first failure).
void ReportNotMoved(int pages, const QString& folder, const QString& from, int error);

}  // namespace kolba::workspace
