// The worker thread of one version check.
#pragma once

#include <QString>
#include <QThread>

class TNetworkOperations;

class TNewThread : public QThread {
    Q_OBJECT
public:
    explicit TNewThread(TNetworkOperations& ops);

    QString ver_kolba;  // the version the check found; "" when none

protected:
    // ver_kolba := CheckNewVersion (an error ends the check silently); then
    // UpdateFooterVersion runs on the GUI thread through a blocking call.
    void run() override;

private:
    void UpdateFooterVersion();

    TNetworkOperations& m_ops;
};
