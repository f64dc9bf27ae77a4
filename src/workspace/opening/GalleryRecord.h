// The new gallery record: what a page brings into the gallery, and the one writer
// of such records into the gallery's dataset.
#pragma once

#include "workspace/DrawCurrentImage.h"
#include "workspace/GalleryStore.h"

#include <QByteArray>
#include <QImage>
#include <QSet>
#include <QString>

#include <memory>

class TMemData;
class TmdKolbaWorkValue;
struct TReadPage;

namespace kolba::workspace {

// Sets the flag for a scope and clears it again, also when an error leaves.
class TNoChange {
public:
    explicit TNoChange(bool& flag) : m_flag(flag) { m_flag = true; }
    ~TNoChange() { m_flag = false; }
    TNoChange(const TNoChange&) = delete;
    TNoChange& operator=(const TNoChange&) = delete;

private:
    bool& m_flag;
};

// What a new record holds besides the common fields.
struct TNewRecord {
    QString path;
    QString name;
    int multiIndex = -1;
    bool multiFile = false;
    int width = 0, height = 0;
    int dpiH = 96, dpiV = 96;
    QImage thumbnail;                 // the record thumbnail, as the page is stored (grey stays grey)
    std::shared_ptr<TReadPage> read;  // a huge page as read, for the viewer
};

// A resolution as the records keep it: rounded half to even, then the effective one.
int RoundedDpi(double dpi);

// Page images of the records, so new PDF pages do not take their names.
QSet<QString> RecordPaths(TMemData& ds);

// Appends records to the gallery's dataset: the crop frame by the default margins,
// the common fields, the fields of the page, and (for a page of an earlier run)
// the edits it kept. The viewer is offered a huge page as it was read.
class TGalleryRecordWriter {
public:
    TGalleryRecordWriter(TMemData& ds, TmdKolbaWorkValue& wv);
    // kept: the record of an earlier run this page comes back as (its edits).
    void Insert(const TNewRecord& r, const TGalleryPage* kept);
    // The id of the last record appended, -1 before the first.
    int LastId() const { return m_lastId; }

private:
    void setFields(const TNewRecord& r, const TBorderPoint& border, const TGalleryPage* kept);

    TMemData& m_ds;
    TmdKolbaWorkValue& m_wv;
    TDrawCurrentImage m_draw;
    const QByteArray m_profile;
    int m_lastId = -1;
};

}  // namespace kolba::workspace
