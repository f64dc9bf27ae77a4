// The start-up plugs in one implementation of every subsystem's operations, and an
// operation whose subsystem is not built says so instead of doing nothing.
#include "app/StartupOperations.h"
#include "platform/DialogService.h"
#include "shell/mdKolbaValue.h"

#include <gtest/gtest.h>

TEST(StartupTest, EverySubsystemsOperationsArePlugged)
{
    TmdKolbaWorkValue wv;
    const TDocumentOperationsSet set = PlugDocumentOperations(wv);
    EXPECT_NE(wv.WorkspaceOperations(), nullptr);
    EXPECT_NE(wv.OutputOperations(), nullptr);
    EXPECT_NE(wv.OfficeOperations(), nullptr);
    EXPECT_NE(wv.NetworkOperations(), nullptr);
    EXPECT_EQ(wv.WorkspaceOperations(), set.workspace.get());
    EXPECT_EQ(wv.OutputOperations(), set.output.get());
    EXPECT_EQ(wv.OfficeOperations(), set.office.get());
    EXPECT_EQ(wv.NetworkOperations(), set.network.get());
}

// ---- the pages waiting for the gallery

#include "RecordingOperations.h"
#include "TestEnv.h"
#include "shell/MainF.h"
#include "shell/dmHead.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>

namespace {

// Records the openings and whether the gallery's actions were held during each.
struct OpeningOps : kolba::test::RecordingOperations {
    std::vector<bool> clearHeld;
    QAction* clear = nullptr;
    bool OpenFiles(int mode) override
    {
        clearHeld.push_back(clear && !clear->isEnabled());
        return RecordingOperations::OpenFiles(mode);
    }
};

void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

TEST(WaitingPagesOpener, OpensWhenIdleOnceForEveryWaitAndHoldsTheGalleryActions)
{
    kolba::test::TestEnv env;
    kolba::platform::ScriptedDialogService dialogs;
    kolba::platform::SetDialogs(&dialogs);
    {
        TDataModHead dm;
        OpeningOps ops;
        ops.Plug(*dm.KolbaWorkValue);
        ops.clear = dm.acnClear;
        TMainF window({});
        ops.calls.clear();
        bool idle = false;
        TWaitingPagesOpener opener(window, nullptr, [&] { return idle; });

        // Busy (a dialog, long work): the start-up's pages and two hand-overs wait.
        opener.RequestStartup();
        opener.RequestHandOver();
        opener.RequestHandOver();
        Pump(300);
        EXPECT_TRUE(ops.calls.empty());
        EXPECT_TRUE(opener.Pending());
        // Idle: the start-up's opening (once without printer arguments) takes every waiting page.
        idle = true;
        Pump(300);
        EXPECT_EQ(ops.calls, std::vector<std::string>({"OpenFiles(0)"}));
        EXPECT_EQ(ops.clearHeld, std::vector<bool>({true}));
        EXPECT_TRUE(dm.acnClear->isEnabled());
        EXPECT_FALSE(opener.Pending());
        // A later hand-over opens once more.
        opener.RequestHandOver();
        Pump(300);
        EXPECT_EQ(ops.calls, std::vector<std::string>({"OpenFiles(0)", "OpenFiles(0)"}));
        // An action switched off before stays off.
        dm.acnClear->setEnabled(false);
        opener.RequestHandOver();
        Pump(300);
        EXPECT_FALSE(dm.acnClear->isEnabled());
    }
    kolba::platform::SetDialogs(nullptr);
}

// By default a modal dialog holds the pages back until it is closed.
TEST(WaitingPagesOpener, AModalDialogHoldsThePagesBack)
{
    kolba::test::TestEnv env;
    kolba::platform::ScriptedDialogService dialogs;
    kolba::platform::SetDialogs(&dialogs);
    {
        TDataModHead dm;
        kolba::test::RecordingOperations ops;
        ops.Plug(*dm.KolbaWorkValue);
        TMainF window({});
        window.show();
        ops.calls.clear();
        TWaitingPagesOpener opener(window);
        QDialog box(&window);
        box.setModal(true);
        box.show();
        opener.RequestHandOver();
        Pump(300);
        EXPECT_TRUE(ops.calls.empty());
        box.hide();
        Pump(300);
        EXPECT_EQ(ops.calls, std::vector<std::string>({"OpenFiles(0)"}));
    }
    kolba::platform::SetDialogs(nullptr);
}
