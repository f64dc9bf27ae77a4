// Clearing before an assembly run and reading its page jobs.
#include "output/assembly/PagePlan.h"

#include "Pattern/uCommands.h"
#include "Pattern/uKolbaApplication.h"
#include "platform/vcl/MemData.h"
#include "shell/MainWindowMessages.h"
#include "shell/mdKolbaValue.h"

namespace kolba::output {

namespace {

// Besides reading the current image record, this pushes its brightness, contrast and rotation into
// the work value. After planning, the work value therefore holds the last ticked record's values.
TPageJob jobOfRecord(TmdKolbaWorkValue& wv, TMemData& images)
{
    TPageJob job;
    job.p0 = {images.FieldByName("pos_x").AsFloat(), images.FieldByName("pos_y").AsFloat()};
    job.p1 = {images.FieldByName("pos1_x").AsFloat(), images.FieldByName("pos1_y").AsFloat()};
    job.bright = images.FieldByName("brightness").AsInteger();
    job.contrast = images.FieldByName("contrast").AsInteger();
    job.rotate = images.FieldByName("Rotate").AsInteger();
    wv.Setvar_Bright(job.bright);
    wv.Setvar_Contrast(job.contrast);
    wv.SetRotateImage(job.rotate);
    job.galleryId = images.FieldByName("id").AsInteger();
    job.path = images.FieldByName("image_path").AsString();
    job.multiIndex = images.FieldByName("MultiIndex").AsInteger();
    job.imgDpi = images.FieldByName("img_dpi").AsInteger();
    job.width = images.FieldByName("img_width").AsInteger();
    job.height = images.FieldByName("img_height").AsInteger();
    job.imgOption = images.FieldByName("imgOption").AsString();
    return job;
}

}  // namespace

bool ClearForRun(TAssemblyRun& run)
{
    TmdKolbaWorkValue& wv = run.wv;
    wv.ClearFolderImage(wv.Path_Tmp);
    // Single-image mode clears only the temporary folder. The assembly folder and its records
    // stay, since one existing record is rewritten.
    if (run.onlyOne)
        return true;
    wv.ClearFolderImage(wv.Path_Assembly);
    wv.no_change = true;
    // no_change is raised only around the count and around the move to the first record.
    run.count = AssemblyCountOfImage(wv);
    wv.no_change = false;
    if (run.count == 0)
        return false;
    // The assembly dataset is closed and reopened before the viewer's assembly is cleared.
    run.assembly.Close();
    run.assembly.Open();
    AppMediator().Send<TImageen_ClearImageAssembly>();
    wv.no_change = true;
    run.images.First();
    wv.no_change = false;
    return true;
}

std::vector<TPageJob> PlanPages(TAssemblyRun& run)
{
    TMemData& images = run.images;
    std::vector<TPageJob> jobs;
    // Only ticked records take a number, so unticked ones are skipped without a gap. For example,
    // ticked, unticked, ticked gives pages 1 and 2.
    while (!images.Eof() && images.RecordCount() > 0) {
        if (images.FieldByName("check_img").AsBoolean()) {
            TPageJob job = jobOfRecord(run.wv, images);
            job.n = run.onlyOne ? run.assembly.FieldByName("num").AsInteger() : int(jobs.size()) + 1;
            jobs.push_back(std::move(job));
        }
        // Single-image mode looks at the current record only. If it is unticked, no job is
        // planned.
        if (run.onlyOne)
            break;
        images.Next();
    }
    if (!jobs.empty())
        run.wv.Otstup_Default = 0;
    return jobs;
}

}  // namespace kolba::output
