// The kolba program: start-up order, module registration, the application's
// error box for exceptions that escape an event handler.
#include "Pattern/uAppConsole.h"
#include "Pattern/uCommands.h"
#include "Pattern/uKolbaApplication.h"
#include "Pattern/uModuleFactory.h"
#include "output/uAssemblyOptionModule.h"
#include "shell/MainF.h"
#include "shell/dmHead.h"
#include "shell/uFooterAppModule.h"
#include "workspace/uImageGalleryAppModuleEN.h"
#include "workspace/uImageViewerAppModule.h"

#if __has_include("shell/uLocalization.h")
#include "shell/uLocalization.h"
#define KOLBA_HAVE_LOCALIZATION 1
#endif

#include <QApplication>
#include <QScreen>

#include <memory>

namespace {

void RegisterModuleCreators()
{
    TModuleFactory& f = ModuleFactory();
    f.RegisterCreator(mtImageGallery, [] { return std::make_unique<TImageGalleryAppModuleEN>(); });
    f.RegisterCreator(mtImageViewer, [] { return std::make_unique<TImageViewerAppModule>(); });
    f.RegisterCreator(mtFooter, [] { return std::make_unique<TFooterAppModule>(); });
    f.RegisterCreator(mtAssemblyOption, [] { return std::make_unique<TAssemblyOptionAppModule>(); });
}

// The automation server switches register nothing here; the program ends.
bool IsServerRegistrationSwitch(const QString& arg)
{
    const QString a = arg.toLower();
    return a == "/regserver" || a == "-regserver" || a == "/unregserver" || a == "-unregserver";
}

// The localization's steps of the main window's creation.
TMainFHooks MainWindowHooks(TDataModHead& dm)
{
    TMainFHooks hooks;
#ifdef KOLBA_HAVE_LOCALIZATION
    dm.SetTextLookup([](const QString& key) { return TextOf(key); });
    hooks.CreateDefaultTextLists = [] { CreateDefaultTextLists(); };
    hooks.LoadLanguageFile = [] { LoadLanguageFile(); };
    hooks.FreeDefaultTextLists = [] { FreeDefaultTextLists(); };
    hooks.ChangeStandartMessage = [] { ChangeStandartMessage(); };
#else
    (void)dm;
#endif
    return hooks;
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterModuleCreators();
    TKolbaApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    for (const QString& a : args)
        if (IsServerRegistrationSwitch(a))
            return 0;
    QApplication::setApplicationName(QStringLiteral("Kolba"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kolba"));

    int rc = 0;
    {
        auto dataModule = std::make_unique<TDataModHead>();
        std::unique_ptr<TMainF> mainWindow;
        TAppConsole console([&] { mainWindow = std::make_unique<TMainF>(args, MainWindowHooks(*dataModule)); },
                            [&] { mainWindow->OpenPrinterOutput(); });
        console.DataModuleCreate();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = mainWindow->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            mainWindow->move(frame.topLeft());
        }
        mainWindow->show();
        rc = QApplication::exec();
        // Reverse order of creation: the modules, the window, the data module
        // (whose work value saves the settings).
        console.DestroyModules();
        mainWindow.reset();
        dataModule.reset();
    }
    ModuleFactory().UnregisterAll();
    return rc;
}
