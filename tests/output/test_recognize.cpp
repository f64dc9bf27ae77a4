// Recognition of assembled pages with the real engine: the OCR component's
// languages and run, and the page step with its text, progress and restore.
#include "OcrPages.h"
#include "TestEnv.h"
#include "output/uOcrPageText.h"
#include "output/uRecognizePage.h"
#include "platform/Ocr.h"
#include "shell/dmHead.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using kolba::platform::OcrEngineLanguages;
using kolba::platform::OcrLanguageCode;
using kolba::platform::TOcr;
using kolba::test::WordsOf;
using kolba::test::WriteTextPage;

namespace {

// Two English lines; the engine's words from them are checked in lower case, as "quick" and
// "river".
const QStringList kEnglish = {QStringLiteral("The quick brown fox jumps over"),
                              QStringLiteral("the lazy dog near the river bank.")};
// Two Russian lines and an English one, so a Russian run must also return the Latin words
// "printer" and "scanner".
const QStringList kRussian = {QStringLiteral("Съешь же ещё этих мягких"),
                              QStringLiteral("французских булок, да выпей чаю."),
                              QStringLiteral("Printer and scanner")};

// The build links the language data next to the program.
QString BuildAppDir()
{
    // Ends in a slash so "tessdata" can be appended directly, as the data path check in the
    // English test expects.
    return qEnvironmentVariable("KOLBA_BINARY_DIR") + QStringLiteral("/src/app/");
}

::testing::AssertionResult HasWords(const QString& text, const QStringList& words)
{
    // Callers pass lower-case words, as "first" for the page's "First", so the match relies on the
    // form WordsOf returns.
    const QStringList found = WordsOf(text);
    // Stops at the first missing word and prints the whole recognized text, so a failure shows
    // what the engine actually read.
    for (const QString& w : words)
        if (!found.contains(w))
            return ::testing::AssertionFailure() << "missing \"" << w.toStdString() << "\" in: " << text.toStdString();
    return ::testing::AssertionSuccess();
}

// Each test gets its own temporary assembly folder, data module and progress bar, so pages and
// collected text never carry over between tests.
struct RecognizeFixture : ::testing::Test {
    kolba::test::TestEnv env;
    QTemporaryDir assembly;
    std::unique_ptr<TDataModHead> dm;
    QProgressBar bar;

    void SetUp() override
    {
        ASSERT_TRUE(assembly.isValid());
        dm = std::make_unique<TDataModHead>();
        TmdKolbaWorkValue& wv = *dm->KolbaWorkValue;
        wv.AppDir = BuildAppDir();
        // The trailing slash lets page() join file names straight onto the folder.
        wv.Path_Assembly = assembly.path() + QLatin1Char('/');
        // Recognition drives this bar, which the English test reads back at 100.
        wv.FooterPb = &bar;
    }
    // Destroys the data module first, while the bar its FooterPb points to and the temporary
    // folder still exist; member destruction alone would remove the bar before it.
    void TearDown() override { dm.reset(); }
    TmdKolbaWorkValue& wv() { return *dm->KolbaWorkValue; }
    // Writes page n and names it as the page just assembled.
    void page(int n, const QStringList& lines)
    {
        // Page 3, for example, becomes "Assembly_3.tiff".
        const QString name = QStringLiteral("Assembly_%1.tiff").arg(n);
        ASSERT_TRUE(WriteTextPage(wv().Path_Assembly + name, lines));
        // ImgRESULT is the picture the next RecognizeAssemblyPage call reads; pointing it at an
        // unwritten file makes that call throw, as the last test shows.
        wv().AssemblyParams.ImgRESULT = name;
    }
};

}  // namespace

TEST(OcrLanguages, NumbersAndCodes)
{
    // Codes are numbered 2 to 118, one per listed language (118 - 2 + 1 = 117); 0 falls back to
    // "eng", and 1 or 119 give an empty code.
    ASSERT_EQ(kolba::platform::OcrLanguages().size(), 117u);
    struct Case {
        int number;
        const char* code;
    } cases[] = {{2, "afr"}, {25, "eng"}, {87, "rus"}, {116, "vie"}, {118, "yor"}, {0, "eng"}, {1, ""}, {119, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(OcrLanguageCode(c.number), QString::fromLatin1(c.code)) << c.number;

    TOcr ocr;
    EXPECT_EQ(ocr.Language(), kolba::platform::lgRussian);
    EXPECT_EQ(ocr.LanguageCode(), "rus");
    ocr.SetLanguageCode(QStringLiteral("deu"));
    // A single code maps back to its own number.
    EXPECT_EQ(ocr.Language(), 22);
    ocr.SetLanguageCode(QStringLiteral("deu+eng"));
    // A joined code has no single number, so the language becomes lgCustom.
    EXPECT_EQ(ocr.Language(), kolba::platform::lgCustom);
    // Choosing lgCustom keeps the stored custom code rather than replacing it.
    ocr.SetLanguage(kolba::platform::lgCustom);
    EXPECT_EQ(ocr.LanguageCode(), "deu+eng");
}

TEST(OcrLanguages, EngineListDropsRepeats)
{
    struct Case {
        const char* code;
        QStringList engine;
    } cases[] = {{"eng+eng", {"eng"}},
                 {"rus+eng", {"rus", "eng"}},
                 {" rus + eng +rus", {"rus", "eng"}},
                 {"", {}},
                 {"+", {}},
                 {"chi_sim+eng", {"chi_sim", "eng"}}};
    for (const auto& c : cases)
        EXPECT_EQ(OcrEngineLanguages(QString::fromLatin1(c.code)), c.engine) << c.code;
}

TEST(OcrPageText, Shape)
{
    using kolba::output::OcrPageText;
    // Lines get CR LF, trailing blank or whitespace-only lines go, inner blank lines stay and one
    // CR LF ends the page; an empty or all-blank text gives just CR LF.
    struct Case {
        const char* engine;
        const char* page;
    } cases[] = {{"", "\r\n"},
                 {"\n\n", "\r\n"},
                 {"Hello world\n", "Hello world\r\n"},
                 {"Line one\nLine two\n\nNext para\n\n", "Line one\r\nLine two\r\n\r\nNext para\r\n"},
                 {"A\r\nB \n  \n", "A\r\nB \r\n"},
                 {"no break", "no break\r\n"}};
    for (const auto& c : cases)
        EXPECT_EQ(OcrPageText(QString::fromLatin1(c.engine)), QString::fromLatin1(c.page)) << c.engine;
}

TEST_F(RecognizeFixture, EnglishPageGivesItsWords)
{
    page(1, kEnglish);
    wv().OCRLanguage = kolba::platform::lgEnglish;  // eng+eng reaches the engine as eng
    const QString text = kolba::output::RecognizeAssemblyPage(wv());
    EXPECT_TRUE(HasWords(text, {"quick", "brown", "fox", "jumps", "lazy", "dog", "river"}));
    // Exactly one CR LF ends the page, with no empty line after it.
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    EXPECT_FALSE(text.endsWith(QStringLiteral("\r\n\r\n")));
    // After the run the component holds the chosen language's code and number again.
    EXPECT_EQ(dm->Ocr1->LanguageCode(), "eng");
    EXPECT_EQ(dm->Ocr1->Language(), kolba::platform::lgEnglish);
    // The engine is not left running.
    EXPECT_FALSE(dm->Ocr1->Active());
    EXPECT_EQ(dm->Ocr1->DataPath, BuildAppDir() + "tessdata");
    // The footer's bar ran on the engine's percentage.
    EXPECT_EQ(bar.maximum(), 100);
    EXPECT_EQ(bar.value(), 100);
    // The work value keeps the last percentage too.
    EXPECT_EQ(wv().OCRProgressBar, 100);
}

TEST_F(RecognizeFixture, RussianWithEnglishOnAMixedPage)
{
    page(1, kRussian);
    wv().OCRLanguage = kolba::platform::lgRussian;
    const QString text = kolba::output::RecognizeAssemblyPage(wv());
    EXPECT_TRUE(HasWords(text, {QStringLiteral("съешь"), QStringLiteral("мягких"), QStringLiteral("французских"),
                                QStringLiteral("булок"), QStringLiteral("чаю"), "printer", "scanner"}));
    // The chosen language's own code again, without "+eng".
    EXPECT_EQ(dm->Ocr1->LanguageCode(), "rus");
    EXPECT_EQ(dm->Ocr1->Language(), kolba::platform::lgRussian);
}

TEST_F(RecognizeFixture, TwoPagesAndAnEmptyOneInPageOrder)
{
    wv().OCRLanguage = kolba::platform::lgEnglish;
    page(1, {QStringLiteral("First page of the report")});
    const QString t1 = kolba::output::RecognizeAssemblyPage(wv());
    page(2, {QStringLiteral("Second sheet follows here")});
    const QString t2 = kolba::output::RecognizeAssemblyPage(wv());
    page(3, {});
    const QString t3 = kolba::output::RecognizeAssemblyPage(wv());

    EXPECT_TRUE(HasWords(t1, {"first", "page", "report"}));
    EXPECT_TRUE(HasWords(t2, {"second", "sheet", "follows"}));
    // An empty page still yields one CR LF, as OcrPageText gives for empty text.
    EXPECT_EQ(t3, "\r\n");
    // Each call appends its page text to OCRFullText, so the full text is the pages in call order.
    EXPECT_EQ(wv().OCRFullText.Text(), t1 + t2 + t3);
}

TEST_F(RecognizeFixture, GuiRepaintsButDropsInputWhileTheEngineRuns)
{
    page(1, kEnglish);
    wv().OCRLanguage = kolba::platform::lgEnglish;
    QPushButton button(QStringLiteral("Recognize"));
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    int ticks = 0;
    QTimer timer;
    // The second tick, about 10 ms in, clicks the button while recognition is still running.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 2)
            QTest::mouseClick(&button, Qt::LeftButton);
    });
    // Ticks during the run show the event loop is served while the engine works.
    timer.start(5);
    kolba::output::RecognizeAssemblyPage(wv());
    timer.stop();
    // Delivers anything still queued, so a zero count means the click was dropped, not postponed.
    QApplication::processEvents();
    EXPECT_GE(ticks, 2);
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);  // input works again after the run
}

TEST_F(RecognizeFixture, MissingDataOrPictureThrowsAndRestores)
{
    page(1, kEnglish);
    wv().OCRLanguage = 116;  // Vietnamese: no data installed by the build's dependencies
    // The test needs the Vietnamese data to be absent.
    if (QFileInfo::exists(BuildAppDir() + "tessdata/vie.traineddata"))
        GTEST_SKIP() << "vie.traineddata is installed";
    EXPECT_THROW(kolba::output::RecognizeAssemblyPage(wv()), std::runtime_error);
    // The code stays set to the failing language, but the engine is shut down.
    EXPECT_EQ(dm->Ocr1->LanguageCode(), "vie");
    EXPECT_FALSE(dm->Ocr1->Active());

    wv().OCRLanguage = kolba::platform::lgEnglish;
    // No file of this name was written, so the picture itself is missing.
    wv().AssemblyParams.ImgRESULT = QStringLiteral("Assembly_9.tiff");
    EXPECT_THROW(kolba::output::RecognizeAssemblyPage(wv()), std::runtime_error);
    // Neither failed call added anything to the collected text.
    EXPECT_EQ(wv().OCRFullText.Count(), 0);
}
