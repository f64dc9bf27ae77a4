// File-backed key store.
#include "platform/Registry.h"

#include <cstdlib>
#include <sys/stat.h>

#include "platform/TextUtil.h"

namespace kolba::platform {

using detail::EqualsNoCase;
using detail::RegistryKey;

// An empty KOLBA_REGISTRY is treated as unset.
std::string RegistryFilePath()
{
    const char* v = std::getenv("KOLBA_REGISTRY");
    if (v && *v)
        return v;
    return "/etc/kolba/registry.ini";
}

namespace detail {

std::string NormaliseKeyPath(const std::string& keyPath)
{
    auto edge = [](char c) { return c == '\\' || c == ' ' || c == '\t'; };
    std::string_view p = keyPath;
    while (!p.empty() && edge(p.front()))
        p.remove_prefix(1);
    while (!p.empty() && edge(p.back()))
        p.remove_suffix(1);
    return std::string(p);
}

bool SameKey(const std::string& a, const std::string& b)
{
    return EqualsNoCase(a, b);
}

// Headers that match an earlier key (ignoring case) add to that key. Lines before any header are
// dropped. A "[" line without a closing "]" is read as a value line. The name is trimmed, but the
// value is everything after the first "=" of the untrimmed line, blanks included. Repeated names
// are kept in order.
std::vector<RegistryKey> ParseRegistry(const std::string& text)
{
    std::vector<RegistryKey> keys;
    RegistryKey* current = nullptr;
    for (std::string_view line : SplitLines(text)) {
        const std::string_view t = TrimBlanks(line);
        if (t.empty() || t.front() == ';' || t.front() == '#')
            continue;
        if (t.front() == '[' && t.back() == ']') {
            const std::string path = NormaliseKeyPath(std::string(t.substr(1, t.size() - 2)));
            current = nullptr;
            for (auto& k : keys)
                if (SameKey(k.path, path))
                    current = &k;
            if (!current) {
                keys.push_back({path, {}});
                current = &keys.back();
            }
            continue;
        }
        if (!current)
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view name = TrimBlanks(line.substr(0, eq));
        if (name.empty())
            continue;
        current->values.emplace_back(std::string(name), std::string(line.substr(eq + 1)));
    }
    return keys;
}

// Writes each key followed by a blank line. Values are written exactly as held, so ParseRegistry
// reads them back unchanged. Comments and the original layout are not kept.
std::string SerialiseRegistry(const std::vector<RegistryKey>& keys)
{
    std::string out;
    for (const auto& k : keys) {
        out += '[';
        out += k.path;
        out += "]\n";
        for (const auto& v : k.values) {
            out += v.first;
            out += '=';
            out += v.second;
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

}  // namespace detail

namespace {

// Returns the first case-insensitive match when a name occurs more than once.
const std::pair<std::string, std::string>* findValue(const std::vector<std::pair<std::string, std::string>>& values,
                                                     const std::string& name)
{
    for (const auto& v : values)
        if (EqualsNoCase(v.first, name))
            return &v;
    return nullptr;
}

// An empty parent covers every non-empty path. Parent "A\B" covers "a\b\C", but not "A\BC" or
// "A\B\", because at least one character must follow the backslash.
bool isBelow(const std::string& path, const std::string& parent)
{
    if (parent.empty())
        return !path.empty();
    return path.size() > parent.size() + 1 && path[parent.size()] == '\\' &&
           EqualsNoCase(std::string_view(path).substr(0, parent.size()), parent);
}

// A name or value that would change the file's structure when written.
bool breaksLine(const std::string& s)
{
    return s.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

RegistryReader::RegistryReader(std::string file) : m_file(std::move(file)) {}

// Reads the file again on every call. On failure the reader is left closed with no values.
bool RegistryReader::OpenKey(const std::string& keyPath)
{
    m_open = false;
    m_values.clear();
    std::string text;
    if (!detail::ReadWholeFile(m_file, text))
        return false;
    const std::string path = detail::NormaliseKeyPath(keyPath);
    for (auto& k : detail::ParseRegistry(text)) {
        if (detail::SameKey(k.path, path)) {
            m_values = std::move(k.values);
            m_open = true;
            return true;
        }
    }
    return false;
}

bool RegistryReader::ReadString(const std::string& name, std::string& value) const
{
    if (!m_open)
        return false;
    const auto* v = findValue(m_values, name);
    if (!v)
        return false;
    value = v->second;
    return true;
}

// Each name is listed once, in the spelling of its first occurrence.
std::vector<std::string> RegistryReader::ValueNames() const
{
    std::vector<std::string> names;
    for (const auto& v : m_values) {
        bool seen = false;
        for (const auto& n : names)
            seen = seen || EqualsNoCase(n, v.first);
        if (!seen)
            names.push_back(v.first);
    }
    return names;
}

RegistryWriter::RegistryWriter(std::string file) : m_file(std::move(file)) {}

// The file is read only on the first call. Later changes on disk are not seen, and Flush
// overwrites them. A missing file starts an empty store.
bool RegistryWriter::OpenKey(const std::string& keyPath, bool create)
{
    m_open = false;
    if (!m_loaded) {
        std::string text;
        struct stat st {};
        if (detail::ReadWholeFile(m_file, text)) {
            m_keys = detail::ParseRegistry(text);
        } else if (::stat(m_file.c_str(), &st) == 0) {
            return false;  // present but unreadable: writing would lose its keys
        }
        m_loaded = true;
    }
    m_openPath = detail::NormaliseKeyPath(keyPath);
    // An empty path, such as one made only of backslashes, cannot be opened.
    if (m_openPath.empty() || breaksLine(m_openPath))
        return false;
    for (const auto& k : m_keys)
        if (detail::SameKey(k.path, m_openPath)) {
            // Keeps the stored spelling, so opening "software\kolba" does not change the case of
            // an existing key.
            m_openPath = k.path;
            m_open = true;
            return true;
        }
    if (!create)
        return false;
    m_keys.push_back({m_openPath, {}});
    m_open = true;
    return true;
}

// Looks the key up by path each time, because push_back and erase_if on m_keys would invalidate a
// stored pointer.
RegistryKey* RegistryWriter::openKey()
{
    if (!m_open)
        return nullptr;
    for (auto& k : m_keys)
        if (detail::SameKey(k.path, m_openPath))
            return &k;
    return nullptr;
}

const RegistryKey* RegistryWriter::openKey() const
{
    return const_cast<RegistryWriter*>(this)->openKey();
}

// Names are rejected if they could not be read back the same way: surrounding blanks
// (ParseRegistry trims names), "=" (which would split the line), or a leading "[", ";" or "#"
// (which would be read as a header or comment). The emptiness test runs first, so name.front() is
// valid.
bool RegistryWriter::WriteString(const std::string& name, const std::string& value)
{
    RegistryKey* k = openKey();
    const std::string_view trimmed = detail::TrimBlanks(name);
    if (!k || trimmed.empty() || trimmed.size() != name.size() || breaksLine(name) || breaksLine(value) ||
        name.find('=') != std::string::npos || name.front() == '[' || name.front() == ';' || name.front() == '#')
        return false;
    for (auto& v : k->values)
        if (EqualsNoCase(v.first, name)) {
            v.second = value;
            return true;
        }
    k->values.emplace_back(name, value);
    return true;
}

// Removes every entry with that name, duplicates included. Returns false when there was none.
bool RegistryWriter::DeleteValue(const std::string& name)
{
    RegistryKey* k = openKey();
    if (!k)
        return false;
    const auto before = k->values.size();
    std::erase_if(k->values, [&](const auto& v) { return EqualsNoCase(v.first, name); });
    return k->values.size() != before;
}

// Removes all descendants of the open key but keeps the key itself.
bool RegistryWriter::DeleteSubKeys()
{
    if (!openKey())
        return false;
    std::erase_if(m_keys, [&](const RegistryKey& k) { return isBelow(k.path, m_openPath); });
    return true;
}

// Lists immediate children only, taken from deeper paths as well. With "A" open, a key "A\B\C"
// yields "B" even if there is no key "A\B".
std::vector<std::string> RegistryWriter::SubKeyNames() const
{
    std::vector<std::string> names;
    if (!openKey())
        return names;
    for (const auto& k : m_keys) {
        if (!isBelow(k.path, m_openPath))
            continue;
        std::string rest = k.path.substr(m_openPath.size() + 1);
        rest = rest.substr(0, rest.find('\\'));
        bool seen = false;
        for (const auto& n : names)
            seen = seen || EqualsNoCase(n, rest);
        if (!seen && !rest.empty())
            names.push_back(rest);
    }
    return names;
}

// Fails before any OpenKey. Otherwise it writes out the whole store, whether or not anything
// changed.
bool RegistryWriter::Flush()
{
    if (!m_loaded)
        return false;
    return detail::WriteFileAtomic(m_file, detail::SerialiseRegistry(m_keys));
}

}  // namespace kolba::platform
