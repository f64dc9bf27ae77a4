// The footer, controls and data source of an assembly run.
#include "output/assembly/AssemblyScreen.h"

#include "Pattern/uCommands.h"
#include "Pattern/uKolbaApplication.h"
#include "platform/vcl/MemData.h"
#include "shell/MainWindowMessages.h"
#include "shell/mdKolbaValue.h"
#include "shell/uFooterForm.h"

#include <QProgressBar>
#include <QStatusBar>

#include <algorithm>

namespace kolba::output {

namespace {

// This is the index of the footer panel that draws the progress bar. It is only restyled when the
// status bar has at least five panels.
constexpr int kFooterProgressPanel = 4;

void setProgressPanel(TmdKolbaWorkValue& wv, TStatusPanelStyle style)
{
    // A footer that is not a TFooterStatusBar, or a null one, is left as it is.
    if (auto* bar = dynamic_cast<TFooterStatusBar*>(wv.FooterStb); bar && bar->PanelCount() > kFooterProgressPanel)
        bar->SetPanelStyle(kFooterProgressPanel, style);
}

void footerRepaint(TmdKolbaWorkValue& wv)
{
    // Both the bar and the status bar are repainted before the footer window is asked to refresh,
    // so the progress shows at once.
    if (wv.FooterPb)
        wv.FooterPb->repaint();
    if (wv.FooterStb)
        wv.FooterStb->repaint();
    AppMediator().Send<TFooterWindow_Refresh>();
}

}  // namespace

TAssemblyScreen::TAssemblyScreen(TmdKolbaWorkValue& wv, TMemData& assembly)
    : m_wv(wv), m_assembly(assembly), m_ds(wv.dsImages()), m_shownBefore(m_ds ? m_ds->DataSet() : nullptr)
{
}

TAssemblyScreen::~TAssemblyScreen()
{
    // Each flag undoes only what was left undone. Controls come back only if Start ran without
    // Finish, and the footer only if it is still on. The old dataset is restored only when the run
    // did not finish and the source is still detached.
    m_wv.no_change = false;
    if (m_controlsOff)
        m_assembly.EnableControls();
    if (m_footerOn)
        restoreFooter();
    if (!m_finished && m_ds && !m_ds->DataSet())
        m_ds->SetDataSet(m_shownBefore);
}

void TAssemblyScreen::DetachGallery()
{
    if (m_ds)
        m_ds->SetDataSet(nullptr);
}

void TAssemblyScreen::Start(int count)
{
    if (m_wv.FooterPb) {
        m_wv.FooterPb->setValue(0);
        m_wv.FooterPb->show();
    }
    m_footerOn = true;
    setProgressPanel(m_wv, TStatusPanelStyle::OwnerDraw);
    AppMediator().Send<TFooterWindow_Refresh>();
    SetRange(count);
    m_wv.OCRFullText.Clear();
    m_assembly.DisableControls();
    m_controlsOff = true;
}

void TAssemblyScreen::ShowPage(int n, int count)
{
    // The bar never passes the range. For example, page 6 of 5 shows as 5.
    if (m_wv.FooterPb)
        m_wv.FooterPb->setValue(std::min(n, count));
    footerRepaint(m_wv);
}

void TAssemblyScreen::SetRange(int maximum)
{
    if (m_wv.FooterPb)
        m_wv.FooterPb->setRange(0, maximum);
}

void TAssemblyScreen::restoreFooter()
{
    if (m_wv.FooterPb) {
        m_wv.FooterPb->hide();
        m_wv.FooterPb->setValue(0);
    }
    setProgressPanel(m_wv, TStatusPanelStyle::Text);
    AppMediator().Send<TFooterWindow_Refresh>();
}

void TAssemblyScreen::Finish()
{
    m_assembly.EnableControls();
    // The flags are cleared as their state is restored, so the destructor does not repeat the
    // work. m_finished keeps it from bringing back the old dataset.
    m_controlsOff = false;
    restoreFooter();
    m_footerOn = false;
    m_finished = true;
    // With a main window, its page 1 is shown. Without one, the gallery's source is pointed at the
    // assembly directly.
    if (m_wv.HandleMainWindow)
        m_wv.HandleMainWindow->ShowPage(1);
    else if (m_ds)
        m_ds->SetDataSet(&m_assembly);
    AppMediator().Send<TImageen_ShowButtonGoOnlyOne>();
    AppMediator().Send<THideImageTools>();
    AppMediator().Send<TImageViewer_ShowCurImage>();
}

}  // namespace kolba::output
