// The install folder: the folder of the registry value ext_app.
#pragma once

#include <QString>

// The folder of ext_app under "SOFTWARE\" + appName, without a trailing '/'; when
// the registry file, key or value names no program, the running program's folder.
// An installed program keeps its files in the data folder beside the binary folder
// (<prefix>/share/kolba for <prefix>/bin): when that folder exists, it is the answer.
QString GetInstallDir(const QString& appName = QStringLiteral("Kolba"));

// The data folder of a program in programFolder: <programFolder>/../share/kolba when
// that folder exists (an installed program), else programFolder itself (the build);
// without a trailing '/'.
QString DataFolderOfProgram(const QString& programFolder);

// The OCR language data of a program in programFolder, with a trailing '/': its data
// folder + "/tessdata/" (installed, a link to Debian's folder; in the build, too).
QString OcrDataFolder(const QString& programFolder);

// The folder of the language files, with a trailing '/': the install folder + "/Lang/".
// The one place where the options dialog, the language editor and the loader look.
QString LanguageFolder(const QString& appName = QStringLiteral("Kolba"));

// There is no 32-bit registry view on Linux: always false.
bool IsWow64();
