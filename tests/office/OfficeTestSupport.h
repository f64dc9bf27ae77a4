// One headless office per test binary: a private profile and pipe, ended (with
// its whole process group) when the binary's tests are done.
#pragma once

#include "platform/uno/OleVariant.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kolba::test {

inline bool OfficeInstalled()
{
    return QFileInfo::exists(kolba::ole::OfficeOptions{}.soffice);
}

class OfficeEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        kolba::ole::OfficeOptions o;
        o.headless = true;
        o.terminateOnShutdown = true;
        o.profileDir = m_profile.path() + QStringLiteral("/profile");
        o.pipeName = QStringLiteral("kolba_test_%1").arg(getpid());
        kolba::ole::SetOfficeOptions(o);
    }
    void TearDown() override { kolba::ole::OleShutdown(); }

private:
    QTemporaryDir m_profile{QDir::tempPath() + QStringLiteral("/kolba-office-XXXXXX")};
};

inline QString UrlOf(const QString& path)
{
    return QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded());
}

}  // namespace kolba::test

#define KOLBA_REQUIRE_OFFICE()                              \
    do {                                                    \
        if (!kolba::test::OfficeInstalled())                \
            GTEST_SKIP() << "LibreOffice is not installed"; \
    } while (0)
