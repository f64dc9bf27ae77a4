// The quick and parent folder lists: QuickFolders.ini and ParentFolders.ini in
// the settings folder, one "name; path" line per folder, loaded into mdAlias and
// mdAliasParent of the main data module.
#pragma once

#include <QString>

class TmdKolbaWorkValue;
class TMemData;

namespace kolba::output {

QString QuickFoldersFile(const TmdKolbaWorkValue& wv);
QString ParentFoldersFile(const TmdKolbaWorkValue& wv);

// Fills ds from the list file: lines without ';' are skipped; name and path
// are trimmed; mess_acc says "not found" for a folder that does not exist.
// parent selects the parent folders' images.
void LoadFolderList(const TmdKolbaWorkValue& wv, const QString& file, TMemData& ds, bool parent);

// Sets mess_acc (missingText when the folder does not exist) and alias_image of
// the record being edited or inserted in ds by whether its alias_path exists.
void MarkFolderEntry(TMemData& ds, bool parent, const QString& missingText);

// Reloads both lists into the data module's datasets (and the work value's
// QuickFolder and ParentFolder lines). Answers false.
bool RefreQuickFolders(TmdKolbaWorkValue& wv);

}  // namespace kolba::output
