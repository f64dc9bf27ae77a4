// A throw-away user environment for one test: HOME, XDG folders and the
// registry file all point into a fresh temporary folder, removed afterwards.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <map>
#include <optional>
#include <string>

namespace kolba::test {

class TestEnv {
public:
    TestEnv();
    ~TestEnv();
    TestEnv(const TestEnv&) = delete;
    TestEnv& operator=(const TestEnv&) = delete;

    QString root() const;          // the temporary folder, no trailing '/'
    QString home() const;          // root/home
    QString configHome() const;    // XDG_CONFIG_HOME (application data)
    QString dataHome() const;      // XDG_DATA_HOME (local application data)
    QString registryFile() const;  // KOLBA_REGISTRY

    // Writes `text` (UTF-8) into the registry file, replacing it.
    void writeRegistry(const QString& text) const;

private:
    void setVar(const char* name, const QString& value);

    QTemporaryDir m_dir;
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Path of a file under tests/fixtures.
QString fixturePath(const QString& name);

}  // namespace kolba::test
