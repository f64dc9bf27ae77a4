// Message boxes and modal dialogs: the Qt service, the scripted one and the shared texts.
#include "platform/DialogService.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

namespace kolba::platform {

namespace {

// Each row holds a button, its text key, the "mb" alias also accepted as a key, its modal result
// and the Qt role it is added with.
struct ButtonInfo {
    TMsgDlgBtn button;
    const char* key;
    const char* alias;
    TModalResult result;
    QMessageBox::ButtonRole role;
};

const ButtonInfo kButtons[] = {
    {TMsgDlgBtn::Yes, "SMsgDlgYes", "mbYes", TModalResult::Yes, QMessageBox::YesRole},
    {TMsgDlgBtn::No, "SMsgDlgNo", "mbNo", TModalResult::No, QMessageBox::NoRole},
    {TMsgDlgBtn::OK, "SMsgDlgOK", "mbOK", TModalResult::Ok, QMessageBox::AcceptRole},
    {TMsgDlgBtn::Cancel, "SMsgDlgCancel", "mbCancel", TModalResult::Cancel, QMessageBox::RejectRole},
    {TMsgDlgBtn::Abort, "SMsgDlgAbort", "mbAbort", TModalResult::Abort, QMessageBox::RejectRole},
    {TMsgDlgBtn::Retry, "SMsgDlgRetry", "mbRetry", TModalResult::Retry, QMessageBox::AcceptRole},
    {TMsgDlgBtn::Ignore, "SMsgDlgIgnore", "mbIgnore", TModalResult::Ignore, QMessageBox::AcceptRole},
    {TMsgDlgBtn::All, "SMsgDlgAll", "mbAll", TModalResult::All, QMessageBox::YesRole},
    {TMsgDlgBtn::NoToAll, "SMsgDlgNoToAll", "mbNoToAll", TModalResult::NoToAll, QMessageBox::NoRole},
    {TMsgDlgBtn::YesToAll, "SMsgDlgYesToAll", "mbYesToAll", TModalResult::YesToAll, QMessageBox::YesRole},
    {TMsgDlgBtn::Help, "SMsgDlgHelp", "mbHelp", TModalResult::Help, QMessageBox::HelpRole},
    {TMsgDlgBtn::Close, "SMsgDlgClose", "mbClose", TModalResult::Close, QMessageBox::RejectRole},
};

// A button not in the table falls back to the OK row.
const ButtonInfo& info(TMsgDlgBtn b)
{
    for (const auto& i : kButtons)
        if (i.button == b)
            return i;
    return kButtons[2];
}

// The built-in English texts of the standard keys.
const std::pair<const char*, const char*> kDefaults[] = {
    {"SMsgDlgWarning", "Warning"},
    {"SMsgDlgError", "Error"},
    {"SMsgDlgInformation", "Information"},
    {"SMsgDlgConfirm", "Confirm"},
    {"SMsgDlgYes", "&Yes"},
    {"SMsgDlgNo", "&No"},
    {"SMsgDlgOK", "OK"},
    {"SMsgDlgCancel", "Cancel"},
    {"SMsgDlgHelp", "&Help"},
    {"SMsgDlgHelpNone", "No help available"},
    {"SMsgDlgHelpHelp", "Help"},
    {"SMsgDlgAbort", "&Abort"},
    {"SMsgDlgRetry", "&Retry"},
    {"SMsgDlgIgnore", "&Ignore"},
    {"SMsgDlgAll", "&All"},
    {"SMsgDlgNoToAll", "N&o to All"},
    {"SMsgDlgYesToAll", "Yes to &All"},
    {"SMsgDlgClose", "&Close"},
    {"SOKButton", "OK"},
    {"SCancelButton", "Cancel"},
    {"SYesButton", "&Yes"},
    {"SNoButton", "&No"},
    {"SHelpButton", "&Help"},
    {"SCloseButton", "&Close"},
    {"SIgnoreButton", "&Ignore"},
    {"SRetryButton", "&Retry"},
    {"SAbortButton", "Abort"},
    {"SAllButton", "&All"},
};

// Keys match without regard to case. "mbYes" or "MBYES" becomes "smsgdlgyes", and any other key is
// only lowered, so StandardTexts keeps one entry per text.
QString canonicalKey(const QString& key)
{
    for (const auto& i : kButtons)
        if (key.compare(QLatin1String(i.alias), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(i.key).toLower();
    return key.toLower();
}

// Takes a lower-case key and answers empty when there is no built-in text for it.
QString builtIn(const QString& lowerKey)
{
    for (const auto& [k, v] : kDefaults)
        if (lowerKey == QString::fromLatin1(k).toLower())
            return QString::fromLatin1(v);
    return {};
}

// Escape answers like the class library's boxes: Cancel, else No, else OK.
std::optional<TMsgDlgBtn> escapeButton(const TMsgDlgButtons& buttons)
{
    for (TMsgDlgBtn b : {TMsgDlgBtn::Cancel, TMsgDlgBtn::No, TMsgDlgBtn::OK})
        if (buttons.contains(b))
            return b;
    return std::nullopt;
}

// The default button: OK, else Yes, else the first.
std::optional<TMsgDlgBtn> defaultButton(const TMsgDlgButtons& buttons)
{
    for (TMsgDlgBtn b : {TMsgDlgBtn::OK, TMsgDlgBtn::Yes})
        if (buttons.contains(b))
            return b;
    if (buttons.isEmpty())
        return std::nullopt;
    return buttons.first();
}

// May be null when no window of the application is active; the dialogs then have no parent.
QWidget* dialogParent()
{
    return QApplication::activeWindow();
}

// Answers an int so that showBox can take it. Custom has no icon.
int boxIcon(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::Warning: return QMessageBox::Warning;
    case TMsgDlgType::Error: return QMessageBox::Critical;
    case TMsgDlgType::Information: return QMessageBox::Information;
    case TMsgDlgType::Confirmation: return QMessageBox::Question;
    case TMsgDlgType::Custom: break;
    }
    return QMessageBox::NoIcon;
}

IDialogService* g_dialogs = nullptr;  // installed by tests; nullptr means the Qt service

}  // namespace

// Goes through info, so a button not in the table answers Ok.
TModalResult ResultOf(TMsgDlgBtn button)
{
    return info(button).result;
}

QString ButtonKey(TMsgDlgBtn button)
{
    return QString::fromLatin1(info(button).key);
}

QString CaptionKey(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::Warning: return QStringLiteral("SMsgDlgWarning");
    case TMsgDlgType::Error: return QStringLiteral("SMsgDlgError");
    case TMsgDlgType::Information: return QStringLiteral("SMsgDlgInformation");
    case TMsgDlgType::Confirmation: return QStringLiteral("SMsgDlgConfirm");
    case TMsgDlgType::Custom: break;
    }
    return {};
}

// Rejected (0) becomes Cancel and Accepted (1) becomes Ok. Any other value from 2 up to YesToAll's
// value is taken as that TModalResult, and every other value, negatives included, becomes None.
TModalResult ModalResultOf(int dialogResult)
{
    if (dialogResult == QDialog::Rejected)
        return TModalResult::Cancel;
    if (dialogResult == QDialog::Accepted)
        return TModalResult::Ok;
    if (dialogResult > 0 && dialogResult <= static_cast<int>(TModalResult::YesToAll))
        return static_cast<TModalResult>(dialogResult);
    return TModalResult::None;
}

QString ApplicationTitle()
{
    const QString t = QGuiApplication::applicationDisplayName();
    return t.isEmpty() ? QCoreApplication::applicationName() : t;
}

// Turns a "description|patterns" list into Qt's form: "Images (*.png)|*.png;*.jpg|All|*" gives
// "Images (*.png *.jpg);;All (*)". A text without '|' is taken to be in Qt's form already, and an
// odd last part with no patterns after it is dropped.
QString QtFileFilter(const QString& filter)
{
    if (!filter.contains(QLatin1Char('|')))
        return filter;
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        // Blank patterns are left out: "*.a; ;*.b" gives "*.a *.b".
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString t = p.trimmed();
            if (!t.isEmpty())
                patterns << t;
        }
        QString desc = parts[i].trimmed();
        // Qt takes the patterns from the parentheses at the end: a description's own list gives way to ours.
        if (desc.endsWith(QLatin1Char(')')) && desc.contains(QLatin1Char('(')))
            desc = desc.left(desc.lastIndexOf(QLatin1Char('('))).trimmed();
        out << desc + QLatin1String(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out.join(QLatin1String(";;"));
}

void FitFileTypes(QFileDialog& dialog)
{
    // Qt's own dialog (no desktop dialog in its place) names its list "fileTypeCombo".
    auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    if (!types)
        return;
    // The list grows to fit its longest entry. The dialog is widened to its new minimum but never
    // narrowed.
    types->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    types->setMinimumWidth(types->sizeHint().width());
    if (QLayout* layout = dialog.layout())
        layout->activate();
    const int need = dialog.minimumSizeHint().width();
    if (dialog.width() < need)
        dialog.resize(need, dialog.height());
}

namespace {

// Qt's file model writes the date column in the system's locale. A delegate, not a proxy
// model: with a proxy, Qt's dialog loses names typed one key at a time ("a" "b" "c" opens
// only some of them), as it compares the view's indexes with the model's.
class TLocalDatesDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // When FileDialogDateText answers empty, Qt's own text stays.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString text = FileDialogDateText(index);
        if (!text.isEmpty())
            option->text = text;
    }
};

}  // namespace

// Answers empty for a model other than QFileSystemModel and for an entry without a valid time.
QString FileDialogDateText(const QModelIndex& index)
{
    if (const auto* files = qobject_cast<const QFileSystemModel*>(index.model())) {
        const QDateTime time = files->lastModified(index);
        if (time.isValid())
            return QLocale().toString(time, QLocale::ShortFormat);
    }
    return {};
}

void FollowProgramLanguage(QFileDialog& dialog)
{
    // Qt's own dialog names its side list "sidebar"; a desktop's dialog has none.
    auto* side = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    if (!side)
        return;
    // The list is made at least as wide as its widest entry plus both frames, a scroll bar and 8
    // pixels. It is never narrowed.
    int widest = 0;
    for (int row = 0; side->model() && row < side->model()->rowCount(); ++row)
        widest = qMax(widest, side->sizeHintForIndex(side->model()->index(row, 0)).width());
    const int need = widest + 2 * side->frameWidth() + side->verticalScrollBar()->sizeHint().width() + 8;
    if (side->minimumWidth() < need)
        side->setMinimumWidth(need);
    // The date column as wide as a date of the language (Russian ones are longer than Qt's).
    if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        constexpr int kDateColumn = 3;
        // The check keeps repeated calls from installing a second delegate on the same view.
        if (!dynamic_cast<TLocalDatesDelegate*>(view->itemDelegateForColumn(kDateColumn)))
            view->setItemDelegateForColumn(kDateColumn, new TLocalDatesDelegate(view));
        // The sample has a two-digit day, month, hour, minute and second, so the column width
        // covers dates written that way.
        const QString sample =
            QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat);
        const int width = view->fontMetrics().horizontalAdvance(sample) + 24;  // the cell's margins
        if (view->header()->sectionSize(kDateColumn) < width)
            view->header()->resizeSection(kDateColumn, width);
        // Size and type whole once a folder's entries are in; the name gives way to
        // them where the view has no room for all.
        if (auto* files = qobject_cast<QFileSystemModel*>(view->model())) {
            // The property marks the view, so the model's signal is connected only once however
            // often this runs.
            if (!view->property("kolbaFitsColumns").toBool()) {
                view->setProperty("kolbaFitsColumns", true);
                // A zero timer puts off the fit until after the events pending when the folder
                // finished loading.
                QObject::connect(files, &QFileSystemModel::directoryLoaded, view,
                                 [view] { QTimer::singleShot(0, view, [view] { FitFileColumns(*view); }); });
            }
        }
    }
}

namespace {

// The open dialog for existing files that hands back every name typed into it. Qt's
// own dialog takes a typed name only when its list shows that file: a name that does
// not exist, or one its type filter hides, leaves Open disabled and Enter does nothing,
// so nobody tells the user why. Here the caller gets every name and says what each is.
class TOpenFilesDialog final : public QFileDialog {
public:
    TOpenFilesDialog(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
        : QFileDialog(parent, caption, dir, filter)
    {
    }

    // Watches the Open button once the dialog's widgets exist.
    void WatchOpenButton()
    {
        // The widgets are found by Qt's object names. In a desktop's own dialog both stay null,
        // and the dialog then behaves as a plain QFileDialog.
        m_name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (auto* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
            m_open = box->button(QDialogButtonBox::Open);
        if (m_open)
            m_open->installEventFilter(this);
        if (m_name)
            connect(m_name, &QLineEdit::textChanged, this, [this] { keepOpenEnabled(); });
    }
    // The files chosen: the typed names, else what Qt's dialog gives.
    QStringList Chosen() const { return m_chosen.isEmpty() ? selectedFiles() : m_chosen; }

protected:
    void accept() override
    {
        const QStringList typed = typedNames();
        // Nothing typed, or a folder alone (the dialog opens it): Qt's own handling.
        if (typed.isEmpty() || (typed.size() == 1 && QFileInfo(typed.front()).isDir())) {
            QFileDialog::accept();
            return;
        }
        // QDialog::accept skips QFileDialog's checks, so names that do not exist or that the
        // filter hides still reach the caller.
        m_chosen = typed;
        QDialog::accept();
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt disables Open again as the text changes, and each time it is enabled again while a
        // name is typed.
        if (watched == m_open && event->type() == QEvent::EnabledChange)
            keepOpenEnabled();
        return QFileDialog::eventFilter(watched, event);
    }

private:
    void keepOpenEnabled()
    {
        if (m_open && !m_open->isEnabled() && !typedNames().isEmpty())
            m_open->setEnabled(true);
    }
    // The names in the name field as Qt's dialog reads them ("a" "b" for several),
    // "~/" for the home folder, others in the folder shown; as absolute clean paths.
    QStringList typedNames() const
    {
        QStringList out;
        if (!m_name)
            return out;
        const QString text = m_name->text();
        QStringList names;
        // '"a" "b"' splits at the quotes into "", "a", " ", "b" and ""; the names sit at the odd
        // places.
        if (text.contains(QLatin1Char('"'))) {
            const QStringList tokens = text.split(QLatin1Char('"'));
            for (qsizetype i = 1; i < tokens.size(); i += 2)
                names << tokens.at(i);  // between the quotes
        } else {
            names << text;
        }
        const QDir here(directory().absolutePath());
        for (QString n : names) {
            if (n.trimmed().isEmpty())
                continue;
            // "~" and "~/x" become the home folder and the home folder plus "/x". "~user" is read
            // as a name in the folder shown.
            if (n == QLatin1String("~") || n.startsWith(QLatin1String("~/")))
                n = QDir::homePath() + n.mid(1);
            // Relative names are read in the folder shown and absolute ones stay as they are.
            // cleanPath removes "." and "..".
            out << QDir::cleanPath(here.absoluteFilePath(n));
        }
        return out;
    }

    QLineEdit* m_name = nullptr;
    QPushButton* m_open = nullptr;
    QStringList m_chosen;
};

}  // namespace

void FitFileColumns(QTreeView& view)
{
    QHeaderView* header = view.header();
    // Works on Qt's four columns (name, size, type and date) and leaves a view with fewer alone.
    if (header->count() < 4)
        return;
    int others = 0;
    for (int c = 1; c < header->count(); ++c) {
        if (header->isSectionHidden(c))
            continue;
        // The width needed is the larger of the contents' hint and the header's hint.
        const int need = qMax(static_cast<QAbstractItemView&>(view).sizeHintForColumn(c), header->sectionSizeHint(c));
        // Size and type as wide as they need; the date at least so.
        if (c < 3 ? header->sectionSize(c) != need : header->sectionSize(c) < need)
            header->resizeSection(c, need);
        others += header->sectionSize(c);
    }
    // Room for a vertical scroll bar that comes with more entries.
    const int bar = view.verticalScrollBar()->isVisible() ? 0 : view.verticalScrollBar()->sizeHint().width();
    const int room = view.viewport()->width() - bar - others;
    // The name column shrinks to the room left only while that room is at least twice the larger
    // of its hint and the header's minimum. It is never widened here.
    const int least = qMax(header->sectionSizeHint(0), header->minimumSectionSize()) * 2;
    if (header->sectionSize(0) > room && room >= least)
        header->resizeSection(0, room);
}

QString WindowManagerTitle(const QWidget& window)
{
    // Qt's X11 and Wayland windows append " — " and the display name to every title
    // that does not already end with it.
    QString title = window.windowTitle();
    // "[*]" is Qt's placeholder for the modified mark and is not shown in the title.
    title.remove(QStringLiteral("[*]"));
    const QString display = QGuiApplication::applicationDisplayName();
    // A title that already ends with the display name gets nothing more. For example, "Save" with
    // the display name "App" becomes "Save — App".
    if (title.isEmpty() || display.isEmpty() || title.endsWith(display))
        return title;
    return title + QString::fromUtf8(" \u2014 ") + display;
}

int WindowTitleWidth(const QWidget& window)
{
    const QString title = WindowManagerTitle(window);
    if (title.isEmpty())
        return 0;
    // The title is measured in bold, and 112 pixels are added for the rest of the bar, so a
    // 300-pixel title needs 412.
    QFont bold = window.font();
    bold.setBold(true);
    constexpr int kIconAndButtons = 112;  // icon, close button, margins of a usual title bar
    return QFontMetrics(bold).horizontalAdvance(title) + kIconAndButtons;
}

void FitWindowTitle(QWidget& window)
{
    const int need = WindowTitleWidth(window);
    if (need <= 0)
        return;
    QLayout* layout = window.layout();
    // A layout of fixed size would set the window back to its hint. So it is switched to the
    // default constraint, and the window is fixed at the title's width and the hint's height.
    if (layout && layout->sizeConstraint() == QLayout::SetFixedSize) {
        // A form of fixed size keeps it, only wider.
        layout->activate();
        const QSize hint = window.sizeHint();
        if (hint.width() >= need)
            return;
        layout->setSizeConstraint(QLayout::SetDefaultConstraint);
        window.setFixedSize(need, hint.height());
        return;
    }
    // A minimum width set here replaces the layout's, so it takes the layout's in.
    const int layoutMinimum = layout ? (layout->activate(), layout->totalMinimumSize().width()) : 0;
    const int width = qMax(need, layoutMinimum);
    if (window.minimumWidth() >= width)
        return;
    // The maximum is raised first, so the minimum never exceeds it.
    if (window.maximumWidth() < width)
        window.setMaximumWidth(width);
    window.setMinimumWidth(width);
}

// ---- StandardTexts ----

StandardTexts::StandardTexts()
{
    // Keys are kept in lower case, the form canonicalKey gives them.
    for (const auto& [k, v] : kDefaults)
        m_texts.insert(QString::fromLatin1(k).toLower(), QString::fromLatin1(v));
}

void StandardTexts::Set(const QString& key, const QString& text)
{
    const QString k = canonicalKey(key);
    // An empty text brings back the built-in text, or removes the key when there is none; Get then
    // answers an empty string.
    if (text.isEmpty()) {
        const QString d = builtIn(k);
        if (d.isEmpty()) {
            m_texts.remove(k);
        } else {
            m_texts.insert(k, d);
        }
        return;
    }
    m_texts.insert(k, text);
}

QString StandardTexts::Get(const QString& key) const
{
    // A key with no text answers an empty string.
    return m_texts.value(canonicalKey(key));
}

// ---- QtDialogService ----

TModalResult QtDialogService::showBox(const QString& text, const QString& caption, int icon,
                                      const TMsgDlgButtons& buttons)
{
    // The box starts with no buttons of its own; every button comes from the set.
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), caption, text, QMessageBox::NoButton, dialogParent());
    QList<QPair<QAbstractButton*, TMsgDlgBtn>> made;
    // Buttons are added in the set's order, with texts from the standard texts and roles from the
    // table.
    for (TMsgDlgBtn b : buttons) {
        const ButtonInfo& i = info(b);
        made.append({box.addButton(m_texts.Get(QString::fromLatin1(i.key)), i.role), b});
    }
    // Maps a button of the set back to the Qt button made for it; null when there is none.
    auto find = [&](std::optional<TMsgDlgBtn> b) -> QPushButton* {
        if (!b)
            return nullptr;
        for (const auto& [w, k] : made)
            if (k == *b)
                return qobject_cast<QPushButton*>(w);
        return nullptr;
    };
    if (QPushButton* d = find(defaultButton(buttons)))
        box.setDefaultButton(d);
    // Esc is tied to the button escapeButton picks, when it picks one.
    const auto esc = escapeButton(buttons);
    if (QPushButton* e = find(esc))
        box.setEscapeButton(e);
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    for (const auto& [w, k] : made)
        if (w == clicked)
            return ResultOf(k);
    // When the box closes without a button of the set being clicked, the escape button's result is
    // answered, or Cancel when there is none.
    return esc ? ResultOf(*esc) : TModalResult::Cancel;
}

void QtDialogService::ShowMessage(const QString& text)
{
    // Shows no icon and the application's title; the result is not used.
    showBox(text, ApplicationTitle(), QMessageBox::NoIcon, {TMsgDlgBtn::OK});
}

TModalResult QtDialogService::MessageDlg(const QString& text, TMsgDlgType type, const TMsgDlgButtons& buttons)
{
    // A Custom box takes the application's title; other types take the caption text kept for their
    // type.
    const QString caption = type == TMsgDlgType::Custom ? ApplicationTitle() : m_texts.Get(CaptionKey(type));
    return showBox(text, caption, boxIcon(type), buttons);
}

TModalResult QtDialogService::MessageBox(const QString& text, const QString& caption, const TMsgDlgButtons& buttons,
                                         TMsgDlgType icon)
{
    return showBox(text, caption, boxIcon(icon), buttons);
}

QStringList QtDialogService::OpenFileNames(const QString& caption, const QString& initialDir, const QString& filter,
                                           bool multi)
{
    TOpenFilesDialog dlg(dialogParent(), caption, initialDir, QtFileFilter(filter));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(multi ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // These helpers work on the widgets of Qt's own dialog and do nothing with a desktop's dialog.
    FitFileTypes(dlg);
    FollowProgramLanguage(dlg);
    dlg.WatchOpenButton();
    if (dlg.exec() != QDialog::Accepted)
        return {};
    QStringList chosen = dlg.Chosen();
    // Typed names can be several even in single mode, so only the first is kept.
    if (!multi && chosen.size() > 1)
        chosen = chosen.mid(0, 1);
    return chosen;
}

QString QtDialogService::SaveFileName(const QString& caption, const QString& initialDir, const QString& fileName,
                                      const QString& filter)
{
    QFileDialog dlg(dialogParent(), caption, initialDir, QtFileFilter(filter));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    FitFileTypes(dlg);
    FollowProgramLanguage(dlg);
    if (!fileName.isEmpty())
        dlg.selectFile(fileName);
    // Answers empty when the dialog is cancelled or nothing is chosen.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().first();
}

QString QtDialogService::SelectFolder(const QString& caption, const QString& startDir)
{
    QFileDialog dlg(dialogParent(), caption, startDir);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    FollowProgramLanguage(dlg);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().first();
}

TModalResult QtDialogService::ExecModal(QDialog& form)
{
    // The form is widened for its title before it runs, as the scripted service also does.
    FitWindowTitle(form);
    return ModalResultOf(form.exec());
}

void QtDialogService::SetStandardText(const QString& key, const QString& text)
{
    m_texts.Set(key, text);
}

QString QtDialogService::StandardText(const QString& key) const
{
    return m_texts.Get(key);
}

IDialogService& Dialogs()
{
    // Built on first use. An installed service takes its place, and SetDialogs(nullptr) brings the
    // Qt service back.
    static QtDialogService qtService;
    return g_dialogs ? *g_dialogs : qtService;
}

void SetDialogs(IDialogService* service)
{
    g_dialogs = service;
}

// ---- ScriptedDialogService ----

void ScriptedDialogService::QueueAnswer(TModalResult r)
{
    // MessageDlg and MessageBox take the queued answers in the order they were queued.
    m_answers.push_back(r);
}
void ScriptedDialogService::QueueFileNames(QStringList names)
{
    m_fileNames.push_back(std::move(names));
}
void ScriptedDialogService::QueueFolder(QString folder)
{
    m_folders.push_back(std::move(folder));
}
void ScriptedDialogService::QueueSaveName(QString name)
{
    m_saveNames.push_back(std::move(name));
}

// One handler per object name; a later call replaces the earlier one.
void ScriptedDialogService::OnModal(const QString& objectName, std::function<TModalResult(QDialog&)> handler)
{
    m_modal[objectName] = std::move(handler);
}

const QList<ScriptedDialogService::Shown>& ScriptedDialogService::shown() const
{
    return m_shown;
}
void ScriptedDialogService::clearShown()
{
    m_shown.clear();
}

TModalResult ScriptedDialogService::answer(const TMsgDlgButtons& buttons)
{
    if (!m_answers.empty()) {
        const TModalResult r = m_answers.front();
        m_answers.pop_front();
        return r;
    }
    // With the queue empty, the first button's result is answered, or None when there are no
    // buttons.
    return buttons.isEmpty() ? TModalResult::None : ResultOf(buttons.first());
}

void ScriptedDialogService::ShowMessage(const QString& text)
{
    // The message is only recorded; it takes no queued answer.
    m_shown.append({QStringLiteral("ShowMessage"), ApplicationTitle(), text, {TMsgDlgBtn::OK}});
}

TModalResult ScriptedDialogService::MessageDlg(const QString& text, TMsgDlgType type, const TMsgDlgButtons& buttons)
{
    const QString caption = type == TMsgDlgType::Custom ? ApplicationTitle() : m_texts.Get(CaptionKey(type));
    m_shown.append({QStringLiteral("MessageDlg"), caption, text, buttons, type});
    return answer(buttons);
}

TModalResult ScriptedDialogService::MessageBox(const QString& text, const QString& caption,
                                               const TMsgDlgButtons& buttons, TMsgDlgType icon)
{
    m_shown.append({QStringLiteral("MessageBox"), caption, text, buttons, icon});
    return answer(buttons);
}

QStringList ScriptedDialogService::OpenFileNames(const QString& caption, const QString& initialDir, const QString&,
                                                 bool multi)
{
    // Records the caption and the start folder. A queued list is answered, cut to its first name
    // when multi is false.
    m_shown.append({QStringLiteral("OpenFileNames"), caption, initialDir, {}});
    if (m_fileNames.empty())
        return {};
    QStringList names = std::move(m_fileNames.front());
    m_fileNames.pop_front();
    if (!multi && names.size() > 1)
        names = names.mid(0, 1);
    return names;
}

QString ScriptedDialogService::SaveFileName(const QString& caption, const QString&, const QString& fileName,
                                            const QString&)
{
    // Records the caption and the suggested name; the filter and the start folder are not used.
    m_shown.append({QStringLiteral("SaveFileName"), caption, fileName, {}});
    if (m_saveNames.empty())
        return {};
    QString name = std::move(m_saveNames.front());
    m_saveNames.pop_front();
    return name;
}

QString ScriptedDialogService::SelectFolder(const QString& caption, const QString& startDir)
{
    // Answers the next queued folder, or empty when none is queued.
    m_shown.append({QStringLiteral("SelectFolder"), caption, startDir, {}});
    if (m_folders.empty())
        return {};
    QString folder = std::move(m_folders.front());
    m_folders.pop_front();
    return folder;
}

TModalResult ScriptedDialogService::ExecModal(QDialog& form)
{
    FitWindowTitle(form);
    // Records the title and the object name. A form without a handler answers Cancel without being
    // run.
    m_shown.append({QStringLiteral("ExecModal"), form.windowTitle(), form.objectName(), {}});
    const auto it = m_modal.find(form.objectName());
    if (it == m_modal.end())
        return TModalResult::Cancel;
    return it->second(form);
}

void ScriptedDialogService::SetStandardText(const QString& key, const QString& text)
{
    m_texts.Set(key, text);
}

QString ScriptedDialogService::StandardText(const QString& key) const
{
    // Uses StandardTexts, so keys and aliases resolve as they do in the Qt service.
    return m_texts.Get(key);
}

}  // namespace kolba::platform
