// The virtual printer's options as a job reads them: the product key's machine
// values, replaced by the user's options file, and what the monitor derives from them.
#pragma once

#include "printmon/PageFormat.h"
#include "printmon/PortList.h"

#include <cstdint>
#include <string>

namespace kolba::printmon {

inline constexpr const char* kProductKey = "SOFTWARE\\Kolba";
inline constexpr const char* kOptionsSection = "kolbaoption";

// What a job's option read gives besides the port record and image_name.
struct JobOptions {
    bool keyOpened = false;      // the product key opened; nothing was read otherwise
    bool original_name = false;  // page files take the document's name
    bool onefile = false;        // one_file, cleared when TIFF pages are joined
    bool multipage_tiff = false;
    int32_t qjpg = 0;  // leading integer of q_jpg (0 when none)
};

// Reads the options at the start of a job. Fills the record's path, format, format_ext,
// ext_app, ShowProgress, indocs and optionsFile, and `image_name`. When the product key
// does not open, the record and image_name keep their texts. When the options file is
// missing, the machine values stay, also for each key the file lacks.
JobOptions ReadJobOptions(tagPort& port, std::string& image_name);

// "true" as the first four characters, case-sensitive.
bool StartsWithTrue(const std::string& value);
// Leading decimal integer after blanks, with sign; 0 when none; clamped to 32 bits.
int32_t LeadingInt(const std::string& value);

// Conversion arguments EndDocPort derives from the record.
int FormatCodeOf(const std::string& format);  // by the first three characters, case-sensitive
// TIFF compression for format code 1 (4 G4, 3 G3, else 5 LZW); 0 for other formats.
int TiffCompressionOf(int formatCode, const std::string& format_ext);
bool ProgressOf(const std::string& ShowProgress);

}  // namespace kolba::printmon
