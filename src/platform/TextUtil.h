// Small helpers on UTF-8 std::string shared by the core readers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kolba::platform::detail {

// ASCII case-insensitive comparison (names in these files are ASCII in practice;
// other bytes compare exactly).
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string LowerAscii(std::string_view s);
std::string_view TrimBlanks(std::string_view s);  // spaces and tabs
// Splits at CR LF, LF or CR alone; a leading UTF-8 BOM is skipped.
std::vector<std::string_view> SplitLines(std::string_view text);
// Whole file; false when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string& out);
// Writes to a temporary file in the same folder and renames it over `path`.
// Keeps the permission bits of an existing file. false on any failure (nothing replaced).
bool WriteFileAtomic(const std::string& path, std::string_view data);

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s);
// Windows-1251 bytes to UTF-8 (every byte has a character; 0x98 maps to U+0098).
std::string Cp1251ToUtf8(std::string_view s);
// UTF-16 code units (little or big endian) to UTF-8; unpaired surrogates become U+FFFD,
// an odd trailing byte is dropped.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);
// Text of a file as UTF-8: a UTF-8 BOM is dropped, UTF-16 with a BOM is converted,
// valid UTF-8 is kept, anything else is read as Windows-1251.
std::string DecodeLegacyText(std::string_view bytes);
// The 128 characters of Windows-1251 from 0x80 upwards.
extern const char16_t kCp1251High[128];

}  // namespace kolba::platform::detail
