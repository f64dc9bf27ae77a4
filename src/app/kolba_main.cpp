// The kolba program: main() runs the start-up stages (StartupStages.h) in order and
// keeps what lives as long as the program: the folder claim, the X server's guard, the
// application and the threads of the start-up.
#include "Pattern/uKolbaApplication.h"
#include "Pattern/uModuleFactory.h"
#include "app/FirstFrame.h"
#include "app/SessionBus.h"
#include "app/StartupStages.h"
#include "platform/XServerCheck.h"

#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace kolba::app;
    if (const auto end = EndBeforeStart(argc, argv))
        return *end;
    TFolderClaim folders(argc, argv);
    if (const int end = folders.Take())
        return end < 0 ? 0 : end;

    // The X server must be the user's, or root's for an active session of the user, when
    // Qt connects: a free abstract name is held for as long as Kolba runs (the programs it
    // starts connect later), so that no other account can take it and be sent the cookie.
    const kolba::platform::TXServerGuard xServer =
        kolba::platform::TXServerGuard::Check(folders.XDisplay().toStdString(), ::getuid(), true);
    if (!XServerAllowed(xServer, folders.XDisplay()))
        return 1;
    SkipFutileSessionBusLaunch();
    // The font configuration (tens of files) loads while the application and its
    // windows are made; the first text measured would otherwise wait for it.
    TStartupThread fontConfig([] { FcInit(); });
    RegisterModuleCreators();
    TKolbaApplication app(argc, argv);
    if (!StillOnCheckedServer(xServer, folders.XDisplay()))
        return 1;
    const TOnePoolThreadUntilFirstFrame poolDuringFirstFrame;
    TStartupThread sessionBus;
    StartSessionBus(sessionBus);
    const QStringList args = ApplicationArguments();
    if (folders.HolderSilent())
        return folders.TellHolderSilent();
    SetUpLook();

    // Installed before start-up, so a signal during it closes the window once it shows.
    const auto signalNotifier = QuitOnTerminationSignals();
    std::atexit(SaveSettingsAtAbruptExit);
    const int rc = RunMainWindow(args, folders, poolDuringFirstFrame, fontConfig, sessionBus);
    ModuleFactory().UnregisterAll();
    return rc;
}
