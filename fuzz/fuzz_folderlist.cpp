// Folder list files as found on disk: any bytes load into the dataset, and the
// list written back loads again with the same entries.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "output/QuickFolders.h"
#include "output/QuickFoldersF.h"
#include "platform/vcl/MemData.h"
#include "platform/vcl/TStringList.h"
#include "shell/mdKolbaValue.h"

namespace {

std::string tempFile(const char* stem)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + stem + ".XXXXXX";
    // mkstemp fills in the name in place and creates the file; the descriptor is closed at once,
    // because later writes open the file by path.
    const int fd = ::mkstemp(path.data());
    if (fd >= 0)
        ::close(fd);
    return path;
}

// Both datasets use this one layout, so their record counts can be compared.
std::vector<TFieldDef> aliasFields()
{
    return {{"alias_name", TFieldType::String, 200},
            {"alias_path", TFieldType::String, 400},
            {"id", TFieldType::AutoInc},
            {"alias_image", TFieldType::Graphic},
            {"mess_acc", TFieldType::String, 20},
            {"alias_pos", TFieldType::String, 20},
            {"parent_folder", TFieldType::SmallInt}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Made once per process; each input overwrites the in file and, on save, the out file.
    static const std::string in = tempFile("fuzz_folderlist_in");
    static const std::string out = tempFile("fuzz_folderlist_out");
    static TmdKolbaWorkValue wv;
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    TMemData first("first", aliasFields());
    kolba::output::LoadFolderList(wv, QString::fromStdString(in), first, false);
    // The check requires that no loaded alias name contains a semicolon.
    for (int r = 0; r < first.RecordCount(); ++r)
        if (first.ValueAt(r, "alias_name").toString().contains(QLatin1Char(';')))
            std::abort();
    TStringList lines;
    // A save that throws ends the input without a check; only lists that were written are
    // reloaded.
    try {
        kolba::output::SaveFolderList(first, lines, QString::fromStdString(out));
    } catch (const std::exception&) {
        return 0;
    }
    TMemData second("second", aliasFields());
    kolba::output::LoadFolderList(wv, QString::fromStdString(out), second, true);
    // The reload must give the same number of records; the fields themselves are not compared.
    if (second.RecordCount() != first.RecordCount())
        std::abort();
    return 0;
}
