// The TWAIN protocol as the application and our data source manager speak it:
// the public standard's numbers and structures, plus what this platform puts
// where the standard has a Windows window handle or a global-memory handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

class QWidget;
namespace kolba::platform {
class IDialogService;
}

using TW_INT16 = std::int16_t;
using TW_UINT16 = std::uint16_t;
using TW_INT32 = std::int32_t;
using TW_UINT32 = std::uint32_t;
using TW_BOOL = std::uint16_t;
using TW_HANDLE = void*;
using TW_MEMREF = void*;
using TW_STR32 = char[34];

// Data groups
inline constexpr TW_UINT32 DG_CONTROL = 0x0001;
inline constexpr TW_UINT32 DG_IMAGE = 0x0002;

// Data argument types
inline constexpr TW_UINT16 DAT_CAPABILITY = 0x0001;
inline constexpr TW_UINT16 DAT_EVENT = 0x0002;
inline constexpr TW_UINT16 DAT_IDENTITY = 0x0003;
inline constexpr TW_UINT16 DAT_PARENT = 0x0004;
inline constexpr TW_UINT16 DAT_PENDINGXFERS = 0x0005;
inline constexpr TW_UINT16 DAT_STATUS = 0x0008;
inline constexpr TW_UINT16 DAT_USERINTERFACE = 0x0009;
inline constexpr TW_UINT16 DAT_IMAGENATIVEXFER = 0x0104;

// Messages
inline constexpr TW_UINT16 MSG_NULL = 0x0000;
inline constexpr TW_UINT16 MSG_GET = 0x0001;
inline constexpr TW_UINT16 MSG_SET = 0x0006;
inline constexpr TW_UINT16 MSG_RESET = 0x0007;
inline constexpr TW_UINT16 MSG_XFERREADY = 0x0101;
inline constexpr TW_UINT16 MSG_CLOSEDSREQ = 0x0102;
inline constexpr TW_UINT16 MSG_OPENDSM = 0x0301;
inline constexpr TW_UINT16 MSG_CLOSEDSM = 0x0302;
inline constexpr TW_UINT16 MSG_OPENDS = 0x0401;
inline constexpr TW_UINT16 MSG_CLOSEDS = 0x0402;
inline constexpr TW_UINT16 MSG_USERSELECT = 0x0403;
inline constexpr TW_UINT16 MSG_DISABLEDS = 0x0501;
inline constexpr TW_UINT16 MSG_ENABLEDS = 0x0502;
inline constexpr TW_UINT16 MSG_PROCESSEVENT = 0x0601;
inline constexpr TW_UINT16 MSG_ENDXFER = 0x0701;

// Return codes
inline constexpr TW_UINT16 TWRC_SUCCESS = 0;
inline constexpr TW_UINT16 TWRC_FAILURE = 1;
inline constexpr TW_UINT16 TWRC_CHECKSTATUS = 2;
inline constexpr TW_UINT16 TWRC_CANCEL = 3;
inline constexpr TW_UINT16 TWRC_DSEVENT = 4;
inline constexpr TW_UINT16 TWRC_NOTDSEVENT = 5;
inline constexpr TW_UINT16 TWRC_XFERDONE = 6;

// Capabilities, containers, item types, pixel types
inline constexpr TW_UINT16 ICAP_PIXELTYPE = 0x0101;
inline constexpr TW_UINT16 TWON_ARRAY = 3;
inline constexpr TW_UINT16 TWON_ENUMERATION = 4;
inline constexpr TW_UINT16 TWON_ONEVALUE = 5;
inline constexpr TW_UINT16 TWTY_INT16 = 0x0001;
inline constexpr TW_UINT16 TWTY_UINT16 = 0x0004;
inline constexpr TW_UINT16 TWPT_BW = 0;
inline constexpr TW_UINT16 TWPT_GRAY = 1;
inline constexpr TW_UINT16 TWPT_RGB = 2;

struct TW_VERSION {
    TW_UINT16 MajorNum;
    TW_UINT16 MinorNum;
    TW_UINT16 Language;
    TW_UINT16 Country;
    TW_STR32 Info;
};

struct TW_IDENTITY {
    TW_UINT32 Id;
    TW_VERSION Version;
    TW_UINT16 ProtocolMajor;
    TW_UINT16 ProtocolMinor;
    TW_UINT32 SupportedGroups;
    TW_STR32 Manufacturer;
    TW_STR32 ProductFamily;
    TW_STR32 ProductName;
};

struct TW_USERINTERFACE {
    TW_BOOL ShowUI;
    TW_BOOL ModalUI;
    TW_HANDLE hParent;
};

struct TW_PENDINGXFERS {
    TW_UINT16 Count;
    TW_UINT32 Reserved;
};

struct TW_EVENT {
    TW_MEMREF pEvent;
    TW_UINT16 TWMessage;
};

struct TW_CAPABILITY {
    TW_UINT16 Cap;
    TW_UINT16 ConType;
    TW_HANDLE hContainer;
};

struct TW_ONEVALUE {
    TW_UINT16 ItemType;
    TW_UINT32 Item;
};

struct TW_ARRAY {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT16 ItemList[1];  // 16-bit items only on this platform
};

struct TW_ENUMERATION {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT32 CurrentIndex;
    TW_UINT32 DefaultIndex;
    TW_UINT16 ItemList[1];
};

// The manager's entry point.
extern "C" {
using DSMENTRYPROC = TW_UINT16 (*)(TW_IDENTITY* pOrigin, TW_IDENTITY* pDest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                                   TW_MEMREF pData);
}

// What a window handle stands for on this platform: DAT_PARENT/MSG_OPENDSM gets a
// pointer to a TW_HANDLE holding a TwainHostWindow*, and TW_USERINTERFACE.hParent holds
// one too. The manager parents its dialogs to `widget` and shows every modal dialog
// and message box through `dialogs`. Both outlive the manager's use of them.
// `text` gives the host's text (UTF-8) for a key of the manager's dialogs in the
// interface's language ("" or no function: the manager's English text).
struct TwainHostWindow {
    QWidget* widget = nullptr;
    kolba::platform::IDialogService* dialogs = nullptr;
    std::function<std::string(const char* key)> text;
};

// Events: a TW_EVENT offered with MSG_PROCESSEVENT has pEvent nullptr; it stands for
// one turn of the application's event loop. The manager wakes that loop (posts an event
// to the application object) whenever it has a message for the application.

// Native transfer: DG_IMAGE/DAT_IMAGENATIVEXFER/MSG_GET gets a pointer to a TW_HANDLE
// that receives the image (a packed DIB in a global-memory block).

// Global memory on this platform: a handle points to a block that starts with its size.
// Native transfers deliver such a handle; whoever receives it frees it with TwGlobalFree.
// Blocks are mapped whole and populated at once: a scanned page is tens of megabytes,
// and touching it page by page costs more than the scan. Large blocks ask for huge
// pages: a page then takes a dozen page-table entries rather than thousands, each of
// which costs a fault on first touch.
namespace twmem {

struct alignas(std::max_align_t) BlockHeader {
    std::size_t size;    // what the caller asked for
    std::size_t mapped;  // the mapping, from the header on
};

inline constexpr std::size_t kHugePage = std::size_t(2) << 20;
inline constexpr std::size_t kHugeBlock = std::size_t(4) << 20;  // blocks from this size on

inline TW_HANDLE TwGlobalAlloc(std::size_t size)
{
    if (size > std::size_t(-1) / 4)
        return nullptr;
    const std::size_t need = sizeof(BlockHeader) + size;
    if (need < kHugeBlock) {
        void* p = ::mmap(nullptr, need, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        *static_cast<BlockHeader*>(p) = {size, need};
        return p;
    }
    // Mapped with a huge page of slack, which is given back once the start is aligned.
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t len = (need + page - 1) & ~(page - 1);
    const std::size_t mapped = len + kHugePage;
    void* mapping = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    auto* start = static_cast<unsigned char*>(mapping);
    auto* p =
        reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
    if (p > start)
        ::munmap(start, std::size_t(p - start));
    if (start + mapped > p + len)
        ::munmap(p + len, std::size_t(start + mapped - (p + len)));
#ifdef MADV_HUGEPAGE
    ::madvise(p, len, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    if (::madvise(p, len, MADV_POPULATE_WRITE) != 0)
#endif
        std::memset(p, 0, need);  // older kernels: touched here
    *reinterpret_cast<BlockHeader*>(p) = {size, len};
    return p;
}
inline std::size_t TwGlobalSize(TW_HANDLE h)
{
    return h ? static_cast<BlockHeader*>(h)->size : 0;
}
// The block's bytes; nullptr for no handle.
inline void* TwGlobalLock(TW_HANDLE h)
{
    return h ? static_cast<void*>(static_cast<BlockHeader*>(h) + 1) : nullptr;
}
inline void TwGlobalUnlock(TW_HANDLE) {}
inline void TwGlobalFree(TW_HANDLE h)
{
    if (h)
        ::munmap(h, static_cast<BlockHeader*>(h)->mapped);
}

}  // namespace twmem

// The header of a packed device-independent bitmap (BITMAPINFOHEADER, 40 bytes).
struct TDibHeader {
    std::uint32_t biSize;
    std::int32_t biWidth;
    std::int32_t biHeight;
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};
static_assert(sizeof(TDibHeader) == 40);
