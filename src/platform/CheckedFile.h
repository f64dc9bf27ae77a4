// Writing a file whole or not at all, with every write, the sync and the close
// checked, so that a full disk, a quota or a file-size limit is seen before the
// file counts as written.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kolba::platform {

// The bytes go to a hidden file beside the target (".<name>.<random>"), which
// replaces the target by rename once its bytes are on disk: a failure keeps an
// older file of that name and leaves nothing behind. When the folder does not
// let a new file be made but the target exists and may be written, the target
// is written in place (its old bytes are then lost on a failure, which is still
// reported); InPlace::Refused leaves such a target alone and fails. An existing
// target keeps its permission bits; a link is followed.
// Not shared between threads; any number of them may be used at once.
enum class InPlace { Allowed, Refused };

// Synced: the commit waits until the bytes and the new name are on the disk.
// Cached: for files made again from a source that stays (pages rendered from a
// PDF); every write, the size and the close are still checked, so that a full
// disk or a file-size limit is a failure, but the bytes are left to the kernel's
// write-back. A crash of the system can then leave such a file cut or empty.
enum class Durability { Synced, Cached };

class TCheckedFile {
public:
    explicit TCheckedFile(std::string target, InPlace inPlace = InPlace::Allowed,
                          Durability durability = Durability::Synced);
    ~TCheckedFile();  // an uncommitted file is dropped
    TCheckedFile(const TCheckedFile&) = delete;
    TCheckedFile& operator=(const TCheckedFile&) = delete;

    bool Open();
    // Buffered, at the current position; false once any write has failed.
    bool Write(const void* data, size_t size);
    // The blocks one after the other at the current position, written straight from
    // where they are (after what Write holds); false once any write has failed.
    bool WriteBlocks(const iovec* blocks, int count);
    // Random access for writers that go back (TIFF directories): the position
    // in bytes from the start, and reading back what was written.
    bool Seek(off_t offset);
    off_t Tell() const;
    // Bytes read at the current position; -1 on a failure.
    ssize_t Read(void* data, size_t size);
    // Flushes, syncs (when Synced), checks the size on disk, closes and puts the file in place.
    bool Commit();
    // Starts writing what is written so far to the disk without waiting (Synced
    // files), so that the sync of a large file at Commit has less left to wait for.
    void StartWriteBack();
    // Drops what was written (a hidden file is removed; a file written in place stays as it is).
    void Cancel();

    // errno of the first failure (EIO when the size on disk is not the size written).
    int Error() const { return m_error; }
    // The system's text of Error().
    std::string Reason() const;
    bool WrittenInPlace() const { return m_direct; }
    const std::string& Target() const { return m_target; }
    // The length of the file as written so far.
    size_t Size() const { return m_end; }

private:
    bool fail(int error);
    bool flushBuffer();

    std::string m_target;
    std::string m_temp;  // empty when written in place
    int m_fd = -1;
    int m_error = 0;
    bool m_direct = false;
    InPlace m_inPlace;
    Durability m_durability;
    bool m_done = false;
    off_t m_pos = 0;   // where the next write goes (the buffer starts at m_pos - its size)
    size_t m_end = 0;  // the furthest byte written
    std::vector<char> m_buffer;
};

// Writes size bytes to path through TCheckedFile: 0 when they are on disk, else the errno.
int WriteWholeFile(const std::string& path, const void* data, size_t size, InPlace inPlace = InPlace::Allowed);

// The system's text of an errno value.
std::string SystemReason(int error);

}  // namespace kolba::platform
