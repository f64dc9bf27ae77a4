// The auto-scan form.
#include "workspace/AutoScanF.h"

#include "Pattern/uCommands.h"
#include "shell/mdKolbaValue.h"
#include "shell/uLocalization.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

TfrmAutoScan::TfrmAutoScan(TmdKolbaWorkValue& wv, QWidget* parent) : QDialog(parent), m_wv(wv)
{
    setObjectName(QStringLiteral("frmAutoScan"));
    setWindowTitle(QStringLiteral("AutoScan"));
    auto* layout = new QHBoxLayout(this);
    lbInterval = new QLabel(QStringLiteral("Interval:"), this);
    lbInterval->setObjectName(QStringLiteral("lbInterval"));
    speInterval = new QSpinBox(this);
    speInterval->setObjectName(QStringLiteral("speInterval"));
    // Seconds: 2 to 100, starting at 5; the timer's interval is set from it in FormCreate.
    speInterval->setRange(2, 100);
    speInterval->setValue(5);
    lbSeconds = new QLabel(QStringLiteral("seconds"), this);
    lbSeconds->setObjectName(QStringLiteral("lbSeconds"));
    btnAutoScan = new QPushButton(QStringLiteral("Start AutoScan"), this);
    btnAutoScan->setObjectName(QStringLiteral("btnAutoScan"));
    btnAutoScan->setDefault(true);
    btnAutoScan->setAutoDefault(true);
    for (QWidget* w : {static_cast<QWidget*>(lbInterval), static_cast<QWidget*>(speInterval),
                       static_cast<QWidget*>(lbSeconds), static_cast<QWidget*>(btnAutoScan)})
        layout->addWidget(w);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // fixed single border
    // Created before the connections and FormCreate, which use it.
    tm = new QTimer(this);
    tm->setObjectName(QStringLiteral("tm"));
    connect(tm, &QTimer::timeout, this, [this] { tmTimer(); });
    connect(btnAutoScan, &QPushButton::clicked, this, [this] { btnAutoScanClick(); });
    connect(speInterval, &QSpinBox::valueChanged, this, [this] { speIntervalPropertiesChange(); });
    // Every child filters its own key events through eventFilter, so Escape pressed in the spin
    // box or the button still closes the form.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
    FormCreate();
}

// A key missing from the texts, or with an empty text, gives the built-in English word.
QString TfrmAutoScan::text(const char* key, const char* builtIn) const
{
    const QString t = TextOf(QString::fromLatin1(key));
    return t.isEmpty() ? QString::fromLatin1(builtIn) : t;
}

void TfrmAutoScan::FormCreate()
{
    GoLocalize();
    speIntervalPropertiesChange();
}

void TfrmAutoScan::GoLocalize()
{
    setWindowTitle(text("frmAutoScan", "AutoScan"));
    lbInterval->setText(text("lbInterval", "Interval:"));
    lbSeconds->setText(text("lbSeconds", "seconds"));
    // The label follows the timer's state, so localizing again while it runs keeps "Stop".
    btnAutoScan->setText(tm->isActive() ? text("btnAutoScanStop", "Stop") : text("btnAutoScanStart", "Start"));
}

void TfrmAutoScan::btnAutoScanClick()
{
    if (tm->isActive()) {
        tm->stop();
        btnAutoScan->setText(text("btnAutoScanStart", "Start"));
    } else {
        tm->start();
        btnAutoScan->setText(text("btnAutoScanStop", "Stop"));
    }
    // Set on both start and stop, so the next tick after a restart scans again.
    m_wv.KolbaStartEndGoScanning = true;
}

void TfrmAutoScan::speIntervalPropertiesChange()
{
    // setInterval restarts a running timer, so it is stopped first and restarted only when it ran;
    // a stopped timer stays stopped. A value of 7 gives 7000 ms.
    const bool running = tm->isActive();
    tm->stop();
    tm->setInterval(speInterval->value() * 1000);
    if (running)
        tm->start();
}

void TfrmAutoScan::tmTimer()
{
    const QString app = m_wv.AppName.toUpper();
    // Kolba scans on every tick while the flag is set, and the flag stays set.
    if (app == QLatin1String("KOLBA")) {
        if (m_wv.KolbaStartEndGoScanning)
            m_wv.GoToScanning(true);
    } else if (app == QLatin1String("QUILLMARK")) {
        // QuillMark clears the flag, so each button press sends one scan request; other
        // application names do nothing on a tick.
        if (m_wv.KolbaStartEndGoScanning) {
            m_wv.KolbaStartEndGoScanning = false;
            AppMediator().Send<TScanOptionGoScanOnly>();
        }
    }
}

void TfrmAutoScan::CloseAutoScan()
{
    close();
}

void TfrmAutoScan::keyPressEvent(QKeyEvent* e)
{
    // The press is swallowed so that QDialog does not close the form on it; the release does the
    // work.
    if (e->key() == Qt::Key_Escape) {
        e->accept();  // handled on release
        return;
    }
    QDialog::keyPressEvent(e);
}

void TfrmAutoScan::keyReleaseEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        FormKeyUp(e);
        return;
    }
    QDialog::keyReleaseEvent(e);
}

bool TfrmAutoScan::eventFilter(QObject* watched, QEvent* e)
{
    if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) &&
        static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape && watched != this) {
        if (e->type() == QEvent::KeyRelease)
            FormKeyUp(static_cast<QKeyEvent*>(e));
        e->accept();
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

void TfrmAutoScan::FormKeyUp(QKeyEvent* e)
{
    e->accept();
    // Scanning is stopped before the timer and the form, so no tick can start a new scan after the
    // stop request.
    AppMediator().Send<TScanOptionStopScanning>();
    tm->stop();
    reject();
}
