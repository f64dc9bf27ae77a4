// Feeds arbitrary bytes as params.ini to Load_Option and saves the result.
#include "shell/mdKolbaValue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // No registry: the install folder is empty and nothing outside the temp dir is read.
    ::setenv("KOLBA_REGISTRY", "/nonexistent/kolba-registry.ini", 1);
    QDir().mkpath(workDir().path() + "/INI");
    QDir().mkpath(workDir().path() + "/indocs");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString ini = workDir().path() + "/INI/";
    {
        QFile f(ini + "params.ini");
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    QFile::remove(ini + "printopt.ini");
    TmdKolbaWorkValue wv;
    wv.AppName = "Kolba";
    wv.Path_INI = ini;
    wv.Path_InDocs = workDir().path() + "/indocs/";
    ShowSettingsProblems(wv.Load_Option());
    // The destructor writes params.ini and scannerparams.ini back.
    return 0;
}
