// The resolution dialog: the output resolution of assembled pages and the
// matching A4 page size in pixels.
#pragma once

#include "platform/DialogService.h"

#include <QDialog>

class QGroupBox;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TKolbaWorkValue;

class TfrmDPI : public QDialog {
    Q_OBJECT
public:
    TfrmDPI(TKolbaWorkValue& wv, QWidget* parent = nullptr);
    void GoLocalize();
    // Stores the choice in the work value and its settings list.
    void btnOkClick();

    QGroupBox* rgDpi = nullptr;
    QRadioButton* rd1 = nullptr;
    QRadioButton* rd2 = nullptr;
    QRadioButton* rd4 = nullptr;
    QSpinBox* speDPI = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    TKolbaWorkValue& m_wv;
};

// Page size in pixels of the A4 page (8.27 x 11.729 inches) at dpi.
int DpiPageWidth(int dpi);
int DpiPageHeight(int dpi);

// Shows the resolution dialog through the dialog service; the caller reads
// s_dpi afterwards whatever the result.
kolba::platform::TModalResult ExecResolutionDialog(TKolbaWorkValue& wv, QWidget* parent = nullptr);
