// Settings files and working folders of the work value: folder set-up,
// loading, defaulting and saving params.ini / scannerparams.ini, the default
// small files, and deleting image files of a folder.
#include "shell/ProjectWorkValue.h"

#include "platform/DialogService.h"
#include "platform/Registry.h"
#include "shell/InstallDir.h"
#include "shell/uLocalization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>
#include <string>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// The settings files' names; each is joined straight to Path_INI, which always ends with '/'.
const QString kParams = QStringLiteral("params.ini");
const QString kScannerParams = QStringLiteral("scannerparams.ini");
const QString kPrintOpt = QStringLiteral("printopt.ini");
const QString kParentFolders = QStringLiteral("ParentFolders.ini");
const QString kQuickFolders = QStringLiteral("QuickFolders.ini");

// A value counts as blank when DelphiTrim leaves nothing, so a string of spaces is treated like an
// empty one.
bool isBlank(const QString& s)
{
    return DelphiTrim(s).isEmpty();
}

// Adds one '/' only when it is missing: "a/b" becomes "a/b/" and "a/b/" stays as it is.
QString withSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Only a regular file counts. A folder of the same name, or a missing path, gives false.
bool fileExists(const QString& path)
{
    return QFileInfo(path).isFile();
}

// The whole text of a small file of the install folder.
QString readText(const QString& path)
{
    // Reads through TStringList, so the result is the list's joined lines rather than the file's
    // raw bytes.
    TStringList list;
    list.LoadFromFile(path);
    return list.Text();
}

// A whole decimal number (blanks around it allowed), else def.
int readInt(const TStringList& params, const QString& key, int def)
{
    bool ok = false;
    // Base 10 only, after trimming: " 42 " gives 42, while "0x10" or "12abc" fail and give def.
    const int v = DelphiTrim(params.Values(key)).toInt(&ok, 10);
    return ok ? v : def;
}

QString boolText(bool b)
{
    // The words written for boolean keys in params.ini.
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// The folder of the registry value ext_app with its trailing '/'; "" when missing.
QString extAppFolder(const QString& appName)
{
    // Looks under SOFTWARE\<appName>. A missing key or a missing ext_app value gives "".
    kolba::platform::RegistryReader reg;
    if (!reg.OpenKey(("SOFTWARE\\" + appName).toStdString()))
        return {};
    std::string value;
    if (!reg.ReadString("ext_app", value))
        return {};
    const QString path = QString::fromStdString(value);
    // Keeps everything up to and including the last '/': "/opt/k/bin/app" gives "/opt/k/bin/". A
    // value without '/' gives "", since lastIndexOf returns -1 and left(0) is empty.
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isAscii(const QStringList& lines)
{
    // Any character above 0x7F in any line means the list cannot be written as ASCII. An empty
    // list counts as ASCII.
    for (const QString& line : lines)
        for (QChar c : line)
            if (c.unicode() > 0x7F)
                return false;
    return true;
}

// Re-saves an existing settings file as UTF-8.
void upgradeToUtf8(const QString& path, TSettingsProblems& problems)
{
    // A missing file stays missing, and a file that fails to load is not rewritten. Save failures
    // only join problems and are not shown here.
    if (!fileExists(path))
        return;
    TStringList list;
    if (list.LoadFromFile(path))
        TKolbaWorkValue::SaveSettingsFile(list, path, TEncoding::UTF8, problems);
}

// The shell folder + "/" + appName + "/".
QString userFolder(int shellFolder, const QString& appName)
{
    // GetSpecialFolderPath's result with appName appended; the caller chooses which shell folder.
    return TKolbaWorkValue::GetSpecialFolderPath(shellFolder) + QLatin1Char('/') + appName + QLatin1Char('/');
}

// The settings folder under base, unless the installation's path.ini names another.
QString iniFolder(const QString& appName, const QString& base, const QString& installDir)
{
    // path.ini is honoured only when the app's name is KOLBA in any letter case; every other name
    // uses base + "INI/".
    const QString pathIni = installDir + QStringLiteral("/path.ini");
    if (appName.toUpper() == QLatin1String("KOLBA") && fileExists(pathIni)) {
        TStringList list;
        list.LoadFromFile(pathIni);
        // The list's comma text followed by "/<appName>/INI/", then trimmed: a path.ini holding
        // the single line /data gives "/data/Kolba/INI/".
        return DelphiTrim(list.CommaText() + QLatin1Char('/') + appName + QStringLiteral("/INI/"));
    }
    return base + QStringLiteral("INI/");
}

}  // namespace

QString TKolbaWorkValue::SettingsLanguage(const QString& appName, const QString& app_data_folder)
{
    // The same choice of base as SetPathDefault makes, so the language is read from where the
    // settings live. This works before SetPathDefault and creates no folder.
    const QString base = !isBlank(app_data_folder) ? withSlash(app_data_folder) : userFolder(26, appName);
    TStringList params;
    params.LoadFromFile(iniFolder(appName, base, GetInstallDir(appName)) + kParams);
    const QString lang = DelphiTrim(params.Values(QStringLiteral("lang")));
    // A lang key that is missing or holds only blanks gives "english".
    return lang.isEmpty() ? QStringLiteral("english") : lang;
}

// Turns MakeFolderWithParents' error number into an exception. part receives the folder at which
// creation stopped.
void CreateFolderWithParents(const QString& folder)
{
    QString part;
    const int err = MakeFolderWithParents(folder, &part);
    if (err == 0)
        return;
    std::string reason = std::strerror(err);
    QString whole = folder;
    // Trailing slashes are dropped, keeping a lone "/", so that part can be compared with the
    // folder. If "/a/b/" fails at "/a", the message reads "Cannot create folder /a/b/: /a:
    // <reason>". If it fails at "/a/b", no part is named.
    while (whole.size() > 1 && whole.endsWith(QLatin1Char('/')))
        whole.chop(1);
    if (part != whole)
        reason = part.toStdString() + ": " + reason;
    throw std::runtime_error("Cannot create folder " + folder.toStdString() + ": " + reason);
}

bool TKolbaWorkValue::SetPathDefault(const QString& app_data_folder, const QString& loc_app_data_folder)
{
    const QString installDir = GetInstallDir(AppName);

    // The fields are set only once every folder exists.
    const QString base = !isBlank(app_data_folder) ? withSlash(app_data_folder) : userFolder(26, AppName);
    // The check comes before creation, so only a base folder that did not exist yet counts as a
    // user's first start.
    if (!QFileInfo(base).isDir()) {
        // Throws std::runtime_error on failure, so no Path_ field changes. Whenever the function
        // returns, it returns true.
        CreateFolderWithParents(base);
        // Only a user's first start takes the installation's language.
        const QString curlang = installDir + QStringLiteral("/curlang.ini");
        if (fileExists(curlang))
            CurLang = DelphiTrim(readText(curlang));
    }

    // base/INI/ is created even when path.ini moves the settings folder elsewhere.
    CreateFolderWithParents(base + QStringLiteral("INI/"));
    const QString ini = iniFolder(AppName, base, installDir);
    // The folder the settings are actually kept in; it may lie under the folder named in path.ini.
    CreateFolderWithParents(ini);

    // The local folder comes from loc_app_data_folder or from a second shell folder, independently
    // of base.
    const QString local = !isBlank(loc_app_data_folder) ? withSlash(loc_app_data_folder) : userFolder(28, AppName);
    CreateFolderWithParents(local);
    const QString indocs = local + QStringLiteral("indocs/");
    const QString tmp = local + QStringLiteral("tmp/");
    const QString scandocs = local + QStringLiteral("scandocs/");
    const QString assembly = local + QStringLiteral("assembly/");
    // The four working subfolders of local. Any failure throws before the fields below are
    // assigned.
    for (const QString& folder : {indocs, tmp, scandocs, assembly})
        CreateFolderWithParents(folder);

    Path_INI = ini;
    Path_InDocs = indocs;
    Path_Tmp = tmp;
    Path_ScanDocs = scandocs;
    Path_Assembly = assembly;
    return true;
}

void TKolbaWorkValue::ParamsINItoDefault()
{
    // Overwrites each listed key in paramsINI; keys not listed keep their values. Load_Option
    // calls this only when paramsINI is empty.
    TStringList& p = paramsINI;
    const QString lang = DelphiTrim(CurLang);
    p.SetValues("format_out", "0");
    p.SetValues("tiff_press", "2");
    p.SetValues("tiff_pix", "0");
    p.SetValues("tiff_treshold", "200");
    p.SetValues("tiff_multi", "false");
    p.SetValues("jpeg_pix", "1");
    p.SetValues("jpeg_quality", "2");
    p.SetValues("jpeg_ext", "0");
    p.SetValues("bmp_pix", "3");
    p.SetValues("bmp_treshold", "200");
    p.SetValues("wm_use", "0");
    p.SetValues("wm_size", "3");
    p.SetValues("wm_transparent", "150");
    p.SetValues("wm_color", "0");
    p.SetValues("FieldCrop", "0");
    p.SetValues("addorg", "false");
    p.SetValues("org", "");
    p.SetValues("proporc_dpi", "true");
    // The current language, trimmed, else "english", so a fresh params.ini keeps the language
    // taken from curlang.ini.
    p.SetValues("lang", lang.isEmpty() ? QStringLiteral("english") : lang);
    p.SetValues("pathdir", "");
    p.SetValues("dpi_def", "200");
    p.SetValues("dpi_height", "");
    p.SetValues("dpi_width", "");
    p.SetValues("mail_adr", "");
    p.SetValues("mail_sub", "");
    p.SetValues("format", "png");
    p.SetValues("format_ext", "");
    p.SetValues("ShowProgress", "true");
    p.SetValues("original_name", "false");
    p.SetValues("image_name", "image");
    p.SetValues("multipage_tiff", "false");
    p.SetValues("one_file", "false");
    p.SetValues("q_jpg", "75");
    p.SetValues("kolba_options", "");
    p.SetValues("folder_alluser", "");
    p.SetValues("perdo", "0");
    p.SetValues("perdo1", "0");
}

// Chooses between two texts by whether the file is now on disk. A failed save over an existing
// file leaves it in place, while a failed first save leaves no file.
void TKolbaWorkValue::ReportSettingsNotSaved(const QString& file, int err)
{
    // Only a file that is there was kept.
    const bool kept = QFileInfo(file).isFile();
    QString text = TextOf(kept ? QStringLiteral("msgSettingsNotSaved") : QStringLiteral("msgSettingsNotMade"));
    // English fallback when the text list has no entry for the key.
    if (text.isEmpty())
        text = kept ? QStringLiteral("The settings file %FileName% was not saved: %Reason%. The previous file is kept.")
                    : QStringLiteral("The settings file %FileName% was not saved: %Reason%.");
    // Every occurrence of both placeholders is replaced; ReasonText turns err into words.
    text.replace(QLatin1String("%FileName%"), file).replace(QLatin1String("%Reason%"), ReasonText(err));
    qWarning("%s", qPrintable(text));
    // The text is logged, then shown in an error dialog with a single OK button.
    kolba::platform::Dialogs().MessageDlg(text, kolba::platform::TMsgDlgType::Error, {kolba::platform::TMsgDlgBtn::OK});
}

bool TKolbaWorkValue::SaveSettingsFile(const TStringList& list, const QString& file, TEncoding enc,
                                       TSettingsProblems& problems)
{
    // On failure, the file and its error code join problems, to be shown later by
    // ShowSettingsProblems; nothing is shown here.
    int err = 0;
    if (list.SaveToFile(file, enc, &err))
        return true;
    problems.push_back({TSettingsProblem::TKind::NotSaved, file, err});
    return false;
}

void ShowSettingsProblems(const TSettingsProblems& problems)
{
    // Problems are shown in the order they were collected. NotSaved and FolderGone open a dialog,
    // while NotSavedAgain is only logged, so a file that keeps failing opens one dialog.
    for (const TSettingsProblem& problem : problems) {
        switch (problem.Kind) {
        case TSettingsProblem::TKind::NotSaved:
            TKolbaWorkValue::ReportSettingsNotSaved(problem.File, problem.Err);
            break;
        case TSettingsProblem::TKind::NotSavedAgain:
            qWarning("The settings file %s was not saved again: %s", qPrintable(problem.File),
                     qPrintable(ReasonText(problem.Err, true)));
            break;
        case TSettingsProblem::TKind::FolderGone: {
            QString text = TextOf(QStringLiteral("msgSettingsFolderGone"));
            if (text.isEmpty())
                text = QStringLiteral("The settings were not saved: the folder %FolderName% does not exist.");
            // For FolderGone, File holds the settings folder rather than a file.
            text.replace(QLatin1String("%FolderName%"), problem.File);
            qWarning("%s", qPrintable(text));
            kolba::platform::Dialogs().MessageDlg(text, kolba::platform::TMsgDlgType::Error,
                                                  {kolba::platform::TMsgDlgBtn::OK});
            break;
        }
        }
    }
}

bool TKolbaWorkValue::writeDefaultPrintOpt(const QString& file, TSettingsProblems& problems) const
{
    TStringList opt;
    opt.Add(QStringLiteral("[kolbaoption]"));
    // ext_app is the registry folder followed by the lower-case app name, e.g. "/opt/k/" +
    // "kolba". With no registry value it is only "kolba".
    opt.Add(QStringLiteral("ext_app=") + extAppFolder(AppName) + AppName.toLower());
    opt.Add(QStringLiteral("format= png"));
    opt.Add(QStringLiteral("format_ext="));
    opt.Add(QStringLiteral("image_name=image"));
    opt.Add(QStringLiteral("multipage_tiff= false"));
    opt.Add(QStringLiteral("one_file= false"));
    opt.Add(QStringLiteral("original_name= false"));
    // Path_InDocs has to be set already, so this runs after SetPathDefault.
    opt.Add(QStringLiteral("path=") + Path_InDocs);
    opt.Add(QStringLiteral("q_jpg= 75"));
    opt.Add(QStringLiteral("ShowProgress= true"));
    // Paths outside ASCII are kept as UTF-8 (with a byte-order mark, which the
    // options reader skips) rather than lost to '?'.
    return SaveSettingsFile(opt, file, isAscii(opt.Lines()) ? TEncoding::ASCII : TEncoding::UTF8, problems);
}

TSettingsProblems TKolbaWorkValue::Load_Option()
{
    // Loads from Path_INI, writes any missing default files, then fills the fields. Save failures
    // are returned for the caller to show.
    TSettingsProblems problems;
    const QString params = Path_INI + kParams;
    const QString scanner = Path_INI + kScannerParams;

    // scannerparams.ini is loaded into Prefix only when present; otherwise Prefix keeps what it
    // holds.
    if (fileExists(scanner))
        Prefix.LoadFromFile(scanner, TEncoding::UTF8);
    // Kept so that a params.ini which reads as empty under UTF-8 can be told apart from a missing
    // one.
    const bool haveParams = fileExists(params);
    if (haveParams)
        paramsINI.LoadFromFile(params, TEncoding::UTF8);

    // A legacy params.ini (not UTF-8): read it with detection and move the
    // other settings files to UTF-8 as well; params.ini follows on saving.
    if (paramsINI.Count() == 0 && haveParams) {
        // A second read with TEncoding::Default. The other three files are rewritten only when
        // this read yields lines.
        paramsINI.LoadFromFile(params, TEncoding::Default);
        if (paramsINI.Count() > 0) {
            upgradeToUtf8(Path_INI + kPrintOpt, problems);
            upgradeToUtf8(Path_INI + kParentFolders, problems);
            upgradeToUtf8(Path_INI + kQuickFolders, problems);
        }
    }

    // Covers a missing params.ini as well as one that is empty under both encodings.
    if (paramsINI.Count() == 0)
        ParamsINItoDefault();

    // Each missing list file, QuickFolders.ini included, gets the single sample line
    // "SampleParentFolders; /". Existing files are left untouched.
    for (const QString& name : {kParentFolders, kQuickFolders}) {
        const QString file = Path_INI + name;
        if (!fileExists(file)) {
            TStringList sample;
            sample.Add(QStringLiteral("SampleParentFolders; /"));
            SaveSettingsFile(sample, file, TEncoding::UTF8, problems);
        }
    }

    const QString printopt = Path_INI + kPrintOpt;
    // printopt.ini is written only when it is missing, so edits to it survive.
    if (!fileExists(printopt))
        writeDefaultPrintOpt(printopt, problems);

    // Runs last, so the fields see the defaults when params.ini was absent or empty.
    setFieldsFromParams();
    return problems;
}

void TKolbaWorkValue::setFieldsFromParams()
{
    // Copies paramsINI into the assembly params and the work value's fields; nothing is written
    // back to the list.
    const TStringList& p = paramsINI;
    TAssemblyParams& a = AssemblyParams;

    // A value that is not a whole number reads as the key's default.
    a.ImgFormatTiffPress = readInt(p, "tiff_press", 2);
    a.ImgFormatTiffOutFormat = readInt(p, "tiff_pix", 0);
    a.ImgFormatTiffThreshold = readInt(p, "tiff_treshold", 200);
    a.ImgFormatTiffMilti = StrToBoolean(p.Values("tiff_multi"));
    a.ImgFormatJpgOutFormat = readInt(p, "jpeg_pix", 1);
    a.ImgFormatJpgQuality = readInt(p, "jpeg_quality", 2);
    a.ImgFormatJpgExtensoin = readInt(p, "jpeg_Ext", 0);
    a.ImgFormatBMPOutFormat = readInt(p, "bmp_pix", 3);
    a.ImgFormatBMPThreshold = readInt(p, "bmp_treshold", 200);
    a.ImgFormat = readInt(p, "format_out", 0);
    Otstup_Default = readInt(p, "FieldCrop", 0);
    OrgAdd = StrToBoolean(p.Values("addorg"));
    OrgName = p.Values("org");
    PathDir = p.Values("pathdir");
    d_proporc = StrToBoolean(p.Values("proporc_dpi"));
    Check_newVersion = StrToBoolean(p.Values("check_newversion"));
    // Set to 1 on every load, whatever params.ini holds.
    var_Set_AS_Default = 1;
    var_As_Default_Bright = readInt(p, "As_Default_Bright", 0);
    var_As_Default_Contrast = readInt(p, "As_Default_Contrast", 0);

    // The page is taken only when all three keys hold whole numbers.
    bool okDpi = false, okW = false, okH = false;
    const int dpi = DelphiTrim(p.Values("dpi_def")).toInt(&okDpi, 10);
    const int w = DelphiTrim(p.Values("dpi_width")).toInt(&okW, 10);
    const int h = DelphiTrim(p.Values("dpi_height")).toInt(&okH, 10);
    if (okDpi && okW && okH) {
        s_width = w;
        s_height = h;
        s_dpi = dpi;
        // dpi_pos is 1 for 72, 2 for 96 and 4 for any other value: 200 gives 4.
        dpi_pos = dpi == 72 ? 1 : dpi == 96 ? 2 : 4;
    } else {
        // A 595 by 844 page at 72 dpi. With the keys ParamsINItoDefault writes, dpi_width and
        // dpi_height are empty, so this branch is taken even though dpi_def is 200.
        s_width = 595;
        s_height = 844;
        s_dpi = 72;
        dpi_pos = 1;
    }

    WaterMarkShow = readInt(p, "wm_use", 0) == 1;
    // A '/' is always appended, so a missing key gives "/".
    PathProfileScan = p.Values("pathprofilescan") + QLatin1Char('/');
    WaterMarkSize = readInt(p, "wm_size", 3);
    // A stored 0 becomes 1; an unreadable value has already become 3.
    if (WaterMarkSize == 0)
        WaterMarkSize = 1;
    WaterMarkTransponent = readInt(p, "wm_transparent", 150);
    // A stored 0 becomes 100; an unreadable value gives 150.
    if (WaterMarkTransponent == 0)
        WaterMarkTransponent = 100;
    WaterMarkColor = readInt(p, "wm_color", 0);

    // A CurLang already set, for example from curlang.ini in SetPathDefault, wins over
    // params.ini's lang.
    if (isBlank(CurLang)) {
        const QString lang = p.Values("lang");
        CurLang = isBlank(lang) ? QStringLiteral("english") : lang;
    }
}

TSettingsProblems TKolbaWorkValue::Save_Option()
{
    TSettingsProblems problems;
    // Before SetPathDefault has set a settings folder, nothing is saved and no problem is
    // reported.
    if (Path_INI.isEmpty())
        return problems;
    TStringList& p = paramsINI;
    const TAssemblyParams& a = AssemblyParams;
    // The fields are written into paramsINI, so any other keys loaded from the file are kept on
    // saving.
    p.SetValues("wm_use", WaterMarkShow ? "1" : "0");
    p.SetValues("wm_color", QString::number(WaterMarkColor));
    p.SetValues("wm_transparent", QString::number(WaterMarkTransponent));
    p.SetValues("wm_size", QString::number(WaterMarkSize));
    p.SetValues("tiff_press", QString::number(a.ImgFormatTiffPress));
    p.SetValues("tiff_pix", QString::number(a.ImgFormatTiffOutFormat));
    p.SetValues("tiff_treshold", QString::number(a.ImgFormatTiffThreshold));
    p.SetValues("tiff_multi", boolText(a.ImgFormatTiffMilti));
    p.SetValues("jpeg_pix", QString::number(a.ImgFormatJpgOutFormat));
    p.SetValues("jpeg_quality", QString::number(a.ImgFormatJpgQuality));
    p.SetValues("jpeg_Ext", QString::number(a.ImgFormatJpgExtensoin));
    p.SetValues("bmp_pix", QString::number(a.ImgFormatBMPOutFormat));
    p.SetValues("bmp_treshold", QString::number(a.ImgFormatBMPThreshold));
    p.SetValues("format_out", QString::number(a.ImgFormat));
    p.SetValues("As_Default_Bright", QString::number(var_As_Default_Bright));
    p.SetValues("As_Default_Contrast", QString::number(var_As_Default_Contrast));

    // A settings folder removed while Kolba runs is named once, not once for each of its files.
    if (!QFileInfo(Path_INI).isDir()) {
        // Only the first failed save while the folder is missing reports it. The function returns
        // before any file is tried.
        if (!m_unsavedReported.contains(Path_INI)) {
            m_unsavedReported.append(Path_INI);
            problems.push_back({TSettingsProblem::TKind::FolderGone, Path_INI, 0});
        }
        return problems;
    }
    // The folder exists again, so a later loss of it is reported anew.
    m_unsavedReported.removeAll(Path_INI);
    // params.ini, then scannerparams.ini, both in UTF-8; this completes the legacy upgrade that
    // Load_Option begins.
    saveSettingsFileOnce(paramsINI, Path_INI + kParams, problems);
    saveSettingsFileOnce(Prefix, Path_INI + kScannerParams, problems);
    return problems;
}

TSettingsProblems TKolbaWorkValue::SaveOptionAtExit()
{
    // Set before saving, even if the save then fails.
    m_savedAtExit = true;
    return Save_Option();
}

void TKolbaWorkValue::saveSettingsFileOnce(const TStringList& list, const QString& file, TSettingsProblems& problems)
{
    int err = 0;
    // A success takes the file off the list, so a later failure is a NotSaved again and opens a
    // dialog.
    if (list.SaveToFile(file, TEncoding::UTF8, &err)) {
        m_unsavedReported.removeAll(file);
        return;
    }
    const bool told = m_unsavedReported.contains(file);
    if (!told)
        m_unsavedReported.append(file);
    // The first failure is NotSaved, shown in a dialog. Repeats are NotSavedAgain, only logged,
    // until a save succeeds.
    problems.push_back({told ? TSettingsProblem::TKind::NotSavedAgain : TSettingsProblem::TKind::NotSaved, file, err});
}

bool TKolbaWorkValue::ClearFolderImage(const QString& path)
{
    // A blank path deletes nothing.
    if (isBlank(path))
        return false;
    static const char* const patterns[] = {".bmp", ".png", ".jpeg", ".jpg", ".tif", ".tiff"};
    const QDir dir(path);
    // Hidden and system files are listed too; subfolders are not entered.
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const char* ext : patterns) {
        for (const QString& name : files) {
            // The suffix is matched ignoring case, so "A.TIFF" and "b.Jpg" are removed.
            if (name.endsWith(QLatin1String(ext), Qt::CaseInsensitive))
                QFile::remove(dir.filePath(name));  // failures are ignored
        }
    }
    return false;
}
