// The save dialog for assembled pages.
#include "output/SaveAssembly.h"

#include "Pattern/uKolbaApplication.h"
#include "output/FreeMultiBitmap.h"
#include "output/QuickFolders.h"
#include "platform/CheckedFile.h"
#include "platform/DialogService.h"
#include "platform/vcl/MemData.h"
#include "platform/vcl/TStringList.h"
#include "shell/dmHead.h"
#include "shell/mdKolbaValue.h"
#include "workspace/FreeBitmap.h"

#include <FreeImage.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

namespace kolba::output {

namespace {

using kolba::workspace::TFreeWinBitmap;

std::function<QDateTime()>& clockFn()
{
    static std::function<QDateTime()> fn;
    return fn;
}

// Compares an extension given without a dot, ignoring case, so "jpg", "JPG" and "Jpeg" all count,
// while ".jpg" with its dot does not.
bool isJpegExt(const QString& ext)
{
    return ext.compare(QLatin1String("JPEG"), Qt::CaseInsensitive) == 0 ||
           ext.compare(QLatin1String("JPG"), Qt::CaseInsensitive) == 0;
}

// The page files of the assembly records in page order (existing or not).
QStringList pageFiles(TmdKolbaWorkValue& wv)
{
    // Empty when there is no assembly dataset or it is closed; otherwise there is one path per
    // record, made by plain concatenation of Path_Assembly and name_img, so the folder path must
    // already end with its separator.
    QStringList out;
    TMemData* a = wv.mdAssembly();
    if (!a || !a->Active())
        return out;
    for (int r = 0; r < a->RecordCount(); ++r)
        out.push_back(wv.Path_Assembly + a->ValueAt(r, "name_img").toString());
    return out;
}

// QFileInfo::suffix takes what follows the last dot: "page.tif" gives ".tif", "a.b.TIFF" gives
// ".TIFF", and a name without a dot gives an empty string rather than a lone ".".
QString dotSuffix(const QString& file)
{
    const QString s = QFileInfo(file).suffix();
    return s.isEmpty() ? QString() : QStringLiteral(".") + s;
}

// Maps ImgFormatTiffPress to FreeImage's TIFF save flags: 1 fax group 3, 2 fax group 4, 3 LZW, 4
// JPEG; 0 and any other value save without compression.
int tiffFlags(int press)
{
    switch (press) {
    case 1: return TIFF_CCITTFAX3;
    case 2: return TIFF_CCITTFAX4;
    case 3: return TIFF_LZW;
    case 4: return TIFF_JPEG;
    default: return TIFF_NONE;
    }
}

// The identity of an existing file (also through links); nullopt when there is none.
std::optional<std::pair<dev_t, ino_t>> fileId(const QString& path)
{
    // stat follows symbolic links, so a link and its target get one id; the zero-initialised
    // struct is read only when stat succeeds.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

bool sameFile(const QString& a, const QString& b)
{
    // Two paths are one file when device and inode match; a missing first path answers false even
    // when the second is missing too, because an empty id is refused before the compare.
    const auto id = fileId(a);
    return id && id == fileId(b);
}

QString systemReason(int error)
{
    // Turns the platform layer's error code into text decoded from the local 8-bit encoding.
    return QString::fromLocal8Bit(kolba::platform::SystemReason(error).c_str());
}

// Writes bytes to path whole or not at all: on a failure an older file stays.
// In a folder that takes no new file, an existing file that may be written is
// written in place. Answers the system's reason of a failure, empty on success.
QString writeWhole(const QString& path, const QByteArray& bytes)
{
    // WriteWholeFile answers zero on success and an error code otherwise; the QByteArray size is
    // converted to size_t explicitly.
    if (const int error = kolba::platform::WriteWholeFile(QFile::encodeName(path).toStdString(), bytes.constData(),
                                                          size_t(bytes.size())))
        return systemReason(error);
    return {};
}

// The folder as the file system names it, with a trailing '/'; empty when it does not exist.
QString canonicalFolder(const QString& folder)
{
    // canonicalFilePath resolves links and "..", and is empty for a path that does not exist; the
    // trailing '/' keeps prefix tests exact, so "/a/bc/" does not start with "/a/b/".
    const QString c = QFileInfo(folder).canonicalFilePath();
    return c.isEmpty() ? c : (c.endsWith(QLatin1Char('/')) ? c : c + QLatin1Char('/'));
}

}  // namespace

// Builds the name parts placed after the prefix. Group mode with no date and no count gives N "1",
// D "_" and C empty, so the pages become prefix_1, prefix_2 and so on; multi-page mode without a
// date leaves D empty.
TSaveNameParts SaveNameParts(bool multiPage, int recordCount, bool useDate, bool useCount, const QString& pagesWord,
                             const QDateTime& now)
{
    TSaveNameParts p;
    // Group mode always uses "1" here, so its count part reads "_1" plus the pages word whatever
    // the record count.
    p.N = multiPage ? QString::number(recordCount) : QStringLiteral("1");
    if (useDate)
        p.D = QStringLiteral("_") + now.toString(QStringLiteral("ddMMyy_HHmm")) + QStringLiteral("_");
    else if (!multiPage)
        p.D = QStringLiteral("_");
    if (useCount)
        p.C = QStringLiteral("_") + p.N + pagesWord;
    return p;
}

// An empty function brings back the system clock, since SaveAssemblyNow tests for emptiness.
void SetSaveAssemblyClock(std::function<QDateTime()> clock)
{
    clockFn() = std::move(clock);
}

QDateTime SaveAssemblyNow()
{
    // With no clock installed the local system time is used.
    return clockFn() ? clockFn()() : QDateTime::currentDateTime();
}

// Probes that target can be created or written before any real save; every failure throws
// runtime_error with the file name and the system's reason, so the answer is only ever true.
bool checksave(const QString& target)
{
    auto fail = [&](const QString& reason) {
        throw std::runtime_error(QStringLiteral("Cannot create file \"%1\". %2").arg(target, reason).toStdString());
    };
    const QFileInfo fi(target);
    // A folder of the target's name is refused with the system's "is a directory" text.
    if (fi.isDir())
        fail(QString::fromLocal8Bit(std::strerror(EISDIR)));
    QFile f(target);
    // Append mode keeps the existing bytes, where plain WriteOnly would truncate the file.
    if (fi.exists()) {
        // An existing file is opened for writing without being changed.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
            fail(f.errorString());
        f.close();
        return true;
    }
    // A new name: a one-byte file is made (never replacing one that appears
    // meanwhile) and removed again.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write("0", 1) != 1 || !f.flush()) {
        // The reason is taken before close, so it describes the step that failed.
        const QString reason = f.errorString();
        // When open succeeded but write or flush failed, the probe file exists and is removed so
        // no stray one-byte file stays behind.
        const bool made = f.isOpen();
        f.close();
        if (made)
            f.remove();
        fail(reason);
    }
    f.close();
    f.remove();
    return true;
}

// For a JPEG default the copy's extension follows jpgExtension (nonzero ".jpg", zero ".jpeg"), in
// lower case unlike the preview; any other default keeps the page's own suffix.
QString CopyExtension(const QString& pageFile, const QString& defaultExt, int jpgExtension)
{
    if (isJpegExt(defaultExt))
        return jpgExtension != 0 ? QStringLiteral(".jpg") : QStringLiteral(".jpeg");
    return dotSuffix(pageFile);
}

// Answers the working folder, canonical and with a trailing '/', that folder lies in, for example
// Path_Tmp's canonical form for Path_Tmp or any subfolder of it; also answers the shared parent
// itself, and empty when folder exists nowhere among these or not at all.
QString WorkFolderOf(const TKolbaWorkValue& wv, const QString& folder)
{
    const QString target = canonicalFolder(folder);
    if (target.isEmpty())
        return {};
    QStringList own;
    // Working folders that do not exist yet are left out, as they have no canonical path.
    for (const QString& f : {wv.Path_Assembly, wv.Path_ScanDocs, wv.Path_InDocs, wv.Path_Tmp})
        if (const QString c = canonicalFolder(f); !c.isEmpty())
            own << c;
    for (const QString& f : own)
        if (target.startsWith(f))
            return f;
    // Their common folder (~/.local/share/Kolba/) itself.
    if (own.size() == 4) {
        // The parent counts only when all four folders exist and each resolves through ".." to
        // this same folder.
        const QString base = canonicalFolder(own.first() + QStringLiteral(".."));
        bool shared = !base.isEmpty();
        for (const QString& f : own)
            shared = shared && canonicalFolder(f + QStringLiteral("..")) == base;
        if (shared && target == base)
            return base;
    }
    return {};
}

// ---- the form

TfrmSaveAssembly::TfrmSaveAssembly(TmdKolbaWorkValue& wv, QWidget* parent) : QDialog(parent), m_wv(wv)
{
    // The widgets and layout are built first, then FormCreate fills them before any signal is
    // connected, so its setChecked and setText calls fire no handler; FormCreate calls
    // UpdateFileNameParts itself.
    setObjectName(QStringLiteral("frmSaveAssembly"));
    setModal(true);
    // Sets the widget's object name and hands the widget back.
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    // One mask serves the validators of both the prefix and the pages word.
    const QRegularExpression mask(QStringLiteral("([a-zA-Z]|[а-яА-Я]|\\d|\\s|[_]|[-] )+"));

    lbPrefix = new QLabel(this);
    named(lbPrefix, "lbPrefix");
    // "Assembly_" is also what FormCreate restores when the stored prefix is blank.
    editPrefix = new QLineEdit(QStringLiteral("Assembly_"), this);
    named(editPrefix, "editPrefix");
    editPrefix->setValidator(new QRegularExpressionValidator(mask, editPrefix));
    lbPrefixExt = new QLabel(this);
    named(lbPrefixExt, "lbPrefixExt");
    cbSaveAssemblyUseDataTime = new QCheckBox(this);
    named(cbSaveAssemblyUseDataTime, "cbSaveAssemblyUseDataTime");
    cbSaveAssemblyUseFileNumber = new QCheckBox(this);
    named(cbSaveAssemblyUseFileNumber, "cbSaveAssemblyUseFileNumber");
    editPages = new QLineEdit(QStringLiteral("pages_"), this);
    named(editPages, "editPages");
    editPages->setValidator(new QRegularExpressionValidator(mask, editPages));
    // Shown only while the page-count option is on.
    editPages->setVisible(false);

    gbSaveMode = new QGroupBox(this);
    named(gbSaveMode, "gbSaveMode");
    rbt0 = new QRadioButton(QStringLiteral("Group files"), gbSaveMode);
    named(rbt0, "rbt0");
    rbt1 = new QRadioButton(QStringLiteral("MultiPage mode"), gbSaveMode);
    named(rbt1, "rbt1");
    // Only a default; FormCreate picks the real mode from the settings and the first page.
    rbt1->setChecked(true);
    auto* modeLayout = new QVBoxLayout(gbSaveMode);
    modeLayout->addWidget(rbt0);
    modeLayout->addWidget(rbt1);

    lbJpgQuality = new QLabel(this);
    named(lbJpgQuality, "lbJpgQuality");
    cbJpgQuality = new QComboBox(this);
    named(cbJpgQuality, "cbJpgQuality");

    lbFolderSave = new QLabel(this);
    named(lbFolderSave, "lbFolderSave");
    txtSaveFolder = new QLineEdit(this);
    named(txtSaveFolder, "txtSaveFolder");
    txtSaveFolderButton = new QToolButton(this);
    named(txtSaveFolderButton, "txtSaveFolderButton");
    txtSaveFolderButton->setText(QStringLiteral("..."));

    lbSaveAssemblyQuickFolders = new QLabel(this);
    named(lbSaveAssemblyQuickFolders, "lbSaveAssemblyQuickFolders");
    cbQuickFolders = new QComboBox(this);
    named(cbQuickFolders, "cbQuickFolders");
    lbSaveAssemblyParentFolders = new QLabel(this);
    named(lbSaveAssemblyParentFolders, "lbSaveAssemblyParentFolders");
    cbParentFolders = new QComboBox(this);
    named(cbParentFolders, "cbParentFolders");
    btnSaveAssemblyEditQuickFolders = new QPushButton(this);
    named(btnSaveAssemblyEditQuickFolders, "btnSaveAssemblyEditQuickFolders");
    // Both folder lists drop down as two columns without a header: the name, and
    // the folder's picture (present or missing); the box shows the name.
    for (QComboBox* combo : {cbQuickFolders, cbParentFolders}) {
        // Each combo gets a two-column model; setModelColumn(0) makes the closed box show the name
        // column.
        combo->setModel(new QStandardItemModel(0, 2, combo));
        auto* view = new QTableView(combo);
        view->horizontalHeader()->hide();
        view->verticalHeader()->hide();
        view->setShowGrid(false);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setIconSize(QSize(32, 32));
        combo->setView(view);
        combo->setModelColumn(0);
        view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        view->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        view->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    }

    btnSaveOk = new QPushButton(this);
    named(btnSaveOk, "btnSaveOk");
    btnSaveOk->setDefault(true);
    btnSaveCancel = new QPushButton(this);
    named(btnSaveCancel, "btnSaveCancel");

    // A three-column grid; row++ moves on after the last widget of each row.
    auto* grid = new QGridLayout(this);
    int row = 0;
    grid->addWidget(lbPrefix, row++, 0, 1, 3);
    grid->addWidget(editPrefix, row, 0, 1, 2);
    grid->addWidget(lbPrefixExt, row++, 2);
    grid->addWidget(cbSaveAssemblyUseDataTime, row++, 0, 1, 3);
    grid->addWidget(cbSaveAssemblyUseFileNumber, row, 0, 1, 2);
    grid->addWidget(editPages, row++, 2);
    grid->addWidget(gbSaveMode, row++, 0, 1, 3);
    grid->addWidget(lbJpgQuality, row, 0);
    grid->addWidget(cbJpgQuality, row++, 1, 1, 2);
    grid->addWidget(lbFolderSave, row++, 0, 1, 3);
    grid->addWidget(txtSaveFolder, row, 0, 1, 2);
    grid->addWidget(txtSaveFolderButton, row++, 2);
    grid->addWidget(lbSaveAssemblyQuickFolders, row, 0);
    grid->addWidget(cbQuickFolders, row++, 1, 1, 2);
    grid->addWidget(lbSaveAssemblyParentFolders, row, 0);
    grid->addWidget(cbParentFolders, row++, 1, 1, 2);
    grid->addWidget(btnSaveAssemblyEditQuickFolders, row++, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnSaveOk);
    buttons->addWidget(btnSaveCancel);
    grid->addLayout(buttons, row, 0, 1, 3);

    FormCreate();

    connect(btnSaveOk, &QPushButton::clicked, this, &TfrmSaveAssembly::btnSaveOkClick);
    connect(btnSaveCancel, &QPushButton::clicked, this, &TfrmSaveAssembly::btnSaveCancelClick);
    // Only rbt0 is watched: switching between the two radios toggles both, so one signal covers
    // either choice.
    connect(rbt0, &QRadioButton::toggled, this, [this] { UpdateFileNameParts(); });
    connect(cbSaveAssemblyUseDataTime, &QCheckBox::toggled, this, [this] { UpdateFileNameParts(); });
    connect(cbSaveAssemblyUseFileNumber, &QCheckBox::toggled, this, [this](bool on) {
        editPages->setVisible(on);
        UpdateFileNameParts();
    });
    connect(editPages, &QLineEdit::textChanged, this, [this] { UpdateFileNameParts(); });
    // GoLocalize's clear and refill fire this signal too; the handler stores only while no_change
    // is false and the index is valid.
    connect(cbJpgQuality, &QComboBox::currentIndexChanged, this, &TfrmSaveAssembly::cbJpgQualityPropertiesChange);
    connect(txtSaveFolderButton, &QToolButton::clicked, this, &TfrmSaveAssembly::txtSaveFolderPropertiesButtonClick);
    // activated fires only on a user's choice, not on setCurrentIndex, so refilling the combos
    // never changes the folder.
    connect(cbQuickFolders, &QComboBox::activated, this, &TfrmSaveAssembly::cbQuickFoldersPropertiesCloseUp);
    connect(cbParentFolders, &QComboBox::activated, this, &TfrmSaveAssembly::cbParentFoldersPropertiesCloseUp);
    connect(btnSaveAssemblyEditQuickFolders, &QPushButton::clicked, this,
            &TfrmSaveAssembly::btnSaveAssemblyEditQuickFoldersClick);
}

QString TfrmSaveAssembly::text(const QString& key, const QString& builtIn) const
{
    // The localised text for key, or the built-in English when the key has none.
    const QString t = m_wv.Text(key);
    return t.isEmpty() ? builtIn : t;
}

void TfrmSaveAssembly::GoLocalize()
{
    setWindowTitle(text("frmSaveAssembly", "Save to file"));
    lbPrefix->setText(text("lbPrefix", "Save as (file name):"));
    lbJpgQuality->setText(text("lbQuality", "Image quality"));
    lbFolderSave->setText(text("lbFolderSave", "Save to folder:"));
    gbSaveMode->setTitle(text("gbSaveMode", "Save edited file as"));
    rbt0->setText(text("rbt0", "File batch"));
    rbt1->setText(text("rbt1", "Save as MultiPage"));
    btnSaveOk->setText(text("btnSaveOk", "OK"));
    btnSaveCancel->setText(text("btnSaveCancel", "Cancel"));
    btnSaveAssemblyEditQuickFolders->setText(text("btnSaveAssemblyEditQuickFolders", "Edit Folders"));
    cbSaveAssemblyUseDataTime->setText(text("cbSaveAssemblyUseDataTime", "use date/time values in file name"));
    cbSaveAssemblyUseFileNumber->setText(
        text("cbSaveAssemblyUseFileNumber", "use number of pages values in  file name"));
    lbSaveAssemblyQuickFolders->setText(text("lbSaveAssemblyQuickFolders", "Quick Folders"));
    lbSaveAssemblyParentFolders->setText(text("lbSaveAssemblyParentFolders", "Parent Folders"));
    // The list is refilled on each localisation, and the stored quality is clamped to 0..4, so an
    // out-of-range value selects an end item rather than none.
    cbJpgQuality->clear();
    cbJpgQuality->addItem(text("qualHigh", "High - Low compression"));
    cbJpgQuality->addItem(text("qualGood", "Good quality"));
    cbJpgQuality->addItem(text("qualNormal", "Normal quality"));
    cbJpgQuality->addItem(text("qualMedium", "Medium quality"));
    cbJpgQuality->addItem(text("qualLow", "Low - Best compression"));
    cbJpgQuality->setCurrentIndex(std::clamp(m_wv.AssemblyParams.ImgFormatJpgQualityPDF, 0, 4));
}

void TfrmSaveAssembly::FormCreate()
{
    // Set while the form loads, so the quality combo's handler does not overwrite the stored
    // quality while GoLocalize refills it.
    m_wv.no_change = true;
    GoLocalize();
    // The quality choice only matters for PDF saves, so it is shown only then.
    lbJpgQuality->setVisible(m_wv.PDF_SAVE);
    cbJpgQuality->setVisible(m_wv.PDF_SAVE);

    const TStringList& ini = m_wv.paramsINI;
    const QString prefix = ini.Values("prefix");
    // A prefix of only blanks falls back to "Assembly_", and a blank folder falls back to
    // SavePath.
    editPrefix->setText(DelphiTrim(prefix).isEmpty() ? QStringLiteral("Assembly_") : prefix);
    const QString folder = ini.Values("folder");
    txtSaveFolder->setText(DelphiTrim(folder).isEmpty() ? m_wv.SavePath : folder);
    // Only the word "true", in any case, turns an option on.
    cbSaveAssemblyUseDataTime->setChecked(ini.Values("datatime").compare("true", Qt::CaseInsensitive) == 0);
    cbSaveAssemblyUseFileNumber->setChecked(ini.Values("numpages").compare("true", Qt::CaseInsensitive) == 0);
    editPages->setVisible(cbSaveAssemblyUseFileNumber->isChecked());
    editPages->setText(ini.Values("numpagesedit"));

    const QStringList pages = pageFiles(m_wv);
    // With a first page on disk, MultiPage is enabled only for a TIFF, OCR mode 1 disables it and
    // a PDF save enables it again, in that order; with no pages or a missing first page the radio
    // keeps its enabled default.
    if (!pages.isEmpty() && QFileInfo::exists(pages.first())) {
        const FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(QFile::encodeName(pages.first()).constData(), 0);
        rbt1->setEnabled(fif == FIF_TIFF);
        if (m_wv.AssemblyOCRMode == 1)
            rbt1->setEnabled(false);
        if (m_wv.PDF_SAVE)
            rbt1->setEnabled(true);
    }
    // Returns the assembly to its first record, which previewExtension reads through FieldByName.
    if (TMemData* a = m_wv.mdAssembly(); a && a->Active())
        a->First();
    m_wv.no_change = false;
    // For example, ImgFormat 2 with a TIFF first page selects MultiPage, while a JPEG first page
    // leaves rbt1 disabled and group mode is chosen.
    if ((m_wv.AssemblyParams.ImgFormat == 2 || m_wv.PDF_SAVE) && rbt1->isEnabled())
        rbt1->setChecked(true);
    else
        rbt0->setChecked(true);
    UpdateFileNameParts();
    // Reloads the folder lists first, because the combos are filled from DataModHead's datasets.
    RefreQuickFolders(m_wv);
    fillFolderCombos();
}

void TfrmSaveAssembly::fillFolderCombos()
{
    // Without DataModHead, or with a closed dataset, a combo keeps only its blank row.
    for (auto [combo, ds] : {std::pair{cbQuickFolders, DataModHead ? DataModHead->mdAlias : nullptr},
                             std::pair{cbParentFolders, DataModHead ? DataModHead->mdAliasParent : nullptr}}) {
        auto* model = static_cast<QStandardItemModel*>(combo->model());
        model->setRowCount(0);
        // Row 0 is a blank entry, so record r sits at row r+1 and the close-up handlers treat
        // index 0 as no choice.
        model->appendRow({new QStandardItem, new QStandardItem});
        if (ds && ds->Active()) {
            for (int r = 0; r < ds->RecordCount(); ++r) {
                auto* picture = new QStandardItem;
                QPixmap pm;
                // The picture column gets an icon only when alias_image holds bytes QPixmap can
                // load; mess_acc becomes its tooltip.
                if (pm.loadFromData(ds->ValueAt(r, "alias_image").toByteArray()))
                    picture->setIcon(QIcon(pm));
                picture->setToolTip(ds->ValueAt(r, "mess_acc").toString());
                model->appendRow({new QStandardItem(ds->ValueAt(r, "alias_name").toString()), picture});
            }
        }
        combo->setCurrentIndex(0);
    }
}

QString TfrmSaveAssembly::previewExtension() const
{
    // The extension of the name preview: PDF wins over OCR text, which wins over a JPEG default
    // shown in upper case; otherwise the suffix of the current assembly record's image is used.
    if (m_wv.PDF_SAVE)
        return QStringLiteral(".pdf");
    if (m_wv.AssemblyOCRMode == 1)
        return QStringLiteral(".txt");
    if (isJpegExt(m_wv.AssemblyParams.SaveImgDefaultExt))
        return m_wv.AssemblyParams.ImgFormatJpgExtensoin != 0 ? QStringLiteral(".JPG") : QStringLiteral(".JPEG");
    TMemData* a = m_wv.mdAssembly();
    if (a && a->Active() && a->RecordCount() > 0)
        return dotSuffix(a->FieldByName("name_img").AsString());
    return {};
}

void TfrmSaveAssembly::UpdateFileNameParts()
{
    TMemData* a = m_wv.mdAssembly();
    // m_parts is computed when an option changes, so the date in the saved name is the one of the
    // last update, not of the OK click.
    const int records = a && a->Active() ? a->RecordCount() : 0;
    m_parts = SaveNameParts(rbt1->isChecked(), records, cbSaveAssemblyUseDataTime->isChecked(),
                            cbSaveAssemblyUseFileNumber->isChecked(), editPages->text(), SaveAssemblyNow());
    // The "###" marks where group mode writes each page's number; multi-page names have no number
    // there.
    lbPrefixExt->setText(m_parts.D + QStringLiteral("###") + m_parts.C + previewExtension());
}

QString TfrmSaveAssembly::folderPrefix() const
{
    // "/data/out" with prefix "Scan_" gives "/data/out/Scan_"; a folder already ending in '/' gets
    // no second one.
    QString folder = txtSaveFolder->text();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + editPrefix->text();
}

void TfrmSaveAssembly::btnSaveOkClick()
{
    TMemData* a = m_wv.mdAssembly();
    // With nothing assembled the user is told so and the dialog stays open.
    if (!a || !a->Active() || a->RecordCount() == 0) {
        kolba::platform::Dialogs().ShowMessage(
            text("msgExecuteFasten", "You should first Edit image or recognize text (OCR)!"));
        return;
    }
    // The guard clears no_change on every way out below, throws included.
    struct NoChange {
        bool& f;
        ~NoChange() { f = false; }
    } guard{m_wv.no_change};
    m_wv.no_change = true;
    try {
        // The next Edit or Clear would delete what is saved there.
        if (const QString own = WorkFolderOf(m_wv, txtSaveFolder->text()); !own.isEmpty())
            throw std::runtime_error(
                text("msgSaveWorkFolder",
                     "The folder %FolderName% is one of Kolba's working folders: the next Edit or Clear deletes "
                     "its files. Choose another folder.")
                    .replace(QLatin1String("%FolderName%"), txtSaveFolder->text())
                    .toStdString());
        if (m_wv.PDF_SAVE) {
            // A PDF save writes nothing here: the base path and count part are handed on, PDF_SAVE
            // is cleared and the mode travels in PDF_SAVE_Multipage.
            m_wv.PDF_SAVE_PATH = folderPrefix() + m_parts.D;
            m_wv.PDF_SAVE_PATH_NUM_PAGE = m_parts.C;
            // The file the first document goes to, as the PDF writer names it.
            checksave(m_wv.PDF_SAVE_PATH + (rbt1->isChecked() ? QString() : QStringLiteral("_1")) + m_parts.C +
                      QStringLiteral(".pdf"));
            m_wv.PDF_SAVE = false;
            m_wv.PDF_SAVE_Multipage = rbt1->isChecked();
        } else if (m_wv.AssemblyOCRMode == 1) {
            saveText();
        } else if (rbt1->isChecked() && rbt1->isEnabled()) {
            saveMulti();
        } else {
            // A MultiPage choice that is disabled does not count: the pages are saved one by one.
            saveGroup();
        }
    } catch (const std::exception& e) {
        // Any failure shows an error box and returns without storing the options, so the dialog
        // stays open for another try.
        TKolbaApplication::ShowErrorBox(QString::fromUtf8(e.what()));
        return;
    }
    m_wv.no_change = false;
    // Options are stored only after a successful save.
    storeKeys();
    done(int(QDialog::Accepted));
}

QString TfrmSaveAssembly::failure(const QString& target, const QString& reason) const
{
    // Fills %FileName% and %Reason% of the localised template.
    QString t = text("msgErrorFileSave", "The file %FileName% was not saved: %Reason%");
    t.replace(QLatin1String("%FileName%"), target);
    t.replace(QLatin1String("%Reason%"), reason);
    return t;
}

QString TfrmSaveAssembly::pageReason(const QString& key, const QString& builtIn, const QString& page) const
{
    return text(key, builtIn).replace(QLatin1String("%PageName%"), page);
}

// Always throws, so callers never carry on after it.
void TfrmSaveAssembly::fail(const QString& target, const QString& reason) const
{
    throw std::runtime_error(failure(target, reason).toStdString());
}

QStringList TfrmSaveAssembly::existingPages(const QString& target) const
{
    // target only names the file in a failure message; on success every page path is returned in
    // order.
    const QStringList pages = pageFiles(m_wv);
    if (pages.isEmpty())
        fail(target, text("msgSaveNoPageFiles", "no assembled page file was found"));
    // A save without one of the pages is not the save the user asked for.
    for (const QString& page : pages)
        if (!QFileInfo(page).isFile())
            fail(target, pageReason("msgSavePageMissing", "the assembled page %PageName% is missing", page));
    return pages;
}

void TfrmSaveAssembly::saveText()
{
    // Runs only after btnSaveOkClick has found an active, non-empty assembly; the data source is
    // detached while records are read, and the record with the kept id is located again
    // afterwards.
    TMemData& a = *m_wv.mdAssembly();
    TDataSource* ds = m_wv.dsImages();
    if (ds)
        ds->SetDataSet(nullptr);
    const int keep = a.FieldByName("id").AsInteger();
    // Each page's text ends with a line break as recognition gives it; one is
    // added only where it is missing, so no page gets an empty line after it.
    QString all;
    for (int r = 0; r < a.RecordCount(); ++r) {
        const QString page = a.ValueAt(r, "ocrtext").toString();
        all += page;
        // Pages "a\n" and "b" join to "a\nb\n".
        if (!page.endsWith(QLatin1Char('\n')) && !page.endsWith(QLatin1Char('\r')))
            all += QLatin1Char('\n');
    }
    a.Locate("id", keep);
    if (ds)
        ds->SetDataSet(&a);
    m_wv.OCRFullText.SetText(all);
    // One text file without a page number: prefix, date part, count part, ".txt".
    const QString target = folderPrefix() + m_parts.D + m_parts.C + QStringLiteral(".txt");
    checksave(target);
    const QByteArray bytes = m_wv.OCRFullText.ToBytes(TEncoding::UTF8);
    if (const QString reason = writeWhole(target, bytes); !reason.isEmpty())
        fail(target, reason);
    // A size other than the byte count means the file on disk is not the one just written.
    if (QFileInfo(target).size() != bytes.size())
        fail(target, text("msgSaveNotWritten", "the file on disk is not the one written"));
}

void TfrmSaveAssembly::saveGroup()
{
    // One copy per page, numbered from 1: prefix "/out/Scan", D "_", C empty and three TIFF pages
    // give "/out/Scan_1.tif" to "/out/Scan_3.tif".
    const QStringList records = pageFiles(m_wv);
    // The first target's name is used only in the message when a page is missing.
    const QStringList pages = existingPages(folderPrefix() + m_parts.D + QStringLiteral("1") + m_parts.C +
                                            CopyExtension(records.value(0), m_wv.AssemblyParams.SaveImgDefaultExt,
                                                          m_wv.AssemblyParams.ImgFormatJpgExtensoin));
    QStringList targets;
    for (int i = 0; i < pages.size(); ++i)
        targets.push_back(
            folderPrefix() + m_parts.D + QString::number(i + 1) + m_parts.C +
            CopyExtension(pages[i], m_wv.AssemblyParams.SaveImgDefaultExt, m_wv.AssemblyParams.ImgFormatJpgExtensoin));
    // A target that is another page's file would replace that page before it is copied.
    std::map<std::pair<dev_t, ino_t>, int> pageIds;
    // Pages are indexed by file identity so a target that is a link to or the same file as another
    // page is caught before anything is copied.
    for (int j = 0; j < pages.size(); ++j)
        if (const auto id = fileId(pages[j]))
            pageIds.emplace(*id, j);
    // A target that is its own page is allowed here and skipped in the copy loop.
    for (int i = 0; i < targets.size(); ++i)
        if (const auto id = fileId(targets[i]))
            if (const auto it = pageIds.find(*id); it != pageIds.end() && it->second != i)
                fail(targets[i],
                     pageReason("msgSaveOverPage", "it is the assembled page %PageName%", pages[it->second]));
    for (int i = 0; i < pages.size(); ++i) {
        const QString& page = pages[i];
        const QString& target = targets[i];
        if (sameFile(page, target))
            continue;  // the page file itself is the saved file
        checksave(target);
        QFile source(page);
        if (!source.open(QIODevice::ReadOnly))
            fail(target, pageReason("msgSavePageUnreadable", "the page %PageName% cannot be read", page) +
                             QStringLiteral(" (") + source.errorString() + QLatin1Char(')'));
        // error() after readAll catches a read that stopped part way.
        const QByteArray bytes = source.readAll();
        if (source.error() != QFileDevice::NoError)
            fail(target, pageReason("msgSavePageUnreadable", "the page %PageName% cannot be read", page) +
                             QStringLiteral(" (") + source.errorString() + QLatin1Char(')'));
        if (const QString reason = writeWhole(target, bytes); !reason.isEmpty())
            fail(target, reason);
        if (QFileInfo(target).size() != bytes.size())
            fail(target, text("msgSaveNotWritten", "the file on disk is not the one written"));
    }
}

void TfrmSaveAssembly::saveMulti()
{
    const QStringList records = pageFiles(m_wv);
    // One file named prefix, date part, count part and the first page's suffix, so that suffix
    // decides the document type.
    const QString target = folderPrefix() + m_parts.D + m_parts.C + dotSuffix(records.value(0));
    const QStringList pages = existingPages(target);
    // The first page names the document's type; only TIFF holds several pages.
    if (FreeImage_GetFIFFromFilename(QFile::encodeName(target).constData()) != FIF_TIFF)
        fail(target, pageReason("msgSaveNotTiffPage",
                                "only TIFF pages can be joined into one multi-page file, and %PageName% is not a "
                                "TIFF page",
                                records.value(0)));
    // Writing into a file that is also a source page would destroy that page, so this is refused
    // before any write.
    for (const QString& page : pages)
        if (sameFile(target, page))
            fail(target, pageReason("msgSaveOverPage", "it is the assembled page %PageName%", page));
    checksave(target);

    // The document is written page after page into a hidden file beside the
    // target; an older file of the target's name stays until every byte of the
    // new one is on disk.
    TTiffPageStream doc;
    // The compression applies to every page of the document.
    if (!doc.Open(target, tiffFlags(m_wv.AssemblyParams.ImgFormatTiffPress)))
        fail(target, doc.ErrorString());
    for (const QString& page : pages) {
        const QByteArray pageName = QFile::encodeName(page);
        const FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(pageName.constData(), 0);
        // A page whose type FreeImage cannot tell is not loaded, and an empty bitmap fails the
        // save.
        TFreeWinBitmap dib(fif == FIF_UNKNOWN ? nullptr : FreeImage_Load(fif, pageName.constData(), 0));
        if (!dib)
            fail(target, pageReason("msgSavePageUnreadable", "the page %PageName% cannot be read", page));
        if (!doc.AppendPage(dib.get()))
            fail(target, doc.ErrorString());
    }
    // Only a successful Close puts the new file in place of the target.
    if (!doc.Close())
        fail(target, doc.ErrorString());
}

void TfrmSaveAssembly::storeKeys()
{
    TStringList& ini = m_wv.paramsINI;
    ini.SetValues("prefix", editPrefix->text());
    // The folder is stored only when it exists as a folder; otherwise it is stored empty so the
    // next opening falls back to SavePath.
    ini.SetValues("folder", QFileInfo(txtSaveFolder->text()).isDir() ? txtSaveFolder->text() : QString());
    ini.SetValues("datatime", cbSaveAssemblyUseDataTime->isChecked() ? "true" : "false");
    ini.SetValues("numpages", cbSaveAssemblyUseFileNumber->isChecked() ? "true" : "false");
    ini.SetValues("numpagesedit", editPages->text());
}

void TfrmSaveAssembly::btnSaveCancelClick()
{
    // Clearing PDF_SAVE on cancel keeps the PDF path from being taken without a save target.
    if (m_wv.PDF_SAVE)
        m_wv.PDF_SAVE = false;
    done(int(QDialog::Rejected));
}

void TfrmSaveAssembly::cbJpgQualityPropertiesChange(int index)
{
    // The -1 index that clear produces is ignored.
    if (!m_wv.no_change && index >= 0)
        m_wv.AssemblyParams.ImgFormatJpgQualityPDF = index;
}

void TfrmSaveAssembly::txtSaveFolderPropertiesButtonClick()
{
    QString preselected;
    // The chooser starts at the quick folder list's current record when that is an existing
    // folder.
    if (DataModHead && DataModHead->mdAlias->Active() && DataModHead->mdAlias->RecordCount() > 0)
        preselected = DataModHead->mdAlias->FieldByName("alias_path").AsString();
    if (!QFileInfo(preselected).isDir())
        preselected.clear();
    QString chosen = kolba::platform::Dialogs().SelectFolder(QString(), preselected);
    // A cancelled chooser still sets the folder to the preselected one when there is one; SavePath
    // follows the text.
    if (chosen.isEmpty())
        chosen = preselected;
    if (!chosen.isEmpty()) {
        txtSaveFolder->setText(chosen);
        m_wv.SavePath = chosen;
    }
}

void TfrmSaveAssembly::cbQuickFoldersPropertiesCloseUp(int index)
{
    TMemData* ds = DataModHead ? DataModHead->mdAlias : nullptr;
    // Index 0 is the blank row, and an index beyond the records is ignored.
    if (!ds || index <= 0 || index > ds->RecordCount())
        return;
    ds->MoveTo(index);
    // The record reached must carry the picked name, compared after trimming; otherwise nothing
    // changes.
    if (DelphiTrim(cbQuickFolders->currentText()) != DelphiTrim(ds->FieldByName("alias_name").AsString()))
        return;
    const QString path = ds->FieldByName("alias_path").AsString();
    // A named entry whose folder is gone is reported and the box goes back to its blank row.
    if (!DelphiTrim(cbQuickFolders->currentText()).isEmpty() && !QFileInfo(path).isDir()) {
        kolba::platform::Dialogs().ShowMessage(text("msgQuickFoldersNotFound", "Folder not found!"));
        cbQuickFolders->setCurrentIndex(0);
        return;
    }
    txtSaveFolder->setText(path);
}

void TfrmSaveAssembly::cbParentFoldersPropertiesCloseUp(int index)
{
    TMemData* ds = DataModHead ? DataModHead->mdAliasParent : nullptr;
    if (!ds || index <= 0 || index > ds->RecordCount())
        return;
    ds->MoveTo(index);
    if (DelphiTrim(cbParentFolders->currentText()) != DelphiTrim(ds->FieldByName("alias_name").AsString()))
        return;
    const QString path = ds->FieldByName("alias_path").AsString();
    if (!DelphiTrim(cbParentFolders->currentText()).isEmpty() && !QFileInfo(path).isDir()) {
        kolba::platform::Dialogs().ShowMessage(text("msgQuickFoldersNotFound", "Folder not found!"));
        cbParentFolders->setCurrentIndex(0);
        return;
    }
    // A parent folder opens the chooser inside it; cancelling uses the parent folder itself.
    QString chosen = kolba::platform::Dialogs().SelectFolder(QString(), path);
    if (chosen.isEmpty())
        chosen = path;
    if (!chosen.isEmpty())
        txtSaveFolder->setText(chosen);
}

void TfrmSaveAssembly::btnSaveAssemblyEditQuickFoldersClick()
{
    // The combos are emptied before the manager opens and refilled from the reloaded lists
    // afterwards, so edits made there show at once.
    cbQuickFolders->clear();
    cbParentFolders->clear();
    if (DataModHead)
        DataModHead->OpenForm(QStringLiteral("frmQuickFolders"));
    RefreQuickFolders(m_wv);
    fillFolderCombos();
}

}  // namespace kolba::output
