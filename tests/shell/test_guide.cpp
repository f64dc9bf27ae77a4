// The user guide and the README name the program's own captions, in both languages,
// and describe nothing that the program does not have.
#include "shell/uLocalization.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The path is relative to the KOLBA_SOURCE_DIR environment variable. If the file cannot be opened,
// the failure is recorded and the text is empty, so the later checks fail too.
QString readSource(const QString& path)
{
    QFile f(qEnvironmentVariable("KOLBA_SOURCE_DIR") + "/" + path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    // The guide's lines wrap anywhere: one blank between words.
    return QString::fromUtf8(f.readAll()).replace(QRegularExpression("\\s+"), " ");
}

// keys and absent are arrays ended by a null pointer. Elements left out of an initializer are
// null, so the longest lists (15 keys, 10 absent phrases) still end with a null.
struct GuideCase {
    const char* file;
    const char* language;  // the texts the file must name
    const char* keys[16];
    const char* absent[11];
    // A null value skips the Clear check; the README entry has none.
    const char* clear;  // what the guide says Clear leaves, as the program does
};

// Two help pages, checked against their language's captions, and the README, checked only for the
// scanner caption.
const GuideCase kGuides[] = {
    {"packaging/help/kolba_eng/index.htm",
     "english",
     {"acnOpenWorkFolder", "acnSelectScanner", "btnCustomAssembly", "tcPanel1", "frmSetCropforAllCaption", "imgOption",
      "frmImageOption", "btnSetForAll", "imgDelete", "tbShowOnlyImage", "acnResOption", "acnOCROPtion", "nFastenOption",
      "acnQuickFolder", "btnMailSend", nullptr},
     {"file manager", "by width", "actual size", "Save current image", "Edit this image", "Crop for all images",
      "hide the tools", "the organisation line)", "the settings of the current image", "scanned and opened pages",
      nullptr},
     "leaves <code>indocs</code> alone"},
    {"packaging/help/kolba_rus/index.htm",
     "russian",
     {"acnOpenWorkFolder", "acnSelectScanner", "btnCustomAssembly", "tcPanel1", "frmSetCropforAllCaption",
      "frmImageOption", "btnSetForAll", "imgDelete", "tbShowOnlyImage", "acnResOption", "acnOCROPtion", "nFastenOption",
      "acnQuickFolder", "btnMailSend", nullptr},
     {"без обработки", "по ширине", "файловом менеджере", "очищает галерею и рабочие папки", "строка организации)",
      "отсканированные и открытые страницы", nullptr},
     "не трогает <code>indocs</code>"},
    {"README.md", "english", {"acnSelectScanner", nullptr}, {"Select Scaner", nullptr}, nullptr},
};

class GuideTest : public ::testing::TestWithParam<GuideCase> {};

TEST_P(GuideTest, NamesTheProgramsCaptionsAndNothingItLacks)
{
    const GuideCase& c = GetParam();
    const QString text = readSource(QString::fromLatin1(c.file));
    // The built-in texts are the English captions, used as they are for the English files.
    CreateDefaultTextLists(QStringLiteral("Kolba"));
    QTemporaryDir install;
    // For the Russian guide, the language file is copied into a temporary install folder's Lang
    // subfolder and loaded there, so TextOf returns the Russian captions.
    if (QByteArray(c.language) == "russian") {
        ASSERT_TRUE(QDir().mkpath(install.path() + "/Lang"));
        ASSERT_TRUE(QFile::copy(qEnvironmentVariable("KOLBA_SOURCE_DIR") + "/packaging/lang/language.ru",
                                install.path() + "/Lang/language.ru"));
        ASSERT_TRUE(LoadLanguageFile("Kolba", "russian", install.path(), nullptr));
    }
    for (const char* const* k = c.keys; *k; ++k) {
        // Each caption is trimmed and must be non-empty; the whitespace-collapsed text must
        // contain it exactly.
        const QString caption = TextOf(QString::fromLatin1(*k)).trimmed();
        ASSERT_FALSE(caption.isEmpty()) << *k;
        EXPECT_TRUE(text.contains(caption)) << *k << ": " << caption.toStdString();
    }
    for (const char* const* a = c.absent; *a; ++a)
        EXPECT_FALSE(text.contains(QString::fromUtf8(*a), Qt::CaseInsensitive)) << *a;
    // Clear empties scandocs, assembly and tmp; printed pages waiting in indocs stay.
    if (c.clear) {
        // The guide must state what Clear leaves untouched, and must not contain either of the two
        // wordings below.
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.clear))) << c.file;
        EXPECT_FALSE(text.contains("Clear empties these folders")) << c.file;
        EXPECT_FALSE(text.contains("Empties the gallery and Kolba's working folders")) << c.file;
    }
    // The Size button offers the zoom percentages of its menu.
    if (QByteArray(c.file).contains("help")) {
        EXPECT_TRUE(text.contains("10, 25, 50, 75, 100, 200")) << c.file;
    }
    FreeDefaultTextLists();
}

INSTANTIATE_TEST_SUITE_P(Files, GuideTest, ::testing::ValuesIn(kGuides), [](const auto& info) {
    // Test names are chosen by the entry's position in kGuides.
    return std::string(info.index == 0 ? "english_guide" : info.index == 1 ? "russian_guide" : "readme");
});

}  // namespace
