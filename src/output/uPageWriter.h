// Writing one prepared page in the output format of the assembly options.
#pragma once

#include "workspace/FreeBitmap.h"

#include <QString>

class TKolbaWorkValue;

namespace kolba::output {

// Converts FbitMap in place to the format, depth and compression of
// wv.AssemblyParams and writes it: f = 1 as assembled page ass_count
// ("Assembly_<n>.<ext>" in Path_Assembly), f = 2 under the stem "ScanTemp".
// Sets AssemblyParams.ImgRESULT, SaveImgFilter and SaveImgDefaultExt.
// Answers false when the format is refused (msgFormatNotSupported shown) or the
// file could not be written (a message naming the file); nothing is recorded then.
bool FormatSkleyka1(TKolbaWorkValue& wv, kolba::workspace::TFreeWinBitmap& FbitMap, int f, int ass_count);

}  // namespace kolba::output
