// Writing one prepared page in the output format of the assembly options.
#pragma once

#include "workspace/FreeBitmap.h"

#include <QString>

#include <iosfwd>

class TKolbaWorkValue;
struct TAssemblyParams;

namespace kolba::platform {
class TPdfDocumentGDI;
}

namespace kolba::output {

class TFreeMultiBitmap;

// Converts FbitMap in place to the format, depth and compression of
// wv.AssemblyParams and writes it: f = 1 as assembled page ass_count
// ("Assembly_<n>.<ext>" in Path_Assembly), f = 2 under the stem "ScanTemp".
// Sets AssemblyParams.ImgRESULT, SaveImgFilter and SaveImgDefaultExt.
// Answers false when the format is refused (msgFormatNotSupported shown) or the
// file could not be written (a message naming the file); nothing is recorded then.
bool FormatSkleyka1(TKolbaWorkValue& wv, kolba::workspace::TFreeWinBitmap& FbitMap, int f, int ass_count);

// The photometric interpretation of a TIFF's first directory set to 0 (WhiteIsZero).
enum class TiffPatchResult { Patched, NoTag, NotTiff };

// What writing one page gave, for the caller to record and show.
// The messages a page write may give, in the current language.
struct TPageTexts {
    QString refused;     // msgFormatNotSupported
    QString notWritten;  // msgPageFileNotWritten, %1 the file and the reason
};

struct TPageWrite {
    bool written = false;
    QString ImgRESULT, SaveImgFilter, SaveImgDefaultExt;
    QString message;  // to show: the refusal, a file not written, or a patch that found no TIFF
};
// FormatSkleyka1 on values: the settings ap, the resolution s_dpi and the folder
// (with its trailing separator); texts are read from the text list by the caller.
// Touches no work value and shows nothing, so it runs on any thread.
TPageWrite WriteAssembledPage(const TAssemblyParams& ap, int s_dpi, const QString& folder, const TPageTexts& texts,
                              kolba::workspace::TFreeWinBitmap& FbitMap, int f, int ass_count);

// Writes FbitMap by the extension of filename (any case) with the settings of
// the scan-profile lists: ".png", ".jpeg"/".jpg", ".bmp" to the file, ".tiff" as
// a new page of MBitMap, ".pdf" as a new page of PDFDoc (the callers save both).
// Converts FbitMap in place. Answers false for other extensions, a missing
// document or a failed write (then `message` names the file and why, for the
// caller to show; it is empty otherwise). f is not used.
bool FormatSkleykaQvl(TKolbaWorkValue& wv, kolba::workspace::TFreeWinBitmap& FbitMap, int f, const QString& filename,
                      TFreeMultiBitmap* MBitMap, kolba::platform::TPdfDocumentGDI* PDFDoc, QString& message);

// Writes dib as a file of type fif with the library's save flags, whole or not
// at all: the bytes are made in memory and put on disk through a checked file
// (see kolba::platform::TCheckedFile), so a full disk or a file-size limit is
// seen and an older file of that name stays. TIFF metadata is dropped first. With
// patchPhotometric the TIFF's first directory gets PhotometricInterpretation 0
// before the bytes are written (patched, when given, receives the patch's result).
// Answers the reason of a failure, empty when the file is on disk. Any thread.
QString WriteImageFile(FIBITMAP* dib, FREE_IMAGE_FORMAT fif, const QString& path, int flags,
                       bool patchPhotometric = false, TiffPatchResult* patched = nullptr);

// FreeImage's JPEG save flag of a quality level 0..4 (highest to lowest); 0 for others.
int JpegSaveFlag(int level);
// FreeImage's TIFF save flag of a compression code 0..4 (none, G3, G4, LZW, JPEG); 0 for others.
int TiffSaveFlag(int press);
// Stores dpi into the bitmap as dpi / 2.540365 dots per centimetre in both directions.
void StoreResolution(FIBITMAP* dib, int dpi);

// Works on an open binary stream; throws std::runtime_error when it cannot be
// read, positioned or written.
TiffPatchResult PatchTiffEntry(std::iostream& file);
// True when the tag was found and written. "File is not a TIFF" is shown for a
// file that does not start with "II" or "MM". Throws std::runtime_error on file errors.
bool PatchTiffPhotometric(const QString& path);

}  // namespace kolba::output
