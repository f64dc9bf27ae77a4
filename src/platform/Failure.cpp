// Keys and English words of the failure kinds.
#include "platform/Failure.h"

namespace kolba {

// Each kind maps to its message key; a value outside the enumeration falls through the switch to
// the NotImage key, so callers always receive a key they can look up in the localization.
const char* FailureKey(TFailureKind kind) noexcept
{
    switch (kind) {
    case TFailureKind::NoMemory: return "msgReasonNoMemory";
    case TFailureKind::NotImage: return "msgReasonNotImage";
    case TFailureKind::UnknownFormat: return "msgReasonUnknownFormat";
    case TFailureKind::ImageTooLarge: return "msgReasonImageTooLarge";
    case TFailureKind::PageDataDamaged: return "msgReasonPageDataDamaged";
    case TFailureKind::Jpeg12Bit: return "msgReasonJpeg12Bit";
    case TFailureKind::NoSuchFile: return "msgReasonNoSuchFile";
    case TFailureKind::EmptyFile: return "msgReasonEmptyFile";
    case TFailureKind::NotKolbaImage: return "msgReasonNotKolbaImage";
    case TFailureKind::IsFolder: return "msgReasonIsFolder";
    case TFailureKind::PageDamaged: return "msgReasonPageDamaged";
    case TFailureKind::PagesAfterLost: return "msgReasonPagesAfterLost";
    }
    return "msgReasonNotImage";
}

// English counterpart of FailureKey, used as what() of a TFailure built from a kind alone; an
// unlisted value again falls back to the NotImage wording.
const char* FailureWords(TFailureKind kind) noexcept
{
    switch (kind) {
    case TFailureKind::NoMemory: return "Out of memory";
    case TFailureKind::NotImage: return "the image cannot be read";
    case TFailureKind::UnknownFormat: return "Unknown image format";
    case TFailureKind::ImageTooLarge: return "the image is too large";
    case TFailureKind::PageDataDamaged: return "the page's image data cannot be read";
    case TFailureKind::Jpeg12Bit: return "JPEG samples of 12 bits are not read";
    case TFailureKind::NoSuchFile: return "the file does not exist";
    case TFailureKind::EmptyFile: return "the file is empty";
    case TFailureKind::NotKolbaImage: return "the file is not a page image";
    case TFailureKind::IsFolder: return "it is a folder";
    case TFailureKind::PageDamaged: return "its directory in the file is damaged";
    case TFailureKind::PagesAfterLost:
        return "its directory in the file is damaged, and the pages after it cannot be found";
    }
    return "the image cannot be read";
}

// `kind` is written only when the function returns true; on false the caller's variable keeps
// whatever it held before.
bool FailureKindOf(const std::exception& e, TFailureKind& kind) noexcept
{
    // A pointer dynamic_cast yields null instead of throwing when `e` is not a TFailure, which
    // keeps this function within its noexcept promise.
    if (const auto* failure = dynamic_cast<const TFailure*>(&e)) {
        kind = failure->Kind();
        return true;
    }
    // Types derived from std::bad_alloc, such as std::bad_array_new_length, also match here and
    // count as NoMemory.
    if (dynamic_cast<const std::bad_alloc*>(&e)) {
        kind = TFailureKind::NoMemory;
        return true;
    }
    return false;
}

}  // namespace kolba
