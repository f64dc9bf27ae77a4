// The program's application object: an exception that escapes an event
// handler is shown in the application's error box, and the program goes on.
#pragma once

#include <QApplication>
#include <QString>

class TKolbaApplication : public QApplication {
    Q_OBJECT
public:
    TKolbaApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The error box: the message with the standard error caption and an OK button.
    static void ShowErrorBox(const QString& message);
};
