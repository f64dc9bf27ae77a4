// The image viewer module.
#include "workspace/uImageViewerAppModule.h"

#include <QStackedWidget>
#include <QToolBar>

#include <utility>

#include "Pattern/uCommands.h"
#include "platform/ScopeExit.h"
#include "platform/vcl/MemData.h"
#include "shell/dmHead.h"
#include "workspace/ImageContaner.h"
#include "workspace/ImageViewerF.h"
#include "workspace/ImgOptionsF.h"

namespace {

using kolba::ScopeExit;

}  // namespace

TImageViewerAppModule::TImageViewerAppModule(QObject* AOwner) : TAppModule(AOwner) {}

TImageViewerAppModule::~TImageViewerAppModule() = default;

// Each accessor returns null before DataModuleCreate has run, and again once its widget is
// destroyed, because a QPointer clears itself when its object goes.
TfrmImageViewer* TImageViewerAppModule::ImageViewerForm() const
{
    return m_form;
}
TViewImageContaner* TImageViewerAppModule::ImageViewer() const
{
    return m_imageViewer;
}
TViewAssemblyImageContaner* TImageViewerAppModule::AssemblyViewer() const
{
    return m_assemblyViewer;
}

void TImageViewerAppModule::DataModuleCreate()
{
    TAppModule::DataModuleCreate();
    // The form is parented to the main window's centre panel only when DataModHead exists;
    // otherwise it starts without a parent, and DockForm gets the same null panel.
    auto* form = new TfrmImageViewer(DataModHead ? DataModHead->pnlCentrControl.data()
                                                 : nullptr);  // owned by this module (DockForm)
    m_form = form;
    // Each call builds a new crop dialog under the given parent and hands ownership to the caller
    // through the unique_ptr.
    form->CreateSetCropForAll = [](QWidget* parent) { return std::make_unique<TfrmSetCropForAll>(parent); };
    DockForm(form, DataModHead ? DataModHead->pnlCentrControl.data() : nullptr);

    // No frame until the first record is shown, so nothing is drawn.
    auto* view = new TViewImageContaner(form->pnlCentrImgViewer);
    view->setObjectName(QStringLiteral("ImageViewer"));
    view->SetWaterMarkShow(false);
    view->SetCurrentObjectVisible(false);
    view->SetBorderStyle(TBorderStyle::bsNone);
    // The margin comes from the work value only when both the head module and its work value
    // exist; otherwise the view keeps its own default.
    if (DataModHead && DataModHead->KolbaWorkValue)
        view->SetOtstup(DataModHead->KolbaWorkValue->Otstup_Default);
    // Moving a frame vertex stores the frame in the record through ChangePosVertex; a right click
    // reaches PopSetBorder, which does nothing.
    view->OnChangePosVertex = [this](QObject* sender, int index) { ChangePosVertex(sender, index); };
    view->OnRClickMouse = [this](QObject* sender, int index) { PopSetBorder(sender, index); };
    m_imageViewer = view;

    auto* assembly = new TViewAssemblyImageContaner(form->pnlCentrImgAssembly);
    assembly->setObjectName(QStringLiteral("AssemblyViewer"));
    assembly->SetBorderShow(true);
    assembly->SetBorderStyle(TBorderStyle::bsNone);
    m_assemblyViewer = assembly;

    // Both views must exist before the form receives them, so this call comes after both are
    // built.
    form->SetViews(view, assembly);
    assembly->show();
}

void TImageViewerAppModule::ExecCommand(TCustomCommand& Command)
{
    // Commands that arrive before the form exists, or after it is destroyed, are ignored. The
    // checks below are not exclusive: every one that matches runs, in this order.
    if (!m_form)
        return;
    if (Command.Is<TImageViewer_ShowCurImage>())
        ShowCurImage();
    if (const auto* rotate = Command.As<TImageViewer_Rotate>())
        ImageRotate(rotate->rotate_spin);
    if (Command.Is<TImageViewer_ChangePosVertex>())
        ChangePosVertex(m_imageViewer, 0);
    if (Command.Is<TChangeLanguage>())
        m_form->GoLocalize();
    if (Command.Is<TImageViewer_SetFocus>())
        m_form->ImageViewer_SetFocus();
    if (Command.Is<THideImageTools>())
        m_form->HideImageTools();
    if (Command.Is<TImageViewer_ChangeOtstup>() && m_imageViewer && DataModHead)
        m_imageViewer->SetOtstup(DataModHead->KolbaWorkValue->Otstup_Default);
    if (Command.Is<TShowImageTools>())
        m_form->ShowImageTools();
}

void TImageViewerAppModule::ShowCurImage()
{
    if (!DataModHead || !m_imageViewer || !m_assemblyViewer)
        return;
    TDataModHead& dm = *DataModHead;
    TmdKolbaWorkValue& wv = *dm.KolbaWorkValue;
    TViewImageContaner& view = *m_imageViewer;
    TViewAssemblyImageContaner& assembly = *m_assemblyViewer;

    // With no records, both views lose their frames and images. The return comes before any page
    // switch, so whichever tab was shown stays current.
    if (dm.mdImages->RecordCount() == 0) {
        view.SetVertexEnabled(false);
        view.SetCurrentObjectVisible(false);
        view.SetBorderShow(false);
        view.ClearImage();
        assembly.SetVertexEnabled(false);
        assembly.SetBorderShow(false);
        assembly.ClearImage();
        return;
    }

    // The assembly tab is used when the data source is bound to mdAssembly. Its image path is
    // Path_Assembly with name_img appended directly, with no separator added here.
    if (dm.dsImages->DataSet() == dm.mdAssembly) {
        m_form->pcIMG->setCurrentWidget(m_form->tsIMGAssembly);
        assembly.SetBorderShow(dm.mdAssembly->RecordCount() > 0);
        assembly.SetVertexEnabled(false);
        assembly.SetCurrentImagePath(wv.Path_Assembly + dm.mdAssembly->FieldByName("name_img").AsString());
        assembly.SetScale(wv.image_size());
        assembly.ShowNewImage();
        return;
    }

    view.SetCurrentObjectVisible(true);
    view.SetBorderShow(true);
    m_form->pcIMG->setCurrentWidget(m_form->tsIMGViewer);
    const int otstup = view.Otstup();
    // The saved margin is put back on every exit, so the zero margin used for an exact frame
    // (no_otstup) applies only while this image is shown.
    ScopeExit restore([&] { view.SetOtstup(otstup); });
    if (wv.no_otstup())
        view.SetOtstup(0);
    // Pos0 and Pos1 are the stored opposite corners of the frame; SetposVertex and SetposVertex_
    // write them.
    view.SetPos0(wv.posVertex());
    view.SetPos1(wv.posVertex_());
    view.SetBrightnes(wv.Brightness());
    view.SetContrast(wv.Contrast());
    view.SetRotateImage(wv.RotateImage());
    view.SetCurrentImagePath(wv.GetCurrentImagePath());
    view.SetCurrentImageMultiPageIndex(wv.GetCurrentImageMultiPageIndex());
    view.SetScale(wv.image_size());
    view.SetWaterMarkShow(wv.WaterMarkShow);
    view.SetWaterMarkColor(wv.WaterMarkColor);
    view.SetWaterMarkStyle(wv.WaterMarkStyle);
    view.SetWaterMarkSize(wv.WaterMarkSize);
    view.SetWaterMarkTransponent(wv.WaterMarkTransponent);
    TCurImgParamsPoint params;
    params.Width = wv.CurImg_width();
    params.Height = wv.CurImg_height();
    params.DPI = wv.CurImg_DPI();
    view.ShowNewImage(params);
    // A frame shown inset by the margin is the record's frame from now on, as after a
    // click on the page, so that Edit cuts what the viewer shows.
    if (!wv.no_otstup() && view.Otstup() != 0 && dm.mdImages->Active())
        if (const TBaseVisualObject* frame = view.Frame()) {
            // Vertices 0 and 2 are the opposite corners. They are stored before the ScopeExit
            // restores the margin, so the next show draws this frame with margin 0.
            wv.SetposVertex(frame->Vertex(0));
            wv.SetposVertex_(frame->Vertex(2));
            wv.Setno_otstup(true);
        }
}

void TImageViewerAppModule::ImageRotate(int var_spin)
{
    if (!m_imageViewer)
        return;
    // Only exactly 90 takes the first rotation; any other value, such as 270 or -90, takes
    // ImageRotate270. Either way the turned frame is then written back.
    if (var_spin == 90)
        m_imageViewer->ImageRotate();
    else
        m_imageViewer->ImageRotate270();
    ChangePosVertex(m_imageViewer, 0);
}

void TImageViewerAppModule::ChangePosVertex(QObject* /*Sender*/, int /*Index*/)
{
    if (!DataModHead || !m_imageViewer)
        return;
    TBaseVisualObject* frame = m_imageViewer->Frame();
    // Without a frame on screen, nothing is written to the work value or the record.
    if (!frame)
        return;
    TDataModHead& dm = *DataModHead;
    TmdKolbaWorkValue& wv = *dm.KolbaWorkValue;
    wv.SetposVertex(frame->Vertex(0));
    wv.SetposVertex_(frame->Vertex(2));
    wv.Setno_otstup(true);
    wv.UnsaveSet(false);

    TMemData& ds = *dm.mdImages;
    if (ds.RecordCount() == 0)  // the setters only kept the frame in the work value
        return;
    // The data source shows the gallery whenever the frame can be edited; it
    // gets back whatever it showed.
    TMemData* shown = dm.dsImages->DataSet();
    dm.dsImages->SetDataSet(nullptr);
    wv.no_change = true;
    ds.DisableControls();
    // This runs on every exit, including a throw from Edit or Post: an edit left open is
    // cancelled, the controls are re-enabled, and the earlier dataset is bound again.
    ScopeExit restore([&] {
        if (ds.State() == TDataSetState::Edit)
            ds.Cancel();
        ds.EnableControls();
        dm.dsImages->SetDataSet(shown);
        wv.no_change = false;
    });
    ds.Edit();
    // Only BorderChange is set on the current record; the corner values reach the work value
    // through the setters above.
    ds.FieldByName("BorderChange").SetAsBoolean(true);
    ds.Post();
}

void TImageViewerAppModule::PopSetBorder(QObject* /*Sender*/, int /*Index*/) {}
