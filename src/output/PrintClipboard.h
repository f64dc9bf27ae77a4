// Printing the assembled pages and copying the current gallery image to the clipboard.
#pragma once

#include <QImage>
#include <QPageLayout>
#include <QString>

class QPagedPaintDevice;
class TmdKolbaWorkValue;

namespace kolba::output {

// Printer dots of a page of pixels at dpi on a printer of printerDpi (halves to even).
int PrintedSize(int pixels, int printerDpi, int dpi);

// The paper of a page of pixels printed at dpi: its true size in points, turned
// to landscape when wider than tall, without margins of its own.
QPageLayout PrintedPageLayout(const QSize& pixels, int dpi);

// How the pages reach the device: a print job of their own each, or one document.
enum class TPrintJobs { OnePerPage, OneDocument };

// Prints every assembled page whose file exists, in assembly order: each page on
// its own paper (PrintedPageLayout), drawn at its true size at the output
// resolution from the printable area's top-left corner. Answers the number of
// pages printed.
int PrintAssembledPages(TmdKolbaWorkValue& wv, QPagedPaintDevice& printer, TPrintJobs jobs);

// The print action: asks for the printer (dialog "PrintDialog") and prints the
// assembly, one print job per page; printed to a file, the pages are one document, the
// file is replaced only when written whole, and a failure is said with the file's name
// and the reason.
void GoFastReport(TmdKolbaWorkValue& wv);

// The depth the clipboard image gets for the output format of the assembly options:
// "2" (8-bit grey) for grey output, "3" (24-bit) otherwise.
QString ClipboardBitsPixel(const TmdKolbaWorkValue& wv);

// Puts the current gallery record's crop, turned and adjusted, on the clipboard
// through "clp_tmp.bmp" in the tmp folder. Answers the image put there (null when none).
QImage CopyToClipBoardQvl(TmdKolbaWorkValue& wv);

}  // namespace kolba::output
