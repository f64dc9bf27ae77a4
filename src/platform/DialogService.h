// Every message box and modal dialog of the programs goes through this service,
// so tests can answer them without a person.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QTreeView;
#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace kolba::platform {

enum class TMsgDlgType { Warning, Error, Information, Confirmation, Custom };
enum class TMsgDlgBtn { Yes, No, OK, Cancel, Abort, Retry, Ignore, All, NoToAll, YesToAll, Help, Close };
using TMsgDlgButtons = QList<TMsgDlgBtn>;
enum class TModalResult { None, Ok, Cancel, Abort, Retry, Ignore, Yes, No, Close, Help, All, NoToAll, YesToAll };

// The result a button gives (OK -> Ok, Yes -> Yes...).
TModalResult ResultOf(TMsgDlgBtn button);
// Key of the standard text of a button ("SMsgDlgYes", "SMsgDlgOK"...) and of a box type's caption
// ("SMsgDlgWarning", "SMsgDlgError", "SMsgDlgInformation", "SMsgDlgConfirm"; "" for Custom).
// The short names "mbYes", "mbOK"... are accepted as other spellings of the button keys.
QString ButtonKey(TMsgDlgBtn button);
QString CaptionKey(TMsgDlgType type);
// The modal result a form's QDialog::result() stands for: Rejected (0) -> Cancel, Accepted (1) -> Ok,
// any other value is taken as a TModalResult number (a form ends with done(int(TModalResult::Yes))).
TModalResult ModalResultOf(int dialogResult);
// The caption of ShowMessage and of Custom boxes: the application's display name.
QString ApplicationTitle();
// "Images|*.png;*.jpg|All|*.*" -> "Images (*.png *.jpg);;All (*.*)"; a filter without '|' is kept.
QString QtFileFilter(const QString& filter);

// Widens a file dialog of Qt's own so its file-type list shows the longest type whole.
void FitFileTypes(QFileDialog& dialog);
// A file dialog of Qt's own in the program's language: dates in the default locale
// (Qt's model writes them in the system's), and a side list wide enough for its
// entries. Does nothing to a desktop's dialog.
void FollowProgramLanguage(QFileDialog& dialog);
// The file list's size and type columns as wide as their entries and heading; the
// name column narrower where the list has no room for all columns.
void FitFileColumns(QTreeView& view);
// The date that such a dialog shows for a row of its file list, in the default locale
// (empty for another model).
QString FileDialogDateText(const QModelIndex& index);

// The title as the window manager shows it: the window's title with " — " and the
// application's display name after it, as Qt's X11 windows give it.
QString WindowManagerTitle(const QWidget& window);
// The width a window needs to show its whole title in the window manager's title bar
// (bold title text, the window's icon and buttons). FitWindowTitle widens a form to it.
int WindowTitleWidth(const QWidget& window);
void FitWindowTitle(QWidget& window);

class IDialogService {
public:
    virtual ~IDialogService() = default;
    virtual void ShowMessage(const QString& text) = 0;  // plain box, application title as caption
    virtual TModalResult MessageDlg(const QString& text, TMsgDlgType type, const TMsgDlgButtons& buttons) = 0;
    // icon: the picture of the box (Warning, Error, Information, Confirmation); Custom shows none.
    virtual TModalResult MessageBox(const QString& text, const QString& caption, const TMsgDlgButtons& buttons,
                                    TMsgDlgType icon = TMsgDlgType::Custom) = 0;
    // Empty list = cancelled.
    virtual QStringList OpenFileNames(const QString& caption, const QString& initialDir, const QString& filter,
                                      bool multi) = 0;
    // "" = cancelled.
    virtual QString SaveFileName(const QString& caption, const QString& initialDir, const QString& fileName,
                                 const QString& filter) = 0;
    virtual QString SelectFolder(const QString& caption, const QString& startDir) = 0;  // "" = cancelled
    virtual TModalResult ExecModal(
        QDialog& form) = 0;  // scripted service calls a handler registered for form.objectName()
    // Standard captions and button texts (localized): keys such as "mbYes", "SMsgDlgWarning".
    virtual void SetStandardText(const QString& key, const QString& text) = 0;
    virtual QString StandardText(const QString& key) const = 0;
};

// The table of standard texts both services share: English defaults, overridable per key.
// Keys compare without regard to case; setting "" restores the built-in text.
class StandardTexts {
public:
    StandardTexts();
    void Set(const QString& key, const QString& text);
    QString Get(const QString& key) const;  // "" when unknown

private:
    QMap<QString, QString> m_texts;
};

// Qt Widgets implementation (QMessageBox, QFileDialog, QDialog::exec).
class QtDialogService : public IDialogService {
public:
    void ShowMessage(const QString& text) override;
    TModalResult MessageDlg(const QString& text, TMsgDlgType type, const TMsgDlgButtons& buttons) override;
    TModalResult MessageBox(const QString& text, const QString& caption, const TMsgDlgButtons& buttons,
                            TMsgDlgType icon = TMsgDlgType::Custom) override;
    QStringList OpenFileNames(const QString& caption, const QString& initialDir, const QString& filter,
                              bool multi) override;
    QString SaveFileName(const QString& caption, const QString& initialDir, const QString& fileName,
                         const QString& filter) override;
    QString SelectFolder(const QString& caption, const QString& startDir) override;
    TModalResult ExecModal(QDialog& form) override;
    void SetStandardText(const QString& key, const QString& text) override;
    QString StandardText(const QString& key) const override;

private:
    TModalResult showBox(const QString& text, const QString& caption, int icon, const TMsgDlgButtons& buttons);
    StandardTexts m_texts;
};

IDialogService& Dialogs();
void SetDialogs(IDialogService* service);  // nullptr restores the Qt implementation

// For tests: records what was shown and answers from queues.
class ScriptedDialogService : public IDialogService {
public:
    struct Shown {
        QString kind, caption, text;
        TMsgDlgButtons buttons;
        TMsgDlgType icon = TMsgDlgType::Custom;  // MessageDlg: its type; MessageBox: its icon
    };
    void QueueAnswer(TModalResult r);        // answers for MessageDlg/MessageBox, in order; default: first button
    void QueueFileNames(QStringList names);  // default when none is queued: cancelled
    void QueueFolder(QString folder);
    void QueueSaveName(QString name);
    // Called by ExecModal for a form of that objectName; without one ExecModal gives Cancel.
    void OnModal(const QString& objectName, std::function<TModalResult(QDialog&)> handler);
    const QList<Shown>& shown() const;
    void clearShown();

    // kind is "ShowMessage", "MessageDlg", "MessageBox", "OpenFileNames", "SaveFileName",
    // "SelectFolder" or "ExecModal"; caption as the Qt service would show it; text is the message,
    // the initial folder (open, folder), the proposed file name (save) or the form's objectName.
    void ShowMessage(const QString& text) override;
    TModalResult MessageDlg(const QString& text, TMsgDlgType type, const TMsgDlgButtons& buttons) override;
    TModalResult MessageBox(const QString& text, const QString& caption, const TMsgDlgButtons& buttons,
                            TMsgDlgType icon = TMsgDlgType::Custom) override;
    QStringList OpenFileNames(const QString& caption, const QString& initialDir, const QString& filter,
                              bool multi) override;
    QString SaveFileName(const QString& caption, const QString& initialDir, const QString& fileName,
                         const QString& filter) override;
    QString SelectFolder(const QString& caption, const QString& startDir) override;
    TModalResult ExecModal(QDialog& form) override;
    void SetStandardText(const QString& key, const QString& text) override;
    QString StandardText(const QString& key) const override;

private:
    TModalResult answer(const TMsgDlgButtons& buttons);

    std::deque<TModalResult> m_answers;
    std::deque<QStringList> m_fileNames;
    std::deque<QString> m_folders;
    std::deque<QString> m_saveNames;
    std::map<QString, std::function<TModalResult(QDialog&)>> m_modal;
    QList<Shown> m_shown;
    StandardTexts m_texts;
};

}  // namespace kolba::platform
