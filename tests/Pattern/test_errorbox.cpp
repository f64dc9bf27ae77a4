// An exception escaping an event handler is shown and the program goes on.
#include "Pattern/uKolbaApplication.h"
#include "platform/DialogService.h"

#include <QEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Throws a standard exception for User and a bare int for User+1, and counts User+2 as handled.
// The test expects the application to catch both kinds of throw.
class Throwing : public QObject {
public:
    int handled = 0;
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("Cannot create folder /x/");
        if (e->type() == QEvent::User + 1)
            throw 42;
        if (e->type() == QEvent::User + 2) {
            ++handled;
            return true;
        }
        return QObject::event(e);
    }
};

TEST(ApplicationErrorBox, ShowsTheMessageAndGoesOn)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "test_errorbox";
    char* argv[] = {name, nullptr};
    TKolbaApplication app(argc, argv);
    kolba::platform::ScriptedDialogService dialogs;
    kolba::platform::SetDialogs(&dialogs);

    Throwing target;
    QEvent bad(QEvent::User);
    // The handler never returns, so sendEvent reports false while the application shows the error
    // instead.
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &bad));
    QEvent odd(static_cast<QEvent::Type>(QEvent::User + 1));
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &odd));
    ASSERT_EQ(dialogs.shown().size(), 2);
    EXPECT_EQ(dialogs.shown()[0].kind, "MessageDlg");
    EXPECT_EQ(dialogs.shown()[0].text, "Cannot create folder /x/");
    EXPECT_EQ(dialogs.shown()[0].buttons, kolba::platform::TMsgDlgButtons{kolba::platform::TMsgDlgBtn::OK});
    // A thrown value that is not a std::exception is shown with this generic text.
    EXPECT_EQ(dialogs.shown()[1].text, "Unknown error");

    // A posted event that throws inside the loop does not end the loop.
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&target, new QEvent(static_cast<QEvent::Type>(QEvent::User + 2)));
    // exec returning 7 shows the loop survived the throwing posted event and went on to the timer.
    QTimer::singleShot(0, &app, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_EQ(target.handled, 1);
    // The third dialog comes from the posted throwing event.
    EXPECT_EQ(dialogs.shown().size(), 3);
    kolba::platform::SetDialogs(nullptr);
}

}  // namespace
