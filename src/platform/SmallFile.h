// Reading a small file that someone else may have put in place: whatever is found
// at the name (a FIFO, a device, a link, a huge file) cannot block or mislead the
// reader. No Qt: the print monitor and the CUPS backend use it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace kolba::platform {

struct SmallFileRules {
    std::size_t maxBytes = 1 << 20;
    bool followLink = false;  // a link at the name is followed (its target is checked)
    bool ownFile = true;      // the file must belong to this process's effective user
    bool firstBytes = false;  // a longer file gives its first maxBytes bytes
};

// The bytes of a regular file of at most `rules.maxBytes` bytes, opened without
// blocking. Anything else is treated as absent: nullopt, with `problem` saying why in
// a few words ("is a FIFO", "is a link", "belongs to uid 0", "is larger than 1048576
// bytes", "cannot be opened (Permission denied)"); `problem` is empty when nothing is at the name.
// Files of /proc, which give no size, are read up to the bound.
std::optional<std::string> ReadSmallFile(const std::string& path, const SmallFileRules& rules,
                                         std::string* problem = nullptr);

// A descriptor of the regular file at `path`, opened with `flags` (O_NONBLOCK, and
// O_NOFOLLOW unless links are followed, are added; O_NONBLOCK is taken off again once
// the file is known to be a regular one); -1 with `problem` as for ReadSmallFile.
// `rules.maxBytes` is not looked at. errno is the open's, EINVAL for a file that is not
// a regular one and EACCES for another user's.
int OpenRegularFile(const std::string& path, int flags, const SmallFileRules& rules, std::string* problem = nullptr);

// "The file F is ignored: REASON" for a file that ReadSmallFile did not read.
std::string IgnoredFileMessage(const std::string& path, const std::string& problem);

}  // namespace kolba::platform
