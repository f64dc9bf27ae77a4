// The auto-scan form: repeats a scan with the source's dialog hidden on a timer,
// each time only after the previous acquisition ended with an image.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
class TmdKolbaWorkValue;

class TfrmAutoScan : public QDialog {
public:
    explicit TfrmAutoScan(TmdKolbaWorkValue& wv, QWidget* parent = nullptr);

    void FormCreate();
    void btnAutoScanClick();
    void speIntervalPropertiesChange();
    void tmTimer();
    void GoLocalize();
    void CloseAutoScan();  // window message $046A

    QLabel* lbInterval = nullptr;
    QSpinBox* speInterval = nullptr;
    QLabel* lbSeconds = nullptr;
    QPushButton* btnAutoScan = nullptr;
    QTimer* tm = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;  // FormKeyUp
    // The form sees the keys before its controls do (the interval box keeps Esc).
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QString text(const char* key, const char* builtIn) const;
    void FormKeyUp(QKeyEvent* e);

    TmdKolbaWorkValue& m_wv;
};

inline constexpr int WM_KOLBA_CLOSEAUTOSCAN = 0x046A;
