// The gallery's record on disk: one SQLite database beside scandocs, so a run that did
// not close (a crash, a kill, a power cut, the end of the session) can give its gallery
// back as it was. The in-memory dataset stays the working copy; every change of it is
// written here in one transaction.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

struct sqlite3;
class TMemData;

namespace kolba::workspace {

// The gallery fields a restart needs, by their dataset names.
const QStringList& GalleryStoreFields();

// One gallery record as the database keeps it: its fields by name.
struct TGalleryPage {
    QVariantMap fields;    // MultiIndex -1: every page of the file
    bool recorded = true;  // false: a file in scandocs that no record named
    QString path() const { return fields.value(QStringLiteral("image_path")).toString(); }
    int multiIndex() const { return fields.value(QStringLiteral("MultiIndex")).toInt(); }
};

class TGalleryStore {
public:
    TGalleryStore() = default;
    ~TGalleryStore();
    TGalleryStore(const TGalleryStore&) = delete;
    TGalleryStore& operator=(const TGalleryStore&) = delete;

    // "gallery.db" in the folder that holds scandocs.
    static QString PathFor(const QString& scandocs);

    // Opens the database beside scandocs, making it when missing. The records of the
    // gallery of an earlier run become kept pages. A damaged database (or one of a
    // newer schema) is set aside under another name and a new one made. False when
    // no database could be opened: Error() says why, and the gallery goes on in memory.
    bool Open(const QString& scandocs);
    bool IsOpen() const { return m_db != nullptr; }
    QString Path() const { return m_path; }
    // The name a damaged database was set aside under at Open (empty when none).
    QString SetAsideAs() const { return m_setAside; }
    // Why the last open or write failed.
    QString Error() const { return m_error; }

    // Writes the gallery's records as they are now (only what changed since the last
    // commit), in one transaction. The page files in the program's folders are synced,
    // file and folder, before their records commit.
    bool Commit(const TMemData& images);

    // The pages of earlier runs not yet taken back, in their order.
    std::vector<TGalleryPage> KeptPages() const;
    // Keeps more pages for a later start (files no record named).
    bool Keep(const QStringList& files);
    // Forgets the kept pages that the gallery now holds (same file and page).
    bool ForgetKeptInGallery();
    // Forgets the gallery's own records (the close deleted their files); kept pages stay.
    bool ForgetGallery();

    // A printed file that could not be opened is named to the user once: NoteNamed
    // records it (by its name, size and time), WasNamed says whether that same file
    // was named before.
    bool WasNamed(const QString& path) const;
    void NoteNamed(const QString& path);

private:
    bool exec(const char* sql);
    bool fail(const QString& what);
    bool prepareSchema();
    void close();
    bool syncPageFiles(const QStringList& paths);
    // Many page files synced by one sync of each file system their folders are on,
    // where it syncs them all: 1 done, 0 not such a file system, -1 failed.
    int syncFileSystems(const QStringList& files, const QSet<QString>& folders);

    sqlite3* m_db = nullptr;
    QString m_path;
    QString m_ownFolder;  // the program's folder that holds scandocs (ending with '/')
    QString m_setAside;
    QString m_error;
    QHash<int, QVariantList> m_committed;  // by record id
    // The revision of each record whose row m_committed holds, in the dataset last
    // committed: a record of the same revision is not read again.
    QHash<int, quint64> m_revisions;
    const TMemData* m_revisionsOf = nullptr;
    QSet<QString> m_synced;
};

// True when path starts as a BMP, PNG, JPEG or TIFF file does (its first bytes), so
// it can be offered as a page; a cut file is a page too, an empty one is not.
bool LooksLikePageFile(const QString& path);

}  // namespace kolba::workspace
