// The new gallery record and its one writer into the gallery's dataset.
#include "workspace/opening/GalleryRecord.h"

#include "Pattern/uCommands.h"
#include "platform/Rounding.h"
#include "platform/vcl/MemData.h"
#include "shell/mdKolbaValue.h"
#include "workspace/ImageContaner.h"
#include "workspace/ImageFile.h"

namespace kolba::workspace {

int RoundedDpi(double dpi)
{
    // The value is rounded half to even before EffectiveDpi sees it, so 150.5 gives 150 and 151.5
    // gives 152.
    return EffectiveDpi(int(kolba::RoundHalfEven(static_cast<long double>(dpi))));
}

QSet<QString> RecordPaths(TMemData& ds)
{
    QSet<QString> out;
    // The column index is looked up once. Paths are kept as strings, so repeated paths count once,
    // and an empty dataset gives an empty set.
    const int col = ds.FieldIndex(QStringLiteral("image_path"));
    for (int r = 0; r < ds.RecordCount(); ++r)
        out.insert(ds.ValueAt(r, col).toString());
    return out;
}

// The profile bytes are taken once, from Prefix's text as UTF-8, so every record this writer
// appends gets the same cur_qvl even if Prefix changes later.
TGalleryRecordWriter::TGalleryRecordWriter(TMemData& ds, TmdKolbaWorkValue& wv)
    : m_ds(ds), m_wv(wv), m_profile(wv.Prefix.Text().toUtf8())
{
}

void TGalleryRecordWriter::setFields(const TNewRecord& r, const TBorderPoint& border, const TGalleryPage* kept)
{
    TMemData& ds = m_ds;
    ds.FieldByName("pos_x").SetAsFloat(double(border.p0.X));
    ds.FieldByName("pos_y").SetAsFloat(double(border.p0.Y));
    ds.FieldByName("pos1_x").SetAsFloat(double(border.p1.X));
    ds.FieldByName("pos1_y").SetAsFloat(double(border.p1.Y));
    ds.FieldByName("BorderChange").SetAsBoolean(false);
    ds.FieldByName("img").SetValue(r.thumbnail);
    ds.FieldByName("check_img").SetAsBoolean(true);
    // Only records of a multi-file source set num and pdf; other records keep whatever Append gave
    // those fields.
    if (r.multiFile) {
        ds.FieldByName("num").SetAsInteger(m_wv.scan_count);
        ds.FieldByName("pdf").SetAsBoolean(false);
    }
    // sort_id follows the dataset's record count, so records appended later sort after this one.
    ds.FieldByName("sort_id").SetAsInteger(ds.RecordCount());
    ds.FieldByName("image_path").SetAsString(r.path);
    ds.FieldByName("name_img").SetAsString(r.name);
    ds.FieldByName("MultiIndex").SetAsInteger(r.multiIndex);
    ds.FieldByName("MultiFile").SetAsInteger(r.multiFile ? 1 : 0);
    ds.FieldByName("Rotate").SetAsInteger(0);
    ds.FieldByName("img_width").SetAsInteger(r.width);
    ds.FieldByName("img_height").SetAsInteger(r.height);
    ds.FieldByName("img_dpi").SetAsInteger(r.dpiH);
    ds.FieldByName("cur_qvl").SetAsBytes(m_profile);
    // The kept edits are written last, so they override the defaults set above; a kept field that
    // is null or invalid leaves its default in place.
    if (kept)
        for (const char* name : {"name_img", "check_img", "Rotate", "brightness", "contrast", "imgOption", "pos_x",
                                 "pos_y", "pos1_x", "pos1_y", "no_otstup", "BorderChange"}) {
            const QVariant v = kept->fields.value(QLatin1String(name));
            if (!v.isNull() && v.isValid())
                ds.FieldByName(QLatin1String(name)).SetValue(v);
        }
}

void TGalleryRecordWriter::Insert(const TNewRecord& r, const TGalleryPage* kept)
{
    TMemData& ds = m_ds;
    // The frame is worked out before the dataset is touched, so a throw here leaves no half-made
    // record.
    const TBorderPoint border =
        m_draw.GetCurrentLogIniBorderNoPath(r.width, r.height, r.dpiH, r.dpiV, m_wv.Otstup_Default);
    // no_change stays true for the rest of Insert and is cleared again even when an error leaves.
    TNoChange scope(m_wv.no_change);
    ds.DisableControls();
    try {
        ds.Append();
        setFields(r, border, kept);
        ds.Post();
        // The viewer is offered the page only after Post has succeeded, stamped with the record's
        // path and page index.
        if (r.read)
            if (auto* view = qobject_cast<TViewImageContaner*>(m_wv.ImageViewHanlde)) {
                r.read->path = r.path;
                r.read->page = r.multiIndex;
                view->OfferReadPage(r.read);
            }
    } catch (...) {
        // On failure a pending append is cancelled, and controls are enabled again so
        // DisableControls stays balanced; then the error goes on to the caller.
        if (ds.State() != TDataSetState::Browse)
            ds.Cancel();
        ds.EnableControls();
        throw;
    }
    ds.EnableControls();
    AppMediator().Send<TImageen_AppendImage>();
    if (r.multiFile)
        m_wv.UnsaveSet(false);
    // The id is read from the current record, once the append has been posted.
    m_lastId = ds.FieldByName("id").AsInteger();
}

}  // namespace kolba::workspace
