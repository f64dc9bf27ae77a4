// Whole-file writes whose every byte is checked: each write and the close, the size
// on disk, then a rename over the target. A full disk, a file-size limit (SIGXFSZ is
// ignored, so the write fails with EFBIG) or an I/O error leaves the old file as it was.
#pragma once

#include <QByteArray>
#include <QString>

namespace kolba::shell {

// Writes bytes to path through a hidden temporary beside it. sync: also flush the file
// to the disk before the rename. False with the system's reason ("No space left on
// device", "File too large") in *reason.
bool WriteWholeFileChecked(const QString& path, const QByteArray& bytes, bool sync, QString* reason);

}  // namespace kolba::shell
