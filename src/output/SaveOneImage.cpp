/*
 * Offers a save-one-file dialog that picks a target path and a format extension, an options dialog
 * that keeps bits per pixel, dpi, JPEG quality and TIFF compression in the work value's Prefix
 * list, and SaveFileQuillmark, which writes the checked image records to the chosen path.
 * ShowSaveOneFileDialog clears SaveOneFilePath and SaveOneFileExt, then runs the file dialog,
 * whose accept stores both. The options dialog reads SaveOneFileExt to choose its controls, so it
 * is meaningful only once an extension has been chosen. SaveFileQuillmark copies Prefix into
 * Prefix_Currrent for the writer and detaches the data source while it walks the records,
 * restoring both when it returns.
 */
#include "output/SaveOneImage.h"

#include "Pattern/uCommands.h"
#include "output/FreeMultiBitmap.h"
#include "output/SaveAssembly.h"
#include "output/uAssembly.h"
#include "output/uPageWriter.h"
#include "platform/DialogService.h"
#include "platform/ScopeExit.h"
#include "platform/vcl/MemData.h"
#include "shell/MainWindowMessages.h"
#include "shell/mdKolbaValue.h"
#include "shell/uFooterForm.h"
#include "shell/uLocalization.h"
#include "workspace/FreeBitmap.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kolba::output {
namespace {

using kolba::workspace::TFreeWinBitmap;

// Status bar panel switched to owner drawing during the save; a bar with this many panels or fewer
// is not touched at all.
constexpr int kStatusPanel = 4;

// The order here is the type numbering of SaveOneExtOfType: filter index i maps to type i + 1, so
// JPEG is 1 and BMP is 4.
const QStringList& filters()
{
    static const QStringList f = {QStringLiteral("JPEG (*.JPG *.JPEG)"), QStringLiteral("PNG (*.PNG)"),
                                  QStringLiteral("TIFF (*.TIFF)"), QStringLiteral("BMP (*.BMP)")};
    return f;
}

// The name chosen last, offered again by the next dialog.
QString& lastName()
{
    // Function-local static, so the name survives from one dialog to the next for the life of the
    // program.
    static QString name;
    return name;
}

// Answers the work value's text for key, or designed when that text is empty, so a missing
// translation keeps the built-in wording.
QString textOr(const TKolbaWorkValue& wv, const char* key, const QString& designed)
{
    const QString t = wv.Text(QString::fromLatin1(key));
    return t.isEmpty() ? designed : t;
}

}  // namespace

// Maps the 1-based type number to its extension, e.g. 1 gives ".jpeg" and 4 gives ".bmp"; any
// other number, including the 0 that an unknown filter yields (indexOf gives -1), gives an empty
// string.
QString SaveOneExtOfType(int index)
{
    static const char* exts[] = {".jpeg", ".png", ".tiff", ".bmp"};
    return index >= 1 && index <= 4 ? QString::fromLatin1(exts[index - 1]) : QString();
}

// Replaces the typed name's last suffix with ext, or appends ext when there is none: "scan.png"
// with ".jpeg" gives "scan.jpeg", and "scan" gives "scan.jpeg"; only the last suffix goes, so
// "a.tar.gz" gives "a.tar.jpeg".
QString SaveOneTargetName(const QString& typed, const QString& ext)
{
    const QFileInfo info(typed);
    if (info.suffix().isEmpty())
        return typed + ext;
    return typed.left(typed.size() - info.suffix().size() - 1) + ext;
}

// Until the user changes the type the extension is ".jpg", while choosing the JPEG type afterwards
// gives ".jpeg"; each change is written to SaveOneFileExt at once.
TSaveOneFileDialog::TSaveOneFileDialog(TmdKolbaWorkValue& wv, const QString& initialDir, QWidget* parent)
    : QFileDialog(parent, QStringLiteral("Select File"), initialDir), m_wv(wv)
{
    setObjectName(QStringLiteral("SaveOneFileDialog"));
    // The widget dialog is required because the type combo, the name edit and the grid layout
    // looked up below are children of that dialog only.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    kolba::platform::FollowProgramLanguage(*this);
    setNameFilters(filters());
    selectNameFilter(filters().first());
    if (!lastName().isEmpty())
        selectFile(lastName());
    m_ext = QStringLiteral(".jpg");
    m_wv.SaveOneFileExt = m_ext;
    // The filter signal and the combo signal may both fire for one change; both set the same
    // value, so the repeat does no harm.
    connect(this, &QFileDialog::filterSelected, this, [this](const QString& filter) {
        m_ext = SaveOneExtOfType(int(filters().indexOf(filter)) + 1);
        m_wv.SaveOneFileExt = m_ext;
    });
    // The widget dialog's type list reports each change of the file type.
    if (auto* types = findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        connect(types, &QComboBox::currentIndexChanged, this, [this](int index) {
            m_ext = SaveOneExtOfType(index + 1);
            m_wv.SaveOneFileExt = m_ext;
        });
    btnOptions = new QPushButton(QStringLiteral("Options"), this);
    btnOptions->setObjectName(QStringLiteral("btnOptions"));
    btnOptions->setAutoDefault(false);
    // The Options button goes into a new row in column 0 of the dialog's grid; without a grid
    // layout it is a child widget with no place in any layout.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(btnOptions, grid->rowCount(), 0, 1, 1);
    // Without a main window handle the Options button does nothing.
    connect(btnOptions, &QPushButton::clicked, this, [this] {
        if (m_wv.HandleMainWindow)
            m_wv.HandleMainWindow->OpenSaveOneImageOptions();
    });
}

// Closes the dialog only after a usable file name is confirmed; an empty name, a folder, a missing
// folder or a declined creation each return and leave the dialog open.
void TSaveOneFileDialog::accept()
{
    const QStringList files = selectedFiles();
    // An empty file name means nothing was typed, or only a path ending in a separator.
    if (files.isEmpty() || QFileInfo(files.first()).fileName().isEmpty())
        return;
    const QFileInfo typed(files.first());
    using kolba::platform::Dialogs;
    using kolba::platform::TMsgDlgBtn;
    using kolba::platform::TMsgDlgType;
    // A folder's name opens that folder.
    if (typed.isDir()) {
        setDirectory(typed.absoluteFilePath());
        if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->clear();
        // Nothing is chosen in the folder yet (an empty name selects the folder itself).
        for (auto* view : findChildren<QAbstractItemView*>())
            view->clearSelection();
        return;
    }
    // The target always carries the current type's extension, whatever suffix was typed.
    const QString target = SaveOneTargetName(files.first(), m_ext);
    const QFileInfo targetInfo(target);
    if (!targetInfo.absoluteDir().exists()) {
        Dialogs().MessageDlg(targetInfo.absolutePath() + QLatin1Char('\n') +
                                 textOr(m_wv, "msgSaveOneFolderNotFound", QStringLiteral("The folder does not exist.")),
                             TMsgDlgType::Warning, {TMsgDlgBtn::OK});
        return;
    }
    // Only a new file needs confirmation; an existing file is accepted without a question.
    if (!targetInfo.exists() &&
        Dialogs().MessageDlg(target + QLatin1Char('\n') +
                                 textOr(m_wv, "msgSaveOneCreateFile",
                                        QStringLiteral("This file does not exist. Do you want to create it?")),
                             TMsgDlgType::Confirmation,
                             {TMsgDlgBtn::Yes, TMsgDlgBtn::No}) != kolba::platform::TModalResult::Yes)
        return;
    m_wv.SaveOneFilePath = target;
    m_wv.SaveOneFileExt = m_ext;
    // The name as typed, before its extension is replaced, is what the next dialog offers.
    lastName() = typed.fileName();
    QDialog::accept();
}

// SaveOneFilePath is cleared before and after a cancelled run, so an empty path on return tells
// the caller that nothing was chosen; SaveOneFileExt may still hold the last chosen type.
void ShowSaveOneFileDialog(TmdKolbaWorkValue& wv, const QString& initialDir)
{
    wv.SaveOneFilePath.clear();
    wv.SaveOneFileExt.clear();
    TSaveOneFileDialog dialog(wv, initialDir);
    if (kolba::platform::Dialogs().ExecModal(dialog) != kolba::platform::TModalResult::Ok)
        wv.SaveOneFilePath.clear();
}

// Builds the widgets, then reads the stored settings from Prefix, choosing the bit-depth list by
// the upper-cased SaveOneFileExt.
TfrmSaveOneImage::TfrmSaveOneImage(TmdKolbaWorkValue& wv, QWidget* parent) : QDialog(parent), m_wv(wv)
{
    setObjectName(QStringLiteral("frmSaveOneImage"));
    auto* lay = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    lbScanOptBits = new QLabel(QStringLiteral("Bits per Pixel:"), this);
    lbScanOptBits->setObjectName(QStringLiteral("lbScanOptBits"));
    cbBitsPixel = new QComboBox(this);
    cbBitsPixel->setObjectName(QStringLiteral("cbBitsPixel"));
    cbBitsPixel->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    lbScanOptResolution = new QLabel(QStringLiteral("Resolution (dpi):"), this);
    lbScanOptResolution->setObjectName(QStringLiteral("lbScanOptResolution"));
    DPIedit = new QSpinBox(this);
    DPIedit->setObjectName(QStringLiteral("DPIedit"));
    DPIedit->setRange(50, 800);
    DPIedit->setValue(200);
    grid->addWidget(lbScanOptBits, 0, 0);
    grid->addWidget(cbBitsPixel, 0, 1);
    grid->addWidget(lbScanOptResolution, 1, 0);
    grid->addWidget(DPIedit, 1, 1);
    lay->addLayout(grid);
    pcScanOptFormat = new QStackedWidget(this);
    pcScanOptFormat->setObjectName(QStringLiteral("pcScanOptFormat"));
    tsTIFF = new QWidget(pcScanOptFormat);
    tsTIFF->setObjectName(QStringLiteral("tsTIFF"));
    auto* tl = new QVBoxLayout(tsTIFF);
    cbTiffPress = new QCheckBox(QStringLiteral("Compression"), tsTIFF);
    cbTiffPress->setObjectName(QStringLiteral("cbTiffPress"));
    tl->addWidget(cbTiffPress);
    tsJPEG = new QWidget(pcScanOptFormat);
    tsJPEG->setObjectName(QStringLiteral("tsJPEG"));
    auto* jl = new QHBoxLayout(tsJPEG);
    lbJpgQuality = new QLabel(QStringLiteral("Quality:"), tsJPEG);
    lbJpgQuality->setObjectName(QStringLiteral("lbJpgQuality"));
    cbJpgQuality = new QComboBox(tsJPEG);
    cbJpgQuality->setObjectName(QStringLiteral("cbJpgQuality"));
    cbJpgQuality->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    jl->addWidget(lbJpgQuality);
    jl->addWidget(cbJpgQuality);
    pcScanOptFormat->addWidget(tsTIFF);
    pcScanOptFormat->addWidget(tsJPEG);
    lay->addWidget(pcScanOptFormat);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnSaveOneImageOK = new QPushButton(QStringLiteral("Ok"), this);
    btnSaveOneImageOK->setObjectName(QStringLiteral("btnSaveOneImageOK"));
    btnSaveOneImageOK->setDefault(true);
    btnSaveOneImageCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btnSaveOneImageCancel->setObjectName(QStringLiteral("btnSaveOneImageCancel"));
    btnSaveOneImageCancel->setAutoDefault(false);
    buttons->addWidget(btnSaveOneImageOK);
    buttons->addWidget(btnSaveOneImageCancel);
    lay->addLayout(buttons);
    connect(btnSaveOneImageOK, &QPushButton::clicked, this, [this] {
        btnSaveOneImageOKClick();
        accept();
    });
    connect(btnSaveOneImageCancel, &QPushButton::clicked, this, &QDialog::reject);

    // FormCreate
    m_ext = wv.SaveOneFileExt.toUpper();
    const QString bits = wv.Prefix.Values(QStringLiteral("ScanSettingsBitsPixel")).trimmed();
    const bool jpeg = m_ext == QLatin1String(".JPEG") || m_ext == QLatin1String(".JPG");
    if (jpeg) {
        cbBitsPixel->addItems({QStringLiteral("Gray"), QStringLiteral("Color")});
        // JPEG offers Gray and Color only; any stored value above 1 selects Color, matching the
        // "2" that OK writes for Color.
        cbBitsPixel->setCurrentIndex(bits.toInt() > 1 ? 1 : 0);
    } else if (m_ext == QLatin1String(".PNG")) {
        cbBitsPixel->addItem(QStringLiteral("Color"));
        cbBitsPixel->setCurrentIndex(0);
    } else {
        cbBitsPixel->addItems({QStringLiteral("Black & White"), QStringLiteral("Gray"), QStringLiteral("Color")});
        // Bits clamp to the range -1 through 2: a non-number reads as 0 (Black & White), 5 becomes
        // 2 (Color), and a negative value leaves nothing selected.
        cbBitsPixel->setCurrentIndex(bits.isEmpty() ? 0 : qBound(-1, bits.toInt(), 2));
    }
    const QString dpi = wv.Prefix.Values(QStringLiteral("ScanSettingsDPI")).trimmed();
    // A stored dpi that is not a number reads as 0, which the spin box raises to its minimum of
    // 50.
    DPIedit->setValue(dpi.isEmpty() ? 200 : dpi.toInt());
    cbTiffPress->setChecked(wv.Prefix.Values(QStringLiteral("TIFFPress")) == QLatin1String("1"));
    // Only TIFF and JPEG have an options page; for any other type the whole page stack is hidden.
    if (m_ext == QLatin1String(".TIFF"))
        pcScanOptFormat->setCurrentWidget(tsTIFF);
    else if (jpeg)
        pcScanOptFormat->setCurrentWidget(tsJPEG);
    else
        pcScanOptFormat->hide();
    setWindowTitle(QStringLiteral("Option of ") + wv.SaveOneFileExt);
    // GoLocalize runs first because it refills the quality list; the stored index is set only
    // after the list has items.
    GoLocalize();
    const QString q = wv.Prefix.Values(QStringLiteral("JPEGQuality")).trimmed();
    // The default index 3 is "Medium quality" in GoLocalize's order; a non-number reads as 0, the
    // highest quality.
    cbJpgQuality->setCurrentIndex(q.isEmpty() ? 3 : q.toInt());
}

void TfrmSaveOneImage::GoLocalize()
{
    // Each text falls back to the widget's current text, so a repeated call keeps the last text
    // when no translation exists.
    lbScanOptBits->setText(textOr(m_wv, "lbScanOptBits", lbScanOptBits->text()));
    lbScanOptResolution->setText(textOr(m_wv, "lbScanOptResolution", lbScanOptResolution->text()));
    lbJpgQuality->setText(textOr(m_wv, "lbJpgQuality", lbJpgQuality->text()));
    cbTiffPress->setText(textOr(m_wv, "cbTiffPress", cbTiffPress->text()));
    const std::pair<const char*, const char*> qualities[] = {{"qualHigh", "High - Low compression"},
                                                             {"qualGood", "Good quality"},
                                                             {"qualNormal", "Normal quality"},
                                                             {"qualMedium", "Medium quality"},
                                                             {"qualLow", "Low - Best compression"}};
    // Clearing the list resets its selection, so the index is kept and put back after the refill;
    // on the first call it is -1 and nothing is selected.
    const int keep = cbJpgQuality->currentIndex();
    cbJpgQuality->clear();
    for (const auto& [key, text] : qualities)
        cbJpgQuality->addItem(textOr(m_wv, key, QString::fromUtf8(text)));
    cbJpgQuality->setCurrentIndex(keep);
}

// Writes the dialog's choices back to Prefix, where the constructor reads them the next time.
void TfrmSaveOneImage::btnSaveOneImageOKClick()
{
    TStringList& p = m_wv.Prefix;
    // Other formats store the list index directly: 0 Black & White, 1 Gray, 2 Color; JPEG maps
    // Gray to "0" and Color to "2", and PNG always stores "2", so all types share that scale.
    QString bits = QString::number(cbBitsPixel->currentIndex());
    if (m_ext == QLatin1String(".JPEG") || m_ext == QLatin1String(".JPG"))
        bits = cbBitsPixel->currentIndex() == 1 ? QStringLiteral("2") : QStringLiteral("0");
    else if (m_ext == QLatin1String(".PNG"))
        bits = QStringLiteral("2");
    p.SetValues(QStringLiteral("ScanSettingsBitsPixel"), bits);
    p.SetValues(QStringLiteral("ScanSettingsDPI"), QString::number(DPIedit->value()));
    // Quality is the list index, 0 for the highest quality through 4 for the lowest.
    p.SetValues(QStringLiteral("JPEGQuality"), QString::number(cbJpgQuality->currentIndex()));
    p.SetValues(QStringLiteral("TIFFPress"), cbTiffPress->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

void ExecSaveOneImageOptions(TmdKolbaWorkValue& wv)
{
    TfrmSaveOneImage form(wv);
    kolba::platform::Dialogs().ExecModal(form);
}

// Writes the current record (SaveOneFile) or every checked record to SavePath, cropping and
// adjusting each by its record fields.
void SaveFileQuillmark(TmdKolbaWorkValue& wv, bool SaveOneFile, const QString& SavePath)
{
    // The next Edit or Clear would delete a file saved into a working folder.
    if (const QString own = WorkFolderOf(wv, QFileInfo(SavePath).absolutePath()); !own.isEmpty()) {
        kolba::platform::Dialogs().ShowMessage(
            TextOf(QStringLiteral("msgSaveWorkFolder"))
                .replace(QLatin1String("%FolderName%"), QFileInfo(SavePath).absolutePath()));
        return;
    }
    // The temporary folder's images are cleared even when the dataset turns out to be inactive
    // below.
    wv.ClearFolderImage(wv.Path_Tmp);
    TMemData* ds = wv.mdImages();
    TDataSource* source = wv.dsImages();
    // Returning here comes before the footer, the data source and the profile list are changed, so
    // there is nothing to restore.
    if (!ds || !ds->Active())
        return;
    auto* bar = dynamic_cast<TFooterStatusBar*>(wv.FooterStb);
    if (bar && bar->PanelCount() <= kStatusPanel)
        bar = nullptr;
    if (wv.FooterPb) {
        wv.FooterPb->setValue(0);
        wv.FooterPb->show();
    }
    if (bar)
        bar->SetPanelStyle(kStatusPanel, TStatusPanelStyle::OwnerDraw);
    AppMediator().Send<TFooterWindow_Refresh>();
    // The data source is detached while the loop moves through the records, and reattached by the
    // guard below.
    if (source)
        source->SetDataSet(nullptr);
    // The writer reads the current profile list: it holds the save's options.
    const QString keepCurrent = wv.Prefix_Currrent.Text();
    wv.Prefix_Currrent.SetText(wv.Prefix.Text());
    const auto restore = kolba::ScopeExit([&] {
        wv.Prefix_Currrent.SetText(keepCurrent);
        wv.no_change = true;
        if (source)
            source->SetDataSet(wv.mdImages());
        wv.no_change = false;
        if (wv.FooterPb) {
            wv.FooterPb->hide();
            wv.FooterPb->setValue(0);
        }
        if (bar)
            bar->SetPanelStyle(kStatusPanel, TStatusPanelStyle::Text);
        AppMediator().Send<TImageViewer_ShowCurImage>();
    });

    auto saveCurrent = [&] {
        // Records whose check_img is false are skipped.
        if (!ds->FieldByName(QStringLiteral("check_img")).AsBoolean())
            return;
        const TFloatPoint p0{ds->FieldByName(QStringLiteral("pos_x")).AsFloat(),
                             ds->FieldByName(QStringLiteral("pos_y")).AsFloat()};
        const TFloatPoint p1{ds->FieldByName(QStringLiteral("pos1_x")).AsFloat(),
                             ds->FieldByName(QStringLiteral("pos1_y")).AsFloat()};
        // Brightness, contrast and rotation from the record are set on the work value ahead of the
        // crop and the write.
        wv.Setvar_Bright(ds->FieldByName(QStringLiteral("brightness")).AsInteger());
        wv.Setvar_Contrast(ds->FieldByName(QStringLiteral("contrast")).AsInteger());
        wv.SetRotateImage(ds->FieldByName(QStringLiteral("Rotate")).AsInteger());
        TFreeMultiBitmap multi;
        // Only a "tiff" suffix, in any case, selects the multi-page container; failing to open it
        // skips this record without a message.
        const bool tiff = QFileInfo(SavePath).suffix().compare(QLatin1String("tiff"), Qt::CaseInsensitive) == 0;
        if (tiff && !multi.OpenNew(SavePath))
            return;
        QString message;
        const QImage crop = ResizeImageQvl(wv, p0, p1, ds->FieldByName(QStringLiteral("image_path")).AsString(),
                                           ds->FieldByName(QStringLiteral("MultiIndex")).AsInteger(),
                                           ds->FieldByName(QStringLiteral("img_dpi")).AsInteger(), message);
        if (!message.isEmpty())
            kolba::platform::Dialogs().ShowMessage(message);
        if (crop.isNull())
            return;
        TFreeWinBitmap dib(ToFreeImage(crop));
        if (!dib)
            return;
        // Page index 0 is written; for TIFF the open container receives the page, otherwise none
        // is passed.
        const bool written = FormatSkleykaQvl(wv, dib, 0, SavePath, tiff ? &multi : nullptr, nullptr, message);
        if (!message.isEmpty())
            kolba::platform::Dialogs().ShowMessage(message);
        // The container is closed only after a successful write, and a failed close is shown with
        // the target and the container's error text.
        if (written && tiff && !multi.Close())
            kolba::platform::Dialogs().ShowMessage(
                TextOf(QStringLiteral("msgPageFileNotWritten"))
                    .arg(SavePath + QStringLiteral(" (") + multi.ErrorString() + QLatin1Char(')')));
    };
    // With exactly one record the dataset moves to it first; with several, the record already
    // current is saved; otherwise each record is tried in turn, with the same SavePath for each.
    if (SaveOneFile) {
        if (ds->RecordCount() == 1)
            ds->First();
        if (ds->RecordCount() > 0)
            saveCurrent();
    } else {
        for (ds->First(); !ds->Eof(); ds->Next())
            saveCurrent();
    }
}

}  // namespace kolba::output
