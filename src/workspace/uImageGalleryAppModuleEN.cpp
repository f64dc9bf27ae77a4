// The image gallery module: creates and docks the form, forwards commands.
#include "workspace/uImageGalleryAppModuleEN.h"

#include "Pattern/uCommands.h"
#include "shell/dmHead.h"
#include "workspace/ImageGalleryENF.h"
#include "workspace/ImgOptionsF.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {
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
    const long count = std::strtol(asked, &end, 10);
    if (thumbnails < count)
        return false;
    const long long startNs = std::atoll(end);
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long ns = now.tv_sec * 1000000000LL + now.tv_nsec;
    std::printf("last-thumbnail-ms %.1f\n", (ns - startNs) / 1e6);
    std::fflush(stdout);
    // Queued: the loading may run before the event loop does.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return true;
}
}  // namespace

TImageGalleryAppModuleEN::TImageGalleryAppModuleEN(QObject* AOwner) : TAppModule(AOwner) {}

void TImageGalleryAppModuleEN::DataModuleCreate()
{
    TAppModule::DataModuleCreate();
    auto* form = new TfrmIamgeGalleryEN(DataModHead ? DataModHead->pnlLeftControl.data() : nullptr);  // owned by this module (DockForm)
    FIamageGalleryForm = form;
    form->ExecImgOptions = [form] { return ExecImageOptionsDialog(form); };
    form->ExecSaveOneImageDialog = [](const QString&) {
        if (DataModHead)
            DataModHead->OpenForm(QStringLiteral("SaveOneFileDialog"));
    };
    DockForm(form, DataModHead ? DataModHead->pnlLeftControl.data() : nullptr);
}

void TImageGalleryAppModuleEN::ExecCommand(TCustomCommand& Command)
{
    TfrmIamgeGalleryEN* f = FIamageGalleryForm;
    if (!f)
        return;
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
