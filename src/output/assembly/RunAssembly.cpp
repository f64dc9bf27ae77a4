// The assembly run: the pages planned, the workers sized, the pages made and
// recorded in order, each stage a file of this folder.
#include "output/uAssembly.h"

#include "Pattern/uKolbaApplication.h"
#include "output/assembly/AssemblyRun.h"
#include "output/assembly/AssemblyScreen.h"
#include "output/assembly/PagePlan.h"
#include "output/assembly/PageRecognition.h"
#include "output/assembly/PageRun.h"
#include "output/assembly/PageWorkers.h"
#include "platform/Ocr.h"
#include "platform/vcl/MemData.h"
#include "shell/dmHead.h"
#include "shell/mdKolbaValue.h"

namespace kolba::output {

namespace {

// A record left half-written by a failed page is dropped.
void cancelRecordEdit(TMemData& assembly)
{
    // Browse state has nothing pending, so Cancel is called only for an open edit or insert.
    if (assembly.State() == TDataSetState::Edit || assembly.State() == TDataSetState::Insert)
        assembly.Cancel();
}

}  // namespace

void RunAssembly(TmdKolbaWorkValue& wv, bool OnlyOneRec, bool recognize, const std::function<bool()>& cancelled)
{
    const int count = AssemblyCountOfImage(wv);
    // With a count of 0 the user is told, and the run ends before any screen is made.
    if (count == 0) {
        ShowNoChoiceObject(wv);
        return;
    }
    // Without recognition the run is always in OCR mode, and it recognizes only when both hold:
    // recognize false gives ocrMode true but recognizing false.
    const bool ocrMode = wv.AssemblyOCRMode == 1 || !recognize;
    TAssemblyRun run{wv, *wv.mdImages(), *wv.mdAssembly(), OnlyOneRec, ocrMode, ocrMode && recognize, count};
    TAssemblyScreen screen(wv, run.assembly);
    try {
        screen.DetachGallery();
        // A failed clear ends the run with the same message as an empty one.
        if (!ClearForRun(run)) {
            ShowNoChoiceObject(wv);
            return;
        }
        screen.Start(run.count);
        const std::vector<TPageJob> jobs = PlanPages(run);
        const TPageSettings settings = TPageSettings::Of(wv, ocrMode);
        platform::TOcr* const ocr = DataModHead ? DataModHead->Ocr1.get() : nullptr;
        // The engine is prepared only when recognizing with at least one job; ocr is null without
        // DataModHead.
        const TRecognition recognition = PrepareRecognition(wv, ocr, run.recognizing && !jobs.empty());
        const int workers = SizeWorkers(jobs, settings, run.recognizing);
        RunPages(run, screen, jobs, {settings, recognition, ocr, workers, cancelled});
    } catch (const std::exception& e) {
        cancelRecordEdit(run.assembly);
        TKolbaApplication::ShowErrorBox(QString::fromUtf8(e.what()));
        return;
    }
    screen.Finish();
}

}  // namespace kolba::output
