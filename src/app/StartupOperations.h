// The document operations that the start-up hands to the work value: one
// implementation per owning subsystem. A subsystem whose operations are not
// built yet is represented by a stand-in that tells the user so.
#pragma once

#include "shell/DocumentOperations.h"

#include <memory>

class TKolbaWorkValue;
class TDataModHead;
class TScanning;

struct TDocumentOperationsSet {
    std::unique_ptr<IWorkspaceOperations> workspace;
    std::unique_ptr<IOutputOperations> output;
    std::unique_ptr<IOfficeOperations> office;
    std::unique_ptr<INetworkOperations> network;
    std::unique_ptr<TScanning> scanning;  // behind the workspace's scanning hook

    TDocumentOperationsSet();
    TDocumentOperationsSet(TDocumentOperationsSet&&) noexcept;
    ~TDocumentOperationsSet();
};

// Creates every subsystem's operations and plugs them into wv. The set must
// outlive the work value's use of them.
TDocumentOperationsSet PlugDocumentOperations(TKolbaWorkValue& wv);

// The data module's forms and connection points that other subsystems provide
// (the mail form, mail sending, the background version check of set's network).
void PlugForms(TDataModHead& dm, const TDocumentOperationsSet& set);

// The text shown by an operation whose subsystem is not built yet.
QString NotAvailableText();
