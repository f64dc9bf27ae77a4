// The image gallery module: creates and docks the form, forwards commands.
#include "workspace/uImageGalleryAppModuleEN.h"

#include "Pattern/uCommands.h"
#include "shell/dmHead.h"
#include "workspace/ImageGalleryENF.h"
#include "workspace/ImgOptionsF.h"

namespace {
constexpr int kVK_UP = 38;
constexpr int kVK_DOWN = 40;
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
    if (Command.Is<TImageen_AppendImage>())
        f->Imageen_InsertImage();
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
