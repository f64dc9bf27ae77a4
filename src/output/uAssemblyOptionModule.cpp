// The assembly options module.
#include "output/uAssemblyOptionModule.h"

#include "shell/dmHead.h"

TAssemblyOptionAppModule::TAssemblyOptionAppModule(QObject* AOwner) : TAppModule(AOwner) {}

void TAssemblyOptionAppModule::DataModuleCreate()
{
    TAppModule::DataModuleCreate();
    auto* form = new QWidget();  // owned by this module (DockForm)
    form->setObjectName(QStringLiteral("frmAssemblyOption"));
    DockForm(form, DataModHead ? DataModHead->pnlRightControl.data() : nullptr);
}

void TAssemblyOptionAppModule::ExecCommand(TCustomCommand& Command)
{
    (void)Command;
}
