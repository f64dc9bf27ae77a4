// Base of the application modules.
#include "Pattern/uAppModule.h"

#include "platform/DialogService.h"

#include <QVBoxLayout>

#include <algorithm>

TAppModule::TAppModule(QObject* AOwner) : QObject(AOwner), FOwner(AOwner) {}

TAppModule::~TAppModule()
{
    if (FMediator) {
        auto& list = FMediator->ModuleList();
        list.erase(std::remove(list.begin(), list.end(), static_cast<TCommandReceiver*>(this)), list.end());
    }
    delete FForm.data();  // the form may already be gone with its panel
}

void TAppModule::ExecCommand(TCustomCommand& Command)
{
    (void)Command;
}

void TAppModule::DataModuleCreate()
{
    FShowModeModule = smBrowse;
}

void TAppModule::SetOwner(QObject* o)
{
    FOwner = o;
    setParent(o);
}

void TAppModule::DockForm(QWidget* form, QWidget* panel)
{
    FForm = form;
    if (!form)
        return;
    form->setWindowFlags(Qt::Widget | Qt::FramelessWindowHint);  // a form made in its panel is one already
    if (panel) {
        QLayout* layout = panel->layout();
        if (!layout) {
            layout = new QVBoxLayout(panel);  // owned by the panel
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
        }
        layout->addWidget(form);  // fills the panel
    }
    form->show();
}

void TAppModule::ExecuteDefault(int Operation)
{
    if (Operation == 0)
        kolba::platform::Dialogs().ShowMessage(QStringLiteral("Есть контакт!"));
}
