// Small text helpers of the print monitor.
#pragma once

#include <cstddef>
#include <string>

namespace kolba::printmon {

// Longest text the monitor keeps in a field or file name, in bytes.
inline constexpr std::size_t kMaxText = 259;

// Cuts `s` to at most `max` bytes without splitting a UTF-8 sequence.
std::string BoundedText(const std::string& s, std::size_t max = kMaxText);

// A printed document's name as a file-name part: each of : \ | / > < ? becomes '_';
// everything else (also '*' and '"') is kept; at most kMaxText bytes.
std::string NormalizeFileName(const std::string& name);

// The number of the first page file of a job with the output base name `base`
// (folder + name part): one past the highest N of the page files base + N + a page
// extension (.bmp .png .jpg .tif .tiff .pdf, any case) still in that folder, 1 when
// there are none. Pages no program has taken stay, and the new ones follow them.
int NextPageNumber(const std::string& base);

}  // namespace kolba::printmon
