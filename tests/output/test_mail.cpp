// The mail dialog and SendMailMapi: attachments in page order, the joined
// multi-page file, the stored settings and the result texts of the mail command.
#include "SmallDisk.h"
#include "TestEnv.h"

#include "output/SendMailMapi.h"
#include "output/mailF.h"
#include "platform/CheckedFile.h"
#include "platform/DialogService.h"
#include "platform/SimpleMapi.h"
#include "shell/dmHead.h"
#include "shell/uLocalization.h"

#include <FreeImage.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

using kolba::platform::ScriptedDialogService;

namespace {

struct MailFixture : ::testing::Test {
    kolba::test::TestEnv env;
    ScriptedDialogService dialogs;
    std::unique_ptr<TDataModHead> dm;
    QString script, argsFile;

    void SetUp() override
    {
        kolba::platform::SetDialogs(&dialogs);
        dm = std::make_unique<TDataModHead>();
        wv().SetPathDefault(QString(), QString());
        CreateDefaultTextLists();
        dm->mdAssembly->Open();
        argsFile = env.root() + "/mail-args";
        // By default the command succeeds; tests that need another exit status call useMailCommand
        // again.
        useMailCommand(0);
    }
    void TearDown() override
    {
        FreeDefaultTextLists();
        dm.reset();
        kolba::platform::SetDialogs(nullptr);
    }
    TmdKolbaWorkValue& wv() { return *dm->KolbaWorkValue; }

    // A mail command that writes its arguments, one a line, and exits with `code`.
    void useMailCommand(int code, const QString& program = {})
    {
        // The file name carries the exit status, so each status gets its own script, and calling
        // again with the same status rewrites that file.
        script = env.root() + QString("/mail-%1.sh").arg(code);
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // printf '%s\n' "$@" writes one argument per line, so an argument containing spaces, such
        // as a subject, is read back as one entry.
        f.write(QString("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\nexit %2\n").arg(argsFile).arg(code).toUtf8());
        f.close();
        // The owner needs execute permission, or the command could not be started at all.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // A non-null program replaces the script in the registry, which is how a test names a mail
        // program that does not exist; the default {} is a null QString, so the script is used.
        env.writeRegistry("[SOFTWARE\\Kolba]\nmail_command=" + (program.isNull() ? script : program) + "\n");
    }
    // Returns an empty list when argsFile is missing. Otherwise the final newline's empty entry is
    // dropped, so "a\nb\n" gives ["a", "b"].
    QStringList mailArguments()
    {
        QFile f(argsFile);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    // Appends an assembly record; writes its page file unless `write` is false.
    QString addPage(const QString& name, const char* format, bool write = true)
    {
        const QString path = wv().Path_Assembly + name;
        if (write) {
            // TIFF pages are saved through FreeImage; any other format name goes to QImage::save.
            if (QByteArray(format) == "TIFF") {
                FIBITMAP* b = FreeImage_Allocate(40, 30, 24);
                EXPECT_TRUE(FreeImage_Save(FIF_TIFF, b, QFile::encodeName(path).constData(), 0));
                FreeImage_Unload(b);
            } else {
                QImage img(40, 30, QImage::Format_RGB32);
                img.fill(Qt::white);
                EXPECT_TRUE(img.save(path, format));
            }
        }
        // The record points at its page file even when write is false, which lets a test list a
        // page whose file is missing.
        TMemData* md = dm->mdAssembly;
        md->Append();
        md->FieldByName("num").SetAsInteger(md->RecordCount() + 1);
        md->FieldByName("name_img").SetAsString(name);
        md->FieldByName("image_path").SetAsString(path);
        md->Post();
        return path;
    }
    // Returns the text of each message shown so far, in the order they were shown.
    QStringList shownTexts() const
    {
        QStringList t;
        for (const auto& s : dialogs.shown())
            t << s.text;
        return t;
    }
};

TEST_F(MailFixture, GroupFilesAttachesThePagesInOrderThenTheExtraFiles)
{
    const QString p1 = addPage("Assembly_1.png", "PNG");
    // The second page's record exists but its file does not, so its path must be missing from the
    // arguments while pages 1, 3 and 4 keep their order.
    addPage("Assembly_2.png", "PNG", false);  // missing: left out
    const QString p3 = addPage("Assembly_3.png", "PNG");
    const QString p4 = addPage("Assembly_4.png", "PNG");
    const QString extra = env.root() + "/notes.txt";
    QFile(extra).open(QIODevice::WriteOnly);

    TfrmMail form(*dm);
    EXPECT_FALSE(form.rbt1Mail->isEnabled());  // PNG pages cannot be joined
    EXPECT_EQ(form.lbPrefixExtMail->text(), "###.png");
    EXPECT_EQ(form.windowTitle(), "Mail");
    EXPECT_EQ(form.Label3->text(), "Attachments:");  // the Russian design text, in English
    form.txtAddr->setText("someone@mail.test");
    form.txtSubject->setText("Pages");
    form.lbAttachment->addItem(extra);
    form.btnMailSend->click();

    // The extra file comes after all the pages, and the recipient comes last.
    EXPECT_EQ(mailArguments(), (QStringList{"--utf8", "--subject", "Pages", "--attach", p1, "--attach", p3, "--attach",
                                            p4, "--attach", extra, "--to", "someone@mail.test"}));
    EXPECT_EQ(shownTexts(), QStringList{"The message was handed to the mail program."});
    // A successful send stores the address, the subject and the show-dialog flag.
    const TStringList& p = wv().paramsINI;
    EXPECT_EQ(p.Values("mail_adr"), "someone@mail.test");
    EXPECT_EQ(p.Values("mail_sub"), "Pages");
    EXPECT_EQ(p.Values("cbShowMailDialogYes"), "1");
    EXPECT_TRUE(form.isVisible() || form.result() == 0);  // the dialog stays open

    // A second form reads the stored values back into its fields.
    TfrmMail again(*dm);  // the stored values come back
    EXPECT_EQ(again.txtAddr->text(), "someone@mail.test");
    EXPECT_EQ(again.txtSubject->text(), "Pages");
    EXPECT_TRUE(again.cbShowMailDialog->isChecked());
}

// The mail program always shows its compose window: the box says so and cannot be
// unticked, whatever was stored; the success text says where the message went.
TEST_F(MailFixture, ShowDialogBoxIsTickedAndFixedWithItsReason)
{
    // A stored "0" is ignored; the box is still ticked and disabled.
    wv().paramsINI.SetValues("cbShowMailDialogYes", "0");
    TfrmMail form(*dm);
    EXPECT_TRUE(form.cbShowMailDialog->isChecked());
    EXPECT_FALSE(form.cbShowMailDialog->isEnabled());
    EXPECT_EQ(form.cbShowMailDialog->toolTip(),
              "The mail program always opens its window for the new message on this system");
    EXPECT_EQ(TextOf("SUCCESS_SUCCESS"), "The message was handed to the mail program.");
}

TEST_F(MailFixture, MultiPageModeAttachesOneJoinedTiffFromTheTmpFolder)
{
    // All pages are TIFF, which enables the option to join them into one file.
    for (int i = 1; i <= 3; ++i)
        addPage(QString("Assembly_%1.tiff").arg(i), "TIFF");
    TfrmMail form(*dm);
    ASSERT_TRUE(form.rbt1Mail->isEnabled());
    EXPECT_EQ(form.lbPrefixExtMail->text(), "###.tiff");
    EXPECT_EQ(form.editPrefixMail->text(), "Assembly_");
    form.rbt1Mail->setChecked(true);
    form.txtAddr->setText("someone");
    form.btnMailSend->click();

    // The joined file is named from the prefix field plus the page extension and placed in
    // Path_Tmp. With no subject given, no --subject argument is passed.
    const QString joined = wv().Path_Tmp + "Assembly_.tiff";
    EXPECT_EQ(mailArguments(), (QStringList{"--utf8", "--attach", joined, "--to", "someone"}));
    FIMULTIBITMAP* multi =
        FreeImage_OpenMultiBitmap(FIF_TIFF, QFile::encodeName(joined).constData(), FALSE, TRUE, FALSE, 0);
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(FreeImage_GetPageCount(multi), 3);
    FreeImage_CloseMultiBitmap(multi, 0);

    form.btnMailSend->click();  // the next send replaces the joined file
    multi = FreeImage_OpenMultiBitmap(FIF_TIFF, QFile::encodeName(joined).constData(), FALSE, TRUE, FALSE, 0);
    ASSERT_NE(multi, nullptr);
    // Still three pages after the second send, not six, so the joined file is rewritten rather
    // than appended to.
    EXPECT_EQ(FreeImage_GetPageCount(multi), 3);
    FreeImage_CloseMultiBitmap(multi, 0);
}

TEST_F(MailFixture, PrefixTakesOnlyPlainFileNameCharacters)
{
    TfrmMail form(*dm);
    int pos = 0;
    QString bad = "../x";
    // A path like "../x" must not pass, while spaces and underscores in "My pages_2" are accepted.
    EXPECT_NE(form.editPrefixMail->validator()->validate(bad, pos), QValidator::Acceptable);
    QString good = "My pages_2";
    EXPECT_EQ(form.editPrefixMail->validator()->validate(good, pos), QValidator::Acceptable);
}

TEST_F(MailFixture, EmptyAddressSendsAndStoresNothing)
{
    addPage("Assembly_1.png", "PNG");
    TfrmMail form(*dm);
    // An address of only spaces counts as empty.
    form.txtAddr->setText("   ");
    form.txtSubject->setText("x");
    form.btnMailSend->click();
    EXPECT_EQ(shownTexts(), QStringList{"Field E-MAIL is empty"});
    // Neither the command runs nor the subject is stored when the address is refused.
    EXPECT_FALSE(QFile::exists(argsFile));
    EXPECT_EQ(wv().paramsINI.IndexOfName("mail_sub"), -1);
}

TEST_F(MailFixture, AddingAndDroppingAttachments)
{
    TfrmMail form(*dm);
    // The add button takes its file names from the queued file dialog answer.
    dialogs.QueueFileNames({"/a/one.pdf", "/a/two.pdf"});
    form.btnAttAddClick();
    ASSERT_EQ(form.lbAttachment->count(), 2);
    form.btnAttDropClick();  // nothing selected: nothing removed
    EXPECT_EQ(form.lbAttachment->count(), 2);
    form.lbAttachment->setCurrentRow(0);
    form.btnAttDropClick();
    ASSERT_EQ(form.lbAttachment->count(), 1);
    EXPECT_EQ(form.lbAttachment->item(0)->text(), "/a/two.pdf");
}

// exit is the status the script ends with, code is the value SendMailMapi must return, and text is
// the single message it must show.
struct ExitCase {
    int exit;
    unsigned long code;
    const char* text;
};

class MailResultTest : public MailFixture, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(MailResultTest, ExitStatusSelectsTheResultText)
{
    const ExitCase& c = GetParam();
    useMailCommand(c.exit);
    // Arguments are the subject, three empty strings, the address, its "SMTP:" form, no
    // attachments and two false flags.
    EXPECT_EQ(SendMailMapi("s", "", "", "", "a@b.test", "SMTP:a@b.test", {}, false, false), c.code);
    EXPECT_EQ(shownTexts(), QStringList{QString::fromUtf8(c.text)});
}

// Statuses 1 and 4 both give code 2 with the same unspecified-error text.
const ExitCase kExits[] = {
    {0, 0, "The message was handed to the mail program."},
    {1, 2, "One or more unspecified errors occurred; no message was sent."},
    {2, 11, "The specified attachment was not found; no message was sent."},
    {3, 3, "No mail program was found; no message was sent."},
    {4, 2, "One or more unspecified errors occurred; no message was sent."},
    {5, 12, "The specified attachment could not be opened; no message was sent."},
};
INSTANTIATE_TEST_SUITE_P(Exits, MailResultTest, ::testing::ValuesIn(kExits));

TEST_F(MailFixture, SilentSuccessShowsNothingButFailuresStillShow)
{
    // With both trailing flags true, a success shows no message at all.
    EXPECT_EQ(SendMailMapi("s", "", "", "", "a@b.test", "SMTP:a@b.test", {}, true, true), 0u);
    EXPECT_TRUE(dialogs.shown().isEmpty());
    useMailCommand(4);
    // The same flags still let the failure text from status 4 through.
    SendMailMapi("s", "", "", "", "a@b.test", "SMTP:a@b.test", {}, true, true);
    EXPECT_EQ(dialogs.shown().size(), 1);
}

TEST_F(MailFixture, NoMailProgramOrMissingAttachmentIsReportedAndNothingRuns)
{
    useMailCommand(0, env.root() + "/no-such-mailer");
    // A mail program that does not exist gives code 3.
    EXPECT_EQ(SendMailMapi("s", "", "", "", "a", "SMTP:a", {}, false, false), 3u);
    useMailCommand(0);
    // A missing attachment gives code 11, and argsFile stays absent, so the attachment is checked
    // before the command is started.
    EXPECT_EQ(SendMailMapi("s", "", "", "", "a", "SMTP:a", {env.root() + "/gone.png"}, false, false), 11u);
    EXPECT_FALSE(QFile::exists(argsFile));
    EXPECT_EQ(shownTexts(), (QStringList{"No mail program was found; no message was sent.",
                                         "The specified attachment was not found; no message was sent."}));
}

TEST_F(MailFixture, UnknownCodeHasItsOwnText)
{
    EXPECT_EQ(MapiResultKey(14), "MAPI_E_UNKNOWN_RECIPIENT");
    EXPECT_EQ(MapiResultKey(21), "MAPI_E_AMBIGUOUS_RECIPIENT");
    // Code 4 maps to MAPI_E_UNKNOW_CODE, spelled as it stands.
    EXPECT_EQ(MapiResultKey(4), "MAPI_E_UNKNOW_CODE");
    // Code 99 has no key of its own, and the key it gets has the generic unknown-error text.
    EXPECT_EQ(TextOf(MapiResultKey(99)), "MAPISendMail failed with an unknown error code.");
}

// The real xdg-email, with the mail program it starts replaced through MAILER.
TEST_F(MailFixture, RealXdgEmailHandsTheMessageToTheMailProgram)
{
    if (QStandardPaths::findExecutable("xdg-email").isEmpty())
        GTEST_SKIP() << "xdg-email is not installed";
    useMailCommand(0);
    env.writeRegistry("[SOFTWARE\\Kolba]\n");  // the default command: xdg-email
    // xdg-email starts the program named in MAILER, here the recording script, which then gets the
    // whole message as one mailto URI.
    qputenv("MAILER", script.toUtf8());
    const QString page = addPage("Assembly_1.png", "PNG");
    const unsigned long code =
        SendMailMapi("Hello pages", "", "", "", "-x@mail.test", "SMTP:-x@mail.test", {page}, true, false);
    // MAILER is removed right after the call so later tests do not reach the script through it.
    qunsetenv("MAILER");
    EXPECT_EQ(code, 0u);
    const QStringList args = mailArguments();
    ASSERT_EQ(args.size(), 1);
    const QString uri = args[0];
    EXPECT_TRUE(uri.startsWith("mailto:")) << uri.toStdString();
    EXPECT_TRUE(uri.contains("subject=Hello%20pages")) << uri.toStdString();
    // An underscore in the page path must reach the URI percent-encoded as %5F.
    EXPECT_TRUE(uri.contains("attach=" + QString(page).replace("_", "%5F"))) << uri.toStdString();
    EXPECT_TRUE(uri.endsWith("to=-x@mail.test")) << uri.toStdString();  // a recipient, not an option
}

// The real xdg-email on a desktop without any mail program: a fresh home, no
// display, no browser to fall back on. The user learns that no mail program was found.
TEST_F(MailFixture, RealXdgEmailWithoutAMailProgramSaysSo)
{
    if (QStandardPaths::findExecutable("xdg-email").isEmpty())
        GTEST_SKIP() << "xdg-email is not installed";
    env.writeRegistry("[SOFTWARE\\Kolba]\n");  // the default command: xdg-email
    std::vector<std::pair<QByteArray, QByteArray>> saved;
    // Every variable xdg-email could use to find a display, desktop or browser is saved and
    // removed for the call.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "BROWSER", "MAILER", "XDG_CURRENT_DESKTOP",
                             "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
        saved.emplace_back(name, qgetenv(name));
        qunsetenv(name);
    }
    const unsigned long code = SendMailMapi("s", "", "", "", "a@b.test", "SMTP:a@b.test", {}, true, false);
    // Only variables that were set before are restored; those that were unset stay unset.
    for (const auto& [name, value] : saved)
        if (!value.isNull())
            qputenv(name.constData(), value);
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(shownTexts(), QStringList{"No mail program was found; no message was sent."});
}

TEST(MailArgumentsTest, SubjectAndBodyOnlyWhenGivenAndSmtpPrefixDropped)
{
    kolba::platform::TMapiMessage m;
    m.lpRecips.push_back({0, kolba::platform::MAPI_TO, "Name", "SMTP:to@x.test"});
    // The "SMTP:" prefix is dropped from the address, and an empty subject or body adds no
    // argument.
    EXPECT_EQ(kolba::platform::MailCommandArguments(m), (QStringList{"--utf8", "--to", "to@x.test"}));
    m.lpszSubject = "S";
    m.lpszNoteText = "B";
    m.lpRecips[0].lpszAddress = "";
    // With an empty address there is no --to at all, while the now non-empty subject and body each
    // add their pair.
    EXPECT_EQ(kolba::platform::MailCommandArguments(m), (QStringList{"--utf8", "--subject", "S", "--body", "B"}));
}

}  // namespace

namespace {

TEST_F(MailFixture, ScreenshotOfTheMailForm)
{
    // The picture of the shown form is saved under the build folder's screenshots directory.
    const QString dir = qEnvironmentVariable("KOLBA_BINARY_DIR") + "/screenshots";
    QDir().mkpath(dir);
    addPage("Assembly_1.tiff", "TIFF");
    TfrmMail form(*dm);
    form.txtAddr->setText("someone@mail.test");
    form.lbAttachment->addItem("/home/user/notes.txt");
    form.show();
    EXPECT_TRUE(form.grab().save(dir + "/mail.png"));
}

}  // namespace

// MultiPage mode while the tmp folder is full: the joined file cannot be
// written, so no mail goes out; the user learns which file and why.
TEST_F(MailFixture, AJoinThatCannotBeWrittenSendsNoMail)
{
    // A 1 MiB disk (1 << 20) is mounted over Path_Tmp; where mounting is not possible, the test is
    // skipped with the reason.
    kolba::test::SmallDisk disk(QFile::encodeName(wv().Path_Tmp).toStdString(), 1 << 20);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.WhyNot();
    for (int n = 1; n <= 3; ++n) {
        // The record is added without a file, and the file is then written here as an uncompressed
        // 200 x 200 24-bit TIFF.
        const QString path = addPage(QString("Assembly_%1.tiff").arg(n), "TIFF", false);
        FIBITMAP* b = FreeImage_Allocate(200, 200, 24);  // 120 000 bytes of pixels
        // Each scanline has 600 bytes, 200 pixels of 3 bytes, and each byte is set from its
        // position and the page number.
        for (unsigned y = 0; y < 200; ++y)
            for (unsigned x = 0; x < 600; ++x)
                FreeImage_GetScanLine(b, int(y))[x] = BYTE((x * 7 + y * 13 + n) * 2654435761u >> 24);
        EXPECT_TRUE(FreeImage_Save(FIF_TIFF, b, QFile::encodeName(path).constData(), TIFF_NONE));
        FreeImage_Unload(b);
    }
    // Only 16 KiB (16 << 10) is left free, less than the 120 000 pixel bytes of a single page, so
    // the joined file cannot fit.
    ASSERT_TRUE(disk.FillLeaving(16 << 10));
    TfrmMail form(*dm);
    form.rbt1Mail->setChecked(true);
    form.txtAddr->setText("someone@mail.test");
    form.btnMailSend->click();

    const QString joined = wv().Path_Tmp + "Assembly_.tiff";
    EXPECT_FALSE(QFile::exists(argsFile));  // the mail command never ran
    EXPECT_EQ(shownTexts(), QStringList{"The mail was not sent: the file " + joined + " could not be written: " +
                                        QString::fromLocal8Bit(kolba::platform::SystemReason(ENOSPC).c_str())});
    EXPECT_FALSE(QFile::exists(joined));
    // A failed send stores no address.
    EXPECT_EQ(wv().paramsINI.IndexOfName("mail_adr"), -1);

    // With room again the same send attaches the whole document.
    disk.Empty();
    // Earlier messages are cleared so only the second send's text is compared; the same form is
    // reused with its fields as set.
    dialogs.clearShown();
    form.btnMailSend->click();
    EXPECT_EQ(mailArguments(), (QStringList{"--utf8", "--attach", joined, "--to", "someone@mail.test"}));
    EXPECT_EQ(shownTexts(), QStringList{"The message was handed to the mail program."});
    FIMULTIBITMAP* multi =
        FreeImage_OpenMultiBitmap(FIF_TIFF, QFile::encodeName(joined).constData(), FALSE, TRUE, FALSE, 0);
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(FreeImage_GetPageCount(multi), 3);
    FreeImage_CloseMultiBitmap(multi, 0);
}

// A mail program that takes its time (xdg-email in front while the mail program
// starts): the windows go on painting and answering meanwhile.
TEST_F(MailFixture, TheWindowKeepsAnsweringWhileTheMailCommandRuns)
{
    // Rewrites the default status-0 script in place, keeping its permissions, so the command waits
    // one second before recording and exiting.
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString("#!/bin/sh\nsleep 1\nprintf '%s\\n' \"$@\" > '%1'\nexit 0\n").arg(argsFile).toUtf8());
    f.close();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // A 50 ms timer can tick about 20 times in that second; at least 10 ticks shows that
    // SendMailMapi kept events running while it waited for the command.
    timer.start(50);
    EXPECT_EQ(SendMailMapi("s", "", "", "", "a@b.test", "SMTP:a@b.test", {}, false, false), 0u);
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(mailArguments(), (QStringList{"--utf8", "--subject", "s", "--to", "a@b.test"}));
    EXPECT_EQ(shownTexts(), QStringList{"The message was handed to the mail program."});
}
