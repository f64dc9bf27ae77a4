// Reader for INI profile files (GetPrivateProfileString semantics).
#pragma once

#include <string>

namespace kolba::platform {

// Reads [section] key= from an INI file: section and key without regard to case, first match wins,
// value trimmed of blanks, one pair of enclosing single or double quotes removed, a UTF-8 BOM skipped,
// ';' lines are comments. Returns def when the file, section or key is missing.
// Besides UTF-8, UTF-16 with a byte-order mark and Windows-1251 are read; the result is UTF-8.
std::string GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& def,
                                    const std::string& file);

// The same lookup over INI text already in memory.
std::string ProfileStringFromText(const std::string& section, const std::string& key, const std::string& def,
                                  const std::string& text);

}  // namespace kolba::platform
