// The main window.
#include "shell/MainF.h"

#include "Pattern/uCommands.h"
#include "Pattern/uKolbaApplication.h"
#include "platform/DialogService.h"
#include "platform/QtSpecialFolders.h"
#include "shell/dmHead.h"
#include "shell/setupF.h"
#include "shell/uAbout.h"
#include "shell/uApplicationEvents.h"
#include "shell/uCommandLine.h"
#include "shell/uLocalization.h"
#include "shell/uUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

// Set by the constructor; the destructor clears it only while it still points at that window.
TMainF* MainF = nullptr;

namespace {

// The parent owns the panel; only its objectName is set, and layouts are added by the caller.
QWidget* makePanel(const QString& name, QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    return panel;
}

// A dock panel at the side: its design width, or the width its form needs to show
// every text whole.
class TSideDockPanel : public QWidget {
public:
    // A fixed horizontal policy makes the row layout give exactly the sizeHint width, while the
    // height follows the row.
    TSideDockPanel(int width, QWidget* parent) : QWidget(parent), m_width(width)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override
    {
        // With a design width of 156 and a form whose minimum needs 190, the hint is 190; with a
        // minimum of 120 it stays 156.
        return QSize(qMax(m_width, minimumSizeHint().width()), QWidget::sizeHint().height());
    }

private:
    int m_width;
};

// Dereferences without a check: callers need DataModHead and its KolbaWorkValue to exist.
TmdKolbaWorkValue& workValue()
{
    return *DataModHead->KolbaWorkValue;
}

QString appName()
{
    // Safe to call after the work value is gone, since the help opener may run late; an empty or
    // unreachable AppName gives "Kolba".
    const QString name = DataModHead && DataModHead->KolbaWorkValue ? workValue().AppName : QString();
    return name.isEmpty() ? QStringLiteral("Kolba") : name;
}

}  // namespace

// MainF is set first, so code run from the layout and the creation steps can reach the window.
// buildLayout must run before FormCreate, whose GoLocalize step writes into the labels and tabs it
// makes.
TMainF::TMainF(QStringList args, TMainFHooks hooks, QWidget* parent)
    : QMainWindow(parent), m_args(std::move(args)), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("MainF"));
    MainF = this;
    buildLayout();
    ApplicationEvents1 = std::make_unique<TApplicationEvents>();
    ApplicationEvents1->setObjectName(QStringLiteral("ApplicationEvents1"));
    // The program's texts, help and About box unless the caller gave others.
    if (!m_hooks.CreateDefaultTextLists)
        m_hooks.CreateDefaultTextLists = [] { ::CreateDefaultTextLists(); };
    if (!m_hooks.LoadLanguageFile)
        m_hooks.LoadLanguageFile = [] { ::LoadLanguageFile(); };
    if (!m_hooks.FreeDefaultTextLists)
        m_hooks.FreeDefaultTextLists = [] { ::FreeDefaultTextLists(); };
    if (!m_hooks.ChangeStandartMessage)
        m_hooks.ChangeStandartMessage = [] { ::ChangeStandartMessage(); };
    // A help opener already given is kept; this one looks up the application name on each call,
    // not once here.
    if (!DataModHead->OpenHelpTopic)
        DataModHead->OpenHelpTopic = [](const QString& topic) { ::OpenHelpTopic(topic, appName()); };
    DataModHead->SetFormOpener(QStringLiteral("frmAbout"), [] { ShowAboutBox(); });
    DataModHead->SetFormOpener(QStringLiteral("frmSetup"), [] { ShowSetupForm(); });
    FormCreate();
}

TMainF::~TMainF()
{
    // The settings are saved before the texts go, so that a failure is told in the
    // interface's language.
    if (DataModHead && DataModHead->KolbaWorkValue) {
        try {
            ShowSettingsProblems(workValue().SaveOptionAtExit());
        } catch (const std::exception& e) {
            qWarning("Settings not saved: %s", e.what());
        }
    }
    // Freed only after the settings are saved, so the save can still report in the interface's
    // language.
    if (m_hooks.FreeDefaultTextLists)
        m_hooks.FreeDefaultTextLists();
    if (DataModHead && DataModHead->KolbaWorkValue) {
        TmdKolbaWorkValue& wv = workValue();
        // Each pointer is cleared only if it still names this window, so a later window's
        // registration is left alone.
        if (wv.HandleMainWindow == this)
            wv.HandleMainWindow = nullptr;
        if (wv.Owner == this)
            wv.Owner = nullptr;
    }
    if (MainF == this)
        MainF = nullptr;
}

// The button is parented to the tool bar and added there; the returned pointer is kept in the
// matching member.
QToolButton* TMainF::addToolButton(const QString& name, QAction* action, QMenu* dropDown)
{
    auto* button = new QToolButton(ToolBar1);
    button->setObjectName(name);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // 77 wide, or as wide as a longer caption needs.
    button->setMinimumSize(77, 60);
    button->setFixedHeight(60);
    button->setIconSize(QSize(32, 32));
    if (action)
        button->setDefaultAction(action);
    if (dropDown) {
        button->setMenu(dropDown);
        // With an action the main part runs it and only the arrow opens the menu; without one
        // (tbSize), the whole button opens the menu.
        button->setPopupMode(action ? QToolButton::MenuButtonPopup : QToolButton::InstantPopup);
    }
    ToolBar1->addWidget(button);
    // A button shown in the tool bar's overflow closes the overflow once it has
    // done its work: after its action, and after its menu unless the mouse is
    // back over the tool bar.
    connect(button, &QToolButton::triggered, this, [this] { collapseToolBar(false); });
    // After an action the overflow is always closed; after a menu closes, it is closed unless the
    // mouse is over the tool bar.
    if (dropDown)
        connect(dropDown, &QMenu::aboutToHide, this, [this] { collapseToolBar(true); });
    return button;
}

void TMainF::collapseToolBar(bool unlessUnderMouse)
{
    // After the menu has closed and the action has run.
    QTimer::singleShot(0, this, [this, unlessUnderMouse] {
        // The extension button is found by its object name; nothing happens unless it exists, is
        // checkable and is checked.
        auto* more = ToolBar1 ? ToolBar1->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")) : nullptr;
        if (!more || !more->isCheckable() || !more->isChecked())
            return;
        if (unlessUnderMouse && ToolBar1->rect().contains(ToolBar1->mapFromGlobal(QCursor::pos())))
            return;
        // Clicking the checked extension button toggles the overflow closed.
        more->click();
    });
}

void TMainF::buildLayout()
{
    TDataModHead& dm = *DataModHead;
    // The design size is 1132×725; showEvent later fits it to the screen.
    resize(1132, 725);
    QFont f = font();
    f.setPointSize(8);
    setFont(f);

    ActMMBar = new QMenuBar(this);
    ActMMBar->setObjectName(QStringLiteral("ActMMBar"));
    ActMMBar->setFixedHeight(25);
    ActMMBar->addMenu(dm.mnuOperation());
    ActMMBar->addMenu(dm.mnuOption());
    ActMMBar->addMenu(dm.mnuHelp());
    setMenuBar(ActMMBar);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    addToolBar(Qt::TopToolBarArea, ToolBar1);
    tbClear = addToolButton("tbClear", dm.acnClear, nullptr);
    tbOpen = addToolButton("tbOpen", dm.acnOpen, dm.popWorkFolder());
    tbScaner = addToolButton("tbScaner", dm.acnScaner, dm.popSelectScaner());
    ToolBar1->addSeparator();
    tbToFasten = addToolButton("tbToFasten", dm.acnToFasten, dm.popMenuResOption());
    tbRecoG = addToolButton("tbRecoG", dm.acnRecog, nullptr);
    ToolBar1->addSeparator();
    tbSave = addToolButton("tbSave", dm.acnSave, nullptr);
    tbMail = addToolButton("tbMail", dm.acnMail, nullptr);
    tbMSWord = addToolButton("tbMSWord", dm.acnMSWord, nullptr);
    tmOpenOffice = addToolButton("tmOpenOffice", dm.acnOpenOffice, nullptr);
    tbPDF = addToolButton("tbPDF", dm.acnPDF, nullptr);
    tbPrint = addToolButton("tbPrint", dm.acnPrint, nullptr);
    ToolBar1->addSeparator();
    tbSize = addToolButton("tbSize", nullptr, dm.popSize());
    // The size button gets an icon only when the image list holds at least four pictures.
    if (dm.imgHead.Images.size() > 3)
        tbSize->setIcon(dm.imgHead.Images[3]);

    auto* client = makePanel(QStringLiteral("ClientArea"), this);
    auto* clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);
    setCentralWidget(client);

    // Guide line: three steps with a picture each, a bevel below.
    pnlAboutWork = makePanel(QStringLiteral("pnlAboutWork"), client);
    pnlAboutWork->setFixedHeight(26);
    auto* guide = new QVBoxLayout(pnlAboutWork);
    guide->setContentsMargins(0, 0, 0, 0);
    guide->setSpacing(0);
    auto* steps = new QHBoxLayout();
    steps->setContentsMargins(8, 0, 8, 0);
    // Each step gets a 16×16 standard arrow and an empty label; GoLocalize sets the label texts.
    auto addStep = [&](const QString& name, QStyle::StandardPixmap sp) {
        auto* picture = new QLabel(pnlAboutWork);
        picture->setObjectName(name + QStringLiteral("Image"));
        picture->setPixmap(style()->standardIcon(sp).pixmap(16, 16));
        auto* label = new QLabel(pnlAboutWork);
        label->setObjectName(name);
        steps->addWidget(picture);
        steps->addWidget(label);
        steps->addSpacing(24);
        return label;
    };
    lbStep1 = addStep(QStringLiteral("lbStep1"), QStyle::SP_ArrowRight);
    lbStep2 = addStep(QStringLiteral("lbStep2"), QStyle::SP_ArrowRight);
    lbStep3 = addStep(QStringLiteral("lbStep3"), QStyle::SP_ArrowRight);
    steps->addStretch(1);
    guide->addLayout(steps, 1);
    auto* bevel = new QFrame(pnlAboutWork);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    guide->addWidget(bevel);
    clientLayout->addWidget(pnlAboutWork);

    // Page tabs above the three side-by-side panels.
    pnlSborka = makePanel(QStringLiteral("pnlSborka"), client);
    auto* sborka = new QVBoxLayout(pnlSborka);
    sborka->setContentsMargins(0, 0, 0, 0);
    sborka->setSpacing(0);
    tcPanel = new QTabBar(pnlSborka);
    tcPanel->setObjectName(QStringLiteral("tcPanel"));
    tcPanel->setFixedHeight(22);
    tcPanel->setExpanding(false);
    // Two tabs with empty captions; GoLocalize fills indices 0 and 1.
    tcPanel->addTab(QString());
    tcPanel->addTab(QString());
    sborka->addWidget(tcPanel);
    pnl1 = makePanel(QStringLiteral("pnl1"), pnlSborka);
    auto* row = new QHBoxLayout(pnl1);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    splImg = new QSplitter(Qt::Horizontal, pnl1);
    splImg->setObjectName(QStringLiteral("splImg"));
    splImg->setHandleWidth(8);
    splImg->setChildrenCollapsible(false);
    pnlLeft = makePanel(QStringLiteral("pnlLeft"), splImg);
    pnlCentr = makePanel(QStringLiteral("pnlCentr"), splImg);
    splImg->addWidget(pnlLeft);
    splImg->addWidget(pnlCentr);
    // Only the centre panel takes extra width; the gallery panel keeps its size when the window
    // grows.
    splImg->setStretchFactor(0, 0);
    splImg->setStretchFactor(1, 1);
    // The centre gets 1132 − 243 (gallery) − 8 (handle) − 156 (right panel) = 725 pixels.
    splImg->setSizes({243, 1132 - 243 - 8 - 156});
    row->addWidget(splImg, 1);
    // The right panel stands outside the splitter, so dragging the handle never changes its width.
    pnlRight = new TSideDockPanel(156, pnl1);
    pnlRight->setObjectName(QStringLiteral("pnlRight"));
    row->addWidget(pnlRight);
    sborka->addWidget(pnl1, 1);
    clientLayout->addWidget(pnlSborka, 1);

    pnlFooter = makePanel(QStringLiteral("pnlFooter"), client);
    pnlFooter->setFixedHeight(23);
    clientLayout->addWidget(pnlFooter);

    // This fires both for user clicks and for setCurrentIndex in ShowPage, but only when the index
    // really changes.
    connect(tcPanel, &QTabBar::currentChanged, this, [this](int index) { tcPanelChange(index); });
}

void TMainF::ShowErrorBox(const QString& message)
{
    TKolbaApplication::ShowErrorBox(message);
}

// Catches std::exception as well as anything else thrown, so one failing step never ends the
// start-up.
void TMainF::runStep(const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unknown error"));
    }
}

void TMainF::FormCreate()
{
    TDataModHead& dm = *DataModHead;
    TmdKolbaWorkValue& wv = workValue();
    // 1-2: the window and its dock panels
    wv.Owner = this;
    wv.HandleMainWindow = this;
    dm.pnlLeftControl = pnlLeft;
    dm.pnlRightControl = pnlRight;
    dm.pnlCentrControl = pnlCentr;
    dm.pnlFooterControl = pnlFooter;
    // 3: program folder and save folder
    runStep([&] {
        // AppDir always ends in '/', so callers append file names directly.
        wv.AppDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
        wv.SavePath = kolba::platform::DefaultSaveFolder();
    });
    // 4: folders from the command line, always. Without its folders the program has
    // nowhere to keep settings or pages: the start-up stops here.
    try {
        // Not wrapped in runStep: a failure sets m_startupStopped and returns, skipping steps
        // 5–10. m_startFlag then stays false, and OpenPrinterOutput and OpenWaitingPages do
        // nothing.
        const TCommandLineFolders folders = ParseCommandLine(m_args);
        wv.SetPathDefault(folders.AppDataBase, folders.LocalBase);
    } catch (const std::exception& e) {
        m_startupStopped = true;
        ShowErrorBox(QString::fromUtf8(e.what()));
        return;
    } catch (...) {
        m_startupStopped = true;
        ShowErrorBox(QStringLiteral("Unknown error"));
        return;
    }
    // 5: settings
    runStep([&] { ShowSettingsProblems(wv.Load_Option()); });
    // 6: texts
    runStep([&] {
        if (m_hooks.CreateDefaultTextLists)
            m_hooks.CreateDefaultTextLists();
        if (m_hooks.LoadLanguageFile)
            m_hooks.LoadLanguageFile();
    });
    // A separate step, so the controls still get their texts when building or loading the text
    // lists threw.
    runStep([&] { GoLocalize(); });
    // 7: first-run report
    runStep([&] { wv.FirstRunCounter(); });
    // 8: caption
    wv.frmMainCaption = wv.AppName;
    setWindowTitle(wv.AppName);
    // 9: version check
    runStep([&] {
        // Runs only when the option asks for it and a checker was given.
        if (wv.Check_newVersion && dm.StartVersionCheck)
            dm.StartVersionCheck();
    });
    // 10: start flag
    m_startFlag = !m_args.isEmpty();
}

void TMainF::OpenPrinterOutput()
{
    if (m_startupStopped)
        return;
    // No "1" argument gives max(1, 0) = 1 opening, and three such arguments give three.
    const int times = std::max(1, PrinterOutputRequests(m_args));
    for (int i = 0; i < times; ++i)
        OpenWaitingPages();
}

void TMainF::OpenWaitingPages()
{
    if (m_startupStopped)
        return;
    TDataModHead& dm = *DataModHead;
    TmdKolbaWorkValue& wv = workValue();
    runStep([&] {
        // The in-docs folder is created with its parents first. The open dialog starts there with
        // no file name preset, then OpenFiles(0) runs.
        if (!wv.Path_InDocs.isEmpty())
            CreateFolderWithParents(wv.Path_InDocs);
        dm.OD.InitialDir = wv.Path_InDocs;
        dm.OD.FileName.clear();
        wv.OpenFiles(0);
    });
}

void TMainF::BringToFront()
{
    if (isMinimized())
        showNormal();
    else if (!isVisible())
        show();
    raise();
    activateWindow();
    // A dialog open in front of the window stays in front of it.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
}

void TMainF::PlaceWithin(const QRect& available, const QMargins& frame)
{
    // An invalid area leaves size and position unchanged.
    if (!available.isValid())
        return;
    const QSize extra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize room = available.size() - extra;
    // The lower bound is the larger of the minimum hint and the minimum size, so shrinking never
    // goes below either.
    const QSize least = minimumSizeHint().expandedTo(minimumSize());
    const QSize size(qMax(least.width(), qMin(width(), room.width())),
                     qMax(least.height(), qMin(height(), room.height())));
    if (size != this->size())
        resize(size);
    // Example: area 1024×768 at (0,0), frame (4,32,4,4), window 1132×725 at (100,100). The room is
    // 1016×732, so the size becomes 1016×725. The outer rectangle at (96,68) is 1024×761; its
    // right edge 1119 moves to 1023 and its bottom 828 to 767, so the window lands at (4,39).
    QRect outer(pos() - QPoint(frame.left(), frame.top()), size + extra);
    if (outer.right() > available.right())
        outer.moveRight(available.right());
    if (outer.bottom() > available.bottom())
        outer.moveBottom(available.bottom());
    // Left and top are checked after right and bottom, so a window with frame larger than the area
    // keeps its top-left corner inside it.
    if (outer.left() < available.left())
        outer.moveLeft(available.left());
    if (outer.top() < available.top())
        outer.moveTop(available.top());
    const QPoint place = outer.topLeft() + QPoint(frame.left(), frame.top());
    if (place != pos())
        move(place);
}

void TMainF::closeEvent(QCloseEvent* event)
{
    // Closing is refused only when a close check exists and returns false; otherwise the base
    // class handles the event.
    if (DataModHead && DataModHead->KolbaWorkValue && DataModHead->KolbaWorkValue->CanCloseMainWindow &&
        !DataModHead->KolbaWorkValue->CanCloseMainWindow()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TMainF::showEvent(QShowEvent* event)
{
    // Placement happens only before the first showing, so a position the user chose later is never
    // changed.
    if (!m_shown) {
        // Before its first showing the window is placed by its own corner and the
        // window manager adds its frame around it, a title bar above: room for a
        // usual frame is kept. The offscreen platform has no screen a user sees,
        // so the design size stays there.
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            if (const QScreen* screen = this->screen())
                PlaceWithin(screen->availableGeometry(), QMargins(4, 32, 4, 4));
    }
    QMainWindow::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        // FormShow runs after the base class has shown the window, and exactly once, guarded by
        // m_shown.
        FormShow();
    }
}

void TMainF::FormShow()
{
    if (!m_startFlag)
        return;
    // The viewer messages are sent only while no_change is false.
    if (!workValue().no_change) {
        AppMediator().Send<TImageViewer_ShowCurImage>();
        AppMediator().Send<TImageViewer_ChangePosVertex>();
    }
    // Cleared so the start-up display happens once even if FormShow is reached again.
    m_startFlag = false;
}

void TMainF::GoLocalize()
{
    TDataModHead& dm = *DataModHead;
    lbStep1->setText(dm.Text(QStringLiteral("lbStep1")));
    lbStep2->setText(dm.Text(QStringLiteral("lbStep2")));
    lbStep3->setText(dm.Text(QStringLiteral("lbStep3")));
    tcPanel->setTabText(0, dm.Text(QStringLiteral("tcPanel")));
    tcPanel->setTabText(1, dm.Text(QStringLiteral("tcPanel1")));
    tbSize->setText(dm.Text(QStringLiteral("acnSize")));
    tbSize->setToolTip(dm.Text(QStringLiteral("acnSizeHint")));
    // The hook set in the constructor is normally present; the work value's own method is used
    // only when it was emptied.
    if (m_hooks.ChangeStandartMessage)
        m_hooks.ChangeStandartMessage();
    else
        workValue().ChangeStandartMessage();
}

// wparam 1 shows the assembly page; any other value shows the image page.
void TMainF::ShowPage(int wparam)
{
    TDataModHead& dm = *DataModHead;
    TmdKolbaWorkValue& wv = workValue();
    wv.no_change = true;
    TMemData* dataset = nullptr;
    if (wparam == 1) {
        tcPanel->setCurrentIndex(1);  // runs tcPanelChange when the page changes
        dm.GetCurrentPageViewImage = 1;
        dataset = dm.mdAssembly;
    } else {
        tcPanel->setCurrentIndex(0);
        dm.GetCurrentPageViewImage = 0;
        dataset = dm.mdImages;
    }
    // setCurrentIndex may have run tcPanelChange, which clears no_change when it ends; it is set
    // again so that the data-set switch is done quietly.
    wv.no_change = true;
    dm.dsImages->SetDataSet(dataset);
    wv.no_change = false;
    AppMediator().Send<TImageGallery_SetFocusPage>();
}

// An index other than 0 or 1, such as -1, records the index but switches no data set and sends no
// tool message.
void TMainF::tcPanelChange(int index)
{
    TDataModHead& dm = *DataModHead;
    TmdKolbaWorkValue& wv = workValue();
    wv.no_change = true;
    dm.GetCurrentPageViewImage = index;
    if (index == 1) {
        dm.dsImages->SetDataSet(dm.mdAssembly);
        AppMediator().Send<THideImageTools>();
    } else if (index == 0) {
        dm.dsImages->SetDataSet(dm.mdImages);
        AppMediator().Send<TShowImageTools>();
    }
    AppMediator().Send<TImageGallery_SetFocusPage>();
    wv.no_change = false;
}

void TMainF::SetGalleryWidth(int width)
{
    // Example: sizes {243, 725} give a total of 968, and a width of 300 gives {300, 668}. A width
    // of 968 or more, or a splitter without two sizes, gives {width, old second size}.
    QList<int> sizes = splImg->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    pnlLeft->resize(width, pnlLeft->height());
    if (sizes.size() == 2 && total > width)
        splImg->setSizes({width, total - width});
    else
        splImg->setSizes({width, sizes.value(1)});
}

void TMainF::ShowAssemblyOptions(int wparam)
{
    // Only 1 and 0 change the panel; other values leave its visibility as it is.
    if (wparam == 1)
        pnlRight->setVisible(true);
    else if (wparam == 0)
        pnlRight->setVisible(false);
}

void TMainF::Relocalize()
{
    runStep([&] {
        if (m_hooks.CreateDefaultTextLists)
            m_hooks.CreateDefaultTextLists();
        if (m_hooks.LoadLanguageFile)
            m_hooks.LoadLanguageFile();
    });
    // GoLocalize runs outside runStep, so its errors reach the caller, while errors from the text
    // hooks are shown in the error box.
    GoLocalize();
}

void TMainF::OpenSaveOneImageOptions()
{
    // The form is opened by name through the data module, which holds the openers.
    DataModHead->OpenForm(QStringLiteral("frmSaveOneImage"));
}
