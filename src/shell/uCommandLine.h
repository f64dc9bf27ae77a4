// The main program's command line: "1" <folder words> "2" <folder words>.
#pragma once

#include <QString>
#include <QStringList>

struct TCommandLineFolders {
    QString AppDataBase;  // words after the last "1" up to the next "2"; "" = default
    QString LocalBase;    // words after that "2"; "" = default
};

// Joins the folder words with single blanks and trims the result. Words are
// kept as given (file names are case-sensitive). args excludes the program name.
TCommandLineFolders ParseCommandLine(const QStringList& args);

// How many times the printer output is opened at start: one per argument "1".
int PrinterOutputRequests(const QStringList& args);
