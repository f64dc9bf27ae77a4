// The open modes: which files each takes, and which of them are the printer's pages.
#include "workspace/opening/OpenMode.h"

#include "platform/DialogService.h"
#include "platform/vcl/MemData.h"
#include "shell/dmHead.h"
#include "workspace/GalleryStore.h"
#include "workspace/opening/PageOrder.h"

#include <QFileInfo>
#include <QSet>

namespace kolba::workspace {

bool InFolder(const QString& path, const QString& folder)
{
    return !folder.isEmpty() && path.startsWith(folder) && !path.mid(folder.size()).contains(QLatin1Char('/'));
}

TOpenMode OpenModeOf(int open_mode, const TmdKolbaWorkValue& wv, bool keepResponsive)
{
    TOpenMode m;
    m.mode = open_mode;
    m.printed = open_mode == 0;
    m.oneTiff = open_mode == 3;
    m.responsive = m.printed && keepResponsive;
    m.showProgress = open_mode == 1 || m.responsive;
    m.inDocs = wv.Path_InDocs;
    m.scanDocs = wv.Path_ScanDocs;
    return m;
}

QStringList ChooseFiles(const TOpenMode& mode, TDataModHead& dm, const QStringList& recovered, bool& goOn)
{
    TmdKolbaWorkValue& wv = *dm.KolbaWorkValue;
    goOn = true;
    QStringList files;
    if (mode.mode == 1) {
        files = kolba::platform::Dialogs().OpenFileNames(
            QString(), dm.OD.InitialDir, kolba::platform::QtFileFilter(dm.OD.Filter), dm.OD.MultiSelect);
        goOn = !files.isEmpty();
    } else if (mode.printed) {
        // Pages of an ended run first, where they are; then the printer's pages, which
        // stay in indocs until their records are in the gallery (the opening moves each
        // into scandocs then), so a page that could not be opened is offered again.
        files = recovered;
        files += PrinterPageFiles(wv.Path_InDocs);
    } else if (QFileInfo::exists(wv.OpenOneFileName)) {
        files.push_back(wv.OpenOneFileName);
    }
    return files;
}

std::vector<TOpenEntry> EntriesToOpen(const QStringList& files, const TOpenMode& mode, TMemData& ds,
                                      const TGalleryStore& store)
{
    QSet<QString> shown;
    if (mode.printed && ds.Active())
        shown = RecordPaths(ds);
    std::vector<TOpenEntry> out;
    out.reserve(size_t(files.size()));
    for (const QString& f : files) {
        TOpenEntry e;
        e.path = f;
        e.fromInDocs = mode.FromInDocs(f);
        if (mode.printed && shown.contains(f))
            continue;
        if (e.fromInDocs && store.WasNamed(f))
            continue;
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace kolba::workspace
