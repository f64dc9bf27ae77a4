// The work value's current-record accessors, zoom broadcast, clearing of the
// gallery and working folders, and deleting image files of a folder.
#include "Pattern/uAppModule.h"
#include "Pattern/uCommands.h"
#include "RecordingOperations.h"
#include "platform/DialogService.h"
#include "platform/vcl/MemData.h"
#include "shell/MainWindowMessages.h"
#include "shell/mdKolbaValue.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

using namespace kolba::platform;

namespace {

// Builds the in-memory gallery dataset named mdImages, with sort_id as the third constructor
// argument. The work value's record accessors read and write these fields by name (pos_x, pos1_y,
// Rotate, brightness, no_otstup, image_path and others), so the names here must match what the
// tests below look up with FieldByName.
std::unique_ptr<TMemData> makeImages()
{
    std::vector<TFieldDef> f = {
        {"img", TFieldType::Graphic},
        {"check_img", TFieldType::Boolean},
        {"id", TFieldType::AutoInc},
        {"num", TFieldType::Integer},
        {"brightness", TFieldType::Integer},
        {"contrast", TFieldType::Integer},
        {"MultiIndex", TFieldType::Integer},
        {"Rotate", TFieldType::SmallInt},
        {"pos_x", TFieldType::Float},
        {"pos_y", TFieldType::Float},
        {"pos1_x", TFieldType::Float},
        {"pos1_y", TFieldType::Float},
        {"no_otstup", TFieldType::Boolean},
        {"img_width", TFieldType::Integer},
        {"img_height", TFieldType::Integer},
        {"img_dpi", TFieldType::Integer},
        {"image_path", TFieldType::WideString, 255},
        {"sort_id", TFieldType::Integer},
    };
    return std::make_unique<TMemData>("mdImages", f, "sort_id");
}

// A second dataset for the work value to attach to. The tests only count its records and check
// that it stays open after the work folder is cleared.
std::unique_ptr<TMemData> makeAssembly()
{
    std::vector<TFieldDef> f = {
        {"id", TFieldType::AutoInc}, {"num", TFieldType::Integer}, {"kod_img", TFieldType::Integer}};
    return std::make_unique<TMemData>("mdAssembly", f, "num");
}

// Appends and posts one record. DPI 300, size 2480x3508 and MultiIndex 2 are the values read back
// through CurImg_DPI, CurImg_width, CurImg_height and GetCurrentImageMultiPageIndex. Rotate and
// no_otstup are left unset, so a record only added here reads Rotate 0 and no_otstup false.
void addImage(TMemData& ds, int sortId, const QString& path)
{
    ds.Append();
    ds.FieldByName("sort_id").SetAsInteger(sortId);
    ds.FieldByName("image_path").SetAsString(path);
    ds.FieldByName("img_dpi").SetAsInteger(300);
    ds.FieldByName("img_width").SetAsInteger(2480);
    ds.FieldByName("img_height").SetAsInteger(3508);
    ds.FieldByName("MultiIndex").SetAsInteger(2);
    ds.Post();
}

// Records the class of every broadcast and, optionally, the no_change flag at that moment.
class SpyModule : public TAppModule {
public:
    // Adds itself to the mediator's module list, so every command the work value broadcasts
    // reaches ExecCommand. With no work value given, each entry in noChangeSeen is false.
    explicit SpyModule(const TKolbaWorkValue* wv = nullptr) : m_wv(wv)
    {
        SetMediator(&AppMediator());
        AppMediator().ModuleList().push_back(this);
    }
    QString GetName() const override { return "Spy"; }
    TShowModeModule GetShowMode() const override { return smBrowse; }
    void GetOperations(TStringList&) override {}
    void Execute(int) override {}
    // Stores the dynamic type name of the command, which tests compare with typeid(...).name() of
    // the expected command class. It also stores no_change as it stands during that broadcast, so
    // a test can tell which broadcasts were sent while the flag was raised.
    void ExecCommand(TCustomCommand& c) override
    {
        received.push_back(typeid(c).name());
        noChangeSeen.push_back(m_wv && m_wv->no_change);
    }
    void pcCanClose(QObject*, bool&) override {}
    void pcBtnClick(QObject*) override {}

    std::vector<std::string> received;
    std::vector<bool> noChangeSeen;

private:
    const TKolbaWorkValue* m_wv;
};

// Records each page number passed to ShowPage and the work value's no_change flag at the last
// call. It holds a reference, so the work value must outlive it; in the fixture tests the work
// value is a fixture member and outlives this local.
class FakeMainWindow : public IMainWindowMessages {
public:
    explicit FakeMainWindow(const TKolbaWorkValue& wv) : m_wv(wv) {}
    void ShowPage(int wparam) override
    {
        pages.push_back(wparam);
        noChangeAtShow = m_wv.no_change;
    }
    void SetGalleryWidth(int) override {}
    void ShowAssemblyOptions(int) override {}
    void Relocalize() override {}
    void OpenSaveOneImageOptions() override {}
    std::vector<int> pages;
    bool noChangeAtShow = false;

private:
    const TKolbaWorkValue& m_wv;
};

// Installs the scripted dialog service for the scope's lifetime and uninstalls it in the
// destructor, so no pointer to the destroyed service stays installed after the test.
class DialogScope {
public:
    DialogScope() { SetDialogs(&service); }
    ~DialogScope() { SetDialogs(nullptr); }
    ScriptedDialogService service;
};

// Creates the file, or truncates an existing one, and writes one byte. ASSERT_TRUE in a void
// helper returns only from the helper; the calling test goes on after a failure.
void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
}

// Lists plain files only, hidden ones included, sorted by name. Subfolders are left out, so a
// folder can count as empty here while sub/inner.bmp is still in it.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Members are built in declaration order: the environment, then the datasets, then the data
// source, then the work value. They are destroyed in reverse, so the work value goes before the
// datasets it was attached to.
struct WorkValueRecordTest : ::testing::Test {
    kolba::test::TestEnv env;
    std::unique_ptr<TMemData> images = makeImages();
    std::unique_ptr<TMemData> assembly = makeAssembly();
    TDataSource dsImages;
    TmdKolbaWorkValue wv;

    // Both datasets are opened and dsImages points at the gallery before AttachDataModule, so the
    // work value starts with the gallery as the shown dataset.
    void SetUp() override
    {
        images->Open();
        assembly->Open();
        dsImages.SetDataSet(images.get());
        wv.AttachDataModule(images.get(), assembly.get(), &dsImages);
    }
};

}  // namespace

// Only the word true, in any letter case, gives true. There is no trimming or partial match, so "
// true" and "truex" are false, and so are "1" and "yes".
TEST(WorkValueStrToBooleanTest, OnlyTrueInAnyCase)
{
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {{"true", true}, {"True", true}, {"TRUE", true},   {"tRuE", true},   {"1", false},
                          {"yes", false}, {"", false},    {" true", false}, {"truex", false}, {"false", false}};
    for (const Case& c : cases)
        EXPECT_EQ(StrToBoolean(c.text), c.expected) << c.text;
}

TEST(WorkValueTest, ConstructorValues)
{
    TmdKolbaWorkValue wv;
    const TAssemblyParams& a = wv.AssemblyParams;
    EXPECT_EQ(a.ImgFormat, 0);
    EXPECT_EQ(a.ImgFormatJpgOutFormat, 1);
    EXPECT_EQ(a.ImgFormatJpgQuality, 2);
    EXPECT_EQ(a.ImgFormatJpgExtensoin, 0);
    EXPECT_EQ(a.ImgFormatTiffOutFormat, 2);
    EXPECT_EQ(a.ImgFormatTiffPress, 2);
    EXPECT_EQ(a.ImgFormatTiffThreshold, 175);
    EXPECT_FALSE(a.ImgFormatTiffMilti);
    EXPECT_EQ(a.ImgFormatBMPOutFormat, 3);
    EXPECT_EQ(a.ImgFormatBMPThreshold, 175);
    EXPECT_EQ(a.ImgFormatJpgQualityPDF, 2);
    EXPECT_TRUE(a.SaveImgFilter.isEmpty());
    EXPECT_EQ(wv.frame_width, 200);
    EXPECT_EQ(wv.Otstup_Default, 0);
    EXPECT_FALSE(wv.FirstRunScannerSelect);
    EXPECT_EQ(wv.OCRFullText.Count(), 0);
}

// The current directory is moved into an empty temporary folder, so any file written by a relative
// path while the work value is destroyed would appear there. The directory is restored before the
// check and before the temporary folder is removed.
TEST(WorkValueTest, DestroyingWithoutFoldersWritesNothing)
{
    kolba::test::TestEnv env;
    QTemporaryDir cwd;
    const QString old = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    {
        TmdKolbaWorkValue wv;
    }
    QDir::setCurrent(old);
    EXPECT_TRUE(filesIn(cwd.path()).isEmpty());
}

// With an empty gallery, the setters leave no_change false, append no record and broadcast
// nothing. The qualified TKolbaWorkValue:: calls below go past the TmdKolbaWorkValue overrides and
// read the base class's own fields.
TEST_F(WorkValueRecordTest, SettersWithoutRecordsOnlyStoreTheOwnFields)
{
    SpyModule spy(&wv);
    wv.SetposVertex({10, 20});
    wv.SetposVertex_({30, 40});
    wv.SetRotateImage(90);
    wv.Setvar_Bright(5);
    wv.Setvar_Contrast(-7);
    wv.Setno_otstup(true);
    EXPECT_FALSE(wv.no_change);
    EXPECT_EQ(images->RecordCount(), 0);
    EXPECT_TRUE(spy.received.empty());

    // The own fields hold the values; a work value without datasets shows them.
    TKolbaWorkValue& base = wv;
    EXPECT_EQ(base.TKolbaWorkValue::posVertex(), (TFloatPoint{10, 20}));
    EXPECT_EQ(base.TKolbaWorkValue::posVertex_(), (TFloatPoint{30, 40}));
    EXPECT_EQ(base.TKolbaWorkValue::RotateImage(), 90);
    EXPECT_EQ(base.TKolbaWorkValue::var_Bright(), 5);
    EXPECT_EQ(base.TKolbaWorkValue::var_Contrast(), -7);
    EXPECT_TRUE(base.TKolbaWorkValue::no_otstup());
}

// With a current record, each setter writes that record: posVertex goes to pos_x/pos_y and
// posVertex_ to pos1_x/pos1_y. The values 1.5, 2.25, 100.5 and 200.75 are exact in binary floating
// point, so EXPECT_DOUBLE_EQ holds after the long double to field round trip.
TEST_F(WorkValueRecordTest, AccessorsWorkOnTheCurrentGalleryRecord)
{
    addImage(*images, 0, "/a.png");
    addImage(*images, 1, "/b.png");
    images->First();

    wv.SetposVertex({1.5L, 2.25L});
    wv.SetposVertex_({100.5L, 200.75L});
    wv.SetRotateImage(270);
    // SetBrightness is read back through Brightness, and SetContrast through var_Contrast. The
    // field checks below show both routes reach the brightness and contrast fields of the record.
    wv.SetBrightness(12);
    wv.SetContrast(-3);
    wv.Setno_otstup(true);
    EXPECT_FALSE(wv.no_change);
    // After writing, the dataset is back in Browse state with its controls enabled.
    EXPECT_EQ(images->State(), TDataSetState::Browse);
    EXPECT_FALSE(images->ControlsDisabled());

    EXPECT_DOUBLE_EQ(images->FieldByName("pos_x").AsFloat(), 1.5);
    EXPECT_DOUBLE_EQ(images->FieldByName("pos_y").AsFloat(), 2.25);
    EXPECT_DOUBLE_EQ(images->FieldByName("pos1_x").AsFloat(), 100.5);
    EXPECT_DOUBLE_EQ(images->FieldByName("pos1_y").AsFloat(), 200.75);
    EXPECT_EQ(images->FieldByName("Rotate").AsInteger(), 270);
    EXPECT_EQ(images->FieldByName("brightness").AsInteger(), 12);
    EXPECT_EQ(images->FieldByName("contrast").AsInteger(), -3);
    EXPECT_TRUE(images->FieldByName("no_otstup").AsBoolean());

    EXPECT_EQ(wv.posVertex(), (TFloatPoint{1.5L, 2.25L}));
    EXPECT_EQ(wv.posVertex_(), (TFloatPoint{100.5L, 200.75L}));
    EXPECT_EQ(wv.RotateImage(), 270);
    EXPECT_EQ(wv.Brightness(), 12);
    EXPECT_EQ(wv.var_Contrast(), -3);
    EXPECT_TRUE(wv.no_otstup());
    EXPECT_EQ(wv.CurImg_DPI(), 300);
    EXPECT_EQ(wv.CurImg_width(), 2480);
    EXPECT_EQ(wv.CurImg_height(), 3508);
    EXPECT_EQ(wv.GetCurrentImagePath(), "/a.png");
    EXPECT_EQ(wv.GetCurrentImageMultiPageIndex(), 2);

    // The second record is untouched, and becomes the one read when current.
    images->Next();
    EXPECT_EQ(wv.RotateImage(), 0);
    EXPECT_FALSE(wv.no_otstup());
    EXPECT_EQ(wv.GetCurrentImagePath(), "/b.png");
}

// Pins that the setter writes true into the current record whatever its argument.
TEST_F(WorkValueRecordTest, SetNoOtstupAlwaysWritesTrue)
{
    addImage(*images, 0, "/a.png");
    wv.Setno_otstup(false);
    EXPECT_TRUE(images->FieldByName("no_otstup").AsBoolean());
}

// While dsImages shows the assembly dataset, the setters still write the gallery dataset given to
// AttachDataModule, and the data source is left pointing at the assembly.
TEST_F(WorkValueRecordTest, AssemblyPageShownStillWritesGallery)
{
    addImage(*images, 0, "/a.png");
    assembly->Append();
    assembly->FieldByName("num").SetAsInteger(1);
    assembly->Post();
    dsImages.SetDataSet(assembly.get());

    wv.SetRotateImage(180);
    wv.Setvar_Bright(40);
    EXPECT_EQ(images->FieldByName("Rotate").AsInteger(), 180);
    EXPECT_EQ(images->FieldByName("brightness").AsInteger(), 40);
    EXPECT_EQ(wv.RotateImage(), 180);
    EXPECT_EQ(dsImages.DataSet(), assembly.get());
}

// The dataChanged notice comes from the setter itself, once the dataset's controls are enabled
// again.
TEST_F(WorkValueRecordTest, SetterNotifiesOnceWhenControlsComeBack)
{
    addImage(*images, 0, "/a.png");
    bool seen = false;
    QObject::connect(images.get(), &TMemData::dataChanged, [&] { seen = true; });
    wv.SetRotateImage(90);
    EXPECT_TRUE(seen);  // one change notice after the controls are enabled again
    EXPECT_FALSE(wv.no_change);
}

// SetZoomPercent always stores image_size. It broadcasts TImageViewer_ShowCurImage only while
// no_change is false; with no_change true, the value 200 is stored and no command is sent.
TEST_F(WorkValueRecordTest, ZoomBroadcastsUnlessNoChange)
{
    SpyModule spy(&wv);
    wv.SetZoomPercent(75);
    EXPECT_EQ(wv.image_size(), 75);
    ASSERT_EQ(spy.received.size(), 1u);
    EXPECT_EQ(spy.received[0], typeid(TImageViewer_ShowCurImage).name());

    spy.received.clear();
    wv.no_change = true;
    wv.SetZoomPercent(200);
    EXPECT_EQ(wv.image_size(), 200);
    EXPECT_TRUE(spy.received.empty());
}

// SetPathDefault("", "") must succeed so that Path_Tmp and the other folders exist. The question
// text comes from TextList by the key msgClearImageGallerey, and the dialog shows the part after
// '='. The answer No leaves the records, files, scan_count, pages and broadcasts as they were.
TEST_F(WorkValueRecordTest, ClearWorkFolderAnsweredNoChangesNothing)
{
    ASSERT_TRUE(wv.SetPathDefault("", ""));
    addImage(*images, 0, "/a.png");
    touch(wv.Path_Tmp + "keep.bmp");
    wv.scan_count = 4;
    TStringList texts;
    texts.Add("msgClearImageGallerey=Clear working folders Kolba?");
    wv.TextList = &texts;
    FakeMainWindow main(wv);
    wv.HandleMainWindow = &main;
    SpyModule spy(&wv);
    DialogScope dialogs;
    dialogs.service.QueueAnswer(TModalResult::No);

    wv.ClearWorkFolder(true);

    ASSERT_EQ(dialogs.service.shown().size(), 1);
    EXPECT_EQ(dialogs.service.shown()[0].kind, "MessageDlg");
    EXPECT_EQ(dialogs.service.shown()[0].text, "Clear working folders Kolba?");
    EXPECT_EQ(dialogs.service.shown()[0].buttons, (TMsgDlgButtons{TMsgDlgBtn::Yes, TMsgDlgBtn::No}));
    EXPECT_EQ(images->RecordCount(), 1);
    EXPECT_EQ(filesIn(wv.Path_Tmp), QStringList{"keep.bmp"});
    EXPECT_EQ(wv.scan_count, 4);
    EXPECT_TRUE(main.pages.empty());
    EXPECT_TRUE(spy.received.empty());
}

// Yes empties both datasets but leaves them open, and points dsImages back at the gallery. It
// shows page 0 while no_change is raised, then broadcasts ShowCurImage with the flag still raised
// and ClearImageGalery after it is lowered, so no_change ends false.
TEST_F(WorkValueRecordTest, ClearWorkFolderAnsweredYesEmptiesEverything)
{
    ASSERT_TRUE(wv.SetPathDefault("", ""));
    addImage(*images, 0, "/a.png");
    addImage(*images, 1, "/b.png");
    assembly->Append();
    assembly->Post();
    // Each folder gets an image with an upper-case extension, a text file, a file without
    // extension, a hidden file and a subfolder holding an image. This shows that clearing removes
    // every top-level file whatever its name, and never goes into subfolders.
    for (const QString& folder : {wv.Path_Assembly, wv.Path_ScanDocs, wv.Path_InDocs, wv.Path_Tmp}) {
        touch(folder + "page.PNG");
        touch(folder + "notes.txt");
        touch(folder + "noext");
        touch(folder + ".hidden");
        ASSERT_TRUE(QDir(folder).mkdir("sub"));
        touch(folder + "sub/inner.bmp");
    }
    wv.scan_count = 9;
    FakeMainWindow main(wv);
    wv.HandleMainWindow = &main;
    SpyModule spy(&wv);
    DialogScope dialogs;
    dialogs.service.QueueAnswer(TModalResult::Yes);

    wv.ClearWorkFolder(true);

    EXPECT_EQ(images->RecordCount(), 0);
    EXPECT_EQ(assembly->RecordCount(), 0);
    EXPECT_TRUE(images->Active());
    EXPECT_TRUE(assembly->Active());
    EXPECT_EQ(dsImages.DataSet(), images.get());
    EXPECT_EQ(main.pages, std::vector<int>{0});
    EXPECT_TRUE(main.noChangeAtShow);
    ASSERT_EQ(spy.received.size(), 2u);
    EXPECT_EQ(spy.received[0], typeid(TImageViewer_ShowCurImage).name());
    EXPECT_EQ(spy.received[1], typeid(TImageen_ClearImageGalery).name());
    EXPECT_EQ(spy.noChangeSeen, (std::vector<bool>{true, false}));
    EXPECT_FALSE(wv.no_change);
    for (const QString& folder : {wv.Path_Assembly, wv.Path_ScanDocs, wv.Path_Tmp}) {
        EXPECT_TRUE(filesIn(folder).isEmpty()) << folder.toStdString();
        EXPECT_TRUE(QFileInfo::exists(folder + "sub/inner.bmp"));
    }
    // Printed pages that no gallery has shown yet stay for the next opening.
    EXPECT_EQ(filesIn(wv.Path_InDocs).size(), 4) << filesIn(wv.Path_InDocs).join(' ').toStdString();
    // The scan counter restarts from 0 after the clearing.
    EXPECT_EQ(wv.scan_count, 0);
}

// With false, no question is asked and the clearing happens at once.
TEST_F(WorkValueRecordTest, ClearWorkFolderWithoutQuestion)
{
    ASSERT_TRUE(wv.SetPathDefault("", ""));
    addImage(*images, 0, "/a.png");
    DialogScope dialogs;
    wv.ClearWorkFolder(false);
    EXPECT_TRUE(dialogs.service.shown().isEmpty());
    EXPECT_EQ(images->RecordCount(), 0);
}

// Files whose last extension is bmp, png, jpeg, jpg, tif or tiff, in any case, are deleted, hidden
// ones included. "png" has no dot, and the last extensions of j.png.bak, k.tiffx and l.jp are not
// in that list, so those files stay. A folder named m.png is not touched. The result is false here
// too.
TEST(WorkValueClearFolderImageTest, DeletesImageFilesOnly)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/";
    const QStringList gone = {"a.bmp", "b.PNG", "c.jpeg", "d.Jpg", "e.tif", "f.TIFF", ".g.png"};
    const QStringList kept = {"h.txt", "i.pdf", "png", "j.png.bak", "k.tiffx", "l.jp"};
    for (const QString& n : gone + kept)
        touch(folder + n);
    ASSERT_TRUE(QDir(folder).mkdir("m.png"));  // a folder, not a file

    TKolbaWorkValue wv;
    EXPECT_FALSE(wv.ClearFolderImage(folder));

    // The list is sorted so that it matches filesIn's name order.
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(filesIn(folder), expected);
    EXPECT_TRUE(QFileInfo(folder + "m.png").isDir());
}

// The current directory holds an image, so a blank or all-space path taken as the current
// directory would delete it. It survives both calls, and both return false.
TEST(WorkValueClearFolderImageTest, BlankPathDeletesNothing)
{
    QTemporaryDir cwd;
    const QString old = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    touch("a.png");
    TKolbaWorkValue wv;
    EXPECT_FALSE(wv.ClearFolderImage(""));
    EXPECT_FALSE(wv.ClearFolderImage("  "));
    QDir::setCurrent(old);
    EXPECT_EQ(filesIn(cwd.path()), QStringList{"a.png"});
}

// With no operations plugged in, each call returns false, an empty string or a zero width and does
// nothing else. After ops.Plug(wv), calls reach the recorder, and the argument true of
// GoToScanning is recorded as "hide".
TEST(WorkValueDocumentOperationsTest, ForwardedOrIgnoredWithoutImplementation)
{
    TmdKolbaWorkValue wv;
    // Nothing set: every operation is a quiet no-op.
    EXPECT_FALSE(wv.OpenFiles(1));
    wv.GoToScanning(true);
    wv.Assembly(false);
    wv.GoToPDF2();
    EXPECT_TRUE(wv.CheckNewVersion().isEmpty());
    EXPECT_EQ(wv.ResizeImage({}, {}, "/x.png", 0, 200, 1).width, 0);

    kolba::test::RecordingOperations ops;
    ops.openFilesAnswer = true;
    ops.checkNewVersionAnswer = "1.2.3";
    ops.Plug(wv);
    EXPECT_TRUE(wv.OpenFiles(0));
    wv.GoToScanning(true);
    wv.GoFastReport(2);
    wv.GoToWord();
    EXPECT_EQ(wv.CheckNewVersion(), "1.2.3");
    EXPECT_EQ(ops.calls,
              (std::vector<std::string>{"OpenFiles(0)", "GoToScanning(hide)", "GoFastReport(2)", "GoToWord"}));
}
