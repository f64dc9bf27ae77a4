// Raster interpreter of the print monitor: reads the driver's PCL raster subset
// from the spool file, draws each page into a 24-bit buffer, hands the pages to
// the writers, joins TIFF pages and starts the main program; progress and
// cancel go through the spooler host.
#pragma once

#include "printmon/PageEncoders.h"
#include "printmon/bmpf.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kolba::printmon {

class TJobStage;

// Read-only byte stream over a file, read in large blocks.
class IfStream {
public:
    explicit IfStream(const std::string& name);
    // Waits until the file holds more than `offset` bytes or no more will come;
    // the number of bytes written.
    using WaitBeyond = std::function<std::uint64_t(std::uint64_t offset)>;
    // Over a file that is still being written: reads wait for its data through
    // `waitBeyond` (the stream owns fd).
    IfStream(int fd, WaitBeyond waitBeyond);
    ~IfStream();
    IfStream(const IfStream&) = delete;
    IfStream& operator=(const IfStream&) = delete;

    bool is_open() const { return m_fd >= 0; }
    // Next byte as 0..255; -1 at the end or when the file did not open.
    int get() { return m_pos < m_end ? m_buf[m_pos++] : refillGet(); }
    // Reads up to `count` bytes into buf; the number read (0 at the end).
    std::size_t read(void* buf, std::size_t count);
    // Consumes up to `count` bytes without keeping them.
    void skip(std::uint64_t count);
    // Consumes up to `count` bytes (at most kBlock) and points `data` at them in
    // the stream's own buffer, valid until the next call; the number consumed,
    // fewer only at the end of the file.
    std::size_t view(std::size_t count, const std::uint8_t*& data);
    // Offset in the file of the next byte get() returns.
    std::uint64_t tell() const { return m_fileEnd - (m_end - m_pos); }
    // Reads up to `count` bytes at `offset` without moving the stream; the number read.
    std::size_t readAt(std::uint64_t offset, void* buf, std::size_t count) const;

    static constexpr std::size_t kBlock = std::size_t(1) << 20;

private:
    int refillGet();
    bool fill(std::size_t want);  // at least `want` bytes buffered, unless the file ends

    int m_fd = -1;
    WaitBeyond m_waitBeyond;  // empty: the file is complete
    std::unique_ptr<std::uint8_t[]> m_buf;
    std::size_t m_pos = 0, m_end = 0;
    std::uint64_t m_fileEnd = 0;  // file offset of m_buf[m_end]
    bool m_eof = false;
};

// Pages of a spool file as read_all_pages counts them: ESC * r C or B directly
// followed by a form feed, the file's first byte skipped.
int CountSpoolPages(const std::string& spoolFile);

// What a conversion needs from its host (the spooler's services in the library).
class IConvertHost {
public:
    virtual ~IConvertHost() = default;
    virtual void ProgressBegin(int totalPages) = 0;
    virtual void ProgressStep(int pagesDone, int totalPages) = 0;
    virtual void ProgressEnd() = 0;
    virtual bool IsCancelled() = 0;
    virtual void MessageBox(const std::string& text, const std::string& caption) = 0;  // an error
    virtual void Inform(const std::string& text, const std::string& caption) = 0;
    // Pages of the job finished so far (for the spooler's page accounting).
    virtual void PagesDone(int pages) = 0;
    virtual bool StartProgram(const std::string& program, const std::vector<std::string>& args) = 0;
    // A form feed ended a page (not in one-file mode): its file was written, or
    // nothing was drawn on it.
    virtual void PageFinished(bool /*written*/) {}
};
// The host services installed in the library (platform/spooler/SpoolerHost.h).
IConvertHost& SpoolerConvertHost();

// Largest one-file page buffer a job may ask for.
inline constexpr std::uint64_t kOneFileMemoryLimit = std::uint64_t(1) << 30;
// Most rows and columns a JPEG (and so a PDF page) can hold.
inline constexpr std::uint64_t kJpegMaxSide = 65500;
// Most page files one job may write.
inline constexpr int kMaxPagesPerJob = 5000;
// Disk space a job leaves free beside the page it writes.
inline constexpr std::uint64_t kDiskReserve = std::uint64_t(64) << 20;

// The monitor's job state a conversion reads (and PageNo, which it advances).
struct TConvertJob {
    std::string NameTempFile;   // spool file
    std::string NamePrintFile;  // output base name
    bool onefile = false;
    bool multipage_tiff = false;
    int qjpg = 100;
    int PageNo = 1;
    int FirstPageNo = 1;  // number of the job's first page file (start_convert sets it)
    std::uint64_t oneFileLimit = kOneFileMemoryLimit;
    int maxPages = kMaxPagesPerJob;
    std::uint64_t diskReserve = kDiskReserve;
    // Pages counted while the spool file was written (SpoolPages.h); -1: count them
    // from the file.
    int spooledPages = -1;
};

// Interpreter state; h_size, v_size, pattern and int_all_pr live from job to job.
class TRasterInterpreter {
public:
    // Where a conversion's pages come from when they were converted before it ended
    // (PagesAhead.h): run in place of reading the spool file, it takes them into
    // job.NamePrintFile and ends the job with the steps below.
    using PagesFrom = std::function<void(TRasterInterpreter&, TConvertJob&, IConvertHost&)>;
    // Resets the job state, counts pages when needed, runs pcl2bmp. Pages finished.
    // With `pagesFrom`, the pages are taken from there instead.
    // The page files are made in a hidden stage beside job.NamePrintFile and take
    // their names only at the end, unless the job was cancelled (JobStage.h).
    int start_convert(TConvertJob& job, IConvertHost& host, int format, int compression, const std::string& ext_app,
                      bool progress, const PagesFrom& pagesFrom = {});
    // The pages of a job from `in` into page files of job.NamePrintFile, nothing
    // joined or started; false when the job stopped (cancel, an error). May throw.
    bool convert_pages(TConvertJob& job, IConvertHost& host, int format, int compression, IfStream& in);
    // Conversions run on this interpreter.
    std::uint64_t runs() const { return m_runs; }
    // Pages of the formats `encoders` takes are handed to them instead of being
    // written in turn; each finished page's number among them is in lastEncoded().
    void encodeWith(TPageEncoders* encoders) { m_encoders = encoders; }
    // The number that the encoders gave the page last handed over, -1 when the last
    // page written was not handed over.
    int lastEncoded() const { return m_lastEncoded; }
    // The state kept from job to job, as another interpreter left it.
    void keepFrom(const TRasterInterpreter& other);
    // Sets int_all_pr: end-raster commands (ESC * r C or B) directly followed by a form feed.
    void read_all_pages(const std::string& spoolFile);

    // Steps of a conversion whose pages come from elsewhere (PagesFrom):
    // a form feed: the count, the spooler's pages, the progress
    void countPage(IConvertHost& host);
    // the job's pages made so far go (a cancel)
    void dropPages(const TConvertJob& job, int format);
    // the job converted from its start after all, from the page number `firstPage` on
    void convertFromStart(TConvertJob& job, IConvertHost& host, int firstPage, int format, int compression,
                          const std::string& ext_app);
    // the job's end after its pages were taken: the state `worker` left, joining,
    // naming and the main program
    void finishAfter(const TRasterInterpreter& worker, TConvertJob& job, IConvertHost& host, int format,
                     const std::string& ext_app);

    // State, for the host and for tests.
    std::int64_t i_dpi = 0;
    bool start_row = false;
    std::int64_t i_hegint = 0, i_width = 0, i_row = 0;
    bool b_row = false;
    std::int64_t i_size = 0;
    std::int64_t h_size = 0, v_size = 0, pattern = 0;
    BMPINFO bmpinfo;
    int int_all_pr = 0;
    int i_count = 0;
    bool isAbort = false;
    bool ShowPr = false;
    // The last conversion stopped on an error (a failed write, a bound): the job is
    // held and the main program was not started.
    bool failed = false;

private:
    int pcl2bmp(TConvertJob& job, IConvertHost& host, const std::string& base, int format, int compression,
                const std::string& ext_app);
    void beginJob();
    bool pages(TConvertJob& job, IConvertHost& host, const std::string& base, int format, int compression,
               IfStream& in);
    void finishJob(TConvertJob& job, IConvertHost& host, const std::string& base, int format,
                   const std::string& ext_app);
    bool command(IfStream& in, TConvertJob& job, IConvertHost& host);  // after '*'; false: stop the job
    void rasterRow(IfStream& in);  // the i_size bytes of a raster row, in the current compression
    void forgetSeed();             // page frame and page end: no previous row, no compression
    bool allocatePage(TConvertJob& job, IConvertHost& host);
    void drawRow(const std::uint8_t* rgb, std::size_t bytes, std::uint64_t at);
    void makeRow(std::size_t r);  // a row drawn only in 1 bit gets its 24-bit form
    void fillRect(int value);
    bool writePage(TConvertJob& job, IConvertHost& host, const std::string& base, int format, int compression);
    bool roomForPage(TConvertJob& job, IConvertHost& host, const std::string& base);
    void fail(IConvertHost& host, const std::string& text);
    void startMainProgram(IConvertHost& host, const std::string& ext_app);
    void releasePage();
    void whitenPage();                                 // the drawn rows back to white
    std::string shown(const std::string& path) const;  // a staged path as the user will see it
    bool nameStagedPages(IConvertHost& host);

    TJobStage* m_stage = nullptr;  // the running conversion's stage
    bool m_stageNamed = false;     // its pages were given their names (or that failed)

    std::uint64_t m_runs = 0;
    // geometry of the running conversion
    std::int64_t m_scale = 6, m_H = 0, m_W = 0;
    bool handOver(const std::string& file, int format, int compression);
    TPageEncoders* m_encoders = nullptr;
    int m_lastEncoded = -1;
    PageMemory m_page;
    std::size_t m_pageBytes = 0;
    std::int64_t m_rows = 0;              // rows the buffer holds
    std::vector<std::uint8_t> m_jpeg;     // a PDF page's JPEG, kept from page to page
    std::vector<std::uint8_t> m_dirty;    // per buffer row: drawn on since it was last white
    std::vector<std::uint32_t> m_extent;  // per drawn row: bytes from its start that may not be white
    bool m_drawn = false;                 // a row or rectangle reached the page since it was cleared
    int m_format = 0;                     // page file format of the running conversion
    int m_compressionOfPages = 0;         // and its TIFF compression
    // CCITT pages: each drawn row's 1-bit form, made while the row is in the cache
    bool m_packMono = false;
    std::vector<std::uint8_t> m_mono;
    // On CCITT pages a row drawn once is kept only in 1 bit; its 24-bit form is
    // made from the spool file (from m_source, m_extent bytes) only when something
    // else lands on it. Page rows not flagged in m_dirty hold no pixels then.
    static constexpr std::uint64_t kNoSource = ~std::uint64_t(0);
    std::vector<std::uint64_t> m_source;
    IfStream* m_in = nullptr;  // the spool file, while pcl2bmp reads it
    // Compressed rows: the compression method of the rows (0 none, 2 TIFF PackBits,
    // 3 delta row) and the last row decoded, which a delta row changes.
    std::int64_t m_compression = 0;
    std::vector<std::uint8_t> m_seed;
    std::size_t m_seedLen = 0;
};

// Raster row decoders of the PCL compression methods the filter writes. Both write at
// most `cap` bytes into `row` and are false (the row is not usable) past that.
// TIFF PackBits (method 2): `len` gets the row's length.
bool UnpackBitsRow(const std::uint8_t* in, std::size_t n, std::uint8_t* row, std::size_t cap, std::size_t& len);
// Delta row (method 3): changes the previous row `row` of `len` bytes in place; bytes
// past its end that the changes skip are white (0xFF), and `len` grows to the last
// byte changed.
bool DeltaRow(const std::uint8_t* in, std::size_t n, std::uint8_t* row, std::size_t cap, std::size_t& len);

// The one-line reason of a failed call: strerror(err), or `fallback` when err is 0.
std::string ReasonOf(int err, const char* fallback = "write failed");

// The module's interpreter (its state is kept from job to job).
TRasterInterpreter& Interpreter();

}  // namespace kolba::printmon
