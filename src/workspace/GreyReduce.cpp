// Area sampling of grey pages.
#include "workspace/GreyReduce.h"

#include "platform/Failure.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kolba::workspace {
namespace {

// The sources of one output column (or row), weights in 1/16384: `head` on the
// source `first`, `step` on each of the next `steps`, `tail` on the one after.
struct TTaps {
    int first = 0;
    uint32_t head = 0;
    uint32_t step = 0;
    int steps = 0;
    uint32_t tail = 0;
    int last = 0;  // the source of the tail
};

// The taps of reducing s sources to d (d < s): the weights always add up to 16384.
std::vector<TTaps> tapsOf(int s, int d)
{
    std::vector<TTaps> taps(static_cast<size_t>(d));
    const int64_t inc = (int64_t(s) << 16) / d;
    const auto step = uint32_t(((int64_t(d) << 14) + s - 1) / s);
    int64_t pos = 0;
    for (TTaps& t : taps) {
        t.first = int(pos >> 16);
        t.head = uint32_t(((0x10000 - (pos & 0xffff)) * step) >> 16);
        t.step = step;
        int64_t left = (1 << 14) - int64_t(t.head);
        while (left > step) {
            left -= step;
            ++t.steps;
        }
        t.tail = uint32_t(left);
        // Every source read stays inside the page.
        t.first = std::min(t.first, s - 1);
        t.steps = std::max(0, std::min(t.steps, s - 1 - t.first));
        t.last = std::min(t.first + t.steps + 1, s - 1);
        pos += inc;
    }
    return taps;
}

// The weighted sum of one source row over one column's taps, in 1/16384.
inline uint32_t across(const uchar* row, const TTaps& t)
{
    const uchar* p = row + t.first;
    uint32_t sum = p[0] * t.head;
    for (int k = 1; k <= t.steps; ++k)
        sum += p[k] * t.step;
    return sum + row[t.last] * t.tail;
}

// The same for channel k of a row of pixels of C bytes.
template <int C> inline uint32_t acrossChannel(const uchar* row, const TTaps& t, int k)
{
    const uchar* p = row + size_t(t.first) * C + k;
    uint32_t sum = p[0] * t.head;
    for (int i = 1; i <= t.steps; ++i)
        sum += p[size_t(i) * C] * t.step;
    return sum + row[size_t(t.last) * C + k] * t.tail;
}

}  // namespace

QImage ReduceGrey(const QImage& grey, int w, int h)
{
    if (grey.format() != QImage::Format_Grayscale8)
        return {};
    return ReduceGreyRows(
        grey.size(), w, h, [&grey](int y) { return grey.constScanLine(y); }, grey.dotsPerMeterX(),
        grey.dotsPerMeterY());
}

namespace {

// Rows y0..y1 of the reduction of a page of `size` to out's size, pixels of C bytes.
template <int C> void reduceInto(QSize size, QImage& out, int y0, int y1, const std::function<const uchar*(int)>& row)
{
    const int w = out.width();
    const std::vector<TTaps> columns = tapsOf(size.width(), w);
    const std::vector<TTaps> rows = tapsOf(size.height(), out.height());
    std::vector<uint32_t> sum(static_cast<size_t>(w) * C);
    // One source row's sums across, a sixteenth kept, into the output row's sums.
    const auto add = [&](int source, uint32_t weight) {
        const uchar* line = row(source);
        uint32_t* s = sum.data();
        for (int x = 0; x < w; ++x, s += C) {
            const TTaps& t = columns[size_t(x)];
            if constexpr (C == 1) {
                s[0] += (across(line, t) >> 4) * weight;
            } else {
                for (int k = 0; k < C; ++k)
                    s[k] += (acrossChannel<C>(line, t, k) >> 4) * weight;
            }
        }
    };
    for (int y = y0; y < y1; ++y) {
        const TTaps& t = rows[size_t(y)];
        std::fill(sum.begin(), sum.end(), 0u);
        add(t.first, t.head);
        for (int k = 1; k <= t.steps; ++k)
            add(t.first + k, t.step);
        add(t.last, t.tail);
        uchar* d = out.scanLine(y);
        for (size_t i = 0; i < sum.size(); ++i)
            d[i] = uchar(sum[i] >> 24);
    }
}

}  // namespace

QImage ReduceGreyRows(QSize size, int w, int h, const std::function<const uchar*(int)>& row, int dpmX, int dpmY)
{
    if (w <= 0 || h <= 0 || w >= size.width() || h >= size.height())
        return {};
    QImage out(w, h, QImage::Format_Grayscale8);
    if (out.isNull())
        kolba::ThrowNoMemory();
    out.setDotsPerMeterX(dpmX);
    out.setDotsPerMeterY(dpmY);
    reduceInto<1>(size, out, 0, h, row);
    return out;
}

QImage ReduceBgrRows(QSize size, int w, int h, const std::function<const uchar*(int)>& row)
{
    if (w <= 0 || h <= 0 || w >= size.width() || h >= size.height())
        return {};
    QImage out(w, h, QImage::Format_BGR888);
    if (out.isNull())
        kolba::ThrowNoMemory();
    reduceInto<3>(size, out, 0, h, row);
    return out;
}

void ReduceRowsInto(QSize size, QImage& out, int y0, int y1, const std::function<const uchar*(int)>& row)
{
    if (out.format() == QImage::Format_BGR888)
        reduceInto<3>(size, out, y0, y1, row);
    else
        reduceInto<1>(size, out, y0, y1, row);
}

}  // namespace kolba::workspace
