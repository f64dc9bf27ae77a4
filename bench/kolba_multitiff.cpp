// The multi-page TIFF writer alone, as one process for peer-multitiff.sh: the
// page files given become one LZW document, page after page as the save does.
// Usage: kolba_multitiff TARGET PAGE...
#include "output/FreeMultiBitmap.h"
#include "workspace/FreeBitmap.h"
#include "workspace/uPageJobs.h"

#include <QFile>
#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: kolba_multitiff TARGET PAGE...\n");
        return 2;
    }
    // the allocator set up as kolba's main sets it
    kolba::workspace::LimitAllocatorArenas();
    kolba::output::TTiffPageStream doc;
    if (!doc.Open(QString::fromLocal8Bit(argv[1]), TIFF_LZW)) {
        std::fprintf(stderr, "%s\n", qPrintable(doc.ErrorString()));
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        kolba::workspace::TFreeWinBitmap dib(FreeImage_Load(FreeImage_GetFileType(argv[i], 0), argv[i], 0));
        if (!dib || !doc.AppendPage(dib.get())) {
            std::fprintf(stderr, "page %s: %s\n", argv[i], qPrintable(doc.ErrorString()));
            return 1;
        }
    }
    if (!doc.Close()) {
        std::fprintf(stderr, "%s\n", qPrintable(doc.ErrorString()));
        return 1;
    }
    return 0;
}
