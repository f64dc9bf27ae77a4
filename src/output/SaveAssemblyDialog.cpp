// Stand-in until the save dialog for assembled pages is built.
#include "output/SaveAssemblyDialog.h"

#include "platform/DialogService.h"

namespace kolba::output {

bool ExecSaveAssemblyDialog(TmdKolbaWorkValue&)
{
    kolba::platform::Dialogs().ShowMessage(QStringLiteral("This function is not available yet."));
    return false;
}

}  // namespace kolba::output
