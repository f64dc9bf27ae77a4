// TIFF pages: the page's tags first, then its pixels through FreeImage, through
// libtiff for the pages FreeImage does not take, or grey straight into 8 bits;
// any error of libtiff's on the page's data refuses the page.
#pragma once

#include "workspace/opening/decode/PageDecoder.h"

#include <FreeImage.h>

#include <QByteArray>
#include <QString>

namespace kolba::workspace::decode {

// A page of a multi-page TIFF, locked for as long as this object lives.
class LockedTiffPage {
public:
    LockedTiffPage(const QByteArray& path, int page, int flags);
    ~LockedTiffPage();
    LockedTiffPage(const LockedTiffPage&) = delete;
    LockedTiffPage& operator=(const LockedTiffPage&) = delete;

    FIBITMAP* dib() const { return m_dib; }
    int pageCount() const { return m_count; }

private:
    FIMULTIBITMAP* m_multi = nullptr;
    FIBITMAP* m_dib = nullptr;
    int m_count = 0;
};

// True when directory `page` of a TIFF (classic or BigTIFF) has an
// XResolution tag; FreeImage reads a TIFF without one as 300 dpi.
bool TiffPageHasResolution(const QString& path, int page);

void DecodeTiffFile(const TPageRequest& request, QImage& out, TStoredPage& stored);

}  // namespace kolba::workspace::decode
