// Loading the quick and parent folder lists.
#include "output/QuickFolders.h"

#include "platform/vcl/MemData.h"
#include "platform/vcl/TStringList.h"
#include "shell/dmHead.h"
#include "shell/mdKolbaValue.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>

namespace kolba::output {

QString QuickFoldersFile(const TmdKolbaWorkValue& wv)
{
    return wv.Path_INI + QStringLiteral("QuickFolders.ini");
}

QString ParentFoldersFile(const TmdKolbaWorkValue& wv)
{
    return wv.Path_INI + QStringLiteral("ParentFolders.ini");
}

// The file is read into a TStringList, the dataset is emptied by Close and Open, and controls stay
// disabled while records are appended. Each line splits at its first ';': "Scans; D:\Scans" gives
// name "Scans" and path "D:\Scans", and a path keeps any later ';'.
void LoadFolderList(const TmdKolbaWorkValue& wv, const QString& file, TMemData& ds, bool parent)
{
    TStringList lines;
    lines.LoadFromFile(file, TEncoding::Default);
    ds.Close();
    ds.Open();
    ds.DisableControls();
    QString notFound = wv.Text(QStringLiteral("msgFoldersNotFound"));
    if (notFound.isEmpty())
        notFound = QStringLiteral("not found");
    for (const QString& line : lines.Lines()) {
        const int sep = line.indexOf(QLatin1Char(';'));
        if (sep < 0)
            continue;
        const QString name = DelphiTrim(line.left(sep));
        const QString path = DelphiTrim(line.mid(sep + 1));
        ds.Append();
        ds.FieldByName("alias_name").SetAsString(name);
        ds.FieldByName("alias_path").SetAsString(path);
        ds.FieldByName("parent_folder").SetAsInteger(0);
        // Called while the record is still being appended, so the mark is posted with it.
        MarkFolderEntry(ds, parent, notFound);
        ds.Post();
    }
    ds.First();
    ds.EnableControls();
}

void MarkFolderEntry(TMemData& ds, bool parent, const QString& missingText)
{
    const QString path = ds.FieldByName("alias_path").AsString();
    const bool exists = !path.isEmpty() && QFileInfo(path).isDir();
    ds.FieldByName("mess_acc").SetAsString(exists ? QString() : missingText);
    // Image index: 0 missing quick folder, 1 existing quick folder, 2 missing parent, 3 existing
    // parent; with fewer images alias_image is not written.
    const int image = (parent ? 2 : 0) + (exists ? 1 : 0);
    if (DataModHead && image < DataModHead->imgQuickFolders.Images.size()) {
        const QIcon& icon = DataModHead->imgQuickFolders.Images[image];
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // The icon is stored as PNG bytes at the image list's size; the manager's Refresh decodes
        // them for the grid.
        icon.pixmap(DataModHead->imgQuickFolders.Size).toImage().save(&buffer, "PNG");
        ds.FieldByName("alias_image").SetAsBytes(bytes);
    }
}

bool RefreQuickFolders(TmdKolbaWorkValue& wv)
{
    // Without the data module nothing is loaded; false is answered in every case.
    if (!DataModHead)
        return false;
    wv.QuickFolder.LoadFromFile(QuickFoldersFile(wv));
    wv.ParentFolder.LoadFromFile(ParentFoldersFile(wv));
    LoadFolderList(wv, QuickFoldersFile(wv), *DataModHead->mdAlias, false);
    LoadFolderList(wv, ParentFoldersFile(wv), *DataModHead->mdAliasParent, true);
    return false;
}

}  // namespace kolba::output
