// The assembly options module: its form docks into the main window's right panel.
#pragma once

#include "Pattern/uAppModule.h"

#include <QPointer>

class TfrmAssemblyOption;

class TAssemblyOptionAppModule : public TAppModule {
    Q_OBJECT
public:
    explicit TAssemblyOptionAppModule(QObject* AOwner = nullptr);

    QString GetName() const override { return QStringLiteral("AssemblyOption"); }
    TShowModeModule GetShowMode() const override { return smPanel; }
    void GetOperations(TStringList&) override {}
    void Execute(int Operation) override { ExecuteDefault(Operation); }
    void ExecCommand(TCustomCommand& Command) override;
    void pcCanClose(QObject*, bool& ACanClose) override { ACanClose = true; }
    void pcBtnClick(QObject*) override {}
    void DataModuleCreate() override;

    TfrmAssemblyOption* OptionForm() const;

private:
    QPointer<TfrmAssemblyOption> m_form;
};
