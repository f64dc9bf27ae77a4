// main of the office test binaries: a Qt application (the office's callbacks are
// handed to its thread) and one office for all the binary's tests.
#include "OfficeTestSupport.h"

#include <QApplication>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // As the program does: a write to the office's pipe after the office ended is an
    // error of that call, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new kolba::test::OfficeEnvironment);
    return RUN_ALL_TESTS();
}
