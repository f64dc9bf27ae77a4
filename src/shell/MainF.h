// The main window: menu bar, tool bar, guide line, page tabs, the four dock
// panels; runs the program's start-up steps and handles the main-window calls.
#pragma once

#include "shell/MainWindowMessages.h"

#include <QLabel>
#include <QMainWindow>
#include <QMargins>
#include <QMenuBar>
#include <QSplitter>
#include <QStringList>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>

class TApplicationEvents;

// Connection points of the start-up steps that other parts of the program provide.
struct TMainFHooks {
    std::function<void()> CreateDefaultTextLists;  // build the text lists
    std::function<void()> LoadLanguageFile;        // overlay the language of CurLang
    std::function<void()> FreeDefaultTextLists;    // at the window's destruction
    std::function<void()> ChangeStandartMessage;   // default: the work value's
};

class TMainF : public QMainWindow, public IMainWindowMessages {
    Q_OBJECT
public:
    // args: the command line without the program name. Needs DataModHead.
    // Runs the program's start-up steps (FormCreate).
    explicit TMainF(QStringList args, TMainFHooks hooks = {}, QWidget* parent = nullptr);
    ~TMainF() override;  // saves the settings, frees the text lists

    // ---- window messages $0464..$0468
    void ShowPage(int wparam) override;             // ShowPageImageGallery
    void SetGalleryWidth(int width) override;       // ChangeWidthImageGallery
    void ShowAssemblyOptions(int wparam) override;  // ShowAssemblyOption
    void Relocalize() override;                     // RefreshGoLocalize
    void OpenSaveOneImageOptions() override;        // ShowOptionSaveImageOne

    // Opens the printer output once per argument "1", and once without one, so the
    // pages waiting in indocs reach the gallery at every start; run after the modules
    // exist. Nothing when the start-up stopped.
    void OpenPrinterOutput();
    // Opens the printer output once (a later start handed its pages over).
    void OpenWaitingPages();
    // Shows the window in front of the others (a later start handed over to it).
    void BringToFront();
    // The texts of the window from the text list.
    void GoLocalize();
    // The application's error box.
    static void ShowErrorBox(const QString& message);

    const QStringList& Arguments() const { return m_args; }
    bool StartFlag() const { return m_startFlag; }
    // Keeps the window within `available` (a screen's area without its panels):
    // a window larger than the area shrinks to it (not below its minimum size), and
    // the window with its frame (`frame` around pos() and size()) is moved inside it.
    void PlaceWithin(const QRect& available, const QMargins& frame);

    // The working folders could not be made: the error was shown, the rest of the
    // creation step skipped, and the program is to end without showing the window.
    bool StartupStopped() const { return m_startupStopped; }

    // ---- controls (objectNames as named)
    QMenuBar* ActMMBar = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QToolButton *tbClear = nullptr, *tbOpen = nullptr, *tbScaner = nullptr, *tbToFasten = nullptr, *tbRecoG = nullptr,
                *tbSave = nullptr, *tbMail = nullptr, *tbMSWord = nullptr, *tmOpenOffice = nullptr, *tbPDF = nullptr,
                *tbPrint = nullptr, *tbSize = nullptr;
    QWidget* pnlAboutWork = nullptr;
    QLabel *lbStep1 = nullptr, *lbStep2 = nullptr, *lbStep3 = nullptr;
    QWidget* pnlSborka = nullptr;
    QTabBar* tcPanel = nullptr;
    QWidget* pnl1 = nullptr;
    QSplitter* splImg = nullptr;
    QWidget *pnlLeft = nullptr, *pnlCentr = nullptr, *pnlRight = nullptr, *pnlFooter = nullptr;

protected:
    void showEvent(QShowEvent* event) override;  // the first showing runs FormShow
    void closeEvent(QCloseEvent* event) override;

private:
    void buildLayout();
    QToolButton* addToolButton(const QString& name, QAction* action, QMenu* dropDown);
    // Closes the tool bar's open overflow (not while the mouse is over it, if asked).
    void collapseToolBar(bool unlessUnderMouse);
    void FormCreate();
    void FormShow();
    void tcPanelChange(int index);
    // Runs one creation step; an error is shown and the next step still runs.
    void runStep(const std::function<void()>& step);

    QStringList m_args;
    TMainFHooks m_hooks;
    bool m_startFlag = false;
    bool m_startupStopped = false;
    bool m_shown = false;
    std::unique_ptr<TApplicationEvents> ApplicationEvents1;
};

// The single main window, set while it exists.
extern TMainF* MainF;
