// TmdKolbaWorkValue: current-record accessors over mdImages, clearing the
// gallery and the working folders, and forwarding of document operations.
#include "shell/mdKolbaValue.h"

#include "Pattern/uCommands.h"
#include "platform/DialogService.h"
#include "platform/vcl/MemData.h"
#include "shell/MainWindowMessages.h"

#include <QDir>
#include <QFile>
#include <QSet>

using kolba::platform::Dialogs;
using kolba::platform::TModalResult;
using kolba::platform::TMsgDlgBtn;
using kolba::platform::TMsgDlgType;

namespace {

// Sets the flag for a scope and clears it again, also when an error leaves.
class NoChangeScope {
public:
    // Sets the referenced flag on construction. The destructor always writes false rather than the
    // flag's earlier value, so the flag is false whenever any scope ends.
    explicit NoChangeScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~NoChangeScope() { m_flag = false; }
    NoChangeScope(const NoChangeScope&) = delete;
    NoChangeScope& operator=(const NoChangeScope&) = delete;

private:
    bool& m_flag;
};

// Removes plain, hidden and system files that sit directly in folder; subfolders and their
// contents are not touched. keep is matched against dir.filePath(name), so its entries must be
// full paths in that form; e.g. folder "/w/scan" with name "a.jpg" gives "/w/scan/a.jpg". An empty
// folder returns at once, because a QDir on an empty path would list the current directory.
void deleteFiles(const QString& folder, const QSet<QString>& keep = {})
{
    if (folder.isEmpty())
        return;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (!keep.contains(dir.filePath(name)))
            QFile::remove(dir.filePath(name));  // a file that cannot go stays
}

}  // namespace

// Only stores the pointers. Until this runs, every getter below falls back to the base class value
// and every write is skipped.
void TmdKolbaWorkValue::AttachDataModule(TMemData* mdImages, TMemData* mdAssembly, TDataSource* dsImages)
{
    m_mdImages = mdImages;
    m_mdAssembly = mdAssembly;
    m_dsImages = dsImages;
}

// Runs write between Edit and Post on the current mdImages record. With no dataset or no record it
// does nothing, so a setter's value then lives only in the base class field. no_change stays set
// for the whole edit and is cleared on both exits. Controls are disabled so bound views do not
// redraw mid-edit. On any exception the edit is cancelled, controls are re-enabled and the
// exception goes on to the caller.
template <class F> void TmdKolbaWorkValue::writeRecord(F&& write)
{
    if (!m_mdImages || m_mdImages->RecordCount() < 1)
        return;
    NoChangeScope scope(no_change);
    TMemData& ds = *m_mdImages;
    ds.DisableControls();
    try {
        ds.Edit();
        write(ds);
        ds.Post();
    } catch (...) {
        // Edit itself may throw before the record enters edit state, so Cancel runs only when it
        // did.
        if (ds.State() == TDataSetState::Edit)
            ds.Cancel();
        ds.EnableControls();
        throw;
    }
    ds.EnableControls();
}

// Reads whatever record mdImages is on. Unlike the setters, it does not check for an empty
// dataset.
TFloatPoint TmdKolbaWorkValue::posVertex() const
{
    if (!m_mdImages)
        return TKolbaWorkValue::posVertex();
    return {m_mdImages->FieldByName("pos_x").AsFloat(), m_mdImages->FieldByName("pos_y").AsFloat()};
}

TFloatPoint TmdKolbaWorkValue::posVertex_() const
{
    if (!m_mdImages)
        return TKolbaWorkValue::posVertex_();
    return {m_mdImages->FieldByName("pos1_x").AsFloat(), m_mdImages->FieldByName("pos1_y").AsFloat()};
}

// The base field is updated first, so it holds v even when writeRecord skips the dataset.
void TmdKolbaWorkValue::SetposVertex(const TFloatPoint& v)
{
    TKolbaWorkValue::SetposVertex(v);
    writeRecord([&](TMemData& ds) {
        ds.FieldByName("pos_x").SetAsFloat(static_cast<double>(v.X));
        ds.FieldByName("pos_y").SetAsFloat(static_cast<double>(v.Y));
    });
}

void TmdKolbaWorkValue::SetposVertex_(const TFloatPoint& v)
{
    TKolbaWorkValue::SetposVertex_(v);
    writeRecord([&](TMemData& ds) {
        ds.FieldByName("pos1_x").SetAsFloat(static_cast<double>(v.X));
        ds.FieldByName("pos1_y").SetAsFloat(static_cast<double>(v.Y));
    });
}

bool TmdKolbaWorkValue::no_otstup() const
{
    return m_mdImages ? m_mdImages->FieldByName("no_otstup").AsBoolean() : TKolbaWorkValue::no_otstup();
}

void TmdKolbaWorkValue::Setno_otstup(bool v)
{
    TKolbaWorkValue::Setno_otstup(v);
    writeRecord([](TMemData& ds) { ds.FieldByName("no_otstup").SetAsBoolean(true); });
}

int TmdKolbaWorkValue::RotateImage() const
{
    return m_mdImages ? m_mdImages->FieldByName("Rotate").AsInteger() : TKolbaWorkValue::RotateImage();
}

int TmdKolbaWorkValue::var_Bright() const
{
    return m_mdImages ? m_mdImages->FieldByName("brightness").AsInteger() : TKolbaWorkValue::var_Bright();
}

int TmdKolbaWorkValue::var_Contrast() const
{
    return m_mdImages ? m_mdImages->FieldByName("contrast").AsInteger() : TKolbaWorkValue::var_Contrast();
}

void TmdKolbaWorkValue::SetRotateImage(int v)
{
    TKolbaWorkValue::SetRotateImage(v);
    writeRecord([v](TMemData& ds) { ds.FieldByName("Rotate").SetAsInteger(v); });
}

void TmdKolbaWorkValue::Setvar_Bright(int v)
{
    TKolbaWorkValue::Setvar_Bright(v);
    writeRecord([v](TMemData& ds) { ds.FieldByName("brightness").SetAsInteger(v); });
}

void TmdKolbaWorkValue::Setvar_Contrast(int v)
{
    TKolbaWorkValue::Setvar_Contrast(v);
    writeRecord([v](TMemData& ds) { ds.FieldByName("contrast").SetAsInteger(v); });
}

// These image facts have no setters here, so they change only through the dataset's own record.
int TmdKolbaWorkValue::CurImg_DPI() const
{
    return m_mdImages ? m_mdImages->FieldByName("img_dpi").AsInteger() : TKolbaWorkValue::CurImg_DPI();
}

int TmdKolbaWorkValue::CurImg_width() const
{
    return m_mdImages ? m_mdImages->FieldByName("img_width").AsInteger() : TKolbaWorkValue::CurImg_width();
}

int TmdKolbaWorkValue::CurImg_height() const
{
    return m_mdImages ? m_mdImages->FieldByName("img_height").AsInteger() : TKolbaWorkValue::CurImg_height();
}

QString TmdKolbaWorkValue::GetCurrentImagePath() const
{
    return m_mdImages ? m_mdImages->FieldByName("image_path").AsString() : TKolbaWorkValue::GetCurrentImagePath();
}

int TmdKolbaWorkValue::GetCurrentImageMultiPageIndex() const
{
    return m_mdImages ? m_mdImages->FieldByName("MultiIndex").AsInteger()
                      : TKolbaWorkValue::GetCurrentImageMultiPageIndex();
}

// Without showmessage it clears at once. With showmessage, any answer but Yes leaves everything as
// it was.
void TmdKolbaWorkValue::ClearWorkFolder(bool showmessage)
{
    if (showmessage) {
        const TModalResult r = Dialogs().MessageDlg(Text("msgClearImageGallerey"), TMsgDlgType::Confirmation,
                                                    {TMsgDlgBtn::Yes, TMsgDlgBtn::No});
        if (r != TModalResult::Yes)
            return;
    }

    {
        // The data source is detached while both datasets are closed and reopened, so bound views
        // do not follow the intermediate states. It is reattached to mdImages before the viewer is
        // told to show the current image.
        NoChangeScope scope(no_change);
        if (m_dsImages)
            m_dsImages->SetDataSet(nullptr);
        for (TMemData* ds : {m_mdImages, m_mdAssembly}) {
            if (ds) {
                ds->Close();
                ds->Open();
            }
        }
        // No assembly is left, so the output actions refuse as before the first one.
        AssemblyParams.SaveImgFilter.clear();
        if (m_dsImages)
            m_dsImages->SetDataSet(m_mdImages);
        // The viewer refresh and the switch to page 0 run while no_change is still set. The
        // gallery clear message below is sent after the scope has cleared it.
        AppMediator().Send<TImageViewer_ShowCurImage>();
        if (HandleMainWindow)
            HandleMainWindow->ShowPage(0);
    }
    AppMediator().Send<TImageen_ClearImageGalery>();

    // Files are removed only after the datasets and views are reset. scandocs keeps any file that
    // KeptGalleryFiles returns; an unset callback keeps none.
    deleteFiles(Path_Assembly);
    deleteFiles(Path_ScanDocs, KeptGalleryFiles ? KeptGalleryFiles() : QSet<QString>());
    // indocs holds printed pages not yet in the gallery (and a running job's files): they stay.
    deleteFiles(Path_Tmp);
    // scan_count restarts at 0 here; DeleteGalleryWorkFiles does not reset it.
    scan_count = 0;
}

// Does the same file cleanup as ClearWorkFolder, but without asking, touching the datasets,
// sending messages or resetting scan_count.
void TmdKolbaWorkValue::DeleteGalleryWorkFiles()
{
    deleteFiles(Path_Assembly);
    deleteFiles(Path_ScanDocs, KeptGalleryFiles ? KeptGalleryFiles() : QSet<QString>());
    deleteFiles(Path_Tmp);
}

// Returns false when no workspace operations object is available; otherwise returns the result of
// its OpenFiles.
bool TmdKolbaWorkValue::OpenFiles(int open_mode)
{
    auto* ops = WorkspaceOperations();
    return ops ? ops->OpenFiles(open_mode) : false;
}

void TmdKolbaWorkValue::GoToScanning(bool Hide)
{
    if (auto* ops = WorkspaceOperations())
        ops->GoToScanning(Hide);
}

// This method and those below do nothing when the matching operations object is null, so the
// caller gets no sign that the action did not run.
void TmdKolbaWorkValue::Assembly(bool OnlyOneRec)
{
    if (auto* ops = OutputOperations())
        ops->Assembly(OnlyOneRec);
}

void TmdKolbaWorkValue::OCR(bool OnlyOneRec)
{
    if (auto* ops = OutputOperations())
        ops->OCR(OnlyOneRec);
}

void TmdKolbaWorkValue::GoToPDF2()
{
    if (auto* ops = OutputOperations())
        ops->GoToPDF2();
}

void TmdKolbaWorkValue::GoFastReport(int prisnak)
{
    if (auto* ops = OutputOperations())
        ops->GoFastReport(prisnak);
}

void TmdKolbaWorkValue::CopyToClipBoardQvl(const QString& bitmap_path)
{
    if (auto* ops = OutputOperations())
        ops->CopyToClipBoardQvl(bitmap_path);
}

void TmdKolbaWorkValue::SaveFileQuillmark(bool SaveOneFile, const QString& SavePath)
{
    if (auto* ops = OutputOperations())
        ops->SaveFileQuillmark(SaveOneFile, SavePath);
}

// The Word and OpenOffice actions go through OfficeOperations, not OutputOperations.
void TmdKolbaWorkValue::GoToWord()
{
    if (auto* ops = OfficeOperations())
        ops->GoToWord();
}

void TmdKolbaWorkValue::GoToWordOCR()
{
    if (auto* ops = OfficeOperations())
        ops->GoToWordOCR();
}

void TmdKolbaWorkValue::GoToOpenOffice()
{
    if (auto* ops = OfficeOperations())
        ops->GoToOpenOffice();
}

void TmdKolbaWorkValue::GoToOpenOfficeOCR()
{
    if (auto* ops = OfficeOperations())
        ops->GoToOpenOfficeOCR();
}
