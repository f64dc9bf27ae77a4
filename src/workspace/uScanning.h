// Scanning into the gallery: one acquisition through the TWAIN layer, each delivered
// image as a scan file, its thumbnail and its gallery record.
#pragma once

#include "platform/twain/TwainProtocol.h"

#include <QImage>
#include <QString>

#include <cstddef>
#include <future>

class TmdKolbaWorkValue;

class TScanning {
public:
    explicit TScanning(TmdKolbaWorkValue& wv) : m_wv(wv) {}

    // Hide: run with the source's dialog hidden (auto-scan); otherwise the dialog shows,
    // and the first manual scan of the run shows the source selection first.
    void GoToScanning(bool Hide);
    // The source-selection menu item.
    bool SelectImageSource();

    // The frame_width x frame_width thumbnail: portrait centred at full height,
    // landscape at full width from the top; the rest white. upsideDown: the image's
    // rows are bottom-up (a DIB seen as an image).
    static QImage Thumbnail(const QImage& image, int frame_width, bool upsideDown = false);
    // The pixels of a packed DIB as an image without copying them (rows bottom-up,
    // so upside down); null when the block is no DIB of 1, 8 or 24 bits.
    static QImage DibView(const void* block, std::size_t size);

    // "ScanTmp_<number>.bmp"
    static QString ScanFileName(int number);
    // A scan file written from dib into folder under the first number from `from` whose
    // name is free. rc as TWAIN_SaveDibAsBmp gives it, error its errno.
    struct TScanFile {
        int number = 0, rc = 0, error = 0;
    };
    static TScanFile WriteScanFile(TW_HANDLE dib, const QString& folder, int from);

private:
    std::future<TScanFile> writeLater(TW_HANDLE dib, int from) const;
    // Tells why the scan file was not written; true when the user wants it written again.
    bool askRetry(const TScanFile& file) const;
    // One scan file, written from dib, into the gallery; false when dib is unreadable.
    bool appendRecord(const QString& path, const QString& name, TW_HANDLE dib);

    TmdKolbaWorkValue& m_wv;
};
