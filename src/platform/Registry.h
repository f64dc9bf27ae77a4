// File-backed key store standing in for the machine-wide registry hive.
// Format: INI; a section is a key path with backslashes ("[SOFTWARE\Kolba]"),
// lines are name=value (value verbatim to end of line; CR LF, LF and CR end a line).
// Key paths and value names compare without regard to case; a leading '\'
// in a key path is ignored (as are blanks and a trailing '\'); UTF-8, a BOM is skipped.
#pragma once

#include <string>
#include <vector>

namespace kolba::platform {

// $KOLBA_REGISTRY, else /etc/kolba/registry.ini.
std::string RegistryFilePath();

namespace detail {
struct RegistryKey {
    std::string path;  // normalised: no '\' or blanks at either end, as first spelt in the file
    std::vector<std::pair<std::string, std::string>> values;
};
// Parses registry text into keys in file order. Never throws on malformed input.
std::vector<RegistryKey> ParseRegistry(const std::string& text);
// The file text of the keys; ParseRegistry gives them back unchanged.
std::string SerialiseRegistry(const std::vector<RegistryKey>& keys);
std::string NormaliseKeyPath(const std::string& keyPath);
bool SameKey(const std::string& a, const std::string& b);
}  // namespace detail

// Read-only access, as the main and options programs open the hive.
class RegistryReader {
public:
    explicit RegistryReader(std::string file = RegistryFilePath());
    bool OpenKey(const std::string& keyPath);                            // false when the file or key is missing
    bool ReadString(const std::string& name, std::string& value) const;  // false when missing
    std::vector<std::string> ValueNames() const;

private:
    std::string m_file;
    bool m_open = false;
    std::vector<std::pair<std::string, std::string>> m_values;
};

// Read-write access for the print monitor's own key. Changes stay in memory until Flush.
class RegistryWriter {
public:
    explicit RegistryWriter(std::string file = RegistryFilePath());
    bool OpenKey(const std::string& keyPath, bool create);
    bool WriteString(const std::string& name, const std::string& value);
    bool DeleteValue(const std::string& name);
    bool DeleteSubKeys();                          // removes every key below the open key
    std::vector<std::string> SubKeyNames() const;  // direct children of the open key
    bool Flush();                                  // atomic rewrite (temp file + rename); false when not writable

private:
    detail::RegistryKey* openKey();
    const detail::RegistryKey* openKey() const;

    std::string m_file;
    bool m_loaded = false;
    std::vector<detail::RegistryKey> m_keys;
    std::string m_openPath;  // normalised; empty when no key is open
    bool m_open = false;
};

}  // namespace kolba::platform
