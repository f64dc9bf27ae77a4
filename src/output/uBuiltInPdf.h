// The two routines that write PDF documents through the built-in writer TPrintPDF.
#pragma once

#include <QStringList>

class TKolbaWorkValue;
class TmdKolbaWorkValue;

namespace kolba::output {

class TPrintPDF;

// Draws every assembled page (mdAssembly from its first record; missing page
// files skipped), resampled from its own resolution to s_dpi, on compressed
// A4 portrait pages, one page per record. Calls BeginDoc; the caller ends it.
void DrawAssemblyToBuiltInPdf(TmdKolbaWorkValue& wv, TPrintPDF& pdf);

// Draws the pages, then opens the save dialog in PDF mode; on OK writes
// PDF_SAVE_PATH + ".pdf" and opens it with the shell.
void GoToPDF(TmdKolbaWorkValue& wv);

// Every TIFF file of the tmp folder becomes a document of one page per TIFF
// page, named by the scan-profile folder FileSavePath + the TIFF's base name
// + ".pdf"; pages of the first image's size in points. Answers the documents.
QStringList SaveToPDF_old(TKolbaWorkValue& wv);

}  // namespace kolba::output
