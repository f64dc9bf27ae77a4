/*
 * Builds the throw-away environment. The constructor makes home/Desktop, config and data folders
 * inside a QTemporaryDir and points HOME, the XDG variables and KOLBA_REGISTRY at them through
 * setVar. setVar saves each variable's earlier value once, and the destructor puts those values
 * back or unsets them. All path getters build on root().
 */
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <gtest/gtest.h>

namespace kolba::test {

TestEnv::TestEnv()
{
    // A failed temporary folder only marks the test failed; the constructor goes on setting the
    // variables.
    EXPECT_TRUE(m_dir.isValid());
    QDir d(m_dir.path());
    d.mkpath("home/Desktop");
    d.mkpath("config");
    d.mkpath("data");
    setVar("HOME", home());
    setVar("XDG_CONFIG_HOME", configHome());
    setVar("XDG_DATA_HOME", dataHome());
    setVar("XDG_DESKTOP_DIR", home() + "/Desktop");
    setVar("KOLBA_REGISTRY", registryFile());
}

TestEnv::~TestEnv()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

void TestEnv::setVar(const char* name, const QString& value)
{
    // Only the first setting of a name saves the old value, so setting it twice still restores the
    // value from before the TestEnv.
    if (!m_saved.count(name)) {
        const char* old = std::getenv(name);
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name, value.toUtf8().constData(), 1);
}

QString TestEnv::root() const
{
    return m_dir.path();
}
QString TestEnv::home() const
{
    return root() + "/home";
}
QString TestEnv::configHome() const
{
    return root() + "/config";
}
QString TestEnv::dataHome() const
{
    return root() + "/data";
}
QString TestEnv::registryFile() const
{
    return root() + "/registry.ini";
}

void TestEnv::writeRegistry(const QString& text) const
{
    QFile f(registryFile());
    // ASSERT_TRUE returns from this void function on failure, so nothing is written in that case.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

QString fixturePath(const QString& name)
{
    // Without KOLBA_SOURCE_DIR the path is relative to the working folder, e.g.
    // "./tests/fixtures/a.png".
    const char* src = std::getenv("KOLBA_SOURCE_DIR");
    return QString::fromUtf8(src ? src : ".") + "/tests/fixtures/" + name;
}

}  // namespace kolba::test
