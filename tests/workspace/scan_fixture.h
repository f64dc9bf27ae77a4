// Scanning over a real main data module: the TWAIN layer loads the manager library
// that the test's registry names (our SANE manager or the tests' fake one).
#pragma once

#include "gallery_fixture.h"

#include "shell/mdKolbaValue.h"
#include "workspace/MultiTWAIN.h"
#include "workspace/uScanning.h"

#include <QDir>
#include <QFile>
#include <QWidget>

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace scantest {

// The tests' fake manager, loaded by the test too so that its script survives the
// layer's unloading after each cycle.
class TFakeDsm {
public:
    TFakeDsm() : m_lib(::dlopen(KOLBA_FAKE_DSM, RTLD_NOW | RTLD_LOCAL)) {}
    ~TFakeDsm()
    {
        if (m_lib)
            ::dlclose(m_lib);
    }
    bool loaded() const { return m_lib != nullptr; }
    void script(const char* s, int width = 8, int height = 4)
    {
        reinterpret_cast<void (*)(const char*, int, int)>(::dlsym(m_lib, "FakeDsm_Script"))(s, width, height);
    }
    std::string log() const { return reinterpret_cast<const char* (*)()>(::dlsym(m_lib, "FakeDsm_Log"))(); }
    int count(const char* what) const
    {
        return reinterpret_cast<int (*)(const char*)>(::dlsym(m_lib, "FakeDsm_Count"))(what);
    }

private:
    void* m_lib;
};

inline QString registryNaming(const QString& dsm)
{
    return QStringLiteral("[SOFTWARE\\Kolba\\TWAIN]\ndsm=") + dsm + QLatin1Char('\n');
}

// A data module with its work value, the scanning operation, a probe for
// the broadcasts, a main window stand-in, and the scandocs folder in the test's home.
struct ScanFixture {
    explicit ScanFixture(const QString& dsm)
    {
        env.writeRegistry(registryNaming(dsm));
        kolba::platform::SetDialogs(&dialogs);
        dm = std::make_unique<TDataModHead>();
        CreateDefaultTextLists();
        wv().HandleMainWindow = &mainWindow;
        wv().Owner = &owner;
        wv().Path_ScanDocs = env.dataHome() + "/Kolba/scandocs/";
        QDir().mkpath(wv().Path_ScanDocs);
        scanning = std::make_unique<TScanning>(wv());
        probe.SetMediator(&AppMediator());
        AppMediator().ModuleList() = {&probe};
    }
    ~ScanFixture()
    {
        AppMediator().ModuleList().clear();
        FreeDefaultTextLists();
        scanning.reset();
        dm.reset();
        kolba::platform::SetDialogs(nullptr);
    }
    TmdKolbaWorkValue& wv() { return *dm->KolbaWorkValue; }
    TMemData& images() { return *dm->mdImages; }
    // Field values of every record, in order.
    QList<QVariant> column(const char* field)
    {
        QList<QVariant> out;
        for (images().First(); !images().Eof(); images().Next())
            out << images().FieldByName(field).Value();
        return out;
    }

    kolba::test::TestEnv env;
    kolba::platform::ScriptedDialogService dialogs;
    std::unique_ptr<TDataModHead> dm;
    gallerytest::TFakeMainWindow mainWindow;
    gallerytest::TProbeModule probe;
    QWidget owner;
    std::unique_ptr<TScanning> scanning;
};

}  // namespace scantest
