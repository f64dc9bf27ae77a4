// Renaming a made page to its number and writing its assembly record.
#include "output/assembly/PageRecord.h"

#include "Pattern/uCommands.h"
#include "Pattern/uKolbaApplication.h"
#include "platform/vcl/MemData.h"
#include "shell/MainWindowMessages.h"
#include "shell/mdKolbaValue.h"

#include <QFile>

#include <stdexcept>

namespace kolba::output {

namespace {

// "Assembly_<from>.<ext>" named as page n.
QString renumbered(const QString& name, int n)
{
    // The extension is kept from the last dot. For example, "Assembly_3.jpg" as page 2 becomes
    // "Assembly_2.jpg", and a name without a dot becomes "Assembly_2".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return QStringLiteral("Assembly_") + QString::number(n) + (dot >= 0 ? name.mid(dot) : QString());
}

// A page made under another number moves to n, over any file of that name.
void renumber(TPageOutcome& o, const TPageSettings& settings, int n)
{
    const QString name = renumbered(o.page.name_file, n);
    const QString from = settings.Path_Assembly + o.page.name_file;
    const QString to = settings.Path_Assembly + name;
    // QFile::rename does not overwrite an existing file, so any file already under the target name
    // is removed first.
    QFile::remove(to);
    if (!QFile::rename(from, to))
        throw std::runtime_error(QStringLiteral("Cannot write the file %1").arg(to).toStdString());
    // The page's name and the written result both take the new name, so the record and the write
    // data point at the renamed file.
    o.page.name_file = o.write.ImgRESULT = name;
}

void writeFields(TAssemblyRun& run, const TPageJob& job, const TPageDone& done, int n)
{
    TMemData& assembly = run.assembly;
    TmdKolbaWorkValue& wv = run.wv;
    const TResizeResult& page = done.outcome.page;
    assembly.FieldByName("img").SetAsBytes(done.thumbnailPng);
    if (run.recognizing) {
        // A failed recognition throws before any further field is written, leaving the appended or
        // edited record unposted.
        if (!done.ocrError.isEmpty())
            throw std::runtime_error(done.ocrError.toStdString());
        // Pages are recorded in order, so the full text grows page by page in the same order.
        wv.OCRFullText.SetText(wv.OCRFullText.Text() + done.ocrText);
        assembly.FieldByName("ocrtext").SetAsString(done.ocrText);
    }
    assembly.FieldByName("name_img").SetAsString(page.name_file);
    assembly.FieldByName("check_img").SetAsBoolean(false);
    assembly.FieldByName("num").SetAsInteger(n);
    assembly.FieldByName("image_path").SetAsString(wv.Path_Assembly + page.name_file);
    // Each assembled page is a single file of its own, so its multi-file fields are zero.
    assembly.FieldByName("MultiFile").SetAsInteger(0);
    assembly.FieldByName("MultiIndex").SetAsInteger(0);
    assembly.FieldByName("Rotate").SetAsInteger(job.rotate);
    assembly.FieldByName("kod_img").SetAsInteger(job.galleryId);
    assembly.FieldByName("brightness").SetAsInteger(job.bright);
    assembly.FieldByName("contrast").SetAsInteger(job.contrast);
    assembly.FieldByName("imgOption").SetAsString(job.imgOption);
    assembly.FieldByName("img_width").SetAsInteger(page.width);
    assembly.FieldByName("img_height").SetAsInteger(page.height);
    // In OCR mode the page is recorded at 200 dpi, otherwise at the work value's s_dpi.
    assembly.FieldByName("img_dpi").SetAsInteger(run.ocrMode ? 200 : wv.s_dpi);
}

}  // namespace

bool RecordPage(TAssemblyRun& run, const TPageSettings& settings, const TPageJob& job, TPageDone& done, int n)
{
    TPageOutcome& o = done.outcome;
    // A made page is renamed only when its planned number differs from n. For example, when an
    // earlier page was refused, job 3 is recorded as page 2.
    if (!o.page.name_file.isEmpty() && job.n != n)
        renumber(o, settings, n);
    // The write is recorded, and its message shown, even when no file was made.
    RecordPageWrite(run.wv, o);
    // Returning false here tells the caller not to advance n.
    if (o.page.name_file.isEmpty())
        return false;
    // Single-image mode rewrites the page's own record; without one there is none to write.
    TMemData& assembly = run.assembly;
    if (run.onlyOne && !assembly.Locate("kod_img", job.galleryId))
        return false;
    run.wv.no_change = true;
    if (!run.onlyOne) {
        assembly.Open();
        assembly.Append();
    } else {
        assembly.Edit();
    }
    writeFields(run, job, done, n);
    if (!run.onlyOne)
        AppMediator().Send<TImageen_AppendImageAssembly>();
    assembly.Post();
    run.wv.no_change = false;
    return true;
}

}  // namespace kolba::output
