// The gallery's record in SQLite.
#include "workspace/GalleryStore.h"

#include "platform/vcl/MemData.h"
#include "workspace/uOpenFiles.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace kolba::workspace {

namespace {

// The schema, in one place. A database whose user_version is higher is a newer
// program's: it is set aside, not read.
constexpr int kSchemaVersion = 2;

enum class TColumn { Integer, Real, Text };
struct TStoreField {
    const char* name;
    TColumn type;
};
// Order matters. A row's values, the bound parameters and the read columns all follow this array
// by index, and Commit takes index 1 as image_path. Both tables, gallery and kept, get exactly
// these columns.
constexpr TStoreField kFields[] = {
    {"sort_id", TColumn::Integer},      {"image_path", TColumn::Text},    {"MultiIndex", TColumn::Integer},
    {"MultiFile", TColumn::Integer},    {"name_img", TColumn::Text},      {"check_img", TColumn::Integer},
    {"Rotate", TColumn::Integer},       {"brightness", TColumn::Integer}, {"contrast", TColumn::Integer},
    {"imgOption", TColumn::Text},       {"pos_x", TColumn::Real},         {"pos_y", TColumn::Real},
    {"pos1_x", TColumn::Real},          {"pos1_y", TColumn::Real},        {"no_otstup", TColumn::Integer},
    {"BorderChange", TColumn::Integer}, {"img_width", TColumn::Integer},  {"img_height", TColumn::Integer},
    {"img_dpi", TColumn::Integer},      {"num", TColumn::Integer},        {"pdf", TColumn::Integer},
};

// The field names, comma-separated, used as the column list in each SELECT, INSERT and UPDATE.
QString columnList()
{
    QStringList names;
    for (const TStoreField& f : kFields)
        names << QString::fromLatin1(f.name);
    return names.join(QStringLiteral(", "));
}

// The same names, each with its SQL type, for CREATE TABLE.
QString columnDefs()
{
    QStringList defs;
    for (const TStoreField& f : kFields)
        defs << QString::fromLatin1(f.name) + (f.type == TColumn::Integer ? QStringLiteral(" INTEGER")
                                               : f.type == TColumn::Real  ? QStringLiteral(" REAL")
                                                                          : QStringLiteral(" TEXT"));
    return defs.join(QStringLiteral(", "));
}

// Lets TStatement finalize its statement when it leaves scope, on every return path.
struct TStatementFree {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using TStatement = std::unique_ptr<sqlite3_stmt, TStatementFree>;

// Null when SQLite rejects the SQL; the reason is then in sqlite3_errmsg.
TStatement prepare(sqlite3* db, const QString& sql)
{
    sqlite3_stmt* s = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &s, nullptr) != SQLITE_OK)
        return nullptr;
    return TStatement(s);
}

// The field's declared type picks the bind, not the variant's own type. A null or invalid variant
// binds SQL NULL. SQLITE_TRANSIENT makes SQLite copy the text, since bytes dies at the end of this
// block.
void bind(sqlite3_stmt* s, int at, const QVariant& v, TColumn type)
{
    if (v.isNull() || !v.isValid()) {
        sqlite3_bind_null(s, at);
        return;
    }
    switch (type) {
    case TColumn::Integer: sqlite3_bind_int64(s, at, v.toLongLong()); break;
    case TColumn::Real: sqlite3_bind_double(s, at, v.toDouble()); break;
    case TColumn::Text: {
        const QByteArray bytes = v.toString().toUtf8();
        sqlite3_bind_text(s, at, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    }
}

// SQL NULL comes back as an invalid QVariant, matching how bind stores one. This keeps rows read
// back comparable with rows built in memory.
QVariant column(sqlite3_stmt* s, int at, TColumn type)
{
    if (sqlite3_column_type(s, at) == SQLITE_NULL)
        return {};
    switch (type) {
    case TColumn::Integer: return QVariant(qlonglong(sqlite3_column_int64(s, at)));
    case TColumn::Real: return QVariant(sqlite3_column_double(s, at));
    case TColumn::Text:
        return QVariant(
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, at)), sqlite3_column_bytes(s, at)));
    }
    return {};
}

// Example: "/a/b.db" gives "/a". A slash only at the start, or none at all, gives "/".
QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

}  // namespace

const QStringList& GalleryStoreFields()
{
    // Built once on first call and shared by every later caller.
    static const QStringList names = [] {
        QStringList n;
        for (const TStoreField& f : kFields)
            n << QString::fromLatin1(f.name);
        return n;
    }();
    return names;
}

TGalleryStore::~TGalleryStore()
{
    close();
}

QString TGalleryStore::PathFor(const QString& scandocs)
{
    QString folder = scandocs;
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    // Example: "/home/u/scandocs/" gives "/home/u/gallery.db", beside the folder and not inside
    // it.
    return folderOf(folder) + QStringLiteral("/gallery.db");
}

void TGalleryStore::close()
{
    // sqlite3_close_v2 lets the handle be closed even while statements are still open; it is
    // finalized when they are.
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

// Records the message and returns false, so a caller can return fail(...) in one step.
bool TGalleryStore::fail(const QString& what)
{
    m_error = what;
    return false;
}

bool TGalleryStore::exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    // sqlite3_exec's own message is preferred; the handle's last error is the fallback.
    m_error = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
    sqlite3_free(message);
    return false;
}

bool TGalleryStore::prepareSchema()
{
    // A power cut after a commit keeps it: the log is synced at every commit.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL"))
        return false;
    {
        // quick_check's first row reads "ok" when it finds no problem. Any other text is kept as
        // the error.
        TStatement check = prepare(m_db, QStringLiteral("PRAGMA quick_check"));
        if (!check || sqlite3_step(check.get()) != SQLITE_ROW)
            return fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
        const QString result = column(check.get(), 0, TColumn::Text).toString();
        if (result != QLatin1String("ok"))
            return fail(result);
    }
    TStatement version = prepare(m_db, QStringLiteral("PRAGMA user_version"));
    if (!version || sqlite3_step(version.get()) != SQLITE_ROW)
        return fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
    const int found = sqlite3_column_int(version.get(), 0);
    // Finalizes the read before the schema transaction below starts.
    version.reset();
    // This also fails for a database whose version is newer than kSchemaVersion.
    if (found > kSchemaVersion)
        return fail(QStringLiteral("written by a newer version of Kolba"));
    if (found == kSchemaVersion)
        return true;
    // CREATE TABLE IF NOT EXISTS leaves existing tables as they are. kept_id AUTOINCREMENT gives
    // kept pages their order, and named holds one stamp per path.
    const QString sql =
        QStringLiteral("BEGIN IMMEDIATE;"
                       "CREATE TABLE IF NOT EXISTS gallery(id INTEGER PRIMARY KEY, %1);"
                       "CREATE TABLE IF NOT EXISTS kept(kept_id INTEGER PRIMARY KEY AUTOINCREMENT, %1);"
                       "CREATE TABLE IF NOT EXISTS named(path TEXT PRIMARY KEY, size INTEGER, mtime INTEGER);"
                       "PRAGMA user_version=%2;"
                       "COMMIT;")
            .arg(columnDefs())
            .arg(kSchemaVersion);
    // A failure part way through is rolled back, so the version is only set together with the
    // tables.
    if (!exec(sql.toUtf8().constData())) {
        exec("ROLLBACK");
        return false;
    }
    return true;
}

bool TGalleryStore::Open(const QString& scandocs)
{
    // Clears all state of a store opened before, so a failed Open leaves nothing of the old one.
    close();
    m_committed.clear();
    m_revisions.clear();
    m_setAside.clear();
    m_error.clear();
    m_path = PathFor(scandocs);
    m_ownFolder = folderOf(m_path) + QLatin1Char('/');
    const QByteArray name = QFile::encodeName(m_path);
    // The second attempt runs only after a damaged file has been set aside, and it starts a new
    // database.
    for (int attempt = 0; attempt < 2; ++attempt) {
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(name.constData(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
        // The handle is kept even when opening failed, so its error code can be read below.
        m_db = db;
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(m_db, 2000);
            // Extended codes are on, so the primary code is the low byte, as used below.
            sqlite3_extended_result_codes(m_db, 1);
            if (prepareSchema())
                break;
        } else {
            m_error = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        }
        // Codes OK, ROW and DONE mean the last SQLite call succeeded. The failure was one
        // prepareSchema judged itself, such as a quick_check result other than "ok", and those
        // count as damaged too.
        const int code = m_db ? sqlite3_errcode(m_db) & 0xff : rc & 0xff;
        const bool damaged = code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_OK ||
                             code == SQLITE_ROW || code == SQLITE_DONE;
        close();
        if (!damaged || attempt > 0)
            return false;
        // Set aside under a free name, with its log, so nothing of it is lost.
        const QString reason = m_error;
        for (int n = 1;; ++n) {
            // Tries gallery.db.damaged, then gallery.db.damaged2, .damaged3 and so on.
            const QString aside = m_path + QStringLiteral(".damaged") + (n > 1 ? QString::number(n) : QString());
            const QByteArray to = QFile::encodeName(aside);
            // link fails with EEXIST when the name is taken, so an earlier set-aside file is never
            // replaced. The database leaves its path only after it also has the new one.
            if (::link(name.constData(), to.constData()) == 0) {
                ::unlink(name.constData());
                for (const char* suffix : {"-wal", "-shm"})
                    ::rename((name + suffix).constData(), (to + suffix).constData());
                m_setAside = aside;
                break;
            }
            if (errno != EEXIST)
                return fail(reason + QStringLiteral("; it could not be set aside: ") +
                            QString::fromLocal8Bit(std::strerror(errno)));
        }
        // Keeps why the old file was set aside, so the caller can report it even when the new
        // database opens.
        m_error = reason;
    }
    if (!m_db)
        return false;
    // The records of the run before are kept pages now. A page that run took back
    // from the kept ones (and was stopped before it had them all) keeps its place
    // there, with that run's edits; the pages of a file kept whole stay in it.
    const QString cols = columnList();
    // In one transaction: gallery pages of a file kept whole are dropped, kept rows matching a
    // gallery row by image_path and MultiIndex take that row's values (the lowest id if several),
    // and the other gallery rows are appended to kept in sort_id, id order. Then gallery is
    // emptied.
    const QString move =
        QStringLiteral("BEGIN IMMEDIATE;"
                       "DELETE FROM gallery WHERE MultiIndex >= 0 AND image_path IN "
                       "(SELECT image_path FROM kept WHERE MultiIndex = -1);"
                       "UPDATE kept SET (%1) = (SELECT %1 FROM gallery g WHERE g.image_path = kept.image_path "
                       "AND g.MultiIndex = kept.MultiIndex ORDER BY g.id LIMIT 1) "
                       "WHERE (image_path, MultiIndex) IN (SELECT image_path, MultiIndex FROM gallery);"
                       "INSERT INTO kept(%1) SELECT %1 FROM gallery WHERE (image_path, MultiIndex) NOT IN "
                       "(SELECT image_path, MultiIndex FROM kept) ORDER BY sort_id, id;"
                       "DELETE FROM gallery;"
                       "COMMIT;")
            .arg(cols);
    // On failure the handle is closed, so the store is never used after only part of the move.
    if (!exec(move.toUtf8().constData())) {
        exec("ROLLBACK");
        const QString reason = m_error;
        close();
        return fail(reason);
    }
    return true;
}

namespace {

// From this many files on, a whole file system's sync is the quicker: a sync a file
// empties the disk's write cache once for each.
constexpr qsizetype kWholeSyncFiles = 32;

// File systems whose syncfs writes back every changed file and folder, commits the
// journal and empties the disk's write cache: ext2/3/4, XFS, Btrfs, F2FS.
bool SyncsWhole(int fd)
{
    struct statfs fs {};
    // A failed fstatfs counts as not whole, which sends the caller to per-file syncs.
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:
    case 0x58465342UL:
    case 0x9123683EUL:
    case 0xF2F52010UL: return true;
    default: return false;
    }
}

// Folders held open, closed when it ends.
struct TOpenFolders {
    std::vector<int> fds;
    TOpenFolders() = default;
    TOpenFolders(const TOpenFolders&) = delete;
    TOpenFolders& operator=(const TOpenFolders&) = delete;
    ~TOpenFolders()
    {
        for (int fd : fds)
            ::close(fd);
    }
};

}  // namespace

// Returns -1 on an error (with the message set), 0 when some folder's file system is not one
// SyncsWhole accepts so nothing was synced, and 1 when done.
int TGalleryStore::syncFileSystems(const QStringList& files, const QSet<QString>& folders)
{
    const auto failed = [this](const QString& what, int error) {
        fail(what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
        return -1;
    };
    // One folder of each file system, held open through the sync: an error of a
    // write-back before it is still reported to it.
    TOpenFolders held;
    std::vector<dev_t> devices;
    for (const QString& f : folders) {
        const int fd = ::open(QFile::encodeName(f).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return failed(f, errno);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !SyncsWhole(fd)) {
            ::close(fd);
            return 0;
        }
        // One descriptor per device, so each file system is synced once however many folders lie
        // on it.
        if (std::find(devices.begin(), devices.end(), st.st_dev) != devices.end()) {
            ::close(fd);
            continue;
        }
        devices.push_back(st.st_dev);
        held.fds.push_back(fd);
    }
    for (int fd : held.fds)
        if (::syncfs(fd) != 0)
            return failed(QStringLiteral("sync"), errno);
    // Each file's own write-back errors: its pages are on the disk by now, so this waits for nothing.
    for (const QString& p : files) {
        // A file that is gone by now is skipped.
        const int fd = ::open(QFile::encodeName(p).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT)
            continue;
        if (fd < 0)
            return failed(p, errno);
        const bool ok =
            ::sync_file_range(fd, 0, 0,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0;
        // errno is saved before close, which may change it.
        const int error = errno;
        ::close(fd);
        if (!ok)
            return failed(p, error);
    }
    return 1;
}

// Only files inside the store's own folder are synced, each once. m_synced skips files synced by
// an earlier call.
bool TGalleryStore::syncPageFiles(const QStringList& paths)
{
    QStringList todo;
    QSet<QString> listed;
    for (const QString& p : paths)
        if (!m_synced.contains(p) && p.startsWith(m_ownFolder) && !listed.contains(p)) {
            listed.insert(p);
            todo << p;
        }
    // With 32 or more files, whole file systems are tried first. A result of 0 falls through to
    // the per-file syncs.
    if (todo.size() >= kWholeSyncFiles) {
        QSet<QString> folders;
        for (const QString& p : todo)
            folders.insert(folderOf(p));
        const int whole = syncFileSystems(todo, folders);
        if (whole < 0)
            return false;
        if (whole > 0) {
            for (const QString& p : todo)
                m_synced.insert(p);
            return true;
        }
    }
    // All of them on their way to the disk first, then synced on a few threads: each
    // sync waits for its file's own writes, which go on together.
    for (const QString& p : todo)
        StartSyncToDisk(QFile::encodeName(p));
    std::vector<int> errors(size_t(todo.size()), 0);
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        // Each worker takes the next index atomically, so each file is synced by exactly one
        // thread. Errors go to that file's own slot, and a vanished file is not an error.
        for (qsizetype i; (i = next++) < todo.size();)
            if (!SyncToDisk(QFile::encodeName(todo.at(i)), false) && errno != ENOENT)
                errors[size_t(i)] = errno;
    };
    {
        std::vector<std::jthread> threads;
        // Extra threads number min(4, n/8) - 1, next to the calling thread. With 20 files that is
        // one extra thread, with 40 files three, and under 16 files none.
        for (qsizetype t = 1; t < std::min<qsizetype>(4, todo.size() / 8); ++t) {
            try {
                threads.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
        // Leaving this block joins every jthread, so all errors are in place before they are read.
        work();
    }
    QSet<QString> folders;
    // The first failing file in list order is reported. Files before it are already marked as
    // synced.
    for (qsizetype i = 0; i < todo.size(); ++i) {
        if (errors[size_t(i)])
            return fail(todo.at(i) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errors[size_t(i)])));
        folders.insert(folderOf(todo.at(i)));
        m_synced.insert(todo.at(i));
    }
    // Each folder holding the files is passed to SyncToDisk only after every file has succeeded.
    for (const QString& f : folders)
        if (!SyncToDisk(QFile::encodeName(f), true))
            return fail(f + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

bool TGalleryStore::Commit(const TMemData& images)
{
    if (!m_db)
        return false;
    // Revisions belong to one dataset. Committing a different TMemData clears them, so every row
    // is compared by value once.
    if (m_revisionsOf != &images) {
        m_revisions.clear();
        m_revisionsOf = &images;
    }
    // changed maps a record id to its values in kFields order. changedRevision holds the revision
    // to remember once the commit succeeds.
    QHash<int, QVariantList> changed;  // rows new or changed since the last commit
    QHash<int, quint64> changedRevision;
    QStringList files;
    int present = 0;  // records of m_committed still in the dataset
    if (images.Active()) {
        const int idCol = images.FieldIndex(QStringLiteral("id"));
        std::vector<int> cols;
        for (const TStoreField& f : kFields)
            cols.push_back(images.FieldIndex(QString::fromLatin1(f.name)));
        // A row whose revision matches the last committed one is skipped unread. Otherwise its
        // values are built, and a field the dataset lacks becomes null.
        for (int r = 0; r < images.RecordCount(); ++r) {
            const int id = images.ValueAt(r, idCol).toInt();
            const quint64 revision = images.RevisionAt(r);
            const auto known = m_revisions.find(id);
            if (known != m_revisions.end() && *known == revision) {
                ++present;
                continue;
            }
            QVariantList row;
            row.reserve(qsizetype(cols.size()));
            for (int c : cols)
                row << (c >= 0 ? images.ValueAt(r, c) : QVariant());
            const auto was = m_committed.constFind(id);
            if (was != m_committed.cend()) {
                ++present;
                // The values are unchanged even though the revision moved, so only the revision is
                // updated.
                if (*was == row) {
                    m_revisions.insert(id, revision);
                    continue;
                }
            }
            // The image_path of each new or changed row. These page files are synced before the
            // transaction, so a committed row's file is already on disk.
            files << row.at(1).toString();
            changed.insert(id, std::move(row));
            changedRevision.insert(id, revision);
        }
    }
    QList<int> gone;
    // present counts committed ids still seen. A shortfall means some were deleted. For example,
    // committed {1, 2, 3} against a dataset with 1 and 3 gives gone {2}.
    if (present != m_committed.size()) {
        QSet<int> ids;
        if (images.Active()) {
            const int idCol = images.FieldIndex(QStringLiteral("id"));
            for (int r = 0; r < images.RecordCount(); ++r)
                ids.insert(images.ValueAt(r, idCol).toInt());
        }
        for (auto it = m_committed.cbegin(); it != m_committed.cend(); ++it)
            if (!ids.contains(it.key()))
                gone << it.key();
    }
    // Nothing new and nothing gone: no transaction is opened.
    if (files.isEmpty() && gone.isEmpty())
        return true;
    if (!syncPageFiles(files))
        return false;
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    const auto rollback = [&] {
        // The message is read before ROLLBACK can replace it.
        const QString reason = QString::fromUtf8(sqlite3_errmsg(m_db));
        exec("ROLLBACK");
        return fail(reason);
    };
    if (!gone.isEmpty()) {
        TStatement del = prepare(m_db, QStringLiteral("DELETE FROM gallery WHERE id = ?"));
        if (!del)
            return rollback();
        for (int id : gone) {
            sqlite3_bind_int64(del.get(), 1, id);
            if (sqlite3_step(del.get()) != SQLITE_DONE)
                return rollback();
            sqlite3_reset(del.get());
        }
    }
    // One '?' for id plus one per field: 22 for the 21 fields.
    QString marks = QStringLiteral("?");
    for (size_t i = 0; i < std::size(kFields); ++i)
        marks += QStringLiteral(", ?");
    TStatement put =
        prepare(m_db, QStringLiteral("INSERT OR REPLACE INTO gallery(id, %1) VALUES (%2)").arg(columnList(), marks));
    if (!put)
        return rollback();
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        sqlite3_bind_int64(put.get(), 1, it.key());
        for (size_t i = 0; i < std::size(kFields); ++i)
            bind(put.get(), int(i) + 2, it.value().at(qsizetype(i)), kFields[i].type);
        if (sqlite3_step(put.get()) != SQLITE_DONE)
            return rollback();
        sqlite3_reset(put.get());
    }
    put.reset();
    // When the commit fails, the in-memory maps stay as they were, so the next Commit tries the
    // same rows again.
    if (!exec("COMMIT")) {
        const QString reason = m_error;
        exec("ROLLBACK");
        return fail(reason);
    }
    // Updated only after COMMIT, so m_committed and m_revisions follow what the database holds.
    for (int id : gone) {
        m_committed.remove(id);
        m_revisions.remove(id);
    }
    for (auto it = changed.begin(); it != changed.end(); ++it) {
        m_committed.insert(it.key(), std::move(it.value()));
        m_revisions.insert(it.key(), changedRevision.value(it.key()));
    }
    return true;
}

std::vector<TGalleryPage> TGalleryStore::KeptPages() const
{
    std::vector<TGalleryPage> out;
    if (!m_db)
        return out;
    // Pages come back in kept_id order, each keyed by field name. A failed prepare gives an empty
    // list.
    TStatement q = prepare(m_db, QStringLiteral("SELECT %1 FROM kept ORDER BY kept_id").arg(columnList()));
    while (q && sqlite3_step(q.get()) == SQLITE_ROW) {
        TGalleryPage p;
        for (size_t i = 0; i < std::size(kFields); ++i)
            p.fields.insert(QString::fromLatin1(kFields[i].name), column(q.get(), int(i), kFields[i].type));
        out.push_back(std::move(p));
    }
    return out;
}

// Each file is recorded as kept whole: MultiIndex -1, check_img 1, and its file name as name_img.
// The files are synced before the transaction.
bool TGalleryStore::Keep(const QStringList& files)
{
    if (!m_db)
        return false;
    if (files.isEmpty())
        return true;
    if (!syncPageFiles(files) || !exec("BEGIN IMMEDIATE"))
        return false;
    TStatement put = prepare(
        m_db, QStringLiteral("INSERT INTO kept(image_path, name_img, MultiIndex, check_img) VALUES (?, ?, -1, 1)"));
    for (const QString& f : files) {
        // A failed prepare leaves put null, and that ends the loop the same way a failed step
        // does.
        if (!put)
            break;
        bind(put.get(), 1, f, TColumn::Text);
        bind(put.get(), 2, QFileInfo(f).fileName(), TColumn::Text);
        if (sqlite3_step(put.get()) != SQLITE_DONE) {
            put.reset();
            break;
        }
        sqlite3_reset(put.get());
    }
    if (!put) {
        const QString reason = QString::fromUtf8(sqlite3_errmsg(m_db));
        exec("ROLLBACK");
        return fail(reason);
    }
    put.reset();
    // When COMMIT fails, the transaction is rolled back and false is returned.
    return exec("COMMIT") || (exec("ROLLBACK"), false);
}

bool TGalleryStore::ForgetKeptInGallery()
{
    if (!m_db)
        return false;
    // A file kept whole (MultiIndex -1) is in the gallery when any page of it is.
    return exec("DELETE FROM kept WHERE (image_path, MultiIndex) IN (SELECT image_path, MultiIndex FROM gallery) "
                "OR (MultiIndex = -1 AND image_path IN (SELECT image_path FROM gallery))");
}

bool TGalleryStore::ForgetGallery()
{
    if (!m_db)
        return false;
    // The maps are cleared too, so the next Commit writes every row again.
    m_committed.clear();
    m_revisions.clear();
    return exec("DELETE FROM gallery");
}

namespace {

// A file's size and modification time in nanoseconds; false when it is not there.
bool fileStamp(const QString& path, qint64& size, qint64& mtime)
{
    struct stat st = {};
    // lstat: a symlink's own size and time are used, not those of its target.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    size = qint64(st.st_size);
    // Example: 2 s and 5 ns give 2000000005.
    mtime = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

}  // namespace

// True only when a row exists and both the size and the time match the file now. Any change to the
// file makes it false.
bool TGalleryStore::WasNamed(const QString& path) const
{
    qint64 size = 0, mtime = 0;
    if (!m_db || !fileStamp(path, size, mtime))
        return false;
    TStatement q = prepare(m_db, QStringLiteral("SELECT size, mtime FROM named WHERE path = ?"));
    if (!q)
        return false;
    bind(q.get(), 1, path, TColumn::Text);
    return sqlite3_step(q.get()) == SQLITE_ROW && sqlite3_column_int64(q.get(), 0) == size &&
           sqlite3_column_int64(q.get(), 1) == mtime;
}

// A missing file or a failed prepare notes nothing. The step's result is not checked, and the
// write commits on its own.
void TGalleryStore::NoteNamed(const QString& path)
{
    qint64 size = 0, mtime = 0;
    if (!m_db || !fileStamp(path, size, mtime))
        return;
    TStatement q = prepare(m_db, QStringLiteral("INSERT OR REPLACE INTO named(path, size, mtime) VALUES (?, ?, ?)"));
    if (!q)
        return;
    bind(q.get(), 1, path, TColumn::Text);
    sqlite3_bind_int64(q.get(), 2, size);
    sqlite3_bind_int64(q.get(), 3, mtime);
    sqlite3_step(q.get());
}

// Looks only at the leading marks, unlike IsWholePageFile. A file of fewer than 4 bytes is
// rejected.
bool LooksLikePageFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(8);
    if (head.size() < 4)
        return false;
    return head.startsWith("BM") || head.startsWith("\x89PNG") || head.startsWith("\xff\xd8\xff") ||
           head.startsWith(QByteArrayView("II*\0", 4)) || head.startsWith(QByteArrayView("MM\0*", 4));
}

}  // namespace kolba::workspace
