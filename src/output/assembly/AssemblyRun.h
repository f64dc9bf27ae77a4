// What the stages of one assembly run share: the datasets it reads and writes,
// its mode and the ticked count, and what one page job gave beyond its outcome.
#pragma once

#include "output/uAssembly.h"

#include <QByteArray>
#include <QString>

class TMemData;
class TmdKolbaWorkValue;

namespace kolba::output {

struct TAssemblyRun {
    TmdKolbaWorkValue& wv;
    TMemData& images;
    TMemData& assembly;
    bool onlyOne = false;      // the current record into the assembly record under the cursor
    bool ocrMode = false;      // recognition pages and records
    bool recognizing = false;  // the recognition pages are recognized too
    int count = 0;             // ticked gallery records
};

// What the assembly keeps per page beyond the page's outcome.
struct TPageDone {
    TPageOutcome outcome;
    QByteArray thumbnailPng;
    QString ocrText;
    QString ocrError;  // recognition failed: the run ends at this page
};

}  // namespace kolba::output
