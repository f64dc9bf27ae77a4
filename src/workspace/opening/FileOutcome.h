// One file to one outcome: its records in page order, the pages that could not be
// read and why, or why the file was refused. Runs on the page workers.
#pragma once

#include "platform/Failure.h"
#include "workspace/opening/GalleryRecord.h"
#include "workspace/opening/OpenProblems.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kolba::workspace {

// A page of a TIFF that was not read, and why.
struct TPageFailure {
    int page = 0;  // from 0
    TOpenReason reason;
};

// What a worker makes of one file: its records in page order, then the reason it
// was refused after them (empty: taken whole).
struct TFileOutcome {
    bool accepted = false;  // a BMP, JPEG, PNG or TIFF by its content
    TOpenReason refusal;    // why it was not accepted
    bool tiff = false;
    bool cut = false;  // the file ends early: the part before the cut was read
    int pages = 0;     // the pages a TIFF names
    std::vector<TNewRecord> records;
    std::vector<TPageFailure> failedPages;
    TOpenReason error;
};

// Out of memory while a file was read, with the records of the pages read before:
// the page work runs the file again when other files were in flight; otherwise
// the file is taken as far as it was read and refused.
class TFileOutOfMemory : public kolba::TFailure {
public:
    explicit TFileOutOfMemory(TFileOutcome outcome)
        : kolba::TFailure(kolba::TFailureKind::NoMemory), Outcome(std::move(outcome))
    {
    }
    TFileOutcome Outcome;
};

// How the files of an opening are read.
struct TReadSettings {
    int side = 200;         // the record thumbnail's side
    int64_t maxPixels = 0;  // the largest page read
    bool oneTiff = false;   // one page of a TIFF, recorded as oneTiffPath's page oneTiffIndex
    QString oneTiffPath;
    int oneTiffIndex = 0;
};

// The outcome of file f; a page rendered already (a PDF's) is taken as it is.
// Throws TFileOutOfMemory when memory runs out.
TFileOutcome ReadFileOutcome(const QString& f, std::optional<TNewRecord>& rendered, const TReadSettings& s);

// The pixels of the largest page of f by its headers (every page of a multi-page
// file): what Qt's readers tell without decoding, else the first page's header as
// FreeImage reads it; 0 when neither can tell.
long long LargestPagePixels(const QString& f);

}  // namespace kolba::workspace
