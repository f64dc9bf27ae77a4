// The list of the gallery's page files that the program keeps in scandocs, so a run
// that did not close (a crash, a kill, the end of the session) can give exactly its
// gallery back. One line per change, appended: "+path" a record of that file came
// into the gallery, "-path" one went.
#pragma once

#include <QString>
#include <QStringList>

namespace kolba::workspace {

// "gallery.pages" in the folder that holds scandocs (ending with '/').
QString GalleryJournalPath(const QString& scandocs);

// Notes that a record of path came into the gallery or left it; files outside
// scandocs are not noted (the user's own files stay where they are).
void NoteGalleryPageAdded(const QString& scandocs, const QString& path);
void NoteGalleryPageRemoved(const QString& scandocs, const QString& path);
// Starts the list again, empty.
void ResetGalleryJournal(const QString& scandocs);

// The page files the list holds records of, in the order they came: only files that
// are still directly in scandocs, regular and not empty.
QStringList GalleryJournalPages(const QString& scandocs);

// True when path holds a whole BMP, PNG, JPEG or TIFF file by its own marks: the size
// a BMP's header gives, a PNG's end chunk, a JPEG's end marker, a TIFF's header and
// first directory inside the file. A cut or empty file is not whole.
bool IsWholePageFile(const QString& path);

}  // namespace kolba::workspace
