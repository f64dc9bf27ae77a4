// One SANE device: options for the settings dialog, page reading into a DIB.
#include "platform/twain/SaneDevice.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kolba::twain {

namespace {

// A named page size in millimetres; its dimensions are compared directly with the device's
// "br-x"/"br-y" ranges and values.
struct TPageSize {
    const char* name;
    double w, h;  // millimetres
};
// The named page sizes in the order PageSizeNames() lists them after "Full"; pageSizes() and
// current() walk it in this order too.
constexpr TPageSize kPageSizes[] = {
    {"A4", 210.0, 297.0}, {"A5", 148.0, 210.0}, {"Letter", 215.9, 279.4}, {"Legal", 215.9, 355.6}};

// The device's mode names for each of ours, in order of preference.
const QStringList& modeSpellings(const QString& ours)
{
    // Preference order matters: deviceSpelling() returns the device's name for the first of these
    // that the device offers.
    static const QStringList color = {"Color", "Colour", "RGB", "24bit Color"};
    static const QStringList gray = {"Gray", "Grey", "Grayscale", "Greyscale", "True Gray"};
    static const QStringList lineart = {"Lineart", "LineArt", "Line Art", "Binary", "Black & White", "Halftone"};
    if (ours == QLatin1String("Color"))
        return color;
    if (ours == QLatin1String("Gray"))
        return gray;
    // Any name other than "Color" or "Gray" is treated as line art.
    return lineart;
}

// Returns the device's own spelling, not ours. For example, a device listing "colour" and "RGB"
// gets "colour" for "Color", because "Color" finds no match, "Colour" matches case-insensitively,
// and it precedes "RGB". Returns "" when nothing matches.
QString deviceSpelling(const QStringList& deviceModes, const QString& ours)
{
    for (const QString& s : modeSpellings(ours))
        for (const QString& d : deviceModes)
            if (d.compare(s, Qt::CaseInsensitive) == 0)
                return d;
    return {};
}

double toDouble(SANE_Value_Type type, SANE_Word w)
{
    // Fixed-point words are SANE's 16.16 format, so SANE_UNFIX divides by 65536; integer words
    // convert directly.
    return type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w);
}

// Name the calling thread carries during sane_start(), so backend threads started then can be
// found under /proc; it fits the 16-byte thread-name limit.
constexpr char kReaderName[] = "kolba-sane";

// The threads of this process with the given name, other than the calling one.
std::vector<pid_t> threadsNamed(const char* name)
{
    std::vector<pid_t> out;
    // Each entry of /proc/self/task is one thread of this process, named by its thread id.
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return out;
    const pid_t self = ::gettid();
    while (const dirent* e = ::readdir(dir)) {
        // The "." and ".." entries parse to 0 and are skipped by the test below.
        const pid_t tid = pid_t(std::atoi(e->d_name));
        if (tid <= 0 || tid == self)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", int(tid));
        char comm[32] = {};
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // One byte is kept free so the text can be terminated; the kernel ends the name with a
        // newline, which is stripped before comparing.
        const ssize_t n = ::read(fd, comm, sizeof comm - 1);
        ::close(fd);
        if (n <= 0)
            continue;
        comm[n] = 0;
        if (char* nl = std::strchr(comm, '\n'))
            *nl = 0;
        if (std::strcmp(comm, name) == 0)
            out.push_back(tid);
    }
    ::closedir(dir);
    return out;
}

bool threadRuns(pid_t tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d", int(tid));
    // A thread's task directory exists only while the thread does, so its absence means the thread
    // has ended.
    return ::access(path, F_OK) == 0;
}

}  // namespace

std::vector<TSaneDeviceInfo> ListSaneDevices()
{
    std::vector<TSaneDeviceInfo> out;
    const SANE_Device** list = nullptr;
    // SANE_FALSE asks for network devices as well as local ones; any failure yields an empty list.
    if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list)
        return out;
    for (int i = 0; list[i]; ++i) {
        const SANE_Device* d = list[i];
        // Null strings in the device record become empty QStrings.
        out.push_back({QString::fromUtf8(d->name ? d->name : ""), QString::fromUtf8(d->vendor ? d->vendor : ""),
                       QString::fromUtf8(d->model ? d->model : ""), QString::fromUtf8(d->type ? d->type : "")});
    }
    return out;
}

QStringList PageSizeNames()
{
    QStringList names = {QStringLiteral("Full")};
    for (const TPageSize& p : kPageSizes)
        names << QString::fromLatin1(p.name);
    return names;
}

// Matches names case-insensitively. On false, w and h are left untouched, which apply() relies on
// to keep the full area for "Full".
bool PageSizeMm(const QString& name, double& w, double& h)
{
    for (const TPageSize& p : kPageSizes)
        if (name.compare(QLatin1String(p.name), Qt::CaseInsensitive) == 0) {
            w = p.w;
            h = p.h;
            return true;
        }
    return false;
}

TSaneDevice::~TSaneDevice()
{
    close();
}

SANE_Status TSaneDevice::open(const QString& name)
{
    // Any previously open handle is cancelled and closed first. If sane_open fails, the object
    // stays closed with an empty name.
    close();
    const QByteArray n = name.toUtf8();
    SANE_Handle h = nullptr;
    const SANE_Status st = sane_open(n.constData(), &h);
    if (st == SANE_STATUS_GOOD) {
        m_handle = h;
        m_name = name;
    }
    return st;
}

void TSaneDevice::close()
{
    if (m_handle) {
        // Any frame in progress is cancelled before the handle is released.
        sane_cancel(m_handle);
        sane_close(m_handle);
    }
    m_handle = nullptr;
    m_name.clear();
}

int TSaneDevice::findOption(const char* name) const
{
    if (!m_handle)
        return -1;
    // Option 0 of a SANE device is the option count, so named options are searched from 1 until
    // the backend returns no descriptor.
    for (int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
        if (!d)
            return -1;
        // An inactive option counts as absent, so every getter and setter below skips options the
        // current mode or source has switched off.
        if (d->name && std::strcmp(d->name, name) == 0)
            return SANE_OPTION_IS_ACTIVE(d->cap) ? i : -1;
    }
}

QStringList TSaneDevice::stringList(const char* name) const
{
    QStringList out;
    const int i = findOption(name);
    if (i < 0)
        return out;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
    // Only string options constrained to a list yield names; other options give an empty list.
    if (d->type == SANE_TYPE_STRING && d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
        for (const SANE_String_Const* s = d->constraint.string_list; s && *s; ++s)
            out << QString::fromUtf8(*s);
    return out;
}

bool TSaneDevice::range(const char* name, double& min, double& max) const
{
    const int i = findOption(name);
    if (i < 0)
        return false;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
    if (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED)
        return false;
    if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
        min = toDouble(d->type, d->constraint.range->min);
        max = toDouble(d->type, d->constraint.range->max);
        return true;
    }
    // word_list[0] is the count, and the values follow from index 1. A list of {3, 300, 75, 150}
    // gives min 75 and max 300.
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list[0] > 0) {
        const SANE_Word* w = d->constraint.word_list;
        min = max = toDouble(d->type, w[1]);
        for (int k = 1; k <= w[0]; ++k) {
            min = std::min(min, toDouble(d->type, w[k]));
            max = std::max(max, toDouble(d->type, w[k]));
        }
        return true;
    }
    return false;
}

QString TSaneDevice::getString(const char* name) const
{
    const int i = findOption(name);
    if (i < 0)
        return {};
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
    // d->size is the full buffer size the backend writes for a string option, terminator included.
    if (d->type != SANE_TYPE_STRING || d->size <= 0)
        return {};
    // One extra zero byte guarantees termination even if the backend fills all d->size bytes.
    std::vector<char> buf(std::size_t(d->size) + 1, '\0');
    if (sane_control_option(m_handle, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
        return {};
    return QString::fromUtf8(buf.data());
}

bool TSaneDevice::getNumber(const char* name, double& value) const
{
    const int i = findOption(name);
    if (i < 0)
        return false;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
    // Multi-word options such as per-channel values are rejected, because only one word is read.
    if ((d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || d->size != sizeof(SANE_Word))
        return false;
    SANE_Word w = 0;
    if (sane_control_option(m_handle, i, SANE_ACTION_GET_VALUE, &w, nullptr) != SANE_STATUS_GOOD)
        return false;
    value = toDouble(d->type, w);
    return true;
}

SANE_Status TSaneDevice::setString(const char* name, const QString& value)
{
    const int i = findOption(name);
    if (i < 0)
        return SANE_STATUS_UNSUPPORTED;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
    if (d->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(d->cap))
        return SANE_STATUS_UNSUPPORTED;
    QByteArray v = value.toUtf8();
    // The buffer is padded to at least the option's size with zeros, since the backend may read
    // that many bytes from it.
    v.resize(std::max<qsizetype>(v.size() + 1, d->size), '\0');
    return sane_control_option(m_handle, i, SANE_ACTION_SET_VALUE, v.data(), nullptr);
}

SANE_Status TSaneDevice::setNumber(const char* name, double value)
{
    const int i = findOption(name);
    if (i < 0)
        return SANE_STATUS_UNSUPPORTED;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
    if ((d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || !SANE_OPTION_IS_SETTABLE(d->cap))
        return SANE_STATUS_UNSUPPORTED;
    // Values are clamped to the range's ends; the range's quant step is not applied here.
    if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
        value =
            std::clamp(value, toDouble(d->type, d->constraint.range->min), toDouble(d->type, d->constraint.range->max));
    } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list[0] > 0) {
        // The nearest listed value.
        const SANE_Word* w = d->constraint.word_list;
        double best = toDouble(d->type, w[1]);
        // Ties keep the earlier listed value, because only a strictly nearer value replaces best.
        for (int k = 1; k <= w[0]; ++k)
            if (std::fabs(toDouble(d->type, w[k]) - value) < std::fabs(best - value))
                best = toDouble(d->type, w[k]);
        value = best;
    }
    // Integer options are rounded. For example, 299.6 becomes 300, while a fixed option keeps its
    // fraction.
    SANE_Word w = d->type == SANE_TYPE_FIXED ? SANE_FIX(value) : SANE_Word(std::lround(value));
    // Options with several values (per-channel resolutions) are not set.
    if (d->size != sizeof(SANE_Word))
        return SANE_STATUS_UNSUPPORTED;
    return sane_control_option(m_handle, i, SANE_ACTION_SET_VALUE, &w, nullptr);
}

QStringList TSaneDevice::modes() const
{
    QStringList out;
    const QStringList dev = stringList("mode");
    // Reports our names, in the order Color, Gray, Lineart, for each that the device's mode list
    // spells in any known way.
    for (const char* ours : {"Color", "Gray", "Lineart"})
        if (!deviceSpelling(dev, QString::fromLatin1(ours)).isEmpty())
            out << QString::fromLatin1(ours);
    // A grey mode with 1-bit depth is line art.
    if (!out.contains(QLatin1String("Lineart")) && out.contains(QLatin1String("Gray"))) {
        const int i = findOption("depth");
        if (i >= 0) {
            const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
            // A depth list containing 1 lets apply() scan line art as 1-bit grey.
            if (d->type == SANE_TYPE_INT && d->constraint_type == SANE_CONSTRAINT_WORD_LIST)
                for (int k = 1; k <= d->constraint.word_list[0]; ++k)
                    if (d->constraint.word_list[k] == 1)
                        out << QStringLiteral("Lineart");
        }
    }
    // Only a device with no "mode" option at all gets this default; a device whose modes are all
    // unrecognised gets an empty list.
    if (out.isEmpty() && dev.isEmpty())
        out << QStringLiteral("Gray");  // a device without modes scans what it scans
    return out;
}

std::vector<int> TSaneDevice::resolutions() const
{
    std::vector<int> out;
    const int i = findOption("resolution");
    if (i < 0)
        return out;
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
    if (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED)
        return out;
    // Resolutions outside 1..100000 dpi are dropped.
    auto add = [&out](double dpi) {
        const long r = std::lround(dpi);
        if (r >= 1 && r <= 100000)
            out.push_back(int(r));
    };
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        for (int k = 1; k <= d->constraint.word_list[0]; ++k)
            add(toDouble(d->type, d->constraint.word_list[k]));
    } else if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
        const double lo = toDouble(d->type, d->constraint.range->min);
        const double hi = toDouble(d->type, d->constraint.range->max);
        const double quant = toDouble(d->type, d->constraint.range->quant);
        // Fewer than 32 steps counts as narrow. For example, 75..600 in steps of 75 is 7 steps and
        // yields 75, 150, …, 600. The hi + quant/1000 bound keeps the top step despite
        // floating-point drift from repeated addition.
        if (quant > 0 && (hi - lo) / quant < 32) {
            // A range of a few steps: every step.
            for (double r = lo; r <= hi + quant / 1000; r += quant)
                add(r);
        } else {
            // A wide range: the usual resolutions that lie on its steps, and its top.
            auto onStep = [&](double r) {
                // Without a usable step, any value inside the range counts as on a step.
                if (quant <= 0)
                    return true;
                const double k = (r - lo) / quant;
                return std::fabs(k - std::round(k)) < 1e-6;
            };
            // For example, 50..1200 with step 1 is 1150 steps, so it yields 50, 75, 100, 150, 200,
            // 240, 300, 400, 600 and 1200.
            for (int r : {50, 75, 100, 150, 200, 240, 300, 400, 600, 1200, 2400, 4800})
                if (r >= lo && r <= hi && onStep(r))
                    add(r);
            // The range's top is listed even when it is not one of the usual values.
            add(hi);
        }
    }
    // Sorting and deduplicating merge the top with a usual value equal to it, and clean up word
    // lists given out of order.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

int TSaneDevice::offeredDpi(int wanted) const
{
    const std::vector<int> offered = resolutions();
    if (offered.empty())
        return 0;
    // Ties keep the lower resolution: offered is ascending and only a strictly nearer value
    // replaces best. For example, wanted 250 with {200, 300} gives 200.
    const int target = wanted > 0 ? wanted : 300;
    int best = offered.front();
    for (int r : offered)
        if (std::abs(r - target) < std::abs(best - target))
            best = r;
    return best;
}

QStringList TSaneDevice::sources() const
{
    return stringList("source");
}

QStringList TSaneDevice::pageSizes() const
{
    QStringList out = {QStringLiteral("Full")};
    double lo = 0, maxW = 0, maxH = 0;
    // Without ranges for both bottom-right coordinates, only "Full" is offered; lo is a discarded
    // minimum.
    if (!range("br-x", lo, maxW) || !range("br-y", lo, maxH))
        return out;
    // The 0.5 mm tolerance lets a 215.9 mm Letter width fit an area whose maximum is reported as
    // 215.5 or more.
    for (const TPageSize& p : kPageSizes)
        if (p.w <= maxW + 0.5 && p.h <= maxH + 0.5)
            out << QString::fromLatin1(p.name);
    return out;
}

TScanSettings TSaneDevice::current() const
{
    TScanSettings s;
    const QString mode = getString("mode");
    // Maps the device's current mode back to our name by checking which of our spellings lists it.
    for (const char* ours : {"Color", "Gray", "Lineart"})
        if (!mode.isEmpty() && deviceSpelling({mode}, QString::fromLatin1(ours)) == mode)
            s.mode = QString::fromLatin1(ours);
    double depth = 0;
    // Grey at 1-bit depth is reported as line art, mirroring the fallback in apply().
    if (s.mode == QLatin1String("Gray") && getNumber("depth", depth) && depth == 1)
        s.mode = QStringLiteral("Lineart");
    // An unrecognised or absent mode falls back to the first mode offered, or "" when none is.
    if (s.mode.isEmpty())
        s.mode = modes().value(0);
    // A value the device starts with but does not offer (SANE's test device starts
    // below 1 dpi) gives way to the nearest offered one.
    double dpi = 0;
    if (getNumber("resolution", dpi))
        s.dpi = int(std::lround(dpi));
    // Snaps to an offered resolution; 0 (unread) becomes the offered value nearest 300, and a
    // device with no resolution option gives 0.
    s.dpi = offeredDpi(s.dpi);
    s.source = getString("source");
    // The device's current area, when it is one of the page sizes.
    s.page = QStringLiteral("Full");
    double l = 0, t = 0, r = 0, b = 0;
    // A page is recognised only when the area starts at the origin and its corner lies within 1 mm
    // of a size the device can hold; otherwise "Full" stands.
    if (getNumber("tl-x", l) && getNumber("tl-y", t) && getNumber("br-x", r) && getNumber("br-y", b) && l == 0 &&
        t == 0)
        for (const TPageSize& p : kPageSizes)
            if (std::fabs(p.w - r) < 1.0 && std::fabs(p.h - b) < 1.0 && pageSizes().contains(QLatin1String(p.name)))
                s.page = QString::fromLatin1(p.name);
    return s;
}

SANE_Status TSaneDevice::apply(const TScanSettings& s)
{
    const QStringList dev = stringList("mode");
    QString mode = deviceSpelling(dev, s.mode);
    int depth = 8;
    // A device without a native line-art mode scans line art as grey at depth 1.
    if (mode.isEmpty() && s.mode == QLatin1String("Lineart")) {
        mode = deviceSpelling(dev, QStringLiteral("Gray"));
        depth = 1;
    }
    SANE_Status st = SANE_STATUS_GOOD;
    // Remembers the first real failure; UNSUPPORTED, returned for absent or read-only options, is
    // not treated as one.
    auto keep = [&](SANE_Status r) {
        if (r != SANE_STATUS_GOOD && r != SANE_STATUS_UNSUPPORTED && st == SANE_STATUS_GOOD)
            st = r;
    };
    if (!mode.isEmpty())
        keep(setString("mode", mode));
    // Depth is set after the mode because a mode change can switch options on or off. A native
    // line-art mode keeps the device's own depth, Color and Gray get 8, and grey-as-line-art gets
    // 1.
    if (findOption("depth") >= 0 && (depth == 1 || s.mode != QLatin1String("Lineart")))
        keep(setNumber("depth", depth));
    // A source name the device does not list is ignored rather than sent.
    if (!s.source.isEmpty() && sources().contains(s.source))
        keep(setString("source", s.source));
    if (const int dpi = offeredDpi(s.dpi); dpi > 0)
        keep(setNumber("resolution", dpi));
    double lo = 0, maxW = 0, maxH = 0;
    if (range("br-x", lo, maxW) && range("br-y", lo, maxH)) {
        double w = maxW, h = maxH;
        // For "Full" or an unknown name, PageSizeMm leaves w and h at the device maximum; a named
        // size is cut down to the area.
        if (PageSizeMm(s.page, w, h)) {
            w = std::min(w, maxW);
            h = std::min(h, maxH);
        }
        // The top-left corner is reset to the origin, so the area is exactly the page size
        // measured from the corner.
        keep(setNumber("tl-x", 0));
        keep(setNumber("tl-y", 0));
        keep(setNumber("br-x", w));
        keep(setNumber("br-y", h));
    }
    return st;
}

bool TSaneDevice::feedsSheets() const
{
    const QString src = getString("source");
    if (src.isEmpty())
        return false;
    // Matched as case-insensitive substrings of the device's source name. For example, "ADF Front"
    // and "Automatic Document Feeder" both count.
    for (const char* word : {"feeder", "adf", "duplex", "sheet"})
        if (src.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    return false;
}

SANE_Status TSaneDevice::start()
{
    if (!m_handle)
        return SANE_STATUS_INVAL;
    // Devices refuse option access while they scan; the resolution is read before.
    double dpi = 0;
    // Some backends name the option "x-resolution" instead; when neither can be read, m_dpi keeps
    // its previous value.
    if (getNumber("resolution", dpi) || getNumber("x-resolution", dpi))
        m_dpi = dpi;
    // Threads the backend starts now inherit this name, so read() can find its reader.
    char ownName[16] = {};
    // The old name is restored after sane_start; if it cannot be saved or the new name cannot be
    // set, no readers are tracked, and read() takes every byte without waiting.
    const bool named = pthread_getname_np(pthread_self(), ownName, sizeof ownName) == 0 &&
                       pthread_setname_np(pthread_self(), kReaderName) == 0;
    const SANE_Status st = sane_start(m_handle);
    if (named) {
        // Collected right after sane_start, so threads named this way come from this start, except
        // any that are still alive from earlier ones.
        m_readers = threadsNamed(kReaderName);
        pthread_setname_np(pthread_self(), ownName);
    } else {
        m_readers.clear();
    }
    return st;
}

void TSaneDevice::awaitReaders()
{
    // The backend's reader threads end on their own once they wrote the frame.
    using namespace std::chrono;
    // The wait is bounded at 200 ms, polled every 20 µs; after that, reading goes on even if a
    // reader still runs.
    const auto until = steady_clock::now() + milliseconds(200);
    for (;;) {
        bool running = false;
        for (const pid_t tid : m_readers)
            if (threadRuns(tid))
                running = true;
        if (!running || steady_clock::now() > until)
            break;
        std::this_thread::sleep_for(microseconds(20));
    }
    m_readers.clear();
}

void TSaneDevice::cancel()
{
    if (m_handle)
        sane_cancel(m_handle);
}

namespace {

// RGB samples to the DIB's BGR order, n pixels.
void rgbToBgrPlain(unsigned char* dst, const unsigned char* src, long long n)
{
    // The middle byte is copied in place, and the outer two are swapped.
    for (long long x = 0; x < n; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Five pixels per shuffle; each 16-byte store's last byte is rewritten by the next one.
__attribute__((target("ssse3"))) void rgbToBgrSsse3(unsigned char* dst, const unsigned char* src, long long n)
{
    // Reverses each 3-byte group of the first 15 bytes; byte 15 is copied as-is and overwritten by
    // the next store.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    long long x = 0;
    // Each step loads 16 bytes from pixel x, so a sixth pixel must exist to keep the load inside
    // src. For example, n = 12 takes steps at x = 0 and x = 5, and the plain loop converts the
    // last 2 pixels.
    for (; x + 6 <= n; x += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x), _mm_shuffle_epi8(v, order));
    }
    rgbToBgrPlain(dst + 3 * x, src + 3 * x, n - x);
}

void rgbToBgr(unsigned char* dst, const unsigned char* src, long long n)
{
    // The CPU check runs once; later calls reuse the result.
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3)
        rgbToBgrSsse3(dst, src, n);
    else
        rgbToBgrPlain(dst, src, n);
}
#else
void rgbToBgr(unsigned char* dst, const unsigned char* src, long long n)
{
    rgbToBgrPlain(dst, src, n);
}
#endif

// Fills a packed DIB line by line from SANE frame lines.
class TDibWriter {
public:
    TDibWriter(const SANE_Parameters& p, double dpi) : m_p(p)
    {
        const bool rgb = p.format == SANE_FRAME_RGB;
        // Only single-frame grey at 1, 8 or 16 bits and RGB at 8 or 16 bits are accepted; anything
        // else leaves ok() false.
        if ((!rgb && p.format != SANE_FRAME_GRAY) || (p.depth != 1 && p.depth != 8 && p.depth != 16) ||
            (rgb && p.depth == 1))
            return;  // three-pass frames are not assembled
        const long long w = p.pixels_per_line, h = p.lines;
        if (w <= 0 || h <= 0 || p.bytes_per_line <= 0 || w > 100000 || h > 100000)
            return;
        // 16-bit data is reduced to 8 bits per sample, so the DIB has 1, 8 or 24 bits per pixel.
        m_bits = p.depth == 1 ? 1 : (rgb ? 24 : 8);
        // Rows are padded to 4 bytes. For example, 101 pixels at 8 bits give (808 + 31) / 32 = 26
        // words, so 104 bytes.
        m_stride = std::size_t(((m_bits * w + 31) / 32) * 4);
        // 1-bit and 8-bit DIBs carry 2 or 256 palette entries of 4 bytes each; 24-bit DIBs carry
        // none.
        const int colours = m_bits == 24 ? 0 : (1 << m_bits);
        const std::size_t headerSize = sizeof(TDibHeader) + 4 * std::size_t(colours);
        // A single block holds header, palette and pixels, so the handle alone is the whole DIB.
        m_handle = twmem::TwGlobalAlloc(headerSize + m_stride * std::size_t(h));
        if (!m_handle)
            return;
        auto* base = static_cast<unsigned char*>(twmem::TwGlobalLock(m_handle));
        TDibHeader hdr{};
        hdr.biSize = sizeof(TDibHeader);
        hdr.biWidth = std::int32_t(w);
        // A positive height makes the DIB bottom-up, which is why line() writes frame line y to
        // row lines - 1 - y.
        hdr.biHeight = std::int32_t(h);
        hdr.biPlanes = 1;
        hdr.biBitCount = std::uint16_t(m_bits);
        hdr.biSizeImage = std::uint32_t(m_stride * std::size_t(h));
        // Converts dots per inch to pixels per metre. For example, 300 dpi gives 11811; an unknown
        // dpi gives 0.
        const std::int32_t ppm = dpi > 0 ? std::int32_t(std::lround(dpi / 0.0254)) : 0;
        hdr.biXPelsPerMeter = ppm;
        hdr.biYPelsPerMeter = ppm;
        hdr.biClrUsed = std::uint32_t(colours);
        std::memcpy(base, &hdr, sizeof hdr);
        unsigned char* pal = base + sizeof hdr;
        for (int i = 0; i < colours; ++i) {
            // 1 bit: SANE's 0 is white, 1 is black.
            const unsigned char v = m_bits == 1 ? (i == 0 ? 255 : 0) : (unsigned char)i;
            pal[4 * i] = pal[4 * i + 1] = pal[4 * i + 2] = v;
        }
        // Pixel rows start right after the palette; line() writes them through this pointer.
        m_pixels = base + headerSize;
    }
    ~TDibWriter() { twmem::TwGlobalFree(m_handle); }
    bool ok() const { return m_handle != nullptr; }
    // Hands ownership of the DIB to the caller, so the destructor no longer frees it.
    TW_HANDLE release()
    {
        TW_HANDLE h = m_handle;
        m_handle = nullptr;
        return h;
    }

    // Frame line y (top-down), `avail` bytes of it.
    void line(long long y, const unsigned char* src, std::size_t avail)
    {
        // Out-of-order, repeated or surplus lines are dropped, so each DIB row is written at most
        // once.
        if (y != m_next || y >= m_p.lines)
            return;  // lines come in order
        ++m_next;
        const long long w = m_p.pixels_per_line;
        unsigned char* dst = m_pixels + std::size_t(m_p.lines - 1 - y) * m_stride;
        if (m_bits == 1) {
            // A short line copies only the bytes that arrived; the rest of the row is left as
            // allocated.
            std::memcpy(dst, src, std::min<std::size_t>(avail, std::size_t((w + 7) / 8)));
        } else if (m_bits == 8) {
            if (m_p.depth == 8) {
                std::memcpy(dst, src, std::min<std::size_t>(avail, std::size_t(w)));
            } else {
                // Two bytes per 16-bit sample; only the high byte is kept.
                const long long n = std::min<long long>(w, (long long)(avail / 2));
                for (long long x = 0; x < n; ++x)
                    dst[x] = src[2 * x + kHigh];
            }
        } else if (m_p.depth == 8) {
            // Pixels are counted from whole 3-byte groups of what arrived, capped at the width.
            rgbToBgr(dst, src, std::min<long long>(w, (long long)(avail / 3)));
        } else {
            // A 16-bit RGB pixel is 6 bytes: R, G and B at offsets 0, 2 and 4. They are written in
            // the DIB's B, G, R order.
            const long long n = std::min<long long>(w, (long long)(avail / 6));
            for (long long x = 0; x < n; ++x) {
                const unsigned char* s = src + 6 * x;
                dst[3 * x] = s[4 + kHigh];
                dst[3 * x + 1] = s[2 + kHigh];
                dst[3 * x + 2] = s[0 + kHigh];
            }
        }
    }

private:
    // 16-bit samples come in the machine's byte order; the DIB keeps the high byte.
    static constexpr int kHigh = std::endian::native == std::endian::little ? 1 : 0;

    // A copy of the frame parameters; line() uses the line count and width.
    SANE_Parameters m_p;
    int m_bits = 0;
    std::size_t m_stride = 0;
    TW_HANDLE m_handle = nullptr;
    unsigned char* m_pixels = nullptr;
    // Advances only on an accepted line, which enforces the top-down order.
    long long m_next = 0;  // the next frame line expected
};

}  // namespace

SANE_Status TSaneDevice::read(TW_HANDLE* dib, std::atomic<long long>& progress, std::atomic<long long>& total)
{
    *dib = nullptr;
    // The parameters are read after start(); a frame without positive line width is rejected
    // before anything is allocated.
    SANE_Parameters p{};
    SANE_Status st = sane_get_parameters(m_handle, &p);
    if (st != SANE_STATUS_GOOD)
        return st;
    if (p.bytes_per_line <= 0 || p.pixels_per_line <= 0)
        return SANE_STATUS_INVAL;
    // The resolution was saved by start(), since options cannot be read during the scan.
    const double dpi = m_dpi;
    const std::size_t bpl = std::size_t(p.bytes_per_line);
    if (p.lines <= 0) {
        // Height unknown until the end (hand-held scanners): collect, then convert.
        std::vector<unsigned char> data;
        // Reads in 256 KiB chunks; progress counts bytes while total stays unset, because the size
        // is unknown.
        std::vector<unsigned char> buf(256 * 1024);
        for (;;) {
            SANE_Int n = 0;
            st = sane_read(m_handle, buf.data(), SANE_Int(buf.size()), &n);
            if (n > 0) {
                data.insert(data.end(), buf.begin(), buf.begin() + n);
                progress = (long long)data.size();
            }
            if (st == SANE_STATUS_EOF)
                break;
            if (st != SANE_STATUS_GOOD)
                return st;
        }
        // Only whole lines count. For example, 10000 bytes at 3000 per line give 3 lines, and the
        // last 1000 bytes are not used.
        p.lines = int(data.size() / bpl);
        *dib = MakeDib(p, data.data(), data.size(), dpi);
        return *dib ? SANE_STATUS_GOOD : SANE_STATUS_NO_MEM;
    }
    // The expected size of the frame; it bounds the withholding of the last byte below.
    const long long frameBytes = (long long)bpl * p.lines;
    total = frameBytes;
    // If the frame cannot be held or the allocation fails, the read is refused before any data is
    // taken from the device.
    TDibWriter out(p, dpi);
    if (!out.ok())
        return SANE_STATUS_UNSUPPORTED;
    // Whole lines go into the DIB as they come; a partial line waits in the buffer.
    const std::size_t chunkLines = std::max<std::size_t>(1, (256 * 1024) / bpl);
    std::vector<unsigned char>& buf = m_readBuffer;  // kept from page to page
    buf.resize(chunkLines * bpl);
    std::size_t filled = 0;
    long long y = 0, readBytes = 0;
    for (;;) {
        std::size_t want = buf.size() - filled;
        const long long left = frameBytes - readBytes;
        // For example, with 5000 bytes left and room for 261000, only 4999 are requested; once one
        // byte is left, the wait comes first and that byte is read after it.
        if (!m_readers.empty()) {
            // The frame's last byte is read only after the reader thread that sent it has
            // ended: threaded backends cancel their reader on the read that completes the
            // frame, and a cancel that meets the thread while it exits hangs it.
            if (left > 1 && (long long)want >= left)
                want = std::size_t(left - 1);
            else if (left <= 1)
                awaitReaders();
        }
        SANE_Int n = 0;
        st = sane_read(m_handle, buf.data() + filled, SANE_Int(want), &n);
        if (n > 0) {
            filled += std::size_t(n);
            readBytes += n;
            progress = readBytes;
            // Each whole line in the buffer is passed on, and the leftover bytes of a partial line
            // are moved to the front for the next read.
            std::size_t off = 0;
            for (; off + bpl <= filled; off += bpl)
                out.line(y++, buf.data() + off, bpl);
            if (off > 0 && off < filled)
                std::memmove(buf.data(), buf.data() + off, filled - off);
            filled -= off;
        }
        if (st == SANE_STATUS_EOF)
            break;
        if (st != SANE_STATUS_GOOD)
            return st;
    }
    // A trailing partial line still fills the bytes it has.
    if (filled > 0)
        out.line(y, buf.data(), filled);
    *dib = out.release();
    return SANE_STATUS_GOOD;
}

TW_HANDLE MakeDib(const SANE_Parameters& p, const unsigned char* data, std::size_t size, double dpi)
{
    TDibWriter out(p, dpi);
    if (!out.ok())
        return nullptr;
    const std::size_t bpl = std::size_t(p.bytes_per_line);
    // Stops at the line count or at the end of the data; the last line may be short, and the
    // writer copies only what is there.
    for (long long y = 0; y < p.lines && std::size_t(y) * bpl < size; ++y)
        out.line(y, data + std::size_t(y) * bpl, std::min(bpl, size - std::size_t(y) * bpl));
    return out.release();
}

}  // namespace kolba::twain
