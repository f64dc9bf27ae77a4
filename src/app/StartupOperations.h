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
    TDocumentOperationsSet& operator=(TDocumentOperationsSet&&) noexcept;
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

// ---- pages waiting for the gallery

class TMainF;
class TMemData;
class TWorkspaceOperations;

#include "workspace/GalleryStore.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

// Opens the pages that wait for the gallery (the printer's in indocs) at start and at
// every later start that hands over to this one, when the program can take them: no
// modal dialog open, no long work holding input, one opening at a time. While pages
// open, the window stays usable, and the actions that would change the gallery or its
// folders under the opening wait.
class TWaitingPagesOpener final : public QObject {
public:
    // idle: whether the program can take pages now; by default the rule above.
    explicit TWaitingPagesOpener(TMainF& window, TWorkspaceOperations* workspace = nullptr,
                                 std::function<bool()> idle = {});
    ~TWaitingPagesOpener() override;

    // The start-up's opening (once per printer argument, once without one).
    void RequestStartup();
    // A later start handed over: the window comes to the front, the pages follow.
    void RequestHandOver();
    bool Opening() const { return m_opening; }
    bool Pending() const { return m_startup || m_handOvers > 0; }

private:
    void tick();
    bool idleNow() const;

    TMainF& m_window;
    TWorkspaceOperations* m_workspace;
    std::function<bool()> m_idle;
    QTimer m_timer;
    bool m_startup = false;
    int m_handOvers = 0;
    bool m_opening = false;
};

// Asks whether to bring back the pages of runs that ended without closing (a crash, a
// kill, the end of the session; TWorkspaceOperations::LeftBehindPages): Yes and the
// next opening of the printer output takes them first, as they were; No keeps them
// for the next start. True when agreed.
bool OfferLeftBehindPages(const std::vector<kolba::workspace::TGalleryPage>& pages, TWorkspaceOperations& workspace);

// What a start says when another Kolba window holds the folders and does not answer;
// %1 is the indocs folder.
QString AnotherWindowText();
