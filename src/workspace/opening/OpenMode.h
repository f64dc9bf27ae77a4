// What each open mode means and which files it takes: 0 the printer's pages in
// indocs (after the pages of an ended run), 1 the files the user chooses, 2 the one
// file OpenOneFileName, 3 one page of a TIFF (recorded as OpenOneTIFFFileName's).
#pragma once

#include "workspace/opening/GalleryRecord.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class TDataModHead;
class TMemData;
class TmdKolbaWorkValue;

namespace kolba::workspace {

class TGalleryStore;

// True when path is a file directly in folder (ending with '/').
bool InFolder(const QString& path, const QString& folder);

struct TOpenMode {
    int mode = 1;
    bool printed = false;       // 0: the printer's pages
    bool oneTiff = false;       // 3
    bool responsive = false;    // the printer's pages while the window stays usable
    bool showProgress = false;  // the footer shows the progress: chosen files, or responsive
    QString inDocs;             // the printer's folder
    QString scanDocs;           // where the pages go

    // A printer's page this opening takes from indocs.
    bool FromInDocs(const QString& path) const { return printed && InFolder(path, inDocs); }
};

// keepResponsive: the owner asks that the window stay usable (and there is one).
TOpenMode OpenModeOf(int open_mode, const TmdKolbaWorkValue& wv, bool keepResponsive);

// A file an opening takes, with what the mode makes of it (asked once).
struct TOpenEntry {
    QString path;
    bool fromInDocs = false;             // a printer's page in indocs: it moves into scandocs
    std::optional<TNewRecord> rendered;  // a PDF's page, rendered already
};

// The files of the mode: those the user chooses (goOn false when none), the files of
// the pages of an ended run (recovered) and then the printer's pages, or the one file.
QStringList ChooseFiles(const TOpenMode& mode, TDataModHead& dm, const QStringList& recovered, bool& goOn);

// The entries of files. The printer's mode leaves out a printed page the gallery shows
// already (it could not leave indocs) and a printed file that was named once as no image.
std::vector<TOpenEntry> EntriesToOpen(const QStringList& files, const TOpenMode& mode, TMemData& ds,
                                      const TGalleryStore& store);

}  // namespace kolba::workspace
