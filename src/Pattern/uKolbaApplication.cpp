// The program's application object.
#include "Pattern/uKolbaApplication.h"

#include "platform/DialogService.h"

#include <exception>

// Exceptions can't cross Qt's event dispatch, so notify catches them here and the event loop keeps
// running.
TKolbaApplication::TKolbaApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TKolbaApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromUtf8(e.what()));
    } catch (...) {
        // Anything not derived from std::exception carries no text, so a fixed message is shown.
        ShowErrorBox(QStringLiteral("Unknown error"));
    }
    // Reached only after a caught exception; false reports the event as unhandled.
    return false;
}

void TKolbaApplication::ShowErrorBox(const QString& message)
{
    kolba::platform::Dialogs().MessageDlg(message, kolba::platform::TMsgDlgType::Error,
                                          {kolba::platform::TMsgDlgBtn::OK});
}
