// The virtual printer's options as a job reads them.
#include "printmon/Options.h"

#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/SmallFile.h"
#include "platform/SpecialFolders.h"
#include "platform/spooler/SpoolerHost.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <strings.h>

namespace kolba::printmon {
namespace {

// Replaces `target` only when the key holds the value, so a missing value leaves the caller's
// default in place (for example the "image" set just before reading image_name).
void readValue(const platform::RegistryReader& key, const char* name, std::string& target)
{
    std::string v;
    if (key.ReadString(name, v))
        target = BoundedText(v);
}

// The user's options file: a FIFO, a device or another user's file there is no options
// file, and the job says so. A link is followed (settings are often kept elsewhere).
std::optional<std::string> readFile(const std::string& path)
{
    std::string problem;
    std::optional<std::string> text =
        platform::ReadSmallFile(path, {.maxBytes = 1 << 20, .followLink = true}, &problem);
    // The user is told only when ReadSmallFile gives a reason; with no text and no reason the job
    // goes on quietly with the key's values.
    if (!text && !problem.empty())
        spooler::MessageBox(platform::IgnoredFileMessage(path, problem) + "; the printer's own options are used.",
                            "KolbaPrinter", KOLBA_MB_OK | KOLBA_MB_ICONERROR);
    return text;
}

}  // namespace

bool StartsWithTrue(const std::string& value)
{
    // On a value shorter than four characters the whole value is compared, so "tru" is false while
    // "trueish" is true; "True" is false.
    return value.compare(0, 4, "true") == 0;
}

int32_t LeadingInt(const std::string& value)
{
    std::size_t i = 0;
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i])))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
        negative = value[i++] == '-';
    // The digits build up in a long long and the loop stops once n passes INT_MAX + 1, so it
    // cannot overflow. Example: "99999999999" stops at 9999999999 and returns INT_MAX, while
    // "-2147483648" reaches 2147483648 and is negated to INT_MIN exactly. With no digits ("abc",
    // "-") the result is 0.
    long long n = 0;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
        n = n * 10 + (value[i] - '0');
        if (n > static_cast<long long>(INT_MAX) + 1)
            break;
    }
    if (negative)
        n = -n;
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return static_cast<int32_t>(n);
}

int FormatCodeOf(const std::string& format)
{
    // substr gives the whole text when it is shorter than three characters. An empty, unknown or
    // upper-case name such as "TIF" is JPEG.
    const std::string head = format.substr(0, 3);
    if (head == "tif")
        return kFormatTiff;
    if (head == "png")
        return kFormatPng;
    if (head == "bmp")
        return kFormatBmp;
    if (head == "pdf")
        return kFormatPdf;
    if (head == "raw")
        return kFormatRaw;
    return kFormatJpeg;
}

int TiffCompressionOf(int formatCode, const std::string& format_ext)
{
    if (formatCode != kFormatTiff)
        return 0;
    // format_ext is compared without case; any other text, empty included, selects LZW (5).
    if (strcasecmp(format_ext.c_str(), "G4") == 0)
        return 4;
    if (strcasecmp(format_ext.c_str(), "G3") == 0)
        return 3;
    return 5;
}

bool ProgressOf(const std::string& ShowProgress)
{
    return StartsWithTrue(ShowProgress);
}

JobOptions ReadJobOptions(tagPort& port, std::string& image_name)
{
    JobOptions result;
    platform::RegistryReader key;
    // When the key does not open, the port record and image_name stay as the caller passed them
    // and every JobOptions field keeps its default.
    if (!key.OpenKey(kProductKey))
        return result;
    result.keyOpened = true;

    // This default stands unless the key's value "image" or the file's "image_name" replaces it.
    image_name = "image";
    std::string original_name;
    std::string one_file;
    std::string q_jpg;
    std::string multipage;

    readValue(key, "path", port.path);
    readValue(key, "format", port.format);
    readValue(key, "format_ext", port.format_ext);
    // indocs and optionsFile come from the user's folders on every job; neither the key nor the
    // file can move them.
    port.indocs = BoundedText(platform::LocalAppDataFolder() + "/Kolba/indocs/");
    port.optionsFile = BoundedText(platform::AppDataFolder() + "/Kolba/INI/printopt.ini");
    readValue(key, "ext_app", port.ext_app);
    readValue(key, "ShowProgress", port.ShowProgress);
    readValue(key, "original_name", original_name);
    readValue(key, "one_file", one_file);
    readValue(key, "q_jpg", q_jpg);
    readValue(key, "multipage_tiff", multipage);
    readValue(key, "image", image_name);

    // A user who never ran the main program has no file: the machine values stand, and
    // so they do for every key a hand-written file lacks.
    if (const std::optional<std::string> text = readFile(port.optionsFile)) {
        auto fromFile = [&](const char* name, std::string& target) {
            // The current value is passed as the default, so a key the file lacks keeps the
            // machine value.
            target = BoundedText(platform::ProfileStringFromText(kOptionsSection, name, target, *text));
        };
        fromFile("ext_app", port.ext_app);
        fromFile("path", port.path);
        fromFile("format", port.format);
        fromFile("format_ext", port.format_ext);
        fromFile("ShowProgress", port.ShowProgress);
        fromFile("image_name", image_name);
        fromFile("multipage_tiff", multipage);
        fromFile("one_file", one_file);
        fromFile("original_name", original_name);
        fromFile("q_jpg", q_jpg);
    }

    // Expanded after both sources, so a path taken from the file is expanded too.
    port.path = BoundedText(platform::ExpandUserPath(port.path));

    // The spool and page files must stay inside the indocs folder, and an empty base
    // name would name the folder itself.
    if (image_name.empty() || image_name.find('/') != std::string::npos)
        image_name = "image";

    result.original_name = StartsWithTrue(original_name);
    result.onefile = StartsWithTrue(one_file);
    result.multipage_tiff = StartsWithTrue(multipage);
    // onefile is cleared only for a format starting with "tif"; with another format multipage_tiff
    // stays true and one_file still counts.
    if (result.multipage_tiff && port.format.compare(0, 3, "tif") == 0)
        result.onefile = false;
    // Not range-checked here: "85%" gives 85 and an empty q_jpg gives 0.
    result.qjpg = LeadingInt(q_jpg);
    return result;
}

}  // namespace kolba::printmon
