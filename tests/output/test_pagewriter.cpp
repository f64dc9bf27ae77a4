// The page file writer: formats, depths, compressions and names of assembled
// pages, the single-image writer, and the photometric patch of 1-bit TIFFs.
#include "OutputFixtures.h"
#include "SmallDisk.h"

#include "output/FreeMultiBitmap.h"
#include "output/uPageWriter.h"
#include "platform/CheckedFile.h"
#include "platform/DialogService.h"
#include "platform/pdf/JpegCodec.h"
#include "platform/pdf/PdfDocumentGDI.h"
#include "shell/ProjectWorkValue.h"
#include "shell/uLocalization.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <tiffio.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace outputtest;
using kolba::output::FormatSkleyka1;
using kolba::output::FormatSkleykaQvl;
using kolba::output::PatchTiffPhotometric;
using kolba::workspace::TFreeWinBitmap;

namespace {

// Each test gets a fresh temporary directory as the assembly folder, a scripted dialog service
// installed globally, and a work value at 200 dpi, so that files and messages of one test never
// reach another.
class PageWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateDefaultTextLists(QStringLiteral("Kolba"));
        // Null handlers silence libtiff's warnings and errors, so the tags these tests write or
        // patch print nothing while they read files back.
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        // Every message the writer raises is recorded here instead of being shown; messages()
        // counts them. TearDown uninstalls the service before the fixture member is destroyed.
        kolba::platform::SetDialogs(&dialogs);
        // The trailing separator matters: the tests read files back at dir.path() + "/" + name,
        // and this folder must name the same place.
        wv.Path_Assembly = dir.path() + "/";
        // This is the resolution the tests expect back, as 7873 dots per metre in FreeImage and as
        // 200 in the TIFF resolution tag.
        wv.s_dpi = 200;
    }
    void TearDown() override
    {
        kolba::platform::SetDialogs(nullptr);
        FreeDefaultTextLists();
    }
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    // The default page is 64 x 48 at 32 bits. The polarity test relies on its left half being
    // black and its right half white.
    TFreeWinBitmap page(int w = 64, int h = 48, int bpp = 32) { return TFreeWinBitmap(MakePage(w, h, bpp)); }
    // This counts the dialogs shown since the last clearShown(), or since SetUp.
    int messages() const { return int(dialogs.shown().size()); }

    QTemporaryDir dir;
    kolba::platform::ScriptedDialogService dialogs;
    TKolbaWorkValue wv;
};

// Fields, in order: the ImgFormat family, the depth choice, and the compression (the JPEG rows use
// it as the extension code). Then the page number, the expected file name, save filter and default
// extension, and the bit depth read back, where 0 skips the depth check.
struct FormatCase {
    int format, outFormat, press;
    int count;
    QString file, filter, ext;
    int bpp;
};

TEST_F(PageWriter, WritesEveryFormatUnderItsNameAndRecordsIt)
{
    // Format 0 is PNG, 1 JPEG, 2 TIFF and 3 BMP. For TIFF and BMP, outFormat 0 to 4 gives 1, 4, 8,
    // 24 and 32 bits. For JPEG, outFormat 0 gives 8 bits and 1 gives 24, and extension code 0
    // gives ".jpeg" while 1 gives ".jpg".
    const FormatCase cases[] = {
        {0, 0, 0, 7, "Assembly_7.png", "*.png|*.png", "png", 0},  // alpha: the library's choice
        {1, 1, 0, 1, "Assembly_1.jpeg", "JPEG Image File (*.jpg)|*.jpg;JPEG Image File (*.jpeg)|*.jpeg", "jpeg", 24},
        {1, 0, 1, 2, "Assembly_2.jpg", "JPEG Image File (*.jpg)|*.jpg;JPEG Image File (*.jpeg)|*.jpeg", "jpg", 8},
        {2, 0, 2, 3, "Assembly_3.tiff", "TIFF(*.tiff)|*.tiff", "tiff", 1},
        {2, 1, 3, 4, "Assembly_4.tiff", "TIFF(*.tiff)|*.tiff", "tiff", 4},
        {2, 2, 3, 5, "Assembly_5.tiff", "TIFF(*.tiff)|*.tiff", "tiff", 8},
        {2, 3, 0, 6, "Assembly_6.tiff", "TIFF(*.tiff)|*.tiff", "tiff", 24},
        {2, 4, 3, 8, "Assembly_8.tiff", "TIFF(*.tiff)|*.tiff", "tiff", 32},
        {3, 0, 0, 9, "Assembly_9.bmp", "Bitmaps (*.bmp)|*.bmp", "bmp", 1},
        {3, 1, 0, 10, "Assembly_10.bmp", "Bitmaps (*.bmp)|*.bmp", "bmp", 4},
        {3, 2, 0, 11, "Assembly_11.bmp", "Bitmaps (*.bmp)|*.bmp", "bmp", 8},
        {3, 3, 0, 12, "Assembly_12.bmp", "Bitmaps (*.bmp)|*.bmp", "bmp", 24},
        {3, 4, 0, 13, "Assembly_13.bmp", "Bitmaps (*.bmp)|*.bmp", "bmp", 32},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        TAssemblyParams& ap = wv.AssemblyParams;
        ap.ImgFormat = c.format;
        ap.ImgFormatJpgOutFormat = c.outFormat;
        ap.ImgFormatJpgExtensoin = c.press;  // the JPEG rows use press as the extension code
        // A single assignment sets the TIFF and BMP depth, so each row serves whichever family its
        // format selects.
        ap.ImgFormatTiffOutFormat = ap.ImgFormatBMPOutFormat = c.outFormat;
        ap.ImgFormatTiffPress = c.press;
        TFreeWinBitmap bmp = page();
        // Mode 1 names the file Assembly_<count>; the ScanTemp test shows that mode 2 does not.
        ASSERT_TRUE(FormatSkleyka1(wv, bmp, 1, c.count));
        EXPECT_EQ(ap.ImgRESULT, c.file);  // the name as it is on disk
        EXPECT_EQ(ap.SaveImgFilter, c.filter);
        EXPECT_EQ(ap.SaveImgDefaultExt, c.ext);
        const QByteArray name = QFile::encodeName(path(c.file));
        // FreeImage_GetFileType detects the format from the file's signature, so loading also
        // checks that the bytes on disk match the extension.
        TFreeWinBitmap back(FreeImage_Load(FreeImage_GetFileType(name, 0), name, 0));
        ASSERT_TRUE(back.IsValid());
        // The PNG row carries 0 here, because the library picks that depth itself.
        if (c.bpp) {
            EXPECT_EQ(back.GetBitsPerPixel(), unsigned(c.bpp));
        }
        EXPECT_EQ(back.GetWidth(), 64u);
        // 200 dpi is stored as 200 / 2.540365 dots per centimetre: 7873 per metre.
        EXPECT_NEAR(double(FreeImage_GetDotsPerMeterX(back.get())), 7873.0, 1.0);
    }
    // No case in the table may raise any message.
    EXPECT_EQ(messages(), 0);
}

TEST_F(PageWriter, TiffCompressionAndPolarityAsLibtiffReadsThem)
{
    struct Case {
        int outFormat, press, compression, photometric, bits;
    };
    // With outFormat 0 (1 bit), press 0 to 3 selects no compression, CCITT G3, G4 and LZW. Every
    // 1-bit page reads back MinIsWhite. An 8-bit grey page reads MinIsBlack, and outFormat 3 is
    // RGB at 8 bits per sample.
    const Case cases[] = {
        {0, 0, COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, 1},
        {0, 1, COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, 1},
        {0, 2, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1},
        {0, 3, COMPRESSION_LZW, PHOTOMETRIC_MINISWHITE, 1},
        {2, 3, COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 8},
        {3, 0, COMPRESSION_NONE, PHOTOMETRIC_RGB, 8},
    };
    wv.AssemblyParams.ImgFormat = 2;
    // A threshold of 128 turns the 32-bit page into 1 bit for the first four rows.
    wv.AssemblyParams.ImgFormatTiffThreshold = 128;
    // n is both the page number, so each case writes its own Assembly_n.tiff, and the trace label.
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        wv.AssemblyParams.ImgFormatTiffOutFormat = c.outFormat;
        wv.AssemblyParams.ImgFormatTiffPress = c.press;
        TFreeWinBitmap bmp = page();
        ASSERT_TRUE(FormatSkleyka1(wv, bmp, 1, n));
        const TiffTags t = ReadTiffTags(path(QString("Assembly_%1.tiff").arg(n)));
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.compression, c.compression);
        EXPECT_EQ(t.photometric, c.photometric);
        EXPECT_EQ(t.bitsPerSample, c.bits);
        EXPECT_NEAR(t.xResolution, 200.0, 0.1);
        ++n;
    }
}

TEST_F(PageWriter, OneBitTiffPageShowsItsOriginalPolarity)
{
    wv.AssemblyParams.ImgFormat = 2;
    wv.AssemblyParams.ImgFormatTiffOutFormat = 0;
    // Press 2 is G4, the compression of CCITT documents, which the raw check below reads row by
    // row.
    wv.AssemblyParams.ImgFormatTiffPress = 2;
    wv.AssemblyParams.ImgFormatTiffThreshold = 128;
    TFreeWinBitmap bmp = page();
    ASSERT_TRUE(FormatSkleyka1(wv, bmp, 1, 1));
    // libtiff's RGBA reader applies the photometric tag: black stays black.
    TIFF* tif = TIFFOpen(QFile::encodeName(path("Assembly_1.tiff")).constData(), "r");
    ASSERT_NE(tif, nullptr);
    std::vector<uint32_t> px(64 * 48);
    // The RGBA reader fills a top-left oriented 64 x 48 array, so pixel (x, y) is at index y * 64
    // + x.
    ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, 64, 48, px.data(), ORIENTATION_TOPLEFT, 0));
    TIFFClose(tif);
    EXPECT_EQ(TIFFGetR(px[10 * 64 + 5]), 0u);     // left half
    EXPECT_EQ(TIFFGetR(px[40 * 64 + 60]), 255u);  // right half
    // ...while black is stored as 1, as CCITT documents do.
    TIFF* raw = TIFFOpen(QFile::encodeName(path("Assembly_1.tiff")).constData(), "r");
    // One 1-bit scanline of 64 pixels takes 8 bytes, with the leftmost pixel in the top bit of
    // byte 0.
    std::vector<uint8_t> row(TIFFScanlineSize(raw));
    for (uint32_t y = 0; y <= 10; ++y)  // G4 rows are read in order
        ASSERT_EQ(TIFFReadScanline(raw, row.data(), y, 0), 1);
    TIFFClose(raw);
    // After the loop the buffer holds row 10. Its first pixel lies in the black left half, and its
    // bit is set, so black is stored as 1.
    EXPECT_EQ(row[0] & 0x80, 0x80);
}

TEST_F(PageWriter, JpegQualityLevelsFollowTheirLabels)
{
    // 0 "High" 100, 1 "Good" 75, 2 "Normal" 50, 3 "Medium" 25, 4 "Low" 10; others the default.
    struct Case {
        // flag is the FreeImage save flag that JpegSaveFlag returns. Level 5 is outside the list
        // and gets 0, the library default, which reads back as quality 75.
        int level, flag, quality;
    };
    const Case cases[] = {{0, 0x0080, 100}, {1, 0x0100, 75}, {2, 0x0200, 50},
                          {3, 0x0400, 25},  {4, 0x0800, 10}, {5, 0, 75}};
    wv.AssemblyParams.ImgFormat = 1;
    // Extension code 1 makes the file Assembly_n.jpg, the name read back below.
    wv.AssemblyParams.ImgFormatJpgExtensoin = 1;
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(kolba::output::JpegSaveFlag(c.level), c.flag);
        wv.AssemblyParams.ImgFormatJpgQuality = c.level;
        TFreeWinBitmap bmp = page();
        ASSERT_TRUE(FormatSkleyka1(wv, bmp, 1, n));
        kolba::platform::JpegHeader h;
        ASSERT_TRUE(kolba::platform::ReadJpegHeader(ReadAll(path(QString("Assembly_%1.jpg").arg(n))), h));
        // The header read back must show the quality that the level's label names, not just any
        // valid JPEG.
        EXPECT_TRUE(kolba::platform::JpegHasQuality(h, c.quality));
        ++n;
    }
}

TEST_F(PageWriter, JpegExtensionCodeOtherThanZeroOrOneKeepsThePreviousOne)
{
    wv.AssemblyParams.ImgFormat = 1;
    wv.AssemblyParams.ImgFormatJpgExtensoin = 1;
    TFreeWinBitmap a = page();
    ASSERT_TRUE(FormatSkleyka1(wv, a, 1, 1));
    // Code 7 is neither 0 nor 1, so the ".jpg" of the previous write stays; the file must still be
    // written under that name.
    wv.AssemblyParams.ImgFormatJpgExtensoin = 7;
    TFreeWinBitmap b = page();
    ASSERT_TRUE(FormatSkleyka1(wv, b, 1, 2));
    EXPECT_EQ(wv.AssemblyParams.ImgRESULT, "Assembly_2.jpg");
    EXPECT_TRUE(QFile::exists(path("Assembly_2.jpg")));
}

TEST_F(PageWriter, TiffJpegCompressionIsRefusedForEightAndTwentyFourBits)
{
    // A PNG written first leaves ImgRESULT and SaveImgDefaultExt at known values, which every
    // refused TIFF write must leave untouched.
    wv.AssemblyParams.ImgFormat = 0;
    TFreeWinBitmap first = page();
    ASSERT_TRUE(FormatSkleyka1(wv, first, 1, 1));
    wv.AssemblyParams.ImgFormat = 2;
    // Press 4 is JPEG compression inside TIFF, refused for outFormat 2 and 3, which are 8 and 24
    // bits.
    wv.AssemblyParams.ImgFormatTiffPress = 4;
    for (int out : {2, 3}) {
        SCOPED_TRACE(out);
        // Clearing each round makes the count exactly one message per refusal.
        dialogs.clearShown();
        wv.AssemblyParams.ImgFormatTiffOutFormat = out;
        TFreeWinBitmap bmp = page();
        // Both rounds use page number 2, so the first refusal must leave no Assembly_2.tiff behind
        // for the second round to find.
        EXPECT_FALSE(FormatSkleyka1(wv, bmp, 1, 2));
        ASSERT_EQ(messages(), 1);
        EXPECT_EQ(dialogs.shown()[0].text, "The format is not supported. Change compression settings.");
        EXPECT_FALSE(QFile::exists(path("Assembly_2.tiff")));
        EXPECT_EQ(wv.AssemblyParams.ImgRESULT, "Assembly_1.png");
        EXPECT_EQ(wv.AssemblyParams.SaveImgDefaultExt, "png");
    }
    // 1 bit with JPEG compression is handed to the library as it is.
    dialogs.clearShown();
    wv.AssemblyParams.ImgFormatTiffOutFormat = 0;
    TFreeWinBitmap bw = page();
    // The result is not asserted: only the refusal message must not appear, whatever the library
    // then does with 1 bit and JPEG.
    FormatSkleyka1(wv, bw, 1, 3);
    for (const auto& s : dialogs.shown())
        EXPECT_NE(s.text, "The format is not supported. Change compression settings.");
}

TEST_F(PageWriter, ScanTempStemForTheSecondMode)
{
    wv.AssemblyParams.ImgFormat = 2;
    wv.AssemblyParams.ImgFormatTiffOutFormat = 0;
    wv.AssemblyParams.ImgFormatTiffPress = 0;
    TFreeWinBitmap bmp = page();
    // Mode 2 ignores page number 5 and writes ScanTemp.tiff.
    ASSERT_TRUE(FormatSkleyka1(wv, bmp, 2, 5));
    EXPECT_EQ(wv.AssemblyParams.ImgRESULT, "ScanTemp.tiff");
    // Not patched: the library's own photometric stays.
    EXPECT_EQ(ReadTiffTags(path("ScanTemp.tiff")).photometric, PHOTOMETRIC_MINISBLACK);
}

TEST_F(PageWriter, BmpThresholdSplitsAtItsValueWithoutInversion)
{
    wv.AssemblyParams.ImgFormat = 3;
    wv.AssemblyParams.ImgFormatBMPOutFormat = 0;
    // Threshold 200 means a grey of 199 turns black and a grey of exactly 200 turns white, as the
    // loop checks.
    wv.AssemblyParams.ImgFormatBMPThreshold = 200;
    // The level is also the page number, giving Assembly_199.bmp and Assembly_200.bmp.
    for (int level : {199, 200}) {
        TFreeWinBitmap bmp(MakeGreyPage(8, 8, uint8_t(level)));
        ASSERT_TRUE(FormatSkleyka1(wv, bmp, 1, level));
        const QByteArray name = QFile::encodeName(path(QString("Assembly_%1.bmp").arg(level)));
        TFreeWinBitmap back(FreeImage_Load(FIF_BMP, name, 0));
        ASSERT_EQ(back.GetBitsPerPixel(), 1u);
        BYTE index = 0;
        ASSERT_TRUE(FreeImage_GetPixelIndex(back.get(), 3, 3, &index));
        // The check reads the palette colour behind the index, so it holds whichever index the
        // library gives to black.
        EXPECT_EQ(int(FreeImage_GetPalette(back.get())[index].rgbRed), level == 199 ? 0 : 255);
    }
}

// TiffPatch keeps PageWriter's setup, so its messages are counted too, and adds a builder for
// hand-made TIFF files.
class TiffPatch : public PageWriter {
protected:
    // A minimal TIFF of one directory holding the given tags (type SHORT, count 1).
    static QByteArray MakeTiff(bool little, const std::vector<std::pair<uint16_t, uint16_t>>& tags)
    {
        // The layout is an 8-byte header (byte order mark, 42, first directory at offset 8), a
        // 2-byte entry count, then 12 bytes per entry and a 4-byte zero. Three tags give 8 + 2 +
        // 36 + 4 = 50 bytes.
        QByteArray b;
        // For "II" the low byte goes first; for "MM" the high byte goes first.
        auto put16 = [&](uint16_t v) {
            b.append(char(little ? v & 0xFF : v >> 8));
            b.append(char(little ? v >> 8 : v & 0xFF));
        };
        // For "II" the four bytes go least significant first; for "MM" most significant first.
        auto put32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b.append(char(little ? (v >> (8 * i)) & 0xFF : (v >> (8 * (3 - i))) & 0xFF));
        };
        b.append(little ? "II" : "MM");
        put16(42);
        put32(8);
        put16(uint16_t(tags.size()));
        for (auto [tag, value] : tags) {
            put16(tag);
            // Type 3 is SHORT, with a count of 1, so the value sits inside the entry's own 4-byte
            // value field.
            put16(3);
            put32(1);
            // The SHORT fills the first two bytes of the value field and zeros pad the rest, in
            // either byte order.
            put16(value);
            put16(0);
        }
        // A next-directory offset of 0 ends the chain after this one directory.
        put32(0);
        return b;
    }
};

TEST_F(TiffPatch, ZeroesTheValueFieldInEitherByteOrderAndNothingElse)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little);
        // Tag 262 is PhotometricInterpretation, here the second of three entries, with 1
        // (MinIsBlack) as its value. Tags 256 and 273 must come through unchanged.
        const QByteArray before = MakeTiff(little, {{256, 10}, {262, 1}, {273, 8}});
        WriteAll(path("t.tif"), before);
        EXPECT_TRUE(PatchTiffPhotometric(path("t.tif")));
        const QByteArray after = ReadAll(path("t.tif"));
        ASSERT_EQ(after.size(), before.size());
        // The header is 8 bytes, the count 2 and the first entry 12, so the second entry starts at
        // 22. Skipping its tag, type and count (8 bytes) gives 30.
        const int valueAt = 8 + 2 + 12 + 8;  // second entry's value field
        for (int i = 0; i < before.size(); ++i) {
            // Only bytes 30 to 33 may change, all to zero, which turns MinIsBlack (1) into
            // MinIsWhite (0).
            if (i >= valueAt && i < valueAt + 4)
                EXPECT_EQ(after[i], 0) << i;
            else
                EXPECT_EQ(after[i], before[i]) << i;
        }
    }
    EXPECT_EQ(messages(), 0);
}

TEST_F(TiffPatch, BigEndianPageFromLibtiffReadsWhiteIsZero)
{
    // The "b" in libtiff's mode forces big-endian ("MM") output, the byte order the hand-made
    // files test only by builder.
    TIFF* t = TIFFOpen(QFile::encodeName(path("mm.tif")).constData(), "wb");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // 0xF0 sets the first four of the eight pixels in each of the two rows.
    uint8_t row = 0xF0;
    TIFFWriteScanline(t, &row, 0, 0);
    TIFFWriteScanline(t, &row, 1, 0);
    TIFFClose(t);
    EXPECT_EQ(ReadAll(path("mm.tif")).left(2), "MM");
    EXPECT_TRUE(PatchTiffPhotometric(path("mm.tif")));
    EXPECT_EQ(ReadTiffTags(path("mm.tif")).photometric, PHOTOMETRIC_MINISWHITE);
}

TEST_F(TiffPatch, OtherFilesAreLeftAsTheyAre)
{
    // "BM" and 60 filler bytes have no TIFF header. The patch must return false, keep every byte
    // and show exactly one message.
    const QByteArray bmp = QByteArray("BM") + QByteArray(60, 'x');
    WriteAll(path("a.bmp"), bmp);
    EXPECT_FALSE(PatchTiffPhotometric(path("a.bmp")));
    EXPECT_EQ(ReadAll(path("a.bmp")), bmp);
    ASSERT_EQ(messages(), 1);
    EXPECT_EQ(dialogs.shown()[0].text, "File is not a TIFF");

    // This TIFF is valid but has no tag 262. The result is false and the file stays unchanged.
    const QByteArray noTag = MakeTiff(true, {{256, 10}, {257, 4}});
    WriteAll(path("n.tif"), noTag);
    EXPECT_FALSE(PatchTiffPhotometric(path("n.tif")));
    EXPECT_EQ(ReadAll(path("n.tif")), noTag);
}

TEST_F(TiffPatch, UnreadableFilesRaise)
{
    // The first 14 bytes hold the header, the count and only 4 bytes of the first entry. The
    // directory promises entries that are not there, so reading throws.
    const QByteArray cut = MakeTiff(true, {{256, 10}, {262, 1}}).left(14);
    WriteAll(path("cut.tif"), cut);
    EXPECT_THROW(PatchTiffPhotometric(path("cut.tif")), std::runtime_error);
    // A missing file throws too, rather than returning false.
    EXPECT_THROW(PatchTiffPhotometric(path("missing.tif")), std::runtime_error);
    // The tag's entry ends before its value field: the file does not grow.
    const QByteArray noValue = MakeTiff(true, {{262, 1}}).left(18);
    WriteAll(path("novalue.tif"), noValue);
    EXPECT_THROW(PatchTiffPhotometric(path("novalue.tif")), std::runtime_error);
    EXPECT_EQ(ReadAll(path("novalue.tif")), noValue);
    // These eight bytes are "II", 42, and a first-directory offset of 0x7FFFFFFF, far past the end
    // of the stream. PatchTiffEntry must throw rather than seek and write there.
    std::stringstream farAway(std::string("II\x2a\x00\xff\xff\xff\x7f", 8));
    EXPECT_THROW(kolba::output::PatchTiffEntry(farAway), std::runtime_error);
}

TEST_F(PageWriter, SingleImageWriterChoosesByExtension)
{
    QString message;
    // The single-image writer reads its profile from Prefix_Currrent. Bits code 2 gives the 8-bit
    // grey BMP checked below.
    wv.Prefix_Currrent.SetValues("ScanSettingsDPI", "300");
    wv.Prefix_Currrent.SetValues("ScanSettingsBitsPixel", "2");
    {  // the clipboard's file: 8-bit grey BMP at the profile's resolution
        TFreeWinBitmap bmp = page();
        ASSERT_TRUE(FormatSkleykaQvl(wv, bmp, 1, path("clp_tmp.bmp"), nullptr, nullptr, message));
        const QByteArray name = QFile::encodeName(path("clp_tmp.bmp"));
        TFreeWinBitmap back(FreeImage_Load(FIF_BMP, name, 0));
        EXPECT_EQ(back.GetBitsPerPixel(), 8u);
        EXPECT_EQ(FreeImage_GetColorType(back.get()), FIC_MINISBLACK);
        // 300 dpi, divided as in the assembly, is 300 / 2.540365 = 118.093 per centimetre, or
        // 11809.3 per metre.
        EXPECT_NEAR(double(FreeImage_GetDotsPerMeterX(back.get())), 11809.3, 1.0);
    }
    {  // JPEG quality by the profile's level, labels as in the assembly
        // Level 3 means quality 25, as in the assembly's list.
        wv.Prefix_Currrent.SetValues("JPEGQuality", "3");
        TFreeWinBitmap bmp = page();
        // The upper-case ".JPG" still selects JPEG, so the choice by extension ignores case.
        ASSERT_TRUE(FormatSkleykaQvl(wv, bmp, 1, path("one.JPG"), nullptr, nullptr, message));
        kolba::platform::JpegHeader h;
        ASSERT_TRUE(kolba::platform::ReadJpegHeader(ReadAll(path("one.JPG")), h));
        // The JPEG is written in colour, with three components, though the same bits code made the
        // BMP grey.
        EXPECT_EQ(h.Components, 3);
        EXPECT_TRUE(kolba::platform::JpegHasQuality(h, 25));
    }
    {  // TIFF goes into the caller's multi-page document
        // Bits code 0 gives the 1-bit page that the TIFF read back shows.
        wv.Prefix_Currrent.SetValues("ScanSettingsBitsPixel", "0");
        kolba::output::TFreeMultiBitmap multi;
        ASSERT_TRUE(multi.OpenNew(path("many.tiff")));
        TFreeWinBitmap bmp = page();
        // The page goes into the caller's open document, not into a file of its own. The count is
        // checked before Close, and the tags only after it.
        ASSERT_TRUE(FormatSkleykaQvl(wv, bmp, 1, path("many.tiff"), &multi, nullptr, message));
        EXPECT_EQ(multi.PageCount(), 1);
        ASSERT_TRUE(multi.Close());
        EXPECT_EQ(ReadTiffTags(path("many.tiff")).bitsPerSample, 1);
    }
    {  // PDF: a page of the image's size at the profile's resolution
        // The PDF case reads Prefix, not Prefix_Currrent. At 144 dpi, 100 x 50 pixels become 100 *
        // 72 / 144 = 50 by 25 points.
        wv.Prefix.SetValues("ScanSettingsDPI", "144");
        wv.Prefix.SetValues("PDFQuality", "3");
        kolba::platform::TPdfDocumentGDI doc;
        TFreeWinBitmap bmp = page(100, 50, 24);
        ASSERT_TRUE(FormatSkleykaQvl(wv, bmp, 1, path("one.pdf"), nullptr, &doc, message));
        EXPECT_EQ(doc.PageCount(), 1);
        EXPECT_EQ(doc.PageWidth(), 50);
        EXPECT_EQ(doc.PageHeight(), 25);
    }
    {  // ".tif" is not one of its types
        TFreeWinBitmap bmp = page();
        // ".tif" is refused with false, and no file is created.
        EXPECT_FALSE(FormatSkleykaQvl(wv, bmp, 1, path("x.tif"), nullptr, nullptr, message));
        EXPECT_FALSE(QFile::exists(path("x.tif")));
    }
    // None of these single-image writes sets the assembly's ImgRESULT.
    EXPECT_EQ(wv.AssemblyParams.ImgRESULT, QString());
}

// A page of noise, so that no format makes it small.
TFreeWinBitmap noisePage(int w, int h)
{
    // The page is a 32-bit FreeImage bitmap, filled row by row through its scanlines.
    TFreeWinBitmap dib(FreeImage_Allocate(w, h, 32));
    // A fixed seed makes every run, and every call, produce the same page.
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(FreeImage_GetScanLine(dib.get(), y));
        for (int x = 0; x < w; ++x) {
            // This is a linear congruential step. Each pixel takes the state shifted right by 8 as
            // its colour.
            seed = seed * 1103515245u + 12345u;
            // Setting the top byte makes every pixel opaque, so the formats that keep alpha still
            // carry the noise in full.
            row[x] = (seed >> 8) | 0xFF000000u;
        }
    }
    return dib;
}

// Each refused case names a format family, a depth and a compression, and gives the file name the
// writer is expected to use.
struct RefusedCase {
    const char* name;
    int format, outFormat, press;
    QString file;
};

// The formats the library answers TRUE for on a full disk, and the 1-bit TIFF
// that is patched after it is written.
const RefusedCase kRefused[] = {
    {"png", 0, 0, 0, "Assembly_1.png"},  {"tiff24", 2, 3, 3, "Assembly_1.tiff"}, {"tiff1", 2, 0, 2, "Assembly_1.tiff"},
    {"jpeg", 1, 1, 0, "Assembly_1.jpg"}, {"bmp", 3, 3, 0, "Assembly_1.bmp"},
};

// Every case gets JPEG level 0, extension code 1 (".jpg") and a threshold of 128. The same
// outFormat goes to the JPEG, TIFF and BMP fields, so only ImgFormat decides which one counts.
TAssemblyParams paramsOf(const RefusedCase& c)
{
    TAssemblyParams ap;
    ap.ImgFormat = c.format;
    ap.ImgFormatJpgOutFormat = c.outFormat;
    ap.ImgFormatJpgQuality = 0;
    ap.ImgFormatJpgExtensoin = 1;
    ap.ImgFormatTiffOutFormat = c.outFormat;
    ap.ImgFormatTiffPress = c.press;
    ap.ImgFormatTiffThreshold = 128;
    ap.ImgFormatBMPOutFormat = c.outFormat;
    return ap;
}

TEST_F(PageWriter, APageThatDoesNotReachTheDiskIsNotWrittenAndSaysWhich)
{
    const QString folder = dir.path() + "/disk/";
    // 2 << 20 is a 2 MiB disk mounted at the folder. Where mounting is not possible, the test is
    // skipped with the reason.
    kolba::test::SmallDisk disk(QFile::encodeName(folder).toStdString(), 2 << 20);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.WhyNot();
    // Only 8192 bytes are left, less than any 400 x 300 noise page needs in these formats.
    ASSERT_TRUE(disk.FillLeaving(8192));
    // The second text is the message pattern: %1 becomes the full path, followed by the system's
    // reason in parentheses, as checked below.
    const kolba::output::TPageTexts texts{"refused", "The file could not be written: %1"};
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(c.name);
        const TAssemblyParams ap = paramsOf(c);
        TFreeWinBitmap bmp = noisePage(400, 300);
        // The page writer returns its outcome and message instead of showing a dialog. Mode and
        // page number 1 give the Assembly_1 names.
        const auto w = kolba::output::WriteAssembledPage(ap, 200, folder, texts, bmp, 1, 1);
        EXPECT_FALSE(w.written);
        EXPECT_EQ(w.ImgRESULT, QString());
        EXPECT_EQ(w.message, "The file could not be written: " + folder + c.file + " (" +
                                 QString::fromLocal8Bit(kolba::platform::SystemReason(ENOSPC).c_str()) + ")");
        // Only the filler remains, so a refused page leaves no partial file behind.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{".filler"});
    }
    // With room again every page is written whole and reads back.
    disk.Empty();
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(c.name);
        TFreeWinBitmap bmp = noisePage(400, 300);
        const auto w = kolba::output::WriteAssembledPage(paramsOf(c), 200, folder, texts, bmp, 1, 1);
        ASSERT_TRUE(w.written) << w.message.toStdString();
        const QByteArray name = QFile::encodeName(folder + c.file);
        TFreeWinBitmap back(FreeImage_Load(FreeImage_GetFileType(name.constData(), 0), name.constData(), 0));
        ASSERT_TRUE(back);
        EXPECT_EQ(FreeImage_GetWidth(back.get()), 400u);
        EXPECT_EQ(FreeImage_GetHeight(back.get()), 300u);
        if (QByteArray(c.name) == "tiff1") {
            EXPECT_EQ(ReadTiffTags(folder + c.file).photometric, 0);  // patched before it was written
        }
        // Removing the file lets each case start from an empty folder. Two TIFF cases share the
        // name Assembly_1.tiff.
        QFile::remove(folder + c.file);
    }
}

TEST_F(PageWriter, AFileSizeLimitWritesNoPartOfAPage)
{
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(c.name);
        TFreeWinBitmap bmp = noisePage(400, 300);
        kolba::output::TPageWrite w;
        {
            // The limit holds only within this block, so the checks and the reads after it run
            // without it.
            kolba::test::FileSizeLimit limit(8192);
            w = kolba::output::WriteAssembledPage(paramsOf(c), 200, wv.Path_Assembly, {"refused", "not written: %1"},
                                                  bmp, 1, 1);
        }
        EXPECT_FALSE(w.written);
        // Only the start of the message is fixed here; the reason in parentheses is whatever the
        // system reports.
        EXPECT_TRUE(w.message.startsWith("not written: " + path(c.file) + " (")) << w.message.toStdString();
        EXPECT_FALSE(QFile::exists(path(c.file)));
    }
    // The single-image writer says the same of its file.
    TFreeWinBitmap bmp = noisePage(400, 300);
    // The single-image writer reads its resolution from this profile, not from s_dpi.
    wv.Prefix_Currrent.SetValues("ScanSettingsDPI", "200");
    bool saved = true;
    QString written;
    {
        kolba::test::FileSizeLimit limit(8192);
        // The last argument receives the writer's message, which names the file that was refused.
        saved = FormatSkleykaQvl(wv, bmp, 1, path("one.png"), nullptr, nullptr, written);
    }
    EXPECT_FALSE(saved);
    EXPECT_FALSE(QFile::exists(path("one.png")));
    // The writer names the file; the caller shows it.
    EXPECT_EQ(messages(), 0);
    EXPECT_TRUE(written.contains(path("one.png"))) << written.toStdString();
}

}  // namespace
