// Scanning into the gallery: one acquisition through the TWAIN layer, each delivered
// image as a scan file, its thumbnail and its gallery record.
#pragma once

#include <QImage>
#include <QString>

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
    // landscape at full width from the top; the rest white.
    static QImage Thumbnail(const QImage& image, int frame_width);

private:
    // One scan file into the gallery; false when the file could not be read back.
    bool appendRecord(const QString& path, const QString& name);

    TmdKolbaWorkValue& m_wv;
};
