// The Mail action opens the mail form once an assembly exists.
#include "TestEnv.h"

#include "app/StartupOperations.h"
#include "output/mailF.h"
#include "platform/DialogService.h"
#include "shell/dmHead.h"
#include "shell/uLocalization.h"

#include <gtest/gtest.h>

// Builds a data module with default paths and texts, plugs in its document operations and forms,
// and answers the modal "frmMail" dialog by counting it and cancelling. Triggering the Mail action
// before any image save filter is set opens nothing; once SaveImgFilter is set it opens the form
// exactly once. The SendMailMapi and StartVersionCheck callbacks must both be set by plugging.
TEST(MailActionTest, OpensTheMailFormAfterTheRefusals)
{
    kolba::test::TestEnv env;
    kolba::platform::ScriptedDialogService dialogs;
    kolba::platform::SetDialogs(&dialogs);
    {
        TDataModHead dm;
        dm.KolbaWorkValue->SetPathDefault(QString(), QString());
        CreateDefaultTextLists();
        const TDocumentOperationsSet set = PlugDocumentOperations(*dm.KolbaWorkValue);
        PlugForms(dm, set);
        int opened = 0;
        dialogs.OnModal("frmMail", [&](QDialog& d) {
            EXPECT_NE(dynamic_cast<TfrmMail*>(&d), nullptr);
            ++opened;
            return kolba::platform::TModalResult::Cancel;
        });
        dm.acnMail->trigger();
        EXPECT_EQ(opened, 0);  // no assembly yet
        dm.KolbaWorkValue->AssemblyParams.SaveImgFilter = "PNG|*.png";
        dm.acnMail->trigger();
        EXPECT_EQ(opened, 1);
        EXPECT_TRUE(static_cast<bool>(dm.SendMailMapi));
        EXPECT_TRUE(static_cast<bool>(dm.StartVersionCheck));
        FreeDefaultTextLists();
    }
    // The inner block has already destroyed the data module, so the dialog service is removed only
    // after nothing can still use it.
    kolba::platform::SetDialogs(nullptr);
}
