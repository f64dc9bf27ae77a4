// The PDF files of an opening become their rendered pages, in place: each page an
// entry with its record (size, resolution, thumbnail) made from the rendered pixels.
#pragma once

#include "workspace/opening/OpenMode.h"
#include "workspace/opening/OpenProblems.h"

#include <QSet>
#include <QString>

#include <vector>

namespace kolba::workspace {

// The entries with every PDF replaced by its pages, rendered into scandocs at ppi
// (names not in `taken`, which receives them). A PDF that cannot be rendered is told
// in problems and left out (result false); a printed one stays in indocs.
std::vector<TOpenEntry> RenderPdfEntries(std::vector<TOpenEntry> entries, const TOpenMode& mode, int ppi, int side,
                                         QSet<QString>& taken, TOpenProblems& problems, bool& result);

}  // namespace kolba::workspace
