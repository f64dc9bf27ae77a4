// kolbaoption: the virtual printer's options program.
#include "printopt/optionF.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    kolba::printopt::TfrmOption form;
    form.show();
    return app.exec();
}
