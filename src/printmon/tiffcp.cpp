// Multi-page TIFF joiner in the manner of libtiff's tiffcp.
#include "printmon/tiffcp.h"

#include "platform/SmallFile.h"
#include "printmon/bmpf.h"

#include <fcntl.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kolba::printmon {

namespace {

// Deleter for TiffPtr, so every return path closes the TIFF handle; once TIFFFdOpen has succeeded,
// TIFFClose also closes the descriptor it was given.
struct TiffCloser {
    void operator()(TIFF* t) const
    {
        if (t)
            TIFFClose(t);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Marks a tag whose number of values comes from the file itself; cpTag then passes a count and an
// array for shorts, or just an array for rationals.
constexpr int kVariable = -1;

// One extra tag to copy: the tag, how many values it carries and their type, which together pick
// the TIFFGetField/TIFFSetField argument form in cpTag.
struct TagSpec {
    ttag_t tag;
    int count;
    TIFFDataType type;
};

// Tags copied for each directory by tiffcp after the layout, compression and colour tags; a tag
// absent from the input is simply not written.
const TagSpec kTags[] = {
    {TIFFTAG_SUBFILETYPE, 1, TIFF_LONG},
    {TIFFTAG_THRESHHOLDING, 1, TIFF_SHORT},
    {TIFFTAG_DOCUMENTNAME, 1, TIFF_ASCII},
    {TIFFTAG_IMAGEDESCRIPTION, 1, TIFF_ASCII},
    {TIFFTAG_MAKE, 1, TIFF_ASCII},
    {TIFFTAG_MODEL, 1, TIFF_ASCII},
    {TIFFTAG_MINSAMPLEVALUE, 1, TIFF_SHORT},
    {TIFFTAG_MAXSAMPLEVALUE, 1, TIFF_SHORT},
    {TIFFTAG_XRESOLUTION, 1, TIFF_RATIONAL},
    {TIFFTAG_YRESOLUTION, 1, TIFF_RATIONAL},
    {TIFFTAG_PAGENAME, 1, TIFF_ASCII},
    {TIFFTAG_XPOSITION, 1, TIFF_RATIONAL},
    {TIFFTAG_YPOSITION, 1, TIFF_RATIONAL},
    {TIFFTAG_RESOLUTIONUNIT, 1, TIFF_SHORT},
    {TIFFTAG_SOFTWARE, 1, TIFF_ASCII},
    {TIFFTAG_DATETIME, 1, TIFF_ASCII},
    {TIFFTAG_ARTIST, 1, TIFF_ASCII},
    {TIFFTAG_HOSTCOMPUTER, 1, TIFF_ASCII},
    {TIFFTAG_WHITEPOINT, kVariable, TIFF_RATIONAL},
    {TIFFTAG_PRIMARYCHROMATICITIES, kVariable, TIFF_RATIONAL},
    {TIFFTAG_HALFTONEHINTS, 2, TIFF_SHORT},
    {TIFFTAG_INKSET, 1, TIFF_SHORT},
    {TIFFTAG_DOTRANGE, 2, TIFF_SHORT},
    {TIFFTAG_TARGETPRINTER, 1, TIFF_ASCII},
    {TIFFTAG_SAMPLEFORMAT, 1, TIFF_SHORT},
    {TIFFTAG_YCBCRCOEFFICIENTS, kVariable, TIFF_RATIONAL},
    {TIFFTAG_YCBCRSUBSAMPLING, 2, TIFF_SHORT},
    {TIFFTAG_YCBCRPOSITIONING, 1, TIFF_SHORT},
    {TIFFTAG_REFERENCEBLACKWHITE, kVariable, TIFF_RATIONAL},
    {TIFFTAG_EXTRASAMPLES, kVariable, TIFF_SHORT},
    {TIFFTAG_SMINSAMPLEVALUE, 1, TIFF_DOUBLE},
    {TIFFTAG_SMAXSAMPLEVALUE, 1, TIFF_DOUBLE},
    {TIFFTAG_STONITS, 1, TIFF_DOUBLE},
};

}  // namespace

// Copies one tag from `in` to `out` only when `in` has it. The argument form has to match
// libtiff's convention for that tag: one value, two values, or a count plus an array. A wrong form
// would read or write the varargs wrongly. TIFF_LONG ignores `count`.
void TTiffCopier::cpTag(TIFF* in, TIFF* out, ttag_t tag, int count, TIFFDataType type)
{
    switch (type) {
    case TIFF_SHORT:
        if (count == 1) {
            uint16_t v;
            if (TIFFGetField(in, tag, &v))
                TIFFSetField(out, tag, v);
        } else if (count == 2) {
            uint16_t a, b;
            if (TIFFGetField(in, tag, &a, &b))
                TIFFSetField(out, tag, a, b);
        } else {
            // Variable-count shorts come as a count and a pointer into `in`'s current directory;
            // `in` is still open when the value is set on `out`.
            uint16_t n;
            uint16_t* av;
            if (TIFFGetField(in, tag, &n, &av))
                TIFFSetField(out, tag, n, av);
        }
        break;
    case TIFF_LONG: {
        uint32_t v;
        if (TIFFGetField(in, tag, &v))
            TIFFSetField(out, tag, v);
        break;
    }
    // libtiff hands rationals back as float; the variable-count ones as a float array whose length
    // libtiff knows from the tag.
    case TIFF_RATIONAL:
        if (count == 1) {
            float v;
            if (TIFFGetField(in, tag, &v))
                TIFFSetField(out, tag, v);
        } else {
            float* av;
            if (TIFFGetField(in, tag, &av))
                TIFFSetField(out, tag, av);
        }
        break;
    case TIFF_ASCII: {
        char* s;
        if (TIFFGetField(in, tag, &s))
            TIFFSetField(out, tag, s);
        break;
    }
    case TIFF_DOUBLE: {
        double v;
        if (TIFFGetField(in, tag, &v))
            TIFFSetField(out, tag, v);
        break;
    }
    // No kTags entry has another type, so this is reached only by other callers; the tag is
    // reported and left out.
    default: TIFFError(TIFFFileName(in), "Data type %d is not supported, tag %d skipped.", int(type), int(tag)); break;
    }
}

// Copies the image strip by strip: each strip is decoded from `in` and encoded again under `out`'s
// compression, with the same strip index. The last strip may be short. For example, length 100
// with 32 rows per strip gives strips of 32, 32, 32 and 4 rows, so `want` for the last strip is
// rowSize * 4. The loop stops when either the strips or the rows run out.
bool TTiffCopier::copyStrips(TIFF* in, TIFF* out, uint32_t length, tsize_t stripSize)
{
    std::vector<uint8_t> buf(static_cast<std::size_t>(stripSize));
    const tstrip_t strips = TIFFNumberOfStrips(in);
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const tsize_t rowSize = TIFFScanlineSize(in);
    uint32_t row = 0;
    for (tstrip_t s = 0; s < strips && row < length; ++s) {
        const uint32_t rows = std::min<uint32_t>(rowsPerStrip, length - row);
        const tsize_t want = rowSize * tsize_t(rows);
        // `buf` holds a full strip, and at most `want` bytes are read; the count actually read is
        // what gets written, so a short strip stays short.
        const tsize_t got = TIFFReadEncodedStrip(in, s, buf.data(), want);
        if (got < 0) {
            TIFFError(TIFFFileName(in), "Error, can't read strip %lu", static_cast<unsigned long>(s));
            return false;
        }
        if (TIFFWriteEncodedStrip(out, s, buf.data(), got) < 0) {
            TIFFError(TIFFFileName(out), "Error, can't write strip %lu", static_cast<unsigned long>(s));
            return false;
        }
        row += rows;
    }
    return true;
}

// Fallback when the input's strip height differs from the output's: rows are copied one at a time
// (sample 0, contiguous planes only), and libtiff cuts them into the output's strips.
bool TTiffCopier::copyRows(TIFF* in, TIFF* out, uint32_t length)
{
    std::vector<uint8_t> buf(static_cast<std::size_t>(TIFFScanlineSize(in)));
    for (uint32_t r = 0; r < length; ++r) {
        if (TIFFReadScanline(in, buf.data(), r, 0) < 0) {
            TIFFError(TIFFFileName(in), "Error, can't read scanline %lu", static_cast<unsigned long>(r));
            return false;
        }
        if (TIFFWriteScanline(out, buf.data(), r, 0) < 0) {
            TIFFError(TIFFFileName(out), "Error, can't write scanline %lu", static_cast<unsigned long>(r));
            return false;
        }
    }
    return true;
}

// Copies the current directory of `in` into the current directory of `out`. Layout tags come
// first, then strip height, colour tables, compression-specific tags, the kTags list and page
// numbers, and the image data last. The caller must write the directory afterwards. It returns
// false for tiled images, for non-contiguous planes, and for read or write errors.
bool TTiffCopier::tiffcp(TIFF* in, TIFF* out)
{
    uint32_t width = 0, length = 0;
    // Values used when `in` lacks the tag; width and length stay 0 and are then not set on `out`.
    uint16_t bps = 1, spp = 1, compression = COMPRESSION_NONE, photometric = 0, fillorder = FILLORDER_MSB2LSB;
    uint16_t orientation = ORIENTATION_TOPLEFT, planar = PLANARCONFIG_CONTIG;
    if (TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width))
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    if (TIFFGetField(in, TIFFTAG_IMAGELENGTH, &length))
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, length);
    if (TIFFGetField(in, TIFFTAG_BITSPERSAMPLE, &bps))
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bps);
    if (TIFFGetField(in, TIFFTAG_SAMPLESPERPIXEL, &spp))
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, spp);
    // Defaulted reads mean compression and fill order are always written, even when the input has
    // no such tag.
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    // Photometric is written only when the input has it. JPEG data given as RGB is declared YCbCr,
    // paired with JPEGCOLORMODE_RGB below. SGILog chooses LogL for one sample and LogLuv
    // otherwise.
    if (TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric)) {
        if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_RGB)
            photometric = PHOTOMETRIC_YCBCR;
        else if (compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24)
            photometric = spp == 1 ? PHOTOMETRIC_LOGL : PHOTOMETRIC_LOGLUV;
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
    }
    TIFFGetFieldDefaulted(in, TIFFTAG_FILLORDER, &fillorder);
    TIFFSetField(out, TIFFTAG_FILLORDER, fillorder);

    TIFFGetFieldDefaulted(in, TIFFTAG_ORIENTATION, &orientation);
    // Only the tag is changed; rows are copied unchanged. Orientations with the right edge first
    // become bottom-left or top-left, with a warning.
    switch (orientation) {
    case ORIENTATION_TOPLEFT:
    case ORIENTATION_BOTLEFT:
    case ORIENTATION_LEFTTOP:
    case ORIENTATION_LEFTBOT: break;
    case ORIENTATION_BOTRIGHT:
    case ORIENTATION_RIGHTBOT:
        TIFFWarning(TIFFFileName(in), "using bottom-left orientation");
        orientation = ORIENTATION_BOTLEFT;
        break;
    default:
        TIFFWarning(TIFFFileName(in), "using top-left orientation");
        orientation = ORIENTATION_TOPLEFT;
        break;
    }
    TIFFSetField(out, TIFFTAG_ORIENTATION, orientation);

    // The first image copied fixes the output layout for the whole joined file. Because a tiled
    // input or a tiled first page is refused below, only stripped images are ever joined.
    if (!m_layoutChosen) {
        m_outTiled = TIFFIsTiled(in);
        m_layoutChosen = true;
    }
    if (m_outTiled || TIFFIsTiled(in)) {
        TIFFError(TIFFFileName(in), "tiffcp: %s: Don't know how to copy/convert image.", TIFFFileName(in));
        return false;
    }
    uint32_t rowsPerStrip = 0;
    // Rows per strip come from the input, or from libtiff's default for `out`, and are capped at
    // the image length. For example, 64 rows over a 50-row image become 50. A length of 0 leaves
    // the value uncapped.
    if (!TIFFGetField(in, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip))
        rowsPerStrip = TIFFDefaultStripSize(out, 0);
    if (rowsPerStrip > length && length > 0)
        rowsPerStrip = length;
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &planar);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, planar);

    uint16_t* red;
    uint16_t* green;
    uint16_t* blue;
    // A transfer function has one table for one sample and three otherwise; images with more than
    // four samples get none.
    if (spp <= 4) {
        if (TIFFGetField(in, TIFFTAG_TRANSFERFUNCTION, &red, &green, &blue)) {
            if (spp == 1)
                TIFFSetField(out, TIFFTAG_TRANSFERFUNCTION, red);
            else
                TIFFSetField(out, TIFFTAG_TRANSFERFUNCTION, red, green, blue);
        }
    }
    if (TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue))
        TIFFSetField(out, TIFFTAG_COLORMAP, red, green, blue);

    // Compression-specific tags: the predictor for LZW and Deflate, the group options and fax
    // metadata for CCITT. For JPEG, quality is fixed at 75 rather than copied.
    switch (compression) {
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: {
        uint16_t predictor;
        if (TIFFGetField(in, TIFFTAG_PREDICTOR, &predictor))
            TIFFSetField(out, TIFFTAG_PREDICTOR, predictor);
        break;
    }
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: {
        uint32_t opts;
        if (compression == COMPRESSION_CCITTFAX3) {
            if (TIFFGetField(in, TIFFTAG_GROUP3OPTIONS, &opts))
                TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, opts);
        } else if (TIFFGetField(in, TIFFTAG_GROUP4OPTIONS, &opts)) {
            TIFFSetField(out, TIFFTAG_GROUP4OPTIONS, opts);
        }
        uint32_t v32;
        uint16_t v16;
        char* s;
        if (TIFFGetField(in, TIFFTAG_BADFAXLINES, &v32))
            TIFFSetField(out, TIFFTAG_BADFAXLINES, v32);
        if (TIFFGetField(in, TIFFTAG_CLEANFAXDATA, &v16))
            TIFFSetField(out, TIFFTAG_CLEANFAXDATA, v16);
        if (TIFFGetField(in, TIFFTAG_CONSECUTIVEBADFAXLINES, &v32))
            TIFFSetField(out, TIFFTAG_CONSECUTIVEBADFAXLINES, v32);
        if (TIFFGetField(in, TIFFTAG_FAXRECVPARAMS, &v32))
            TIFFSetField(out, TIFFTAG_FAXRECVPARAMS, v32);
        if (TIFFGetField(in, TIFFTAG_FAXRECVTIME, &v32))
            TIFFSetField(out, TIFFTAG_FAXRECVTIME, v32);
        if (TIFFGetField(in, TIFFTAG_FAXSUBADDRESS, &s))
            TIFFSetField(out, TIFFTAG_FAXSUBADDRESS, s);
        break;
    }
    case COMPRESSION_JPEG:
        TIFFSetField(out, TIFFTAG_JPEGQUALITY, 75);
        TIFFSetField(out, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        break;
    default: break;
    }
    {
        uint32_t len;
        void* data;
        if (TIFFGetField(in, TIFFTAG_ICCPROFILE, &len, &data))
            TIFFSetField(out, TIFFTAG_ICCPROFILE, len, data);
        uint16_t ninks;
        if (TIFFGetField(in, TIFFTAG_NUMBEROFINKS, &ninks)) {
            TIFFSetField(out, TIFFTAG_NUMBEROFINKS, ninks);
            char* inks;
            // libtiff's INKNAMES setter needs the total byte length including every NUL. For
            // example, two inks "C" and "M" give 2 + 2 = 4.
            if (TIFFGetField(in, TIFFTAG_INKNAMES, &inks)) {
                // the names are ninks NUL-ended texts in a row
                const char* p = inks;
                int total = 0;
                for (uint16_t i = 0; i < ninks; ++i) {
                    const int n = int(std::strlen(p)) + 1;
                    total += n;
                    p += n;
                }
                TIFFSetField(out, TIFFTAG_INKNAMES, total, inks);
            }
        }
    }
    // Only when the input has page numbers: a single-page copier keeps the file's own pair;
    // otherwise each directory is numbered in turn from m_pageNum, with the total written as 0.
    uint16_t pn1, pn2;
    if (TIFFGetField(in, TIFFTAG_PAGENUMBER, &pn1, &pn2)) {
        if (m_singlePage)
            TIFFSetField(out, TIFFTAG_PAGENUMBER, pn1, pn2);
        else
            TIFFSetField(out, TIFFTAG_PAGENUMBER, uint16_t(m_pageNum++), uint16_t(0));
    }
    for (const TagSpec& t : kTags)
        cpTag(in, out, t.tag, t.count, t.type);

    // Separate planes are never copied. With bits per sample other than 8 they fail here; with 8
    // they fail at the end instead.
    if (planar != PLANARCONFIG_CONTIG && bps != 8) {
        TIFFError(TIFFFileName(in), "%s: Cannot handle different planar configuration w/ bits/sample != 8",
                  TIFFFileName(in));
        return false;
    }
    // A missing input strip height means one strip for the whole image. Strips are copied as they
    // are only when the input and output strip heights are equal; otherwise the rows are copied
    // one at a time.
    uint32_t inRows = 0;
    if (!TIFFGetField(in, TIFFTAG_ROWSPERSTRIP, &inRows))
        inRows = length;
    if (planar == PLANARCONFIG_CONTIG && inRows == rowsPerStrip) {
        const tsize_t stripSize = TIFFStripSize(in);
        // A non-positive strip size fails without a message of its own.
        if (stripSize <= 0)
            return false;
        return copyStrips(in, out, length, stripSize);
    }
    if (planar == PLANARCONFIG_CONTIG)
        return copyRows(in, out, length);
    TIFFError(TIFFFileName(in), "tiffcp: %s: Don't know how to copy/convert image.", TIFFFileName(in));
    return false;
}

// Joins page files base+first+".tif" up to base+(end-1)+".tif" into base+first+".tiff"; for
// example first 3 and end 5 join base3.tif and base4.tif into base3.tiff. Returns 0 when done, -2
// when the joined file cannot be opened, -3 when a page cannot be opened, and 1 when copying or
// writing fails. After a failure, errno holds the cause.
int split(int first, int end, const std::string& base)
{
    const std::string joined = base + std::to_string(first) + ".tiff";
    const int fd = OpenPageFd(joined);
    if (fd < 0)
        return -2;
    TiffPtr out(TIFFFdOpen(fd, joined.c_str(), "w"));
    // TIFFFdOpen failed, so nothing else will close the descriptor, and it is closed here.
    if (!out) {
        ::close(fd);
        return -2;
    }
    TTiffCopier copier(end - first == 1);
    // The pages go only once the joined file is complete; a failed join keeps them.
    auto abandon = [&](int rc) {
        const int err = errno;
        out.reset();
        ::unlink(joined.c_str());
        errno = err;
        return rc;
    };
    for (int n = first; n < end; ++n) {
        const std::string page = base + std::to_string(n) + ".tif";
        // The page is read only as the regular file the job wrote, never blocking on what replaced it.
        const int pageFd = platform::OpenRegularFile(page, O_RDONLY, {.ownFile = false});
        if (pageFd < 0)
            return abandon(-3);
        TiffPtr in(TIFFFdOpen(pageFd, page.c_str(), "r"));
        if (!in) {
            ::close(pageFd);
            return abandon(-3);
        }
        // Copies every directory of the page file, not just the first, and ends each one with
        // TIFFWriteDirectory so the next image starts a new output directory.
        do {
            if (!copier.tiffcp(in.get(), out.get()) || !TIFFWriteDirectory(out.get()))
                return abandon(1);
        } while (TIFFReadDirectory(in.get()));
    }
    // The flush is checked before closing so that a failed write still counts as a failed join.
    // The pages are unlinked only after the joined file is closed, and unlink errors are ignored.
    if (!TIFFFlush(out.get()))
        return abandon(1);
    out.reset();
    for (int n = first; n < end; ++n)
        ::unlink((base + std::to_string(n) + ".tif").c_str());
    return 0;
}

}  // namespace kolba::printmon
