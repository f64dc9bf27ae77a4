// kolba: CUPS backend of the Kolba virtual printer (device URI kolba:/).
//   kolba                                      list the devices
//   kolba job-id user title copies options [file]   print a job (stdin without file)
#include "app/backend/BackendMain.h"

int main(int argc, char* argv[])
{
    return kolba::backend::BackendMain(argc, argv);
}
