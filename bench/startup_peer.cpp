// The start-up benchmark's peer: an empty Qt main window of kolba's size. With
// KOLBA_EXIT_AFTER_FIRST_FRAME set to the exec time in nanoseconds (CLOCK_REALTIME) it
// prints the milliseconds to its first painted frame and ends, as kolba does.
#include "app/FirstFrame.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Peer"));
    window.resize(1132, 725);
    kolba::app::ExitAfterFirstFrameIfAsked(window);
    window.show();
    return QApplication::exec();
}
