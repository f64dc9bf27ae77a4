// Source selection and scan-settings dialogs of the data source manager.
// Plain QDialogs built in code, without meta objects of their own.
#include "platform/twain/DsmDialogs.h"

#include "platform/DialogService.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kolba::twain {

namespace {

// With a host dialog service only its Ok counts as accepted; otherwise the dialog runs its own
// exec loop.
bool runModal(const TwainHostWindow& host, QDialog& dlg)
{
    if (host.dialogs)
        return host.dialogs->ExecModal(dlg) == kolba::platform::TModalResult::Ok;
    return dlg.exec() == QDialog::Accepted;
}

// Any mode other than Color and Gray is captioned as line art. The combo's data keeps the device's
// own mode string.
QString modeCaption(const TwainHostWindow& host, const QString& mode)
{
    if (mode == QLatin1String("Color"))
        return HostText(host, "scanModeColour", "Colour");
    if (mode == QLatin1String("Gray"))
        return HostText(host, "scanModeGrey", "Grey");
    return HostText(host, "scanModeLineArt", "Line art");
}

// Only "Full" gets a translated caption; other page sizes show their device name.
QString pageCaption(const TwainHostWindow& host, const QString& page)
{
    return page == QLatin1String("Full") ? HostText(host, "scanAreaWhole", "Whole scan area") : page;
}

// The device's names of its usual paper sources, in the interface's language; other
// names as the device gives them.
QString sourceCaption(const TwainHostWindow& host, const QString& source)
{
    // Matching is case-insensitive through a lower-case copy. An unknown source returns the
    // device's own spelling, not the lower-case one.
    const QString s = source.toLower();
    if (s == QLatin1String("flatbed"))
        return HostText(host, "scanSourceFlatbed", "Flatbed");
    if (s == QLatin1String("automatic document feeder") || s == QLatin1String("adf") || s == QLatin1String("adf front"))
        return HostText(host, "scanSourceFeeder", "Automatic Document Feeder");
    if (s == QLatin1String("adf duplex") || s == QLatin1String("duplex"))
        return HostText(host, "scanSourceDuplex", "Document feeder, both sides");
    return source;
}

// The combo is parented to the dialog and is deleted with it. The form row pairs it with its
// label.
QComboBox* addCombo(QDialog& dlg, QFormLayout& form, const char* name, const QString& label)
{
    auto* cb = new QComboBox(&dlg);
    cb->setObjectName(QString::fromLatin1(name));
    form.addRow(label, cb);
    return cb;
}

// When v is not among the items, the combo keeps whatever it had, which is its first item once
// items were added. A stale saved value therefore shows the device's first choice.
void selectData(QComboBox* cb, const QVariant& v)
{
    const int i = cb->findData(v);
    if (i >= 0)
        cb->setCurrentIndex(i);
}

}  // namespace

// An empty host text counts as missing, so a host without a translation for key still shows the
// English text.
QString HostText(const TwainHostWindow& host, const char* key, const char* english)
{
    const QString text = host.text ? QString::fromStdString(host.text(key)) : QString();
    return text.isEmpty() ? QString::fromUtf8(english) : text;
}

// Rows are added in the order of devices, so the returned row is an index into devices. Example:
// vendor "V", model "M", name "dev0" gives the row "V M (dev0)".
int ShowSourceSelection(const TwainHostWindow& host, const std::vector<TSaneDeviceInfo>& devices, int current)
{
    QDialog dlg(host.widget);
    dlg.setObjectName(QStringLiteral("frmSelectSource"));
    dlg.setWindowTitle(HostText(host, "frmSelectSource", "Select Source"));
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(new QLabel(HostText(host, "lbSelectSources", "Sources:"), &dlg));
    auto* list = new QListWidget(&dlg);
    list->setObjectName(QStringLiteral("lstSources"));
    for (const TSaneDeviceInfo& d : devices) {
        QString text = (d.vendor + QLatin1Char(' ') + d.model).trimmed();
        text += QStringLiteral(" (") + d.name + QLatin1Char(')');
        list->addItem(text);
    }
    // An out-of-range current falls back to the first row.
    list->setCurrentRow(current >= 0 && current < int(devices.size()) ? current : 0);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(&dlg);
    QPushButton* select = buttons->addButton(HostText(host, "btnSelectSource", "Select"), QDialogButtonBox::AcceptRole);
    select->setObjectName(QStringLiteral("btnSelect"));
    select->setDefault(true);
    QPushButton* cancel = buttons->addButton(HostText(host, "btnScanCancel", "Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    // A double click chooses the item like Select does.
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dlg, &QDialog::accept);
    layout->addWidget(buttons);
    dlg.resize(420, 260);
    // An empty list has no current row (-1), so it gives -1 just as a cancel does.
    if (!runModal(host, dlg) || list->currentRow() < 0)
        return -1;
    return list->currentRow();
}

// Each combo shows captions and keeps the device's value as item data. settings is written only
// after Scan, so a cancel leaves it untouched.
bool ShowScanSettings(const TwainHostWindow& host, const TSaneDevice& device, const QString& title,
                      TScanSettings& settings)
{
    QDialog dlg(host.widget);
    dlg.setObjectName(QStringLiteral("frmScanSettings"));
    dlg.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dlg);
    auto* form = new QFormLayout();
    layout->addLayout(form);

    QComboBox* mode = addCombo(dlg, *form, "cbMode", HostText(host, "lbScanMode", "Mode:"));
    for (const QString& m : device.modes())
        mode->addItem(modeCaption(host, m), m);
    selectData(mode, settings.mode);

    QComboBox* res = addCombo(dlg, *form, "cbResolution", HostText(host, "lbScanResolution", "Resolution:"));
    const QString dpi = HostText(host, "scanResolutionDpi", "%1 dpi");
    for (int r : device.resolutions())
        res->addItem(QString(dpi).replace(QLatin1String("%1"), QString::number(r)), r);
    selectData(res, settings.dpi);

    const QStringList sources = device.sources();
    QComboBox* source = addCombo(dlg, *form, "cbSource", HostText(host, "lbScanPaperSource", "Paper source:"));
    for (const QString& s : sources)
        source->addItem(sourceCaption(host, s), s);
    selectData(source, settings.source);
    // A device with one source or none gets a disabled source choice.
    source->setEnabled(sources.size() > 1);

    QComboBox* page = addCombo(dlg, *form, "cbPageSize", HostText(host, "lbScanArea", "Scan area:"));
    for (const QString& p : device.pageSizes())
        page->addItem(pageCaption(host, p), p);
    selectData(page, settings.page);

    auto* buttons = new QDialogButtonBox(&dlg);
    QPushButton* scan = buttons->addButton(HostText(host, "btnScanStart", "Scan"), QDialogButtonBox::AcceptRole);
    scan->setObjectName(QStringLiteral("btnScan"));
    scan->setDefault(true);
    QPushButton* cancel = buttons->addButton(HostText(host, "btnScanCancel", "Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    layout->addWidget(buttons);
    // Wide enough for the device's name in the title bar, with what the window
    // manager adds to it (" — Kolba" and its buttons).
    dlg.setMinimumWidth(dlg.fontMetrics().horizontalAdvance(title + QStringLiteral(" — Kolba")) + 160);
    if (!runModal(host, dlg))
        return false;
    // A combo with no items gives an invalid QVariant, which becomes an empty string or 0 here.
    settings.mode = mode->currentData().toString();
    settings.dpi = res->currentData().toInt();
    settings.source = source->currentData().toString();
    settings.page = page->currentData().toString();
    return true;
}

// Without a host dialog service the message is dropped; nothing is printed or shown.
void ShowSourceMessage(const TwainHostWindow& host, const QString& text)
{
    if (host.dialogs)
        host.dialogs->MessageBox(text, QStringLiteral("Scanner"), {kolba::platform::TMsgDlgBtn::OK});
}

}  // namespace kolba::twain
