// The icon store: the kept pictures, the file they live in, and icons answered from them.
#include "shell/IconStore.h"

#include "platform/CheckedFile.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QStyle>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <optional>

namespace kolba::shell {

namespace {

// File format marker and version. A file with another marker or version is discarded whole by
// Parse.
constexpr char kMagic[8] = {'K', 'O', 'L', 'B', 'A', 'I', 'C', 'N'};
constexpr quint32 kVersion = 1;
// Limits on what Parse accepts: file size, number of entries, keyed answers per map and per sizes
// list, and image side.
constexpr qsizetype kMaxFile = 64 * 1024 * 1024;
constexpr quint32 kMaxIcons = 4096;
constexpr quint32 kMaxPerIcon = 1024;
constexpr qint32 kMaxSide = 1024;
// The object name by which Installed finds the store among the application's direct children.
const QString kObjectName = QStringLiteral("kolbaIconStore");

// Only 4-byte-per-pixel formats are kept, since WriteImage and ReadImage copy width times 4 bytes
// of each row.
bool KeptFormat(qint32 f)
{
    return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied;
}

// A picture as the store keeps it: 32 bits a pixel.
QImage Keepable(QImage img)
{
    if (img.isNull() || KeptFormat(img.format()))
        return img;
    return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Writes width, height, format and packed rows; for example, 16 x 16 gives rows of 64 bytes, 1024
// bytes in all. A null image writes 0, 0 and an empty array.
void WriteImage(QDataStream& out, const QImage& img)
{
    out << qint32(img.width()) << qint32(img.height()) << qint32(img.format());
    QByteArray bytes;
    if (!img.isNull()) {
        const qsizetype row = qsizetype(img.width()) * 4;
        bytes.resize(row * img.height());
        for (int y = 0; y < img.height(); ++y)
            std::memcpy(bytes.data() + row * y, img.constScanLine(y), size_t(row));
    }
    out << bytes;
}

bool ReadImage(QDataStream& in, QImage& img)
{
    qint32 w = 0, h = 0, format = 0;
    QByteArray bytes;
    in >> w >> h >> format >> bytes;
    if (in.status() != QDataStream::Ok)
        return false;
    // This is the null-image record that WriteImage writes.
    if (w == 0 && h == 0 && bytes.isEmpty()) {
        img = QImage();
        return true;
    }
    // Sides must be 1 to 1024 and the byte count must match the packed rows exactly, so the
    // allocation never exceeds 1024 x 1024 pixels.
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || !KeptFormat(format))
        return false;
    const qsizetype row = qsizetype(w) * 4;
    if (bytes.size() != row * h)
        return false;
    img = QImage(w, h, QImage::Format(format));
    // An allocation failure gives a null image, and the read fails.
    if (img.isNull())
        return false;
    for (int y = 0; y < h; ++y)
        std::memcpy(img.scanLine(y), bytes.constData() + row * y, size_t(row));
    return true;
}

// There is no range check; the size is kept as read.
bool ReadSize(QDataStream& in, QSize& size)
{
    qint32 w = 0, h = 0;
    in >> w >> h;
    size = QSize(w, h);
    return in.status() == QDataStream::Ok;
}

// A count, then that many request keys, each with its value as read by readValue.
template <class T, class F> bool ReadKeyed(QDataStream& in, QHash<quint64, T>& into, F readValue)
{
    // A count above kMaxPerIcon fails the read. A key repeated in the stream keeps its last value.
    quint32 n = 0;
    in >> n;
    if (in.status() != QDataStream::Ok || n > kMaxPerIcon)
        return false;
    for (quint32 j = 0; j < n; ++j) {
        quint64 k = 0;
        T value;
        in >> k;
        if (in.status() != QDataStream::Ok || !readValue(in, value))
            return false;
        into.insert(k, value);
    }
    return true;
}

// What the engines of one icon (and its copies) share.
struct TStoredIconState {
    // store is a guarded pointer, so once the store is destroyed the engines still work but keep
    // nothing.
    QPointer<TIconStore> store;
    QString id;
    std::function<QIcon()> make;
    // real is the made icon, built at most once per state; pixmaps caches this run's answers by
    // request key.
    std::optional<QIcon> real;
    QHash<quint64, QPixmap> pixmaps;

    // Runs make on first need, then records the icon's name and nullness in the store entry and
    // marks it named. Later runs can then answer iconName and isNull without making the icon.
    const QIcon& Real()
    {
        if (!real) {
            real = make ? make() : QIcon();
            if (store) {
                TIconStore::TEntry& e = store->Entry(id);
                e.name = real->name();
                e.null = real->isNull();
                e.named = true;
                store->Changed();
            }
        }
        return *real;
    }
};

// Answers from the store's kept pictures first and builds the real icon only for requests the
// store lacks. Clones share one state, so copies of an icon share its made icon and cache.
class TStoredIconEngine final : public QIconEngine {
public:
    explicit TStoredIconEngine(std::shared_ptr<TStoredIconState> state) : m_s(std::move(state)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Requests are in device pixels: a 16 x 16 rect at ratio 2 asks for 32 x 32.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        painter->drawPixmap(rect, pixmap(rect.size() * dpr, mode, state));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // Three layers are tried in order: this state's pixmaps, then the store's kept image for
        // the same key, then the real icon. The real icon's answer is stored after conversion to
        // 32 bits.
        const quint64 k = TIconStore::RequestKey(size, mode, state);
        if (const auto it = m_s->pixmaps.constFind(k); it != m_s->pixmaps.constEnd())
            return *it;
        QPixmap pm;
        bool kept = false;
        if (const TIconStore::TEntry* e = keptEntry()) {
            if (const auto img = e->pixmaps.constFind(k); img != e->pixmaps.constEnd()) {
                pm = QPixmap::fromImage(*img);
                kept = true;
            }
        }
        if (!kept) {
            pm = m_s->Real().pixmap(size, mode, state);
            if (m_s->store) {
                m_s->store->Entry(m_s->id).pixmaps.insert(k, Keepable(pm.toImage()));
                m_s->store->Changed();
            }
        }
        m_s->pixmaps.insert(k, pm);
        return pm;
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // Above ratio 1 the store is bypassed. For example, 64 x 64 at scale 2 asks the real icon
        // for 32 x 32 at ratio 2, which runs make.
        if (scale <= 1.0)
            return pixmap(size, mode, state);
        const QSize logical(qRound(size.width() / scale), qRound(size.height() / scale));
        return m_s->Real().pixmap(logical, scale, mode, state);
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return keptOr(&TIconStore::TEntry::actualSizes, TIconStore::RequestKey(size, mode, state),
                      [&] { return m_s->Real().actualSize(size, mode, state); });
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        // All sizes form one answer per mode and state, keyed with size 0 x 0.
        return keptOr(&TIconStore::TEntry::sizes, TIconStore::RequestKey(QSize(0, 0), mode, state),
                      [&] { return m_s->Real().availableSizes(mode, state); });
    }

    QString iconName() override
    {
        const TIconStore::TEntry* e = keptEntry();
        // The kept name is used only once an earlier run recorded it; otherwise Real makes the
        // icon and records it.
        return e && e->named ? e->name : m_s->Real().name();
    }

    bool isNull() override
    {
        const TIconStore::TEntry* e = keptEntry();
        return e && e->named ? e->null : m_s->Real().isNull();
    }

    QString key() const override { return QStringLiteral("TStoredIconEngine"); }

    // QIcon owns the engine it is given.
    QIconEngine* clone() const override { return new TStoredIconEngine(m_s); }

private:
    // Null once the store is destroyed.
    const TIconStore::TEntry* keptEntry() const { return m_s->store ? m_s->store->Find(m_s->id) : nullptr; }

    // The kept answer to request k, or the icon's own, which is then kept.
    template <class T, class Compute>
    T keptOr(QHash<quint64, T> TIconStore::TEntry::*answers, quint64 k, Compute compute)
    {
        // answers picks either actualSizes or sizes of the entry. A miss computes the answer from
        // the real icon, keeps it and schedules a save.
        if (const TIconStore::TEntry* e = keptEntry()) {
            if (const auto it = (e->*answers).constFind(k); it != (e->*answers).constEnd())
                return *it;
        }
        T value = compute();
        if (m_s->store) {
            (m_s->store->Entry(m_s->id).*answers).insert(k, value);
            m_s->store->Changed();
        }
        return value;
    }

    std::shared_ptr<TStoredIconState> m_s;
};

// Modification time, size and inode of a file or folder; empty when it is missing.
QString Stamp(const QString& path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Combines path, modification time in seconds and nanoseconds, size and inode, so replacing or
    // touching the file changes the stamp.
    return QStringLiteral("%1 %2.%3 %4 %5")
        .arg(path)
        .arg(qlonglong(st.st_mtim.tv_sec))
        .arg(qlonglong(st.st_mtim.tv_nsec))
        .arg(qlonglong(st.st_size))
        .arg(qulonglong(st.st_ino));
}

}  // namespace

TIconStore::TIconStore(QString path, QString key, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_key(std::move(key))
{
    // One save happens 2 seconds after the first change of a burst.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(2000);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] { Save(); });
    QFile file(m_path);
    // Files over kMaxFile are ignored. Parse leaves the entries empty when the file is malformed
    // or was made under another key.
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxFile)
        Parse(file.readAll(), m_key, m_entries);
}

TIconStore::~TIconStore()
{
    // Writes any pending changes when the store goes away.
    Save();
}

quint64 TIconStore::RequestKey(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    // Width is in bits 0-15, height in 16-31, mode in 32-39 and state in 40-47. For example, 32 x
    // 24, Disabled (1), Off (1) gives 32 + (24 << 16) + (1 << 32) + (1 << 40) = 1103808167968.
    // Sides above 65535 wrap.
    return quint64(quint32(size.width()) & 0xFFFFu) | (quint64(quint32(size.height()) & 0xFFFFu) << 16) |
           (quint64(quint8(mode)) << 32) | (quint64(quint8(state)) << 40);
}

QIcon TIconStore::Icon(const QString& id, std::function<QIcon()> make)
{
    // Each call makes a fresh state, so two icons with the same id share the kept entry but not
    // the made icon or this run's pixmaps.
    auto state = std::make_shared<TStoredIconState>();
    state->store = this;
    state->id = id;
    state->make = std::move(make);
    // QIcon owns the engine it is given.
    return QIcon(new TStoredIconEngine(std::move(state)));
}

void TIconStore::Changed()
{
    m_dirty = true;
    // A running timer is not restarted, so a stream of further changes does not postpone the save.
    if (!m_saveTimer.isActive())
        m_saveTimer.start();
}

bool TIconStore::Save()
{
    // If nothing changed since the last save, nothing is written.
    if (!m_dirty)
        return true;
    m_saveTimer.stop();
    const QFileInfo info(m_path);
    // A folder that cannot be made leaves the store dirty, so a later save tries again.
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // Every byte checked before the old file is replaced: a full disk or a file-size
    // limit leaves the kept pictures as they were, and the reason is told once.
    const QByteArray bytes = Serialize(m_key, m_entries);
    if (const int error = kolba::platform::WriteWholeFile(QFile::encodeName(m_path).toStdString(), bytes.constData(),
                                                          size_t(bytes.size()))) {
        const QString reason = QString::fromLocal8Bit(kolba::platform::SystemReason(error).c_str());
        m_lastError = reason;
        qWarning("Kolba: the icon cache %s was not saved: %s", qPrintable(m_path), qPrintable(reason));
        m_dirty = false;  // not tried again on every new picture of this run
        return false;
    }
    m_lastError.clear();
    m_dirty = false;
    return true;
}

QByteArray TIconStore::Serialize(const QString& key, const QHash<QString, TEntry>& entries)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // A fixed stream version, matched in Parse, keeps the encoding the same whatever Qt is
    // running.
    out.setVersion(QDataStream::Qt_6_0);
    out.writeRawData(kMagic, sizeof kMagic);
    // The layout is marker, version, key and entry count, then for each entry its id, name, named,
    // null and the three keyed maps, each led by its count.
    out << kVersion << key << quint32(entries.size());
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const TEntry& e = it.value();
        out << it.key() << e.name << e.named << e.null;
        out << quint32(e.pixmaps.size());
        for (auto p = e.pixmaps.constBegin(); p != e.pixmaps.constEnd(); ++p) {
            out << p.key();
            WriteImage(out, p.value());
        }
        out << quint32(e.actualSizes.size());
        for (auto a = e.actualSizes.constBegin(); a != e.actualSizes.constEnd(); ++a)
            out << a.key() << qint32(a->width()) << qint32(a->height());
        out << quint32(e.sizes.size());
        for (auto s = e.sizes.constBegin(); s != e.sizes.constEnd(); ++s) {
            out << s.key() << quint32(s->size());
            for (const QSize& size : *s)
                out << qint32(size.width()) << qint32(size.height());
        }
    }
    return bytes;
}

bool TIconStore::Parse(const QByteArray& bytes, const QString& key, QHash<QString, TEntry>& entries)
{
    // All or nothing: entries are cleared first and set only after the whole file reads with no
    // bytes left over.
    entries.clear();
    if (bytes.size() > kMaxFile)
        return false;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    char magic[sizeof kMagic] = {};
    if (in.readRawData(magic, sizeof magic) != int(sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0)
        return false;
    quint32 version = 0, count = 0;
    QString fileKey;
    in >> version >> fileKey >> count;
    // A key other than the current one discards the file. A change of Qt, theme, style, ratio,
    // theme files or program file therefore starts an empty store.
    if (in.status() != QDataStream::Ok || version != kVersion || fileKey != key || count > kMaxIcons)
        return false;
    QHash<QString, TEntry> read;
    for (quint32 i = 0; i < count; ++i) {
        QString id;
        TEntry e;
        in >> id >> e.name >> e.named >> e.null;
        const bool ok = ReadKeyed(in, e.pixmaps, ReadImage) && ReadKeyed(in, e.actualSizes, ReadSize) &&
                        ReadKeyed(in, e.sizes, [](QDataStream& s, QList<QSize>& sizes) {
                            quint32 m = 0;
                            s >> m;
                            if (s.status() != QDataStream::Ok || m > kMaxPerIcon)
                                return false;
                            for (quint32 j = 0; j < m; ++j) {
                                QSize size;
                                if (!ReadSize(s, size))
                                    return false;
                                sizes << size;
                            }
                            return true;
                        });
        if (!ok)
            return false;
        read.insert(id, std::move(e));
    }
    // Trailing bytes reject the file.
    if (!in.atEnd())
        return false;
    entries = std::move(read);
    return true;
}

QString TIconStore::CurrentKey()
{
    QStringList parts;
    parts << QStringLiteral("qt ") + QString::fromLatin1(qVersion());
    parts << QStringLiteral("theme ") + QIcon::themeName() + QLatin1Char(' ') + QIcon::fallbackThemeName();
    // Platform, style and ratio are added only with a widget application.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        parts << QStringLiteral("platform ") + QGuiApplication::platformName();
        parts << QStringLiteral("style ") + QApplication::style()->name();
        parts << QStringLiteral("ratio ") + QString::number(qApp->devicePixelRatio());
    }
    QStringList themes = {QIcon::themeName(), QIcon::fallbackThemeName(), QStringLiteral("hicolor")};
    themes.removeAll(QString());
    themes.removeDuplicates();
    for (const QString& dir : QIcon::themeSearchPaths()) {
        // Resource paths are skipped, as they are not on disk for stat.
        if (dir.startsWith(QLatin1Char(':')))
            continue;
        for (const QString& theme : themes) {
            const QString base = dir + QLatin1Char('/') + theme;
            // For each theme in each folder, the theme folder, its index.theme and its
            // icon-theme.cache are stamped when present.
            for (const QString& path :
                 {base, base + QStringLiteral("/index.theme"), base + QStringLiteral("/icon-theme.cache")})
                if (const QString s = Stamp(path); !s.isEmpty())
                    parts << s;
        }
    }
    // The program file's stamp makes a rebuilt program start a new store.
    if (const QString s = Stamp(QCoreApplication::applicationFilePath()); !s.isEmpty())
        parts << s;
    return parts.join(QLatin1Char('\n'));
}

TIconStore* TIconStore::Installed()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Only a direct child of the application named kObjectName counts.
    return app ? app->findChild<TIconStore*>(kObjectName, Qt::FindDirectChildrenOnly) : nullptr;
}

TIconStore* TIconStore::Install(const QString& path)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    // An already installed store is returned as it is, even if path differs.
    if (TIconStore* old = Installed())
        return old;
    // The application object owns its store.
    auto* store = new TIconStore(path, CurrentKey(), app);
    store->setObjectName(kObjectName);
    return store;
}

}  // namespace kolba::shell
