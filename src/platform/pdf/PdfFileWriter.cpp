// The PDF file writer over qpdf.
#include "platform/pdf/PdfFileWriter.h"

#include "platform/LazyModule.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <stdexcept>

namespace kolba::platform::pdfdoc {
namespace {

// The file's bytes handed on to the sink as qpdf makes them.
class TSinkPipeline final : public Pipeline {
public:
    // This is the last stage of qpdf's output, with no next pipeline: every byte goes to the sink,
    // and the sink's exceptions stop the write.
    explicit TSinkPipeline(TPdfByteSink& sink) : Pipeline("kolba file", nullptr), m_sink(sink) {}
    void write(unsigned char const* data, size_t len) override { m_sink.Write(data, len); }
    // Nothing is held back here, so finishing has nothing to flush.
    void finish() override {}

private:
    TPdfByteSink& m_sink;
};

class TQpdfWriter final : public TPdfFileWriter {
public:
    void Write(const std::vector<Page>& Pages, QFile& spoolFile, TPdfByteSink& out) override
    {
        // PNG rows: the filter type byte before each row, as the PNG predictors read them.
        const auto decodeParms = [](const ImageRef& ref) {
            if (!ref.PngPredictor)
                return QPDFObjectHandle::newNull();
            QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
            parms.replaceKey("/Predictor", QPDFObjectHandle::newInteger(15));
            parms.replaceKey("/Colors", QPDFObjectHandle::newInteger(ref.Components));
            parms.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(ref.Width));
            return parms;
        };
        QPDF pdf;
        // Starts from an empty document; pages are added in the order of Pages.
        pdf.emptyPDF();
        QPDFPageDocumentHelper pages(pdf);
        for (const Page& page : Pages) {
            QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
            for (size_t i = 0; i < page.Images.size(); ++i) {
                const ImageRef ref = page.Images[i];
                QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
                QPDFObjectHandle dict = image.getDict();
                dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
                dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
                dict.replaceKey("/Width", QPDFObjectHandle::newInteger(ref.Width));
                dict.replaceKey("/Height", QPDFObjectHandle::newInteger(ref.Height));
                dict.replaceKey("/ColorSpace",
                                QPDFObjectHandle::newName(ref.Components == 1 ? "/DeviceGray" : "/DeviceRGB"));
                dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
                // The lambda runs later, when the writer below asks for the data, so it captures
                // the file by pointer and the reference by value.
                QFile* spool = &spoolFile;
                image.replaceStreamData(
                    [spool, ref](Pipeline* pipe) {
                        // Seeks before each image, because reading another image moves the same
                        // file's position.
                        if (!spool->seek(ref.Offset))
                            throw std::runtime_error("cannot read the temporary file");
                        std::vector<char> buf(256 * 1024);
                        qint64 left = ref.Length;
                        while (left > 0) {
                            // Copies ref.Length bytes in 256 KiB pieces; an early end of file is
                            // an error, not a short image.
                            const qint64 n = spool->read(buf.data(), std::min<qint64>(left, qint64(buf.size())));
                            if (n <= 0)
                                throw std::runtime_error("cannot read the temporary file");
                            pipe->write(reinterpret_cast<unsigned char const*>(buf.data()), size_t(n));
                            left -= n;
                        }
                        pipe->finish();
                    },
                    QPDFObjectHandle::newName(ref.Dct ? "/DCTDecode" : "/FlateDecode"), decodeParms(ref));
                // These names match the /Im1, /Im2, ... that the page content draws; both count
                // from 1 in Images order.
                xobjects.replaceKey("/Im" + std::to_string(i + 1), image);
            }
            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/XObject", xobjects);
            QPDFObjectHandle pageDict = QPDFObjectHandle::newDictionary();
            pageDict.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            // The page box is (0, 0, Width, Height) in points.
            pageDict.replaceKey(
                "/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                 QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                 QPDFObjectHandle::newInteger(page.Width), QPDFObjectHandle::newInteger(page.Height)}));
            pageDict.replaceKey("/Resources", resources);
            // The content string becomes the page's content stream.
            pageDict.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, page.Content));
            // false appends the page after those added so far.
            pages.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(pageDict)), false);
        }
        TSinkPipeline sink(out);
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&sink);
        // qpdf_dl_none keeps the image streams as they came, without decoding and re-encoding
        // them; compression still deflates the unfiltered content streams.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(true);
        writer.write();
    }
};

}  // namespace
}  // namespace kolba::platform::pdfdoc

// The entry the module is looked up by. Its one writer is built on the first call and stays alive
// while the module is loaded.
KOLBA_MODULE_ENTRY kolba::platform::pdfdoc::TPdfFileWriter* kolba_pdf_file_writer()
{
    static kolba::platform::pdfdoc::TQpdfWriter writer;
    return &writer;
}
