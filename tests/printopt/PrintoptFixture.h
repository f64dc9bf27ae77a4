// Shared set-up of the options program's tests: a temporary user, a registry
// with the product key and a scripted dialog service.
#pragma once

#include "TestEnv.h"
#include "platform/DialogService.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace kolba::test {

class PrintoptFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetDialogs(&m_dialogs);
        m_ini = m_env.configHome() + "/Kolba/INI/printopt.ini";
        QDir().mkpath(m_env.configHome() + "/Kolba/INI");
        writeProductKey(m_ini);
    }
    void TearDown() override { platform::SetDialogs(nullptr); }

    void writeProductKey(const QString& pathIni)
    {
        // A null pathIni leaves the path_ini line out, which lets tests give the program a product
        // key without a settings path; path always ends in a slash.
        m_env.writeRegistry("[SOFTWARE\\Kolba]\n"
                            "ext_app=/opt/kolba/kolba\n"
                            "path=" +
                            m_env.dataHome() + "/Kolba/indocs/\n" +
                            (pathIni.isNull() ? QString() : "path_ini=" + pathIni + "\n") +
                            "kolba_options=/opt/kolba/kolbaoption\n");
    }
    void writeIni(const QByteArray& bytes)
    {
        QFile f(m_ini);
        // ASSERT_TRUE in a void helper only leaves this helper on failure, so the calling test
        // goes on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray readIni() const
    {
        QFile f(m_ini);
        // A missing or unopenable file reads as empty bytes, so comparisons fail without throwing.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString indocs() const { return m_env.dataHome() + "/Kolba/indocs/"; }

    // The file as the main program writes it when it has none.
    static QByteArray mainProgramDefault()
    {
        // Its path is a fixed home, not the test's data home, so a saved file holds indocs() there
        // instead.
        return "[kolbaoption]\r\next_app=/opt/kolba/kolba\r\nformat= png\r\nformat_ext=\r\n"
               "image_name=image\r\nmultipage_tiff= false\r\none_file= false\r\noriginal_name= false\r\n"
               "path=/home/u/.local/share/Kolba/indocs/\r\nq_jpg= 75\r\nShowProgress= true\r\n";
    }

    TestEnv m_env;
    platform::ScriptedDialogService m_dialogs;
    QString m_ini;
};

}  // namespace kolba::test
