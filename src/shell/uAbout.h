// The About box: the program's picture, its file version, links to the maker's
// web page and support mail, and a Close button.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    // Shows the file version in Label2, then GoLocalize.
    explicit TfrmAbout(QWidget* parent = nullptr);

    void GoLocalize();
    void btnCloseClick();
    void lbSiteClick();  // the maker's web page
    void lbMailClick();  // a new mail to the support address, subject AppName

    QLabel* imgLogo = nullptr;
    QLabel* Label1 = nullptr;  // "ver."
    QLabel* Label2 = nullptr;  // the file version
    QLabel* lbSite = nullptr;
    QLabel* lbMail = nullptr;
    QPushButton* btnClose = nullptr;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The About action: the box, modal through the dialog service, freed when closed.
void ShowAboutBox();
