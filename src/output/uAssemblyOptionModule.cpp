// The assembly options module.
#include "output/uAssemblyOptionModule.h"

#include "Pattern/uCommands.h"
#include "output/AssemblyOptionF.h"
#include "shell/dmHead.h"

TAssemblyOptionAppModule::TAssemblyOptionAppModule(QObject* AOwner) : TAppModule(AOwner) {}

void TAssemblyOptionAppModule::DataModuleCreate()
{
    TAppModule::DataModuleCreate();
    if (!DataModHead)
        return;
    // Made in its panel: moving a built form there costs a pass over every control.
    auto* form =
        new TfrmAssemblyOption(*DataModHead, DataModHead->pnlRightControl.data());  // owned by this module (DockForm)
    m_form = form;
    DockForm(form, DataModHead->pnlRightControl.data());
}

void TAssemblyOptionAppModule::ExecCommand(TCustomCommand& Command)
{
    if (!m_form)
        return;
    if (Command.Is<TChangeLanguage>())
        m_form->GoLocalize();
    else if (Command.Is<TAssemblyOptionAssemblyShow>())
        m_form->ShowTAB(0);
    else if (Command.Is<TAssemblyOptionOCRShow>())
        m_form->ShowTAB(1);
}

TfrmAssemblyOption* TAssemblyOptionAppModule::OptionForm() const
{
    return m_form;
}
