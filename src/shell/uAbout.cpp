// The About box.
#include "shell/uAbout.h"

#include "platform/DialogService.h"
#include "platform/Shell.h"
#include "shell/dmHead.h"
#include "shell/uLocalization.h"
#include "shell/uUtils.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStyle>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

// Returns the work value's AppName when DataModHead, its work value and a non-empty name all
// exist, otherwise the literal fallback. The site text, the mail text and the mail subject all go
// through it.
QString appName()
{
    if (DataModHead && DataModHead->KolbaWorkValue && !DataModHead->KolbaWorkValue->AppName.isEmpty())
        return DataModHead->KolbaWorkValue->AppName;
    return QStringLiteral("Kolba");
}

// Builds a label that looks like a link: pointing-hand cursor, 9-point font and red text. The
// underline on hover and the click come from TfrmAbout::eventFilter, so each caller must install
// that filter on the label.
QLabel* linkLabel(const QString& name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setCursor(Qt::PointingHandCursor);
    QFont f = label->font();
    f.setPointSize(9);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: red;"));
    return label;
}

}  // namespace

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAbout"));
    // CustomizeWindowHint turns off Qt's default title-bar hints, and WindowTitleHint adds the
    // title back. The result is a fixed-size dialog whose title bar has no other buttons, so
    // btnClose is the way out.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Without auto-fill, the white Window colour set in the palette below would not be painted
    // behind the child widgets.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    imgLogo = new QLabel(this);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setAlignment(Qt::AlignCenter);
    // The logo is the application's window icon, or the style's standard computer icon when none
    // is set. It is drawn at 128×128.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    imgLogo->setPixmap(icon.pixmap(128, 128));
    layout->addWidget(imgLogo);

    auto* versionRow = new QHBoxLayout();
    Label1 = new QLabel(QStringLiteral("ver."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    QFont vf = Label2->font();
    vf.setBold(true);
    vf.setPointSize(14);
    Label2->setFont(vf);
    // The version number is drawn in the palette's Highlight colour rather than the normal text
    // colour.
    Label2->setForegroundRole(QPalette::Highlight);
    versionRow->addStretch(1);
    versionRow->addWidget(Label1);
    versionRow->addWidget(Label2);
    versionRow->addStretch(1);
    layout->addLayout(versionRow);

    lbSite = linkLabel(QStringLiteral("lbSite"), MakerWebPage(appName()), this);
    lbMail = linkLabel(QStringLiteral("lbMail"), MakerSupportMail(appName()), this);
    // Both links are centred and watched by this dialog's eventFilter, which turns a hover into an
    // underline and a left release into a click.
    for (QLabel* l : {lbSite, lbMail}) {
        l->setAlignment(Qt::AlignCenter);
        l->installEventFilter(this);
        layout->addWidget(l);
        // An address the settings do not name is no link.
        l->setVisible(!l->text().isEmpty());
    }

    btnClose = new QPushButton(this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // The running program's version, then the texts of the current language.
    Label2->setText(GetAppFileVersion());
    GoLocalize();
    // SetFixedSize makes the dialog take its layout's size hint and stop the user from resizing
    // it. It is set after the texts are filled in, so the size fits the localized caption and
    // button.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TfrmAbout::GoLocalize()
{
    // Only the caption and the button are localized. The link texts and "ver." stay as they were
    // set in the constructor.
    setWindowTitle(TextOf(QStringLiteral("frmAboutCaption")));
    btnClose->setText(TextOf(QStringLiteral("btnAboutClose")));
}

void TfrmAbout::btnCloseClick()
{
    done(QDialog::Accepted);
}

void TfrmAbout::lbSiteClick()
{
    // The label is hidden when the address is empty, so this check only guards direct calls.
    if (MakerWebPage(appName()).isEmpty())
        return;
    kolba::platform::Shell().OpenDocument(MakerWebPage(appName()));
}

void TfrmAbout::lbMailClick()
{
    if (MakerSupportMail(appName()).isEmpty())
        return;
    // The result has the form mailto:<support address>?subject=<AppName>, opened by the platform
    // shell.
    QUrl url(QStringLiteral("mailto:") + MakerSupportMail(appName()));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), appName());
    url.setQuery(query);
    kolba::platform::Shell().OpenDocument(url.toString());
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event)
{
    // Only lbSite and lbMail are handled. Enter underlines the label, Leave removes the underline,
    // and a left-button release acts as the click.
    auto* label = qobject_cast<QLabel*>(watched);
    if (label && (label == lbSite || label == lbMail)) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
            QFont f = label->font();
            f.setUnderline(event->type() == QEvent::Enter);
            label->setFont(f);
        } else if (event->type() == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (label == lbSite)
                lbSiteClick();
            else
                lbMailClick();
        }
    }
    // The event is never swallowed here, so the label still receives it after the hover or click
    // handling.
    return QDialog::eventFilter(watched, event);
}

void ShowAboutBox()
{
    // The box lives on the stack, parented to the active window, and is destroyed when the modal
    // run returns. Its result is not used.
    TfrmAbout box(QApplication::activeWindow());
    kolba::platform::Dialogs().ExecModal(box);
}
