// Helpers of the interpreter and writer tests: PCL byte strings, a recording
// conversion host, page images and BMP files read back.
#pragma once

#include "printmon/bmpf.h"
#include "printmon/rpcl.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kolba::test {

// The driver's raster subset as bytes.
class Pcl {
public:
    // Each builder method appends one sequence and returns *this, so calls chain, for example
    // Pcl().res(300).row(rgb).endPage().str().
    Pcl& res(int dpi) { return raw("\x1b*t" + std::to_string(dpi) + "R"); }
    // Appends the argument verbatim after "ESC*c", so the caller's string supplies the rest of the
    // sequence.
    Pcl& frame(const std::string& ten = "0000000000") { return raw("\x1b*c" + ten); }
    Pcl& landscape() { return frame("0t8129x571"); }
    Pcl& y(long v) { return raw("\x1b*p" + std::to_string(v) + "Y"); }
    Pcl& x(long v) { return raw("\x1b*p" + std::to_string(v) + "X"); }
    // The decimal count is rgb.size() in bytes, not pixels, so a 4-pixel row is announced as 12.
    Pcl& row(const std::string& rgb) { return raw("\x1b*b" + std::to_string(rgb.size()) + "W" + rgb); }
    Pcl& rowOf(std::size_t pixels, std::uint8_t r, std::uint8_t g, std::uint8_t b);
    Pcl& rect(long a, long b, long g, long p);
    // Emits ESC*rC followed by a form feed.
    Pcl& endPage() { return raw("\x1b*rC\f"); }
    // Appends bytes unchanged; every other builder method ends here.
    Pcl& raw(const std::string& bytes)
    {
        m_s += bytes;
        return *this;
    }
    const std::string& str() const { return m_s; }

private:
    std::string m_s;
};

// Stands in for the conversion host and records every callback into public vectors that tests
// inspect afterwards.
class RecordingHost : public printmon::IConvertHost {
public:
    void ProgressBegin(int total) override { begun.push_back(total); }
    void ProgressStep(int done, int total) override
    {
        steps.push_back({done, total});
        // Lets a test cancel mid-job: with cancelAtStep 3, the step reporting done=3 sets cancel,
        // and IsCancelled answers true from then on.
        if (cancelAtStep > 0 && done >= cancelAtStep)
            cancel = true;
    }
    void ProgressEnd() override { ++ended; }
    // Returns only the flag; nothing here clears it once it is set.
    bool IsCancelled() override { return cancel; }
    void MessageBox(const std::string& text, const std::string& caption) override { boxes.push_back({text, caption}); }
    void Inform(const std::string& text, const std::string& caption) override { infos.push_back({text, caption}); }
    void PagesDone(int pages) override { pagesDone.push_back(pages); }
    bool StartProgram(const std::string& program, const std::vector<std::string>& args) override
    {
        started.push_back({program, args});
        // Records the launch without running anything and always reports success.
        return true;
    }

    struct Step {
        int done, total;
    };
    struct Box {
        std::string text, caption;
    };
    struct Start {
        std::string program;
        std::vector<std::string> args;
    };
    std::vector<int> begun;
    std::vector<Step> steps;
    // Counts ProgressEnd calls, so tests can check that begin and end calls pair up.
    int ended = 0;
    bool cancel = false;
    // Zero or below turns the cancel trigger off.
    int cancelAtStep = 0;
    std::vector<Box> boxes;
    std::vector<Box> infos;
    std::vector<int> pagesDone;
    std::vector<Start> started;
};

// A temporary folder, removed afterwards; `dir` ends with '/'.
class TempDir {
public:
    TempDir();
    ~TempDir();
    // Copying is deleted because every copy's destructor would remove the same folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string dir;
    // Plain concatenation works because dir always ends with '/'.
    std::string path(const std::string& name) const { return dir + name; }
    // Lists file names only, without the folder prefix.
    std::vector<std::string> files() const;  // names, sorted
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);

// A 24-bit BMP read back: pixels top-down as blue, green, red.
struct Bitmap {
    // bits holds the header's bit depth; only 24 fills bgr.
    int width = 0, height = 0, bits = 0;
    std::int32_t ppmX = 0, ppmY = 0;
    std::vector<std::uint8_t> bgr;  // 3 * width * height, top-down
    // Indexes top-down with no padding: in a 4-pixel-wide image, (2,1) starts at (1*4+2)*3 = 18.
    const std::uint8_t* at(int x, int y) const { return bgr.data() + (std::size_t(y) * width + x) * 3; }
};
bool ReadBitmap(const std::string& path, Bitmap& bmp);

// A page image owning its buffer, white unless drawn on.
struct Page {
    Page(int w, int h);
    void set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b);
    std::vector<std::uint8_t> buf;
    printmon::BMPINFO info;
};

// Runs one conversion of `pcl` in `tmp`: spool file "spool", base name "image".
struct ConvertResult {
    // Holds start_convert's return value unchanged.
    int done = 0;
    printmon::TConvertJob job;
};
// The defaults take the job limits from the printmon constants, so a test changes only the limit
// it exercises.
ConvertResult Convert(printmon::TRasterInterpreter& interp, RecordingHost& host, const TempDir& tmp,
                      const std::string& pcl, int format, int compression = 5, bool onefile = false,
                      bool progress = true, const std::string& ext_app = "none",
                      std::uint64_t oneFileLimit = printmon::kOneFileMemoryLimit,
                      int maxPages = printmon::kMaxPagesPerJob, std::uint64_t diskReserve = printmon::kDiskReserve);

}  // namespace kolba::test
