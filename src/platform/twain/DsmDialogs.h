// The data source manager's dialogs: choosing a source and the source's own
// scan-settings dialog. Both are shown modally through the host's dialog service.
#pragma once

#include "platform/twain/SaneDevice.h"
#include "platform/twain/TwainProtocol.h"

#include <vector>

namespace kolba::twain {

// The list of devices with `current` selected; the chosen index, or -1 when cancelled.
int ShowSourceSelection(const TwainHostWindow& host, const std::vector<TSaneDeviceInfo>& devices, int current);

// The settings of `device`, starting from `settings`; true (and `settings` updated) on Scan.
bool ShowScanSettings(const TwainHostWindow& host, const TSaneDevice& device, const QString& title,
                      TScanSettings& settings);

// The host's text of `key`, else `english`.
QString HostText(const TwainHostWindow& host, const char* key, const char* english);

// A warning box of the data source (caption "Scanner").
void ShowSourceMessage(const TwainHostWindow& host, const QString& text);

}  // namespace kolba::twain
