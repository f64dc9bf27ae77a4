// Recognition of one assembled page.
#include "output/uRecognizePage.h"

#include "Pattern/uCommands.h"
#include "output/uOcrPageText.h"
#include "platform/Ocr.h"
#include "platform/ScopeExit.h"
#include "shell/InstallDir.h"
#include "shell/dmHead.h"
#include "shell/uFooterForm.h"

#include <QProgressBar>

#include <stdexcept>

namespace kolba::output {

// DataModHead and its Ocr1 engine are checked before the footer is touched, so a missing engine
// throws and leaves the footer as it was.
QString RecognizeAssemblyPage(TmdKolbaWorkValue& wv)
{
    if (!DataModHead || !DataModHead->Ocr1)
        throw std::runtime_error("The OCR component is not available");
    platform::TOcr& ocr = *DataModHead->Ocr1;

    // The footer shows the engine's percentage.
    if (wv.FooterPb) {
        wv.FooterPb->setVisible(true);
        wv.FooterPb->setValue(0);
    }
    if (auto* bar = dynamic_cast<TFooterStatusBar*>(wv.FooterStb); bar && bar->PanelCount() > 4)
        bar->SetPanelStyle(4, TStatusPanelStyle::OwnerDraw);
    AppMediator().Send<TFooterWindow_Refresh>();
    if (wv.FooterPb)
        wv.FooterPb->setRange(0, 100);

    ocr.DataPath = OcrDataFolder(wv.AppDir);
    ocr.DataPath.chop(1);
    ocr.SetLanguage(wv.OCRLanguage);
    // The code and index are read after SetLanguage and before "+eng" is added, so the restore
    // puts back the chosen language: a code c is read as c+eng and ends as c again.
    const QString savedCode = ocr.LanguageCode();
    const int savedLanguage = ocr.Language();
    // English is always read besides the chosen language.
    ocr.SetLanguageCode(savedCode + QStringLiteral("+eng"));
    ocr.PictureFileName = wv.Path_Assembly + wv.AssemblyParams.ImgRESULT;

    // Declared before SetActive(true), so the engine is switched off and its language restored on
    // the normal return and also when activation or Text() throws.
    const ScopeExit restore([&] {
        ocr.SetActive(false);
        ocr.SetLanguageCode(savedCode);
        ocr.SetLanguage(savedLanguage);
    });
    ocr.SetActive(true);
    const QString text = OcrPageText(ocr.Text());
    // OCRFullText grows by one page per call, but only this page's text is answered.
    wv.OCRFullText.SetText(wv.OCRFullText.Text() + text);
    return text;
}

}  // namespace kolba::output
