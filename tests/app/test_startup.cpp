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
