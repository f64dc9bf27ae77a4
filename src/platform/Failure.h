// What went wrong, as a kind: code that fails throws TFailure (or returns its
// kind), and the caller words it once in the current language (FailureText in
// the shell's localization). No caller compares an exception's text.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace kolba {

enum class TFailureKind {
    NoMemory,         // the pages do not fit into the memory left
    NotImage,         // the file's data cannot be read or decoded as an image
    UnknownFormat,    // no reader knows the file's format
    ImageTooLarge,    // the image's size is beyond what is read
    PageDataDamaged,  // a page's image data is cut short or damaged
    Jpeg12Bit,        // a JPEG of 12-bit samples
    NoSuchFile,       // the file is not there
    EmptyFile,        // the file holds no byte
    NotKolbaImage,    // the file is not one of the program's page images
    IsFolder,         // the name is a folder's
    PageDamaged,      // a page's directory in a multi-page file is damaged
    PagesAfterLost,   // that directory is damaged, and the pages after it are lost
};

// The message key of a kind's text ("msgReasonNoMemory", ...).
const char* FailureKey(TFailureKind kind) noexcept;

// The English words of a kind, what() of a TFailure without its own detail
// ("Out of memory" for NoMemory); kept as logs and standard error have them.
const char* FailureWords(TFailureKind kind) noexcept;

class TFailure : public std::runtime_error {
public:
    explicit TFailure(TFailureKind kind) : std::runtime_error(FailureWords(kind)), m_kind(kind) {}
    TFailure(TFailureKind kind, const std::string& words) : std::runtime_error(words), m_kind(kind) {}
    TFailureKind Kind() const noexcept { return m_kind; }

private:
    TFailureKind m_kind;
};

// The kind `e` carries: a TFailure's own, NoMemory for std::bad_alloc; false when
// `e` is of neither type (a library's or the system's own error).
bool FailureKindOf(const std::exception& e, TFailureKind& kind) noexcept;

// True for std::bad_alloc and a TFailure of NoMemory.
inline bool IsOutOfMemory(const std::exception& e) noexcept
{
    TFailureKind kind;
    return FailureKindOf(e, kind) && kind == TFailureKind::NoMemory;
}

[[noreturn]] inline void ThrowNoMemory()
{
    throw TFailure(TFailureKind::NoMemory);
}

}  // namespace kolba
