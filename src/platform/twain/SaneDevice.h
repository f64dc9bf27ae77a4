// One SANE device as our data source sees it: the options the scan-settings dialog
// offers, applying a choice of them, and reading one page into a packed DIB.
// The only code of the program that calls libsane.
#pragma once

#include "platform/twain/TwainProtocol.h"

#include <QString>
#include <QStringList>

#include <sane/sane.h>

#include <atomic>
#include <sys/types.h>
#include <vector>

namespace kolba::twain {

struct TSaneDeviceInfo {
    QString name, vendor, model, type;
};

// sane_get_devices; empty when there is none (or SANE is not initialised).
std::vector<TSaneDeviceInfo> ListSaneDevices();

// The user's choice in the scan-settings dialog. Page sizes are names of
// PageSizeNames(); "" or "Full" is the device's whole area.
struct TScanSettings {
    QString mode;    // "Color", "Gray", "Lineart"
    int dpi = 0;     // 0: the device's current value
    QString source;  // one of the device's sources; "" when it has none
    QString page;
};

QStringList PageSizeNames();                                 // "Full", "A4", "A5", "Letter", "Legal"
bool PageSizeMm(const QString& name, double& w, double& h);  // false for "Full" and unknown names

class TSaneDevice {
public:
    TSaneDevice() = default;
    ~TSaneDevice();
    TSaneDevice(const TSaneDevice&) = delete;
    TSaneDevice& operator=(const TSaneDevice&) = delete;

    SANE_Status open(const QString& name);
    void close();
    bool isOpen() const { return m_handle != nullptr; }
    QString name() const { return m_name; }

    // What the dialog offers for this device.
    QStringList modes() const;  // of "Color", "Gray", "Lineart"
    // In dpi, ascending: a list as the device gives it; a range of a few steps as its
    // steps, a wide one as the usual resolutions on its steps and its top.
    std::vector<int> resolutions() const;
    // The offered resolution nearest to `wanted` (300 when wanted is 0); 0 when none.
    int offeredDpi(int wanted) const;
    QStringList sources() const;    // the device's own source names; empty without the option
    QStringList pageSizes() const;  // "Full" and the sizes that fit the scan area
    TScanSettings current() const;  // the device's current values

    // Sets mode, resolution, source and area; options the device lacks are skipped.
    SANE_Status apply(const TScanSettings& s);
    // True when the current source feeds sheets (ADF, duplex).
    bool feedsSheets() const;

    // Page scanning. start() and read() block; the data source runs them off the GUI thread.
    SANE_Status start();
    // Reads the started frame into a DIB handle (*dib, owned by the caller on success).
    // progress counts bytes read; total is set as soon as the frame's size is known.
    SANE_Status read(TW_HANDLE* dib, std::atomic<long long>& progress, std::atomic<long long>& total);
    void cancel();  // ends the frame or batch; may be called while read() runs on another thread

private:
    int findOption(const char* name) const;
    SANE_Status setString(const char* name, const QString& value);
    SANE_Status setNumber(const char* name, double value);  // int or fixed options
    bool getNumber(const char* name, double& value) const;
    QString getString(const char* name) const;
    QStringList stringList(const char* name) const;
    bool range(const char* name, double& min, double& max) const;

    SANE_Handle m_handle = nullptr;
    QString m_name;
    // Waits (briefly, bounded) until the reader threads of the frame have ended.
    void awaitReaders();

    double m_dpi = 0;  // of the frame being scanned
    std::vector<unsigned char> m_readBuffer;
    std::vector<pid_t> m_readers;  // threads the backend started for the frame
};

// Builds a packed DIB (40-byte header, palette for 1 and 8 bits, bottom-up rows padded to
// 4 bytes) from SANE frame data. 16-bit samples keep their high byte; 1-bit data keeps
// SANE's 1 = black through the palette. nullptr when the frame is not one the DIB can hold.
TW_HANDLE MakeDib(const SANE_Parameters& p, const unsigned char* data, std::size_t size, double dpi);

}  // namespace kolba::twain
