// PDF documents of the assembled pages: one document for all of them, opened
// afterwards, or one document per page.
#pragma once

#include <QString>
#include <QStringList>

class TmdKolbaWorkValue;

namespace kolba::output {

// JPEG quality of PDF images by the save dialog's quality index: 0 lossless
// (no JPEG), 1 -> 100, 2 -> 75, 3 -> 50, 4 -> 25; other indexes lossless.
int PdfJpegQuality(int index);

// The PDF step of the PDF action: the save dialog in PDF mode, then the
// documents (WritePdfDocuments). Footer, dsImages and the shown page are given
// back on every way out, errors included; errors propagate afterwards.
void GoToPDF2(TmdKolbaWorkValue& wv);

// Writes the documents of every mdAssembly record from the first, with the save
// dialog's choices already in the work value: PDF_SAVE_PATH, PDF_SAVE_PATH_NUM_PAGE,
// PDF_SAVE_Multipage, AssemblyParams.ImgFormatJpgQualityPDF; pages of s_dpi.
// One document is opened with the shell once written. A record whose page file
// is missing writes nothing and fails naming the page. Answers the documents
// written: none without records (GoToPDF2 then says so). Throws std::runtime_error with the
// text to show ("... was not saved: <reason>") when a page or document fails; a
// document that fails keeps an older file of its name and is not opened.
QStringList WritePdfDocuments(TmdKolbaWorkValue& wv);

}  // namespace kolba::output
