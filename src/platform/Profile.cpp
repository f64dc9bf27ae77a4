// Reader for INI profile files.
#include "platform/Profile.h"

#include "platform/TextUtil.h"

namespace kolba::platform {

using detail::EqualsNoCase;
using detail::TrimBlanks;

// Decodes the text before parsing. The section and key are trimmed and compared without regard to
// case. A "[" line without "]" turns matching off until the next header. The first matching key
// returns. For example, `Name = "Ivan" ` gives Ivan. A quote pair is removed only when both ends
// match, so "x' is kept as it stands.
std::string ProfileStringFromText(const std::string& section, const std::string& key, const std::string& def,
                                  const std::string& text)
{
    const std::string_view wantSection = TrimBlanks(section);
    const std::string_view wantKey = TrimBlanks(key);
    bool inSection = false;
    const std::string decoded = detail::DecodeLegacyText(text);
    for (std::string_view raw : detail::SplitLines(decoded)) {
        const std::string_view line = TrimBlanks(raw);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // Any text after "]" is ignored, so "[Main] x" still opens section Main.
            inSection =
                close != std::string_view::npos && EqualsNoCase(TrimBlanks(line.substr(1, close - 1)), wantSection);
            continue;
        }
        if (!inSection)
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        if (!EqualsNoCase(TrimBlanks(line.substr(0, eq)), wantKey))
            continue;
        std::string_view value = TrimBlanks(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return def;
}

// A file that cannot be read gives def, just as a missing section or key does.
std::string GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& def,
                                    const std::string& file)
{
    std::string text;
    if (!detail::ReadWholeFile(file, text))
        return def;
    return ProfileStringFromText(section, key, def, text);
}

}  // namespace kolba::platform
