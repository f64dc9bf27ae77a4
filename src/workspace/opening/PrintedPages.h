// Claiming the printer's pages: moving a page file out of indocs under a free name,
// its bytes and both folders synced on the way.
#pragma once

#include <QByteArray>
#include <QString>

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

}  // namespace kolba::workspace
