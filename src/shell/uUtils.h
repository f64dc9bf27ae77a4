// Small utilities of the shell: the help viewer, the folder dialog, the program's
// file version and the maker's addresses.
#pragma once

#include <QString>

// Opens a help topic (file + "::/" + page) with the desktop's viewer of the file.
// When that fails, tries appName + ".chm" in the current folder; when that fails
// too, shows the fixed failure text in a plain message box. True when a file opened.
bool OpenHelpTopic(const QString& topic, const QString& appName);
// The failure text of OpenHelpTopic.
QString HelpFailureText();

// The folder dialog. A folder that does not exist is cleared first; the dialog
// starts in folder, else in root. True when the user chose a folder, which is
// then returned in folder. The new-folder, files and edit-box wishes are left to
// the desktop's folder dialog.
bool SelectFolder(const QString& title, const QString& root, QString& folder, bool allowNewFolder = true,
                  bool includeFiles = false, bool editBox = false);

// The program's file version ("1.0.0.0"), set once by the build; "" when unset.
QString GetAppFileVersion();

// The maker's addresses: registry values url_site, url_site_ru (else url_site) and
// mail_support of the program's key, named by appName ("Kolba" when empty); "" when
// the registry names none, and then nothing is offered or opened.
QString MakerWebPage(const QString& appName, bool russian = false);
QString MakerSupportMail(const QString& appName);
