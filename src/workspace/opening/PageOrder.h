// The order of the printer's pages: its page files in indocs, in print order.
#pragma once

#include <QString>
#include <QStringList>

namespace kolba::workspace {

// The printer's page files in folder (ending with '/'): names that begin with "image",
// and other names with a page format's extension (.png, .bmp, .jpg, .tif, .tiff, .pdf),
// in any case, but not the printer's own ".kolba…" files; as full paths in name order
// (digit runs compare as numbers: image2 before image10), which is print order within
// each name.
QStringList PrinterPageFiles(const QString& folder);

}  // namespace kolba::workspace
