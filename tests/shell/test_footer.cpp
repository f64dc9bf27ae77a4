// The footer: file-size texts, the current-image panels of both pages, the
// panel-5 alternation with the new-version link, and the status text panel.
#include "shell/uFooterAppModule.h"

#include "LocalizationSupport.h"
#include "Pattern/uCommands.h"
#include "TestEnv.h"
#include "platform/vcl/MemData.h"
#include "shell/dmHead.h"
#include "shell/uFooterForm.h"
#include "shell/uLocalization.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

TEST(SizeP, ThreeSignificantDigitsWithTheLocaleSeparator)
{
    struct Case {
        qint64 bytes;
        const char* c;       // C locale
        const char* german;  // decimal comma
    };
    // Sizes use 1024-based units with three significant digits, and trailing zeros are dropped.
    // For example, 1000 bytes is 1000/1024 = 0.9766, shown as "0.977 KB". 999*1024 bytes switches
    // to megabytes: 1022976/1048576 = 0.9756, shown as "0.976 MB". One byte less stays at "999
    // KB".
    const Case cases[] = {
        {1000, "0.977 KB", "0,977 KB"},
        {5000000, "4.77 MB", "4,77 MB"},
        {999 * 1024, "0.976 MB", "0,976 MB"},
        {999 * 1024 - 1, "999 KB", "999 KB"},
        {0, "0 KB", "0 KB"},
        {2048, "2 KB", "2 KB"},
        {1536, "1.5 KB", "1,5 KB"},
        {500LL * 1024 * 1024, "500 MB", "500 MB"},
    };
    // The default locale is saved here and restored after the loop, so later tests format as
    // before.
    const QLocale saved;
    for (const Case& c : cases) {
        // The C locale gives a decimal point and the German locale a decimal comma; the same
        // numbers are checked under both.
        QLocale::setDefault(QLocale::c());
        EXPECT_EQ(TFooterAppModule::SizeP(c.bytes), QString::fromUtf8(c.c)) << c.bytes;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        EXPECT_EQ(TFooterAppModule::SizeP(c.bytes), QString::fromUtf8(c.german)) << c.bytes;
    }
    QLocale::setDefault(saved);
    // 1000 MB and more: some readable text in megabytes.
    EXPECT_TRUE(TFooterAppModule::SizeP(2000LL * 1024 * 1024).endsWith(QString::fromUtf8(" MB")));
}

// The units speak the interface's language: Russian gives КБ and МБ.
TEST(SizeP, UnitsOfTheInterfacesLanguage)
{
    kolba::test::TestEnv env;
    // The text lists must exist before SizeP can read the unit texts.
    CreateDefaultTextLists();
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(TFooterAppModule::SizeP(2048), "2 KB");
    // The unit texts carry their own leading blank, which SizeP appends directly after the number.
    DefaultTextList->SetValues("unitKilobytes", QString::fromUtf8(" КБ"));
    DefaultTextList->SetValues("unitMegabytes", QString::fromUtf8(" МБ"));
    EXPECT_EQ(TFooterAppModule::SizeP(2048), QString::fromUtf8("2 КБ"));
    // The locale is still C, so the number keeps its point while the unit changes.
    EXPECT_EQ(TFooterAppModule::SizeP(5000000), QString::fromUtf8("4.77 МБ"));
    // Freed so that later tests start without these unit texts.
    FreeDefaultTextLists();
}

struct FooterFixture : ::testing::Test {
    kolba::test::TestEnv env;
    std::unique_ptr<TDataModHead> dm;
    std::unique_ptr<TFooterAppModule> module;

    // The locale is set to C so that sizes use a point. The data module is built before the text
    // lists and the footer module, and DataModuleCreate builds the form that the tests inspect.
    void SetUp() override
    {
        QLocale::setDefault(QLocale::c());
        dm = std::make_unique<TDataModHead>();
        CreateDefaultTextLists();
        module = std::make_unique<TFooterAppModule>();
        module->DataModuleCreate();
    }
    // Teardown runs in reverse order: the footer module goes first, while the data module still
    // exists. In the first footer test, destroying it clears the work value's footer pointers.
    void TearDown() override
    {
        module.reset();
        FreeDefaultTextLists();
        dm.reset();
        // Restores the system locale, not the one that was in effect before SetUp.
        QLocale::setDefault(QLocale::system());
    }
    TfrmFooter& form() { return *module->FForm(); }
    TFooterStatusBar& bar() { return *form().StBar; }
    // Only the first four panels, the ones that show the current image.
    QStringList panels()
    {
        QStringList texts;
        for (int i = 0; i < 4; ++i)
            texts << bar().PanelText(i);
        return texts;
    }
    // The file holds exactly `bytes` bytes of 'x', so the size panel's text is known in advance.
    QString makeFile(const QString& name, int bytes)
    {
        const QString path = env.root() + "/" + name;
        kolba::test::writeBytes(path, QByteArray(bytes, 'x'));
        return path;
    }
    // Opens the table on first use, then appends one posted record holding the fields the footer
    // reads.
    static void append(TMemData& ds, const QString& name, const QString& path, int w, int h, int dpi)
    {
        if (!ds.Active())
            ds.Open();
        ds.Append();
        ds.FieldByName("name_img").SetAsString(name);
        ds.FieldByName("image_path").SetAsString(path);
        ds.FieldByName("img_width").SetAsInteger(w);
        ds.FieldByName("img_height").SetAsInteger(h);
        ds.FieldByName("img_dpi").SetAsInteger(dpi);
        ds.Post();
    }
};

TEST_F(FooterFixture, FormHasSixPanelsAndHandsItsBarsToTheWorkValue)
{
    TmdKolbaWorkValue& wv = *dm->KolbaWorkValue;
    EXPECT_EQ(wv.FooterStb, form().StBar);
    EXPECT_EQ(wv.FooterPb, form().pbKontra);
    ASSERT_EQ(bar().PanelCount(), 6);
    // Expected widths. The first four panels are centred and the last two are left-aligned.
    const int widths[] = {200, 200, 150, 50, 100, 200};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(bar().PanelWidth(i), widths[i]) << i;
        EXPECT_EQ(bar().PanelAlignment(i), i < 4 ? Qt::AlignHCenter : Qt::AlignLeft) << i;
        EXPECT_EQ(bar().PanelText(i), "") << i;
    }
    // The progress bar sits in panel 4 and the new-version link in panel 5; both start hidden.
    EXPECT_EQ(form().pbKontra->parentWidget(), bar().Panel(4));
    EXPECT_EQ(form().lbCheckNewVersion->parentWidget(), bar().Panel(5));
    EXPECT_TRUE(form().pbKontra->isHidden());
    EXPECT_TRUE(form().lbCheckNewVersion->isHidden());
    // The panel-5 timer is already running at 30000 ms, and changeMode starts as false.
    EXPECT_TRUE(form().tmrPanel5->isActive());
    EXPECT_EQ(form().tmrPanel5->interval(), 30000);
    EXPECT_FALSE(form().changeMode);

    // Destroying the module detaches it: the work value's bar pointers become null and the
    // footer-text hook becomes empty.
    module.reset();
    EXPECT_EQ(wv.FooterStb, nullptr);
    EXPECT_EQ(wv.FooterPb, nullptr);
    EXPECT_FALSE(dm->SetFooterPanelText);
}

TEST_F(FooterFixture, CurrentImageOfTheGalleryAndTheAssemblyPage)
{
    // No record: empty name, 0x0, no file size or resolution.
    AppMediator().ModuleList().push_back(module.get());
    module->SetMediator(&AppMediator());
    AppMediator().Send<TImageViewer_ShowCurImage>();
    EXPECT_EQ(panels(), (QStringList{"", "Image size: 0x0", "", ""}));

    const QString scan = makeFile("scan.bmp", 5000000);
    // 5000000 bytes is shown as 4.77 MB, matching the SizeP cases.
    append(*dm->mdImages, "scan.bmp", scan, 2480, 3508, 300);
    AppMediator().Send<TImageViewer_ShowCurImage>();
    EXPECT_EQ(panels(), (QStringList{"scan.bmp", "Image size: 2480x3508", "File size: 4.77 MB", "300 dpi"}));

    // A record whose file is gone shows no file size or resolution.
    append(*dm->mdImages, "gone.png", env.root() + "/gone.png", 10, 20, 96);
    module->ShowCurImage();
    EXPECT_EQ(panels(), (QStringList{"gone.png", "Image size: 10x20", "", ""}));

    // The assembly page shows the assembled page.
    const QString page = makeFile("Assembly_1.png", 1000);
    append(*dm->mdAssembly, "Assembly_1.png", page, 1654, 2339, 200);
    // After the source is switched to the assembly table, a language change redisplays its record:
    // 1000 bytes is shown as "0.977 KB".
    dm->dsImages->SetDataSet(dm->mdAssembly);
    AppMediator().Send<TChangeLanguage>();
    EXPECT_EQ(panels(), (QStringList{"Assembly_1.png", "Image size: 1654x2339", "File size: 0.977 KB", "200 dpi"}));

    // A detached data source shows nothing.
    dm->dsImages->SetDataSet(nullptr);
    module->ShowCurImage();
    EXPECT_EQ(panels(), (QStringList{"", "Image size: 0x0", "", ""}));

    // The texts follow the language.
    dm->dsImages->SetDataSet(dm->mdAssembly);
    // The labels come from pnlSizeImage and pnlSizeFile, followed by ": "; the dpi text is not
    // translated.
    DefaultTextList->SetValues("pnlSizeImage", "Размер");
    DefaultTextList->SetValues("pnlSizeFile", "Файл");
    DefaultTextList->SetValues("unitKilobytes", " КБ");
    module->ExecCommand(*std::make_unique<TChangeLanguage>());
    EXPECT_EQ(panels(), (QStringList{"Assembly_1.png", "Размер: 1654x2339", "Файл: 0.977 КБ", "200 dpi"}));

    // These refresh commands must be handled without error; no panel text is checked after them.
    AppMediator().Send<TFooterWindow_Refresh>();
    AppMediator().Send<TAllWindow_Refresh>();
    AppMediator().ModuleList().clear();
}

TEST_F(FooterFixture, PanelFiveAlternatesWithTheNewVersionLink)
{
    TfrmFooter& f = form();
    TmdKolbaWorkValue& wv = *dm->KolbaWorkValue;
    // No new version: nothing in both phases.
    for (int tick = 0; tick < 4; ++tick) {
        f.tmrPanel5Timer();
        EXPECT_TRUE(f.lbCheckNewVersion->isHidden()) << tick;
        EXPECT_EQ(bar().PanelText(5), "") << tick;
        EXPECT_EQ(bar().PanelStyle(5), TStatusPanelStyle::Text) << tick;
        EXPECT_EQ(f.tmrPanel5->interval(), tick % 2 == 0 ? 20000 : 120000) << tick;
        EXPECT_EQ(f.changeMode, tick % 2 == 0) << tick;
    }
    // A new version: the link in its phase, nothing in the other.
    wv.FooterNewVersionVisible = true;
    wv.FooterNewVersion = "A new version of Kolba is available 2.0.0.0";
    // After four ticks changeMode is false, so the next tick is the empty phase and the one after
    // it is the link phase.
    f.tmrPanel5Timer();  // empty phase
    EXPECT_TRUE(f.lbCheckNewVersion->isHidden());
    // In the link phase the label shows the text with its tooltip, panel 5 switches to owner-draw,
    // and the interval is 120000 ms.
    f.tmrPanel5Timer();  // link phase
    EXPECT_FALSE(f.lbCheckNewVersion->isHidden());
    EXPECT_EQ(f.lbCheckNewVersion->text(), wv.FooterNewVersion);
    EXPECT_EQ(f.lbCheckNewVersion->toolTip(), "Learn more about the new version on the Kolba website");
    EXPECT_EQ(bar().PanelStyle(5), TStatusPanelStyle::OwnerDraw);
    EXPECT_EQ(f.tmrPanel5->interval(), 120000);
    // The next tick returns to the empty phase and to text style.
    f.tmrPanel5Timer();
    EXPECT_TRUE(f.lbCheckNewVersion->isHidden());
    EXPECT_EQ(bar().PanelStyle(5), TStatusPanelStyle::Text);

    // Showing an image runs one step at once and then starts with the empty phase.
    EXPECT_TRUE(f.changeMode);
    // ShowCurImage runs one step at once: because changeMode was true, that step is the link
    // phase, and it leaves changeMode false.
    module->ShowCurImage();  // the link phase
    EXPECT_FALSE(f.lbCheckNewVersion->isHidden());
    EXPECT_FALSE(f.changeMode);
    // With changeMode false, the step is the empty phase and changeMode stays false.
    module->ShowCurImage();  // the empty phase, then changeMode is reset
    EXPECT_TRUE(f.lbCheckNewVersion->isHidden());
    EXPECT_FALSE(f.changeMode);

    // The unsaved mark belongs to another edition: no text here.
    module->UnSaveShow(true);
    EXPECT_EQ(bar().PanelText(5), "");
}

TEST_F(FooterFixture, LinkOpensTheMakersPageForTheLanguage)
{
    kolba::test::RecordingShell shell;
    // The registry gives a default site and a Russian one. "russian" in any case picks the Russian
    // address; every other language, including an empty one, gets the default.
    env.writeRegistry("[SOFTWARE\\Kolba]\nurl_site=https://site.test/\nurl_site_ru=https://site.test/ru/\n");
    const std::pair<const char*, const char*> cases[] = {{"russian", "https://site.test/ru/"},
                                                         {"RUSSIAN", "https://site.test/ru/"},
                                                         {"english", "https://site.test/"},
                                                         {"", "https://site.test/"}};
    for (const auto& [lang, url] : cases) {
        shell.documents.clear();
        dm->KolbaWorkValue->CurLang = lang;
        // The click handler is called directly; the fake shell records which document would be
        // opened.
        form().lbCheckNewVersionClick();
        EXPECT_EQ(shell.documents, QStringList{url}) << lang;
    }
}

TEST_F(FooterFixture, StatusTextsOfLongOperationsGoIntoATextPanel)
{
    ASSERT_TRUE(dm->SetFooterPanelText);
    // Forced to owner-draw so the test can prove that writing text switches the panel back to text
    // style.
    bar().SetPanelStyle(4, TStatusPanelStyle::OwnerDraw);
    dm->SetFooterPanelText(4, "Converting to MS Word");
    EXPECT_EQ(bar().PanelStyle(4), TStatusPanelStyle::Text);
    EXPECT_EQ(bar().PanelText(4), "Converting to MS Word");
    dm->SetFooterPanelText(4, QString());
    EXPECT_EQ(bar().PanelText(4), "");
    // An index past the six panels is ignored without throwing, while reading panel 6 throws
    // out_of_range.
    dm->SetFooterPanelText(9, "ignored");  // no such panel
    EXPECT_THROW(bar().PanelText(6), std::out_of_range);

    // The office export of the data module writes its status there.
    dm->KolbaWorkValue->AssemblyParams.SaveImgFilter = "PNG|*.png";
    // Shown first so the test can see that the export hides the progress bar again and leaves
    // panel 4 empty.
    form().pbKontra->show();
    dm->acnMSWord->trigger();
    EXPECT_TRUE(form().pbKontra->isHidden());
    EXPECT_EQ(bar().PanelText(4), "");
}

}  // namespace
