// kolbaoption: the virtual printer's options program.
#include "printopt/optionF.h"

#include <QApplication>

#include <csignal>

int main(int argc, char* argv[])
{
    // Under a file-size limit a write then fails with EFBIG, which the program reports.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    kolba::printopt::TfrmOption form;
    form.show();
    return app.exec();
}
