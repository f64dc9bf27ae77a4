// The gallery form's record operations: ticks, order (sort_id), moving,
// deleting, quarter turns with the crop frame, image options, save and copy.
#include "Pattern/uCommands.h"
#include "platform/DialogService.h"
#include "platform/Rounding.h"
#include "shell/dmHead.h"
#include "shell/uLocalization.h"
#include "workspace/ImageFile.h"
#include "workspace/ImageGalleryENF.h"
#include "workspace/ImageGalleryENFScopes.h"

#include <QBuffer>

#include <algorithm>

using kolba::platform::Dialogs;
using kolba::platform::TModalResult;
using kolba::platform::TMsgDlgBtn;
using kolba::platform::TMsgDlgType;
using namespace kolba::workspace::gallery;

namespace {

constexpr long double kMmPerInch = 25.4L;

// Puts dsImages back on the dataset it showed and clears no_change at the end
// of an operation, also when a handler raised on the way.
class RestoreDataSource {
public:
    // Captures the dataset the source shows when the guard is made; with a null source nothing is
    // captured and the destructor only clears the flag.
    RestoreDataSource(TDataSource* ds, bool& flag) : m_ds(ds), m_set(ds ? ds->DataSet() : nullptr), m_flag(flag) {}
    ~RestoreDataSource()
    {
        m_flag = false;
        // Re-binds only when something changed the source's dataset during the scope, so an
        // unchanged binding is left alone.
        if (m_ds && m_ds->DataSet() != m_set)
            m_ds->SetDataSet(m_set);
    }
    RestoreDataSource(const RestoreDataSource&) = delete;
    RestoreDataSource& operator=(const RestoreDataSource&) = delete;

private:
    TDataSource* m_ds;
    TMemData* m_set;
    bool& m_flag;
};

}  // namespace

// ---- the pure rules

TRotateStep NextRotate(int Rotate, bool GoToClock)
{
    // Clockwise is one quarter backwards in the stored angle: Rotate 0 becomes 270 and 180 becomes
    // 90. The viewer is told to spin 270 counter-clockwise, which ends where one clockwise quarter
    // would.
    if (GoToClock)
        return {270, Rotate == 0 ? 270 : Rotate - 90};
    // Counter-clockwise adds 90 and wraps 360 to 0, so 270 gives Rotate 0 with a spin of 90.
    const int a = Rotate + 90;
    return {90, a == 360 ? 0 : a};
}

TCropFrame RotateCropFrame(const TCropFrame& frame, long double W, long double H, int spin)
{
    // The spin becomes whole quarter turns with halves rounded to even: 90 gives 1, 270 gives 3,
    // 45 (0.5) gives 0. A spin of zero or less runs no turn and returns the frame unchanged.
    const long long turns = kolba::RoundHalfEven(static_cast<long double>(spin) / 90.0L);
    TCropFrame f = frame;
    for (long long k = 1; k <= turns; ++k) {
        // Each turn swaps the page's sides, so the side subtracted from alternates. Example: W
        // 210, H 297, frame (10, 20, 100, 50), one turn with B = 210: (20, 110, 50, 200).
        const long double B = (k % 2 == 1) ? W : H;
        f = {f.y0, B - f.x1, f.y1, B - f.x0};
    }
    return f;
}

// ---- ticks

void TfrmIamgeGalleryEN::ImageEnMView1CheckboxClick(int idx, bool checked)
{
    if (!hasImages())
        return;
    TMemData& ds = images();
    // no_change stays set through the edit and post. The locate leaves the cursor on the ticked
    // record, and ControlsOff keeps bound controls from following each move.
    FlagScope noChange(wv().no_change);
    ControlsOff off(ds);
    // A thumbnail id with no matching record edits nothing.
    if (LocateId(ds, "id", ImageEnMView1->ImageID(idx)))
        EditRecord(ds, [checked](TMemData& d) { d.FieldByName("check_img").SetAsBoolean(checked); });
}

void TfrmIamgeGalleryEN::CheckAll(bool c)
{
    if (!hasImages())
        return;
    TMemData& ds = images();
    // The view's ticks change first; the records follow in the loop below.
    ImageEnMView1->SetAllChecked(c);
    // The current record's id, so the cursor can be put back after the loop has visited every
    // ticked record.
    const int current = ds.FieldByName("id").AsInteger();
    // The ticks do not move records, so the rows found once hold for the whole loop.
    const QHash<int, int> rows = ds.RowsByValue(QStringLiteral("id"));
    {
        ControlsOff off(ds);
        for (int i = 0; i < ImageEnMView1->ImageCount(); ++i) {
            // Thumbnails whose id has no record are skipped.
            const auto row = rows.constFind(ImageEnMView1->ImageID(i));
            if (row == rows.constEnd())
                continue;
            // Set anew for each record, because the guard of the previous pass cleared it.
            FlagScope noChange(wv().no_change);
            // RowsByValue rows start at 0 and MoveTo counts from 1, so row 0 is record 1.
            ds.MoveTo(*row + 1);
            EditRecord(ds, [c](TMemData& d) { d.FieldByName("check_img").SetAsBoolean(c); });
        }
    }
    // Runs after ControlsOff has ended, so bound controls show the record that was current before.
    LocateId(ds, "id", current);
}

// ---- order

void TfrmIamgeGalleryEN::SortID()
{
    TMemData& ds = images();
    // With mdImages closed nothing is renumbered.
    if (!ds.Active())
        return;
    // The ids in the order the thumbnails stand, which becomes the new sort_id order.
    QList<int> ids;
    ids.reserve(ImageEnMView1->ImageCount());
    for (int i = 0; i < ImageEnMView1->ImageCount(); ++i)
        ids.push_back(ImageEnMView1->ImageID(i));
    // Every record of a thumbnail at once, by its id; mdImages keeps itself sorted by
    // sort_id, and the cursor stays on the current record.
    FlagScope noChange(wv().no_change);
    ControlsOff off(ds);
    ds.RenumberSortField(QStringLiteral("id"), ids);
}

void TfrmIamgeGalleryEN::moveSelected(int step)
{
    if (!hasImages())
        return;
    // SelectedIndex is -1 when nothing is selected.
    const int sel = ImageEnMView1->SelectedIndex();
    // Example: with 5 thumbnails, moving index 4 down gives 5, which is out of range, so nothing
    // moves.
    const int to = sel + step;
    // The first thumbnail does not go up, nor the last down.
    if (sel < 0 || to < 0 || to >= ImageEnMView1->ImageCount())
        return;
    ImageEnMView1->MoveImage(sel, to);
    // The moved thumbnail stays selected, so repeated Up or Down presses keep moving the same
    // image.
    ImageEnMView1->SetSelectedIndex(to);
    // The records' sort_id is rewritten from the view's new order.
    SortID();
}

void TfrmIamgeGalleryEN::acnImageUPExecute()
{
    moveSelected(-1);
}

void TfrmIamgeGalleryEN::acnImageDownExecute()
{
    moveSelected(1);
}

// ---- the thumbnails the tools act on

void TfrmIamgeGalleryEN::selectShownIfNone()
{
    if (ImageEnMView1->SelectedCount() > 0 || !hasImages())
        return;
    const int idx = ImageEnMView1->IndexOfID(images().FieldByName("id").AsInteger());
    // If the current record has no thumbnail, nothing gets selected.
    if (idx >= 0)
        ImageEnMView1->SetSelectedIndex(idx);
}

// ---- deleting

void TfrmIamgeGalleryEN::acnImageDeleteExecute()
{
    if (!hasImages())
        return;
    TMemData& ds = images();
    // The page shown counts as selected, so Delete with no selection acts on it.
    selectShownIfNone();
    // Nothing selected: nothing would be deleted, so nothing is asked.
    const TModalResult answer =
        ImageEnMView1->SelectedCount() == 0
            ? TModalResult::No
            : Dialogs().MessageDlg(TextOf(QStringLiteral("msgDeleteFromImageGallerey")), TMsgDlgType::Confirmation,
                                   {TMsgDlgBtn::Yes, TMsgDlgBtn::No});
    if (answer == TModalResult::Yes) {
        QList<int> indices = ImageEnMView1->SelectedIndices();
        // Ascending order lets the loop below delete from the highest index down.
        std::sort(indices.begin(), indices.end());
        // Ids are read before any deletion, because each DeleteImage shifts the indices after it.
        QList<int> ids;
        for (int i : indices)
            ids.push_back(ImageEnMView1->ImageID(i));
        {
            ControlsOff off(ds);
            // Deleting from the back keeps the smaller indices valid. For selected [1, 3], index 3
            // goes first; deleting 1 first would make 3 name the former index 4.
            for (int k = int(indices.size()) - 1; k >= 0; --k) {
                // A thumbnail whose record is not found stays in the view.
                if (!LocateId(ds, "id", ids[k]))
                    continue;
                {
                    FlagScope noChange(wv().no_change);
                    ds.Delete();  // the image file stays on disk
                    ImageEnMView1->DeleteImage(indices[k]);
                }
                // The footer is refreshed after each deleted record.
                AppMediator().Send<TFooterWindow_Refresh>();
            }
        }
        // The thumbnail that took the place of the first one deleted is selected next.
        if (!indices.isEmpty() && ImageEnMView1->ImageCount() > 0)
            ImageEnMView1->SetSelectedIndex(std::min(indices.first(), ImageEnMView1->ImageCount() - 1));
    }
    // Whatever the answer, the cursor follows the selected thumbnail.
    const int sel = ImageEnMView1->SelectedIndex();
    if (sel >= 0)
        LocateId(ds, "id", ImageEnMView1->ImageID(sel));
    if (ImageEnMView1->ImageCount() == 0)
        AppMediator().Send<TImageen_HideButtonGoOnlyOne>();
    AppMediator().Send<TImageViewer_ShowCurImage>();
    // The remaining records get sort_id renumbered without gaps from the view's order.
    SortID();
}

// ---- turning

void TfrmIamgeGalleryEN::acnIamgeRotateExecute()
{
    ImageRotateFULL(false);
}

void TfrmIamgeGalleryEN::btnRotateRightClick()
{
    ImageRotateFULL(true);
}

void TfrmIamgeGalleryEN::btnRotate180Click()
{
    // A half turn is two clockwise quarter turns, each run through every selected record.
    ImageRotateFULL(true);
    ImageRotateFULL(true);
}

void TfrmIamgeGalleryEN::ImageRotateFULL(bool Rotor)
{
    if (!hasImages())
        return;
    TMemData& ds = images();
    selectShownIfNone();
    QList<int> ids;
    // Thumbnails turn in the view first; their ids are kept so the loop below can reach their
    // records.
    for (int i : ImageEnMView1->SelectedIndices()) {
        ids.push_back(ImageEnMView1->ImageID(i));
        ImageEnMView1->RotateImage(i, Rotor);
    }
    // Restores dsImages' dataset and clears no_change when the function ends, also if a turn
    // raises.
    RestoreDataSource restore(dm().dsImages, wv().no_change);
    wv().no_change = true;
    ControlsOff off(ds);
    const int current = ds.FieldByName("id").AsInteger();
    for (int id : ids)
        if (LocateId(ds, "id", id))
            GoRotate(Rotor, id == current);
    LocateId(ds, "id", current);
}

void TfrmIamgeGalleryEN::GoRotate(bool GoToClock, bool cur_image)
{
    TMemData& ds = images();
    // The step is derived from the record's stored Rotate, so repeated turns accumulate: 0, 90,
    // 180, 270, 0.
    const TRotateStep step = NextRotate(ds.FieldByName("Rotate").AsInteger(), GoToClock);
    if (cur_image)
        AppMediator().Send<TImageViewer_Rotate>(step.rotate_spin);
    else
        RotateCropRect(step.rotate_spin);
    // The work value gets the record's new angle before the record is posted.
    wv().SetRotateImage(step.Rotate);
    FlagScope noChange(wv().no_change);
    ControlsOff off(ds);
    EditRecord(ds, [&](TMemData& d) { d.FieldByName("Rotate").SetAsInteger(step.Rotate); });
    wv().UnsaveSet(false);
}

void TfrmIamgeGalleryEN::RotateCropRect(int spin)
{
    TMemData& ds = images();
    const TCropFrame frame{ds.FieldByName("pos_x").AsFloat(), ds.FieldByName("pos_y").AsFloat(),
                           ds.FieldByName("pos1_x").AsFloat(), ds.FieldByName("pos1_y").AsFloat()};
    // A record without a resolution is taken at the default one, as its file would be read.
    int dpi = ds.FieldByName("img_dpi").AsInteger();
    // A resolution of 0 or less would make the division below meaningless, so the default is used.
    if (dpi <= 0)
        dpi = kolba::workspace::kDefaultDpi;
    // Page size in millimetres. Example: 2480 x 3508 pixels at 300 dpi is about 209.97 x 297.0 mm.
    long double W = ds.FieldByName("img_width").AsInteger() / static_cast<long double>(dpi) * kMmPerInch;
    long double H = ds.FieldByName("img_height").AsInteger() / static_cast<long double>(dpi) * kMmPerInch;
    const int rotate = ds.FieldByName("Rotate").AsInteger();
    // At 90 or 270 the page is shown on its side, so W and H are swapped to the shown sides, as
    // RotateCropFrame expects.
    if (rotate == 90 || rotate == 270)
        std::swap(W, H);
    const TCropFrame turned = RotateCropFrame(frame, W, H, spin);
    // Left set on return. In ImageRotateFULL, the RestoreDataSource guard clears it when the loop
    // ends.
    wv().no_change = true;
    ControlsOff off(ds);
    EditRecord(ds, [&](TMemData& d) {
        // The long double results are narrowed to double for the float fields.
        d.FieldByName("pos_x").SetAsFloat(static_cast<double>(turned.x0));
        d.FieldByName("pos_y").SetAsFloat(static_cast<double>(turned.y0));
        d.FieldByName("pos1_x").SetAsFloat(static_cast<double>(turned.x1));
        d.FieldByName("pos1_y").SetAsFloat(static_cast<double>(turned.y1));
    });
}

// ---- image options

void TfrmIamgeGalleryEN::ImageEnMView1DblClick(int)
{
    // A double-click opens options only when dsImages shows mdImages, not the assembly.
    if (dm().dsImages && dm().dsImages->DataSet() == dm().mdImages)
        openImageOptions();
}

void TfrmIamgeGalleryEN::btnOptionClick()
{
    if (hasImages())
        openImageOptions();
}

void TfrmIamgeGalleryEN::openImageOptions()
{
    if (!hasImages())
        return;
    TMemData& ds = images();
    TmdKolbaWorkValue& v = wv();
    // The dialog starts from the record's own brightness and contrast.
    v.SetBrightness(ds.FieldByName("brightness").AsInteger());
    v.SetContrast(ds.FieldByName("contrast").AsInteger());
    v.no_change = true;
    // With no dialog installed, the result counts as a cancel and no record changes.
    const TModalResult result = ExecImgOptions ? ExecImgOptions() : TModalResult::Cancel;
    {
        ControlsOff off(ds);
        if (result == TModalResult::Ok) {
            const int b = v.Brightness(), c = v.Contrast();
            // Any non-zero setting marks the image as adjusted. Example: brightness 0, contrast -5
            // gives "1"; both 0 give "0".
            const QString option = (b != 0 || c != 0) ? QStringLiteral("1") : QStringLiteral("0");
            EditRecord(ds, [&](TMemData& d) {
                d.FieldByName("brightness").SetAsInteger(b);
                d.FieldByName("contrast").SetAsInteger(c);
                d.FieldByName("imgOption").SetAsString(option);
            });
            v.no_change = false;
            TMemData* assembly = dm().mdAssembly;
            // When the source shows the assembly and it has records, its current record gets the
            // same mark.
            if (dm().dsImages && dm().dsImages->DataSet() == assembly && assembly->RecordCount() > 0) {
                EditRecord(*assembly, [&](TMemData& d) { d.FieldByName("imgOption").SetAsString(option); });
                v.no_change = false;
            }
        }
    }
    // image_size is looked up among these zoom levels and its position is passed on. Example: 75
    // calls SizeCheck(3); a size not listed calls nothing.
    static constexpr int zooms[] = {10, 25, 50, 75, 100, 200, 400};
    for (int i = 0; i < 7; ++i)
        if (v.image_size() == zooms[i])
            dm().SizeCheck(i);
    // no_change is set while the viewer redraws and cleared afterwards; it also clears the flag
    // set above when the dialog was cancelled.
    FlagScope noChange(v.no_change);
    AppMediator().Send<TImageViewer_ShowCurImage>();
}

// ---- saving and copying one image

void TfrmIamgeGalleryEN::acnImageSaveExecute()
{
    if (!hasImages())
        return;
    TmdKolbaWorkValue& v = wv();
    // Restore puts the profile text back on every exit, including the early return when no dialog
    // is installed.
    const QString keep = v.Prefix.Text();  // the dialog may change the profile
    const QString folder = v.Prefix.Values(QStringLiteral("FileSavePath"));
    struct Restore {
        TmdKolbaWorkValue& v;
        const QString& text;
        ~Restore() { v.Prefix.SetText(text); }
    } restore{v, keep};
    if (ExecSaveOneImageDialog)
        ExecSaveOneImageDialog(folder);
    else
        return;
    // Saving needs both a path and an extension that are not blank after trimming.
    if (!DelphiTrim(v.SaveOneFilePath).isEmpty() && !DelphiTrim(v.SaveOneFileExt).isEmpty()) {
        v.SaveFileQuillmark(true, v.SaveOneFilePath);
        AppMediator().Send<TImageViewer_ShowCurImage>();
    }
}

void TfrmIamgeGalleryEN::acnCopyToClipboardExecute()
{
    if (hasImages())
        wv().CopyToClipBoardQvl(QString());
}
