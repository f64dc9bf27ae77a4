// A data source manager for tests: answers the layer's triplets from a script and logs
// them. Script: groups separated by ',' (one group per enabling of the source); in a
// group 'D' delivers an image, 'C' cancels a transfer, 'F' fails one. An empty group or
// no group left closes the source without a transfer.
#include "platform/twain/TwainProtocol.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Holds all of the fake's state in one global, reset by FakeDsm_Script. Groups are used front
// first. ready is set by an enable and cleared by the first event that follows it.
struct TFake {
    std::vector<std::string> groups;
    std::string current;  // the rest of the enabled group
    bool enabled = false, ready = false, showUI = false;
    int delivered = 0, enables = 0, selects = 0, dibWidth = 8, dibHeight = 4;
    std::string log;
} f;

// Log entries are separated by single spaces, e.g. "OPENDSM OPENDS ENABLEDS XFERREADY".
void note(const char* s)
{
    if (!f.log.empty())
        f.log += ' ';
    f.log += s;
}

TW_HANDLE makeDib(int width)
{
    // Rows of 8-bit pixels are padded to a multiple of 4 bytes; a width of 9 gives a stride of 12.
    const int stride = (width + 3) / 4 * 4;
    // The size covers the header, a 256-entry palette of 4 bytes each, and the rows. The palette
    // is written from byte 40, matching biSize, and the pixels from byte 40 + 1024.
    const std::size_t size = sizeof(TDibHeader) + 256 * 4 + std::size_t(stride) * std::size_t(f.dibHeight);
    TW_HANDLE h = twmem::TwGlobalAlloc(size);
    auto* p = static_cast<unsigned char*>(twmem::TwGlobalLock(h));
    TDibHeader hdr{};
    hdr.biSize = 40;
    hdr.biWidth = width;
    hdr.biHeight = f.dibHeight;
    hdr.biPlanes = 1;
    hdr.biBitCount = 8;
    hdr.biXPelsPerMeter = hdr.biYPelsPerMeter = 3937;  // 100 dpi
    std::memcpy(p, &hdr, sizeof hdr);
    // Grey palette: entry i has its first three bytes all set to i.
    for (int i = 0; i < 256; ++i)
        p[40 + 4 * i] = p[41 + 4 * i] = p[42 + 4 * i] = (unsigned char)i;  // p[43 + 4 * i] stays 0
    // Every pixel is palette index 0x80, so each image is uniform.
    std::memset(p + 40 + 1024, 0x80, std::size_t(stride) * std::size_t(f.dibHeight));
    return h;
}

// Transfers still pending are the letters left in the current group.
TW_UINT16 pendingCount()
{
    return TW_UINT16(f.current.size());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void FakeDsm_Script(const char* script, int dibWidth, int dibHeight)
{
    // Clears all counts and the log, then splits the script. "DD,C" gives groups "DD" and "C", a
    // null or empty script gives one empty group, and a trailing comma adds an empty group.
    f = TFake{};
    f.dibWidth = dibWidth;
    f.dibHeight = dibHeight;
    std::string s = script ? script : "";
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = s.find(',', start);
        f.groups.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}

extern "C" __attribute__((visibility("default"))) const char* FakeDsm_Log()
{
    return f.log.c_str();
}

extern "C" __attribute__((visibility("default"))) int FakeDsm_Count(const char* what)
{
    const std::string w = what;
    if (w == "enables")
        return f.enables;
    if (w == "selects")
        return f.selects;
    if (w == "showui")
        return f.showUI ? 1 : 0;
    // Any other name, e.g. "delivered", returns the number of delivered images.
    return f.delivered;
}

extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32 DG,
                                                                      TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData)
{
    if (DG == DG_IMAGE && DAT == DAT_IMAGENATIVEXFER && MSG == MSG_GET) {
        note("GET");
        // A GET with nothing left in the group is answered as 'F' and fails.
        const char c = f.current.empty() ? 'F' : f.current[0];
        if (!f.current.empty())
            f.current.erase(0, 1);
        if (c == 'D') {
            ++f.delivered;
            *static_cast<TW_HANDLE*>(pData) = makeDib(f.dibWidth + f.delivered - 1);
            return TWRC_XFERDONE;
        }
        return c == 'C' ? TWRC_CANCEL : TWRC_FAILURE;
    }
    // Other image triplets and any other group fail; control messages are chosen by MSG alone,
    // whatever DAT is.
    if (DG != DG_CONTROL)
        return TWRC_FAILURE;
    switch (MSG) {
    case MSG_OPENDSM: note("OPENDSM"); return TWRC_SUCCESS;
    case MSG_CLOSEDSM: note("CLOSEDSM"); return TWRC_SUCCESS;
    case MSG_USERSELECT:
        note("USERSELECT");
        ++f.selects;
        return TWRC_SUCCESS;
    case MSG_OPENDS: note("OPENDS"); return TWRC_SUCCESS;
    case MSG_CLOSEDS: note("CLOSEDS"); return TWRC_SUCCESS;
    case MSG_ENABLEDS:
        note("ENABLEDS");
        ++f.enables;
        f.enabled = f.ready = true;
        // pData is read as TW_USERINTERFACE; its ShowUI is kept for FakeDsm_Count("showui").
        f.showUI = static_cast<TW_USERINTERFACE*>(pData)->ShowUI != 0;
        f.current.clear();
        // Each enable takes the next group. When none is left, current stays empty and the first
        // event asks to close.
        if (!f.groups.empty()) {
            f.current = f.groups.front();
            f.groups.erase(f.groups.begin());
        }
        return TWRC_SUCCESS;
    case MSG_DISABLEDS:
        note("DISABLEDS");
        f.enabled = false;
        return TWRC_SUCCESS;
    case MSG_PROCESSEVENT: {
        auto* ev = static_cast<TW_EVENT*>(pData);
        ev->TWMessage = MSG_NULL;
        if (!f.enabled)
            return TWRC_NOTDSEVENT;
        // Only the first event after an enable can announce a transfer. Since ready is then
        // cleared, every later event asks to close the source.
        if (f.ready && !f.current.empty()) {
            note("XFERREADY");
            ev->TWMessage = MSG_XFERREADY;
        } else {
            note("CLOSEDSREQ");
            ev->TWMessage = MSG_CLOSEDSREQ;
        }
        f.ready = false;
        return TWRC_DSEVENT;
    }
    case MSG_ENDXFER:
        note("ENDXFER");
        // After a GET has taken its letter, the rest of the group is the count; 0 tells the caller
        // no transfer is left.
        static_cast<TW_PENDINGXFERS*>(pData)->Count = pendingCount();
        return TWRC_SUCCESS;
    case MSG_RESET:
        note("RESET");
        // RESET drops the rest of the group, so later GETs fail.
        f.current.clear();
        static_cast<TW_PENDINGXFERS*>(pData)->Count = 0;
        return TWRC_SUCCESS;
    default: return TWRC_FAILURE;
    }
}
