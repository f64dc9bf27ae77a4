// Rendered icon pictures kept between runs in the user's cache folder, so that a
// returning start neither searches the icon theme nor decodes its files.
// An icon made through the store answers from the kept pictures and makes the
// real icon only for a size or mode it has not drawn before; the file is
// rewritten when something new was drawn. The kept pictures belong to one
// "key" (theme, its files' times, Qt, style, pixel ratio): another key drops them.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>

namespace kolba::shell {

class TIconStore final : public QObject {
    Q_OBJECT

public:
    // What is kept of one icon.
    struct TEntry {
        QString name;                        // the theme name the icon answered
        bool named = false;                  // name was asked and is known
        bool null = false;                   // the icon turned out empty
        QHash<quint64, QImage> pixmaps;      // by request (size, mode, state)
        QHash<quint64, QSize> actualSizes;   // by request (size, mode, state)
        QHash<quint64, QList<QSize>> sizes;  // available sizes by (mode, state)
    };

    // path: the file; key: what the pictures are valid for (CurrentKey()).
    TIconStore(QString path, QString key, QObject* parent = nullptr);
    ~TIconStore() override;

    // An icon answered from the store; make gives the real icon on a miss.
    QIcon Icon(const QString& id, std::function<QIcon()> make);

    // Writes the file when something new was kept; true when it is up to date. A
    // failed write keeps the old file and its reason (LastError).
    bool Save();
    QString LastError() const { return m_lastError; }

    // The bytes of a store file, and back. Parse gives false (and nothing) for a
    // file of another key or of any damage.
    static QByteArray Serialize(const QString& key, const QHash<QString, TEntry>& entries);
    static bool Parse(const QByteArray& bytes, const QString& key, QHash<QString, TEntry>& entries);

    // The key for the running application: icon theme and its files' times,
    // Qt's version, the style, the pixel ratio, the program file.
    static QString CurrentKey();

    // The store installed on the application object, if any.
    static TIconStore* Installed();
    // Makes the application's store at path (its key is CurrentKey()).
    static TIconStore* Install(const QString& path);

    static quint64 RequestKey(const QSize& size, QIcon::Mode mode, QIcon::State state);

    TEntry& Entry(const QString& id) { return m_entries[id]; }
    // What is kept of id; null when nothing is.
    const TEntry* Find(const QString& id) const
    {
        const auto it = m_entries.constFind(id);
        return it == m_entries.constEnd() ? nullptr : &*it;
    }
    void Changed();

private:
    QString m_path;
    QString m_key;
    QHash<QString, TEntry> m_entries;
    bool m_dirty = false;
    QString m_lastError;
    QTimer m_saveTimer;
};

}  // namespace kolba::shell
