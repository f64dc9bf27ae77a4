// Application module: a non-visual object that owns one form docked into a
// panel of the main window and handles broadcast commands.
#pragma once

#include "Pattern/uCommands.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class TStringList;

enum TShowModeModule { smBrowse, smPanel, smToolBox, smTabSheet };

class TAppModule : public QObject, public TCommandReceiver {
    Q_OBJECT
public:
    explicit TAppModule(QObject* AOwner = nullptr);
    ~TAppModule() override;  // frees the form (when still alive), leaves the mediator's list

    virtual QString GetName() const = 0;
    virtual TShowModeModule GetShowMode() const = 0;
    virtual void GetOperations(TStringList& Operations) = 0;
    // Operation 0 shows the box "Есть контакт!"; other numbers do nothing.
    virtual void Execute(int Operation) = 0;
    // Handler of a broadcast command; does nothing in the base.
    void ExecCommand(TCustomCommand& Command) override;
    virtual void pcCanClose(QObject* Sender, bool& ACanClose) = 0;
    virtual void pcBtnClick(QObject* Sender) = 0;

    // The module's creation step (run by the factory right after construction):
    // the base sets the show mode; descendants call it first, then create their
    // form and dock it with DockForm. Must not broadcast through Mediator().
    virtual void DataModuleCreate();

    TMediator* Mediator() const { return FMediator; }
    void SetMediator(TMediator* m) { FMediator = m; }
    QObject* Owner() const { return FOwner; }
    void SetOwner(QObject* o);

    TShowModeModule ShowModeModule() const { return FShowModeModule; }
    QWidget* Form() const { return FForm; }

    void suppressDialogs() { FSuppressDialogs = true; }
    void allowDialogs() { FSuppressDialogs = false; }

protected:
    // Takes over the form: borderless, filling panel (when given), shown.
    void DockForm(QWidget* form, QWidget* panel);
    // Shows "Есть контакт!" for operation 0 (the behaviour every module shares).
    void ExecuteDefault(int Operation);

private:
    bool FSuppressDialogs = false;
    TMediator* FMediator = nullptr;
    TShowModeModule FShowModeModule = smBrowse;
    QObject* FOwner = nullptr;
    QPointer<QWidget> FForm;
};
