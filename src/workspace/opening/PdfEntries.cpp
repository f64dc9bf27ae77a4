// PDF files of an opening into entries of their rendered pages.
#include "workspace/opening/PdfEntries.h"

#include "workspace/opening/PdfPages.h"
#include "workspace/opening/PrintedPages.h"

#include <QFileInfo>

namespace kolba::workspace {

namespace {

// The entry of a rendered page, its record made.
TOpenEntry RenderedEntry(TRenderedPdfPage& p, const TOpenMode& mode)
{
    TNewRecord r;
    r.path = p.path;
    r.name = QFileInfo(p.path).fileName();
    r.width = p.width;
    r.height = p.height;
    r.dpiH = RoundedDpi(p.dpiX);
    r.dpiV = RoundedDpi(p.dpiY);
    r.thumbnail = std::move(p.thumbnail);
    TOpenEntry e;
    e.path = p.path;
    e.fromInDocs = mode.FromInDocs(p.path);
    e.rendered = std::move(r);
    return e;
}

}  // namespace

std::vector<TOpenEntry> RenderPdfEntries(std::vector<TOpenEntry> entries, const TOpenMode& mode, int ppi, int side,
                                         QSet<QString>& taken, TOpenProblems& problems, bool& result)
{
    std::vector<TOpenEntry> out;
    for (TOpenEntry& entry : entries) {
        if (!IsPdfName(entry.path)) {
            out.push_back(std::move(entry));
            continue;
        }
        try {
            std::vector<TRenderedPdfPage> pages = RenderPdfPages(entry.path, mode.scanDocs, ppi, taken, side);
            QStringList paths;
            for (TRenderedPdfPage& p : pages) {
                paths.push_back(p.path);
                out.push_back(RenderedEntry(p, mode));
            }
            if (entry.fromInDocs)
                ClaimPrintedPdf(entry.path, paths, mode.scanDocs);
        } catch (const std::exception& e) {
            // This file is skipped (its pages are removed again); the others are opened.
            problems.Refused(entry.path, TOpenReason::Of(e));
            // Not noted as named: a PDF that could not be rendered (no room, no memory) is
            // taken again at the next opening.
            if (entry.fromInDocs)
                problems.KeptIn(mode.inDocs);
            result = false;
        }
    }
    return out;
}

}  // namespace kolba::workspace
