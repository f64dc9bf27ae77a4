// Claiming the printer's pages: moving a page file out of indocs under a free name,
// its bytes and both folders synced on the way.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace kolba::workspace {

// True when something has the name path (or it cannot be told that nothing has).
bool NameTaken(const QByteArray& path);

// fsync of a file (a link is followed) or of a folder; false with errno set.
bool SyncToDisk(const QByteArray& path, bool folder);
// Starts writing a file's bytes to the disk without waiting, so that a later
// SyncToDisk of it has less left to wait for.
void StartSyncToDisk(const QByteArray& path);

// Moves file into folder (ending with '/') under its own name, or with "_2",
// "_3"... before the extension when that name is taken (never over a file). Returns
// the new path; "" when the file could not be moved: it stays where it was, nothing
// of it is left in folder, and *error (when given) is the errno of the failure.
QString MoveToUniqueName(const QString& file, const QString& folder, int* error = nullptr);

struct TNewRecord;

// Printed pages that could not leave indocs in one opening: how many, and the errno
// of the first.
struct TNotMoved {
    int pages = 0;
    int error = 0;
};

// A printed page leaves indocs for scandocs as its records go into the gallery; one
// that cannot be moved is shown from indocs, where it stays (counted in notMoved).
// Where the file is now; the records name it there.
QString ClaimPrintedFile(const QString& file, std::vector<TNewRecord>& records, const QString& scanDocs,
                         TNotMoved& notMoved);

// A printed PDF leaves indocs for scandocs once its rendered pages are on disk.
void ClaimPrintedPdf(const QString& pdf, const QStringList& pages, const QString& scanDocs);

}  // namespace kolba::workspace
