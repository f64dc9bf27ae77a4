// Opening the save dialog for the assembled pages.
#include "output/SaveAssemblyDialog.h"

#include "output/SaveAssembly.h"
#include "platform/DialogService.h"
#include "shell/mdKolbaValue.h"

#include <QApplication>

namespace kolba::output {

bool ExecSaveAssemblyDialog(TmdKolbaWorkValue& wv)
{
    TfrmSaveAssembly form(wv, QApplication::activeWindow());
    return kolba::platform::Dialogs().ExecModal(form) == kolba::platform::TModalResult::Ok;
}

}  // namespace kolba::output
