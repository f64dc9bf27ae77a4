// Printed pages for the gallery benchmark (peer-gallery.sh): A4 pages at 300 dpi of
// text, some with a coloured figure, written by the virtual printer's own PNG writer
// (its default format), or with "tiny" the same pages at 15 dpi.
//   gallery_pages DIR COUNT [tiny]   writes DIR/page1.png ... DIR/pageCOUNT.png
#include "printmon/bmpf.h"
#include "printmon/p2png.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

constexpr int kWidth = 2480, kHeight = 3508, kDpi = 300;  // A4 at the printer's default resolution

QImage MakePage(int number)
{
    QImage page(kWidth, kHeight, QImage::Format_BGR888);
    page.fill(Qt::white);
    QPainter p(&page);
    p.setRenderHint(QPainter::TextAntialiasing);
    std::mt19937 rng(unsigned(number) * 7919u + 17u);
    static const char* const words[] = {"the",     "gallery", "page",  "printed",   "document", "of",
                                        "a",       "and",     "kolba", "thumbnail", "report",   "quarter",
                                        "figures", "shows",   "in",    "capture",   "office",   "with",
                                        "results", "annual",  "to",    "for"};
    QFont body(QStringLiteral("Liberation Serif"));
    body.setPixelSize(46);  // 11 pt at 300 dpi
    QFont heading = body;
    heading.setPixelSize(83);
    heading.setBold(true);
    p.setPen(Qt::black);
    p.setFont(heading);
    p.drawText(236, 400, QStringLiteral("Chapter %1").arg(number));
    p.setFont(body);
    const bool figure = number % 3 == 0;
    for (int y = 560; y < kHeight - 300; y += 62) {
        if (figure && y > 1400 && y < 2400)
            continue;
        QString line;
        while (line.size() < 95)
            line += QString::fromLatin1(words[rng() % std::size(words)]) + ' ';
        p.drawText(236, y, line);
    }
    if (figure) {
        QLinearGradient g(600, 1420, 1880, 2360);
        g.setColorAt(0, QColor(30, 60, 160));
        g.setColorAt(1, QColor(230, 130, 40));
        p.fillRect(600, 1420, 1280, 940, g);
    }
    p.end();
    return page;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: gallery_pages DIR COUNT [tiny]\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    const std::string dir = argv[1];
    const int count = std::atoi(argv[2]);
    const bool tiny = argc > 3 && std::strcmp(argv[3], "tiny") == 0;
    for (int i = 1; i <= count; ++i) {
        QImage page = MakePage(i);
        int dpi = kDpi;
        if (tiny) {
            // 124 x 175: every page width of the printer is a multiple of 4
            page = page.scaled(124, 175, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            dpi = 15;
        }
        kolba::printmon::BMPINFO info;
        info.data = page.bits();
        info.width = page.width();
        info.height = page.height();
        info.bits = 24;
        const std::string name = dir + "/page" + std::to_string(i) + ".png";
        if (page.bytesPerLine() != qsizetype(page.width()) * 3 || !kolba::printmon::WritePagePng(name, info, dpi)) {
            std::fprintf(stderr, "gallery_pages: cannot write %s\n", name.c_str());
            return 1;
        }
    }
    return 0;
}
