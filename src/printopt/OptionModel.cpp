// Reading and writing the virtual printer's options file for kolbaoption.
#include "printopt/OptionModel.h"

#include "platform/DialogService.h"
#include "platform/SpecialFolders.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kolba::printopt {

namespace {

QString qs(const std::string& s)
{
    // The length is taken from the string, so decoding does not stop at an embedded NUL.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The installed registry names per-user folders under "~/": those of the user who runs
// the options program, as kolba and the printer find them (XDG_CONFIG_HOME, XDG_DATA_HOME).
QString expandHome(const QString& path)
{
    return qs(platform::ExpandUserPath(path.toStdString()));
}

bool isAscii(const QStringList& lines)
{
    // An empty list counts as ASCII.
    for (const QString& line : lines)
        for (QChar c : line)
            if (c.unicode() > 0x7F)
                return false;
    return true;
}

// Why a file cannot be read, or written (without creating it).
QString fileError(const QString& path, bool forWriting)
{
    if (path.isEmpty())
        return QStringLiteral("No file name given.");
    const QFileInfo info(path);
    if (info.isDir())
        return QString::fromLocal8Bit(std::strerror(EISDIR));
    if (!forWriting) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return f.errorString();
        return QStringLiteral("Unknown error");
    }
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    // The folder must exist and be writable; errno comes from whichever access call failed.
    if (::access(dir.constData(), F_OK) != 0 || ::access(dir.constData(), W_OK) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (info.exists() && !info.isWritable())
        return QString::fromLocal8Bit(std::strerror(EACCES));
    return QStringLiteral("Unknown error");
}

}  // namespace

OptionModel::OptionModel(std::string registryFile) : m_registryFile(std::move(registryFile)) {}

const QString& OptionModel::registryErrorText()
{
    // Built once on first use and returned by reference.
    static const QString text = QStringLiteral("Error read options ! Reinstall Kolba! ");
    return text;
}

void OptionModel::showRegistryError() const
{
    platform::Dialogs().MessageBox(registryErrorText(), QStringLiteral("Kolba"), {platform::TMsgDlgBtn::OK});
}

int OptionModel::qualityFromText(const QString& text)
{
    bool ok = false;
    const QString t = text.trimmed();
    // Decimal with an optional sign; anything else is not a number.
    for (int i = 0; i < t.size(); ++i)
        if (!(t[i].isDigit() && t[i].unicode() < 0x80) && !(i == 0 && (t[i] == '+' || t[i] == '-')))
            return 100;
    const int n = t.toInt(&ok);
    // Empty text and values outside the int range make toInt fail.
    if (!ok)
        return 100;
    return std::clamp(n, 1, 100);
}

OptionModel::LoadResult OptionModel::load(OptionControls& controls)
{
    platform::RegistryReader reg(m_registryFile);
    // Without the product key nothing is read and `controls` stays as passed in.
    if (!reg.OpenKey(kProductKey)) {
        showRegistryError();
        return LoadResult::NoProductKey;
    }
    std::string path;
    reg.ReadString("path_ini", path);
    m_path = expandHome(qs(path));
    // Earlier contents are dropped first, so a failed load leaves no lines or head from a previous
    // file.
    m_lines.Clear();
    m_head.clear();
    if (m_path.isEmpty() || QFileInfo(m_path).isDir() || !m_lines.LoadFromFile(m_path)) {
        // Cleared again to drop any lines a failed load left behind.
        m_lines.Clear();
        platform::Dialogs().MessageDlg(
            QStringLiteral("Cannot open file \"%1\". %2").arg(m_path, fileError(m_path, false)),
            platform::TMsgDlgType::Error, {platform::TMsgDlgBtn::OK});
        return LoadResult::FileUnreadable;
    }
    QFile f(m_path);
    // The first three bytes are read separately so savereg can find a byte-order mark; if this
    // open fails, m_head stays empty.
    if (f.open(QIODevice::ReadOnly))
        m_head = f.read(3);

    controls.quality = qualityFromText(DelphiTrim(m_lines.Values(QStringLiteral("q_jpg"))));
    controls.qualityShown = true;
    img_format = DelphiTrim(m_lines.Values(QStringLiteral("format")));
    compressTIFF = DelphiTrim(m_lines.Values(QStringLiteral("format_ext")));
    showprogress = DelphiTrim(m_lines.Values(QStringLiteral("showprogress")));

    // Only an exact lowercase match checks a button, so "TIF" leaves none checked, although
    // img_format keeps the raw text.
    controls.formatButton.clear();
    for (const char* f : {"tif", "png", "jpg", "bmp"}) {
        if (img_format == QLatin1String(f)) {
            controls.formatButton = QLatin1String(f);
            break;
        }
    }
    // The button of the compression the print monitor uses: it reads "G4" and "G3"
    // without regard to case and every other value, an empty one too, as LZW.
    if (compressTIFF.compare(QLatin1String("G4"), Qt::CaseInsensitive) == 0)
        controls.tiffButton = TiffButton::G4;
    else if (compressTIFF.compare(QLatin1String("G3"), Qt::CaseInsensitive) == 0)
        controls.tiffButton = TiffButton::G3;
    else
        controls.tiffButton = TiffButton::LZW;
    // Any other value leaves showProgress as the caller set it.
    if (showprogress == QLatin1String("true"))
        controls.showProgress = true;
    return LoadResult::Loaded;
}

OptionModel::SaveResult OptionModel::savereg(const OptionControls& controls)
{
    platform::RegistryReader reg(m_registryFile);
    if (!reg.OpenKey(kProductKey)) {
        showRegistryError();
        return SaveResult::NoProductKey;
    }
    std::string target, extApp, path;
    reg.ReadString("path_ini", target);
    reg.ReadString("ext_app", extApp);
    reg.ReadString("path", path);

    showprogress = controls.showProgress ? QStringLiteral("true") : QStringLiteral("false");
    // With no button checked, compressTIFF keeps the value load read.
    switch (controls.tiffButton) {
    case TiffButton::LZW: compressTIFF = QStringLiteral("LZW"); break;
    case TiffButton::G4: compressTIFF = QStringLiteral("G4"); break;
    case TiffButton::G3: compressTIFF = QStringLiteral("G3"); break;
    case TiffButton::None: break;
    }

    // The print monitor reads the options only inside the [kolbaoption] section.
    bool hasSection = false;
    // The header is matched trimmed and without regard to case; when absent it is put at the top,
    // before every existing line.
    for (int i = 0; i < m_lines.Count() && !hasSection; ++i)
        hasSection = DelphiTrim(m_lines[i]).compare(QLatin1String("[kolbaoption]"), Qt::CaseInsensitive) == 0;
    if (!hasSection)
        m_lines.Insert(0, QStringLiteral("[kolbaoption]"));

    // img_format comes from load or the last format click; controls.formatButton is not used here.
    m_lines.SetValues(QStringLiteral("format"), img_format);
    m_lines.SetValues(QStringLiteral("format_ext"), compressTIFF);
    m_lines.SetValues(QStringLiteral("ShowProgress"), showprogress);
    m_lines.SetValues(QStringLiteral("q_jpg"), QString::number(controls.quality));
    // ext_app and the expanded output path are copied from the registry into the file.
    m_lines.SetValues(QStringLiteral("ext_app"), qs(extApp));
    m_lines.SetValues(QStringLiteral("path"), expandHome(qs(path)));
    // These four entries are always written with fixed values.
    m_lines.SetValues(QStringLiteral("image_name"), QStringLiteral("image"));
    m_lines.SetValues(QStringLiteral("multipage_tiff"), QStringLiteral("false"));
    m_lines.SetValues(QStringLiteral("one_file"), QStringLiteral("false"));
    m_lines.SetValues(QStringLiteral("original_name"), QStringLiteral("false"));

    // Keep the file's encoding: its byte-order mark, else plain ASCII when that suffices.
    TEncoding enc = TEncoding::UTF8;
    // UTF-16 marks are kept. A UTF-8 mark or any non-ASCII character gives UTF-8; an unmarked
    // all-ASCII file, or one never read (empty head), gives ASCII.
    if (m_head.startsWith("\xFF\xFE"))
        enc = TEncoding::Unicode;
    else if (m_head.startsWith("\xFE\xFF"))
        enc = TEncoding::BigEndianUnicode;
    else if (!m_head.startsWith("\xEF\xBB\xBF") && isAscii(m_lines.Lines()))
        enc = TEncoding::ASCII;

    const QString file = expandHome(qs(target));
    // An account that never ran the main program has no settings folder yet.
    int err = file.isEmpty() ? ENOENT : 0;
    QString reason;
    if (!err && !QFileInfo(file).isDir()) {
        QString part;
        // Creates the missing parent folders; `part` names the folder whose creation failed.
        err = platform::MakeFolderWithParents(QFileInfo(file).absolutePath(), &part);
        if (err)
            reason = part + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
    }
    // A failed save that sets no error code becomes EIO, so it is never taken for success.
    if (!err && !m_lines.SaveToFile(file, enc, &err) && !err)
        err = EIO;
    if (err) {
        // The folder-creation reason, when there is one, is kept in preference to the generic
        // message.
        if (reason.isEmpty())
            reason =
                file.isEmpty() ? QStringLiteral("No file name given.") : QString::fromLocal8Bit(std::strerror(err));
        platform::Dialogs().MessageDlg(QStringLiteral("Cannot create file \"%1\". %2").arg(file, reason),
                                       platform::TMsgDlgType::Error, {platform::TMsgDlgBtn::OK});
        return SaveResult::WriteFailed;
    }
    return SaveResult::Saved;
}

}  // namespace kolba::printopt
