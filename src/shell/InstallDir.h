// The install folder: the folder of the registry value ext_app.
#pragma once

#include <QString>

// Folder of ext_app under "SOFTWARE\" + appName, without a trailing '/';
// "" when the registry file, key or value is missing.
QString GetInstallDir(const QString& appName = QStringLiteral("Kolba"));

// There is no 32-bit registry view on Linux: always false.
bool IsWow64();
