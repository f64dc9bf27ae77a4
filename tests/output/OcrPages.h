// Text pages for recognition tests: lines rendered with a real font, written as
// 8-bit grey uncompressed TIFF files with their resolution.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

namespace kolba::test {

// The page of WriteTextPage as an 8-bit grey image.
QImage TextPageImage(const QStringList& lines, int dpi = 200, double widthInch = 6.5, double heightInch = 3.0);

// Renders `lines` (black on white, Liberation Serif 12 pt) on a page of
// widthInch x heightInch at dpi and writes it to path. False when writing fails.
bool WriteTextPage(const QString& path, const QStringList& lines, int dpi = 200, double widthInch = 6.5,
                   double heightInch = 3.0);

// The words of a text, lower case, letters and digits only.
QStringList WordsOf(const QString& text);

}  // namespace kolba::test
