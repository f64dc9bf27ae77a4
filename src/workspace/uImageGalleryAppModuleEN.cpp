// The image gallery module: creates and docks the form, forwards commands.
#include "workspace/uImageGalleryAppModuleEN.h"

#include "Pattern/uCommands.h"
#include "platform/DialogService.h"
#include "shell/dmHead.h"
#include "shell/uLocalization.h"
#include "workspace/ImageGalleryENF.h"
#include "workspace/ImgOptionsF.h"
#include "workspace/uWorkspaceOperations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {
// Passed to imageen_VK_PRESS for the up and down commands.
constexpr int kVK_UP = 38;
constexpr int kVK_DOWN = 40;

// Gallery benchmark (bench/peer-gallery.sh): with KOLBA_EXIT_AFTER_THUMBNAILS set to
// "<count> <exec time in ns, CLOCK_REALTIME>", the program prints the milliseconds
// from its exec to the gallery's count-th thumbnail and ends.
// Answers whether it ended the program.
bool ExitAfterThumbnailsIfAsked(int thumbnails)
{
    const char* const asked = std::getenv("KOLBA_EXIT_AFTER_THUMBNAILS");
    if (!asked)
        return false;
    char* end = nullptr;
    // The count is read up to the first non-digit, and atoll reads the start time from the rest;
    // with count 5, the call at 4 thumbnails returns false and the call at 5 prints and exits.
    const long count = std::strtol(asked, &end, 10);
    if (thumbnails < count)
        return false;
    const long long startNs = std::atoll(end);
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Measured on CLOCK_REALTIME because the start time in the variable is given on that clock.
    const long long ns = now.tv_sec * 1000000000LL + now.tv_nsec;
    std::printf("last-thumbnail-ms %.1f\n", (ns - startNs) / 1e6);
    std::fflush(stdout);
    // Queued: the loading may run before the event loop does.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return true;
}
}  // namespace

TImageGalleryAppModuleEN::TImageGalleryAppModuleEN(QObject* AOwner) : TAppModule(AOwner) {}

TImageGalleryAppModuleEN::~TImageGalleryAppModuleEN()
{
    // The main window's close check captures this module, so it is cleared before the module goes.
    if (DataModHead && DataModHead->KolbaWorkValue)
        DataModHead->KolbaWorkValue->CanCloseMainWindow = nullptr;
}

bool TImageGalleryAppModuleEN::CanCloseMainWindow()
{
    // Without the data module or the work value there is nothing to ask about, so closing is
    // allowed.
    if (!DataModHead || !DataModHead->KolbaWorkValue)
        return true;
    TmdKolbaWorkValue& wv = *DataModHead->KolbaWorkValue;
    auto* ws = dynamic_cast<TWorkspaceOperations*>(wv.WorkspaceOperations());
    if (ws && ws->SessionEnding)
        return true;
    // While pages are still opening, the opening is asked to stop and the window closes once it
    // has; this call refuses for now.
    if (ws && ws->Opening()) {
        ws->StopOpening = true;
        m_openingStopped = true;
        closeAfterOpening();
        return false;
    }
    TMemData* images = DataModHead->mdImages;
    // The pages whose files the close deletes: those in the program's own folders; the
    // user's own files stay where they are.
    int pages = 0;
    if (images && images->Active()) {
        const QString scandocs = QDir::cleanPath(wv.Path_ScanDocs), indocs = QDir::cleanPath(wv.Path_InDocs);
        const int col = images->FieldIndex(QStringLiteral("image_path"));
        // A negative column index, when there is no image_path field, skips the count.
        for (int r = 0; col >= 0 && r < images->RecordCount(); ++r) {
            const QString folder = QFileInfo(images->ValueAt(r, col).toString()).absolutePath();
            // Counts a page whose file lies directly in the ScanDocs or InDocs folder; both sides
            // are cleaned paths, so separators and dot parts compare alike.
            pages += folder == scandocs || folder == indocs;
        }
    }
    if (pages > 0) {
        using namespace kolba::platform;
        QString text = TextOf(QStringLiteral("msgCloseGallery"));
        // An empty localised text falls back to the English one; PluralText picks a
        // {singular|plural} branch by the page count.
        if (text.isEmpty())
            text = QStringLiteral("The gallery holds %1 {page that was|pages that were} not saved. When Kolba closes, "
                                  "{it and its crop and turn are|they and their crops and turns are} deleted from %2.");
        const TModalResult answer =
            Dialogs().MessageDlg(PluralText(text, pages).arg(pages).arg(QDir::toNativeSeparators(wv.Path_ScanDocs)),
                                 TMsgDlgType::Warning, {TMsgDlgBtn::Cancel, TMsgDlgBtn::Close});
        // Cancel, or leaving the dialog any other way, keeps the program open.
        if (answer != TModalResult::Close) {
            // The pages that the close held back follow now.
            if (std::exchange(m_openingStopped, false) && ws && ws->ResumeOpening)
                ws->ResumeOpening();
            return false;
        }
    }
    // Reached when nothing needed asking or the answer was Close; a stopped opening is not
    // resumed.
    m_openingStopped = false;
    // Nothing is left that no gallery reaches: the pages shown from indocs go too.
    if (images && images->Active()) {
        const int col = images->FieldIndex(QStringLiteral("image_path"));
        for (int r = 0; col >= 0 && r < images->RecordCount(); ++r) {
            const QString path = images->ValueAt(r, col).toString();
            // Only files whose path starts with Path_InDocs and has no further '/' after that
            // prefix are removed; an empty Path_InDocs removes none.
            if (!wv.Path_InDocs.isEmpty() && path.startsWith(wv.Path_InDocs) &&
                !path.mid(wv.Path_InDocs.size()).contains(QLatin1Char('/')))
                QFile::remove(path);
        }
    }
    // The pages kept for a later start stay, with their records.
    wv.DeleteGalleryWorkFiles();
    if (ws)
        ws->GalleryStore().ForgetGallery();
    return true;
}

void TImageGalleryAppModuleEN::closeAfterOpening()
{
    // The flag keeps repeated close requests from starting a second polling timer.
    if (m_closeAfterOpening || !DataModHead || !DataModHead->KolbaWorkValue)
        return;
    m_closeAfterOpening = true;
    // The QPointer turns null if the window is destroyed while waiting, so the later close is
    // skipped.
    QPointer<QWidget> window = DataModHead->KolbaWorkValue->Owner;
    auto* timer = new QTimer(this);  // owned by the module, ends itself
    timer->setInterval(50);
    connect(timer, &QTimer::timeout, this, [this, timer, window] {
        auto* ws = DataModHead && DataModHead->KolbaWorkValue
                       ? dynamic_cast<TWorkspaceOperations*>(DataModHead->KolbaWorkValue->WorkspaceOperations())
                       : nullptr;
        // Polls every 50 ms until the opening has ended, then stops and closes the window.
        if (ws && ws->Opening())
            return;
        timer->deleteLater();
        timer->stop();
        // Cleared before the close, so a later request can start a new timer.
        m_closeAfterOpening = false;
        if (window)
            window->close();
    });
    timer->start();
}

void TImageGalleryAppModuleEN::DataModuleCreate()
{
    TAppModule::DataModuleCreate();
    auto* form = new TfrmIamgeGalleryEN(DataModHead ? DataModHead->pnlLeftControl.data()
                                                    : nullptr);  // owned by this module (DockForm)
    FIamageGalleryForm = form;
    // The callback is a member of the form it captures, so the form outlives it.
    form->ExecImgOptions = [form] { return ExecImageOptionsDialog(form); };
    form->ExecSaveOneImageDialog = [](const QString&) {
        if (DataModHead)
            DataModHead->OpenForm(QStringLiteral("SaveOneFileDialog"));
    };
    DockForm(form, DataModHead ? DataModHead->pnlLeftControl.data() : nullptr);
    // Hands the main window a callback into this module; the destructor clears it again.
    if (DataModHead && DataModHead->KolbaWorkValue)
        DataModHead->KolbaWorkValue->CanCloseMainWindow = [this] { return CanCloseMainWindow(); };
}

void TImageGalleryAppModuleEN::ExecCommand(TCustomCommand& Command)
{
    TfrmIamgeGalleryEN* f = FIamageGalleryForm;
    if (!f)
        return;
    // Each check is separate rather than else-if, so every handler whose command type matches
    // runs.
    if (Command.Is<TImageGallery_SetFocusPage>())
        f->ImageGalleryEN_SetFocus();
    if (Command.Is<TImageen_VK_UP>())
        f->imageen_VK_PRESS(kVK_UP);
    if (Command.Is<TImageen_SortID>())
        f->SortID();
    if (Command.Is<TImageen_VK_DOWN>())
        f->imageen_VK_PRESS(kVK_DOWN);
    if (Command.Is<TChangeLanguage>())
        f->GoLocalize();
    if (Command.Is<THideImageTools>())
        f->HideImageTools();
    if (Command.Is<TShowImageTools>())
        f->ShowImageTools();
    if (Command.Is<TImageen_AppendImage>()) {
        f->Imageen_InsertImage();
        // Once the program has been told to end, the benchmark check is not run again.
        if (!m_thumbnailsTimed)
            m_thumbnailsTimed = ExitAfterThumbnailsIfAsked(f->ImageEnMView1->ImageCount());
    }
    if (Command.Is<TImageen_AppendImageAssembly>())
        f->AppendImageAssembly();
    if (Command.Is<TImageen_ClearImageAssembly>())
        f->ClearImageAssembly();
    if (Command.Is<TImageen_ClearImageGalery>())
        f->ClearImageGalery();
    if (Command.Is<TImageen_ShowCurImage>())
        f->ImageenSelectImage();
    if (Command.Is<TImageen_ShowButtonGoOnlyOne>())
        f->Imageen_ShowButtonGoOnlyOne(true);
    if (Command.Is<TImageen_HideButtonGoOnlyOne>())
        f->Imageen_ShowButtonGoOnlyOne(false);
}

TfrmIamgeGalleryEN* TImageGalleryAppModuleEN::GalleryForm() const
{
    return FIamageGalleryForm;
}
