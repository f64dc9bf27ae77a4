// The monitor's port list.
#include "printmon/PortList.h"

#include "platform/Registry.h"
#include "platform/spooler/SpoolerHost.h"

#include <cstring>
#include <new>
#include <strings.h>

namespace kolba::printmon {
namespace {

std::string text(const char* s)
{
    return s ? BoundedText(s) : std::string();
}

// Case-insensitive match; a null name matches no port, so FindPort and DeletePortW find nothing
// for it.
bool sameName(const std::string& a, const char* b)
{
    return b && strcasecmp(a.c_str(), b) == 0;
}

// Copies `s` with its terminator just below `end`; returns the copy's address.
uint8_t* packString(const std::string& s, uint8_t* end)
{
    // The caller must leave s.size() + 1 free bytes below end; EnumPortsW ensures this by checking
    // the GetPortSize total first. Strings grow downwards, each copy lying just under the previous
    // one.
    uint8_t* at = end - (s.size() + 1);
    std::memcpy(at, s.c_str(), s.size() + 1);
    return at;
}

}  // namespace

// The list starts with one empty sentinel record, so m_first is never null and every walk can test
// p->next; the sentinel itself is never counted, saved, found or enumerated.
CPortList::CPortList(const char* monitorName, const char* description)
    : m_first(std::make_unique<tagPort>()), m_description(text(description)), m_monitorName(text(monitorName))
{
}

CPortList::~CPortList()
{
    // Unlink iteratively so a long chain does not recurse through unique_ptr destructors.
    while (m_first)
        m_first = std::move(m_first->next);
}

uint32_t CPortList::GetPortSize(const tagPort& port, uint32_t level, const std::string& monitorName,
                                const std::string& description)
{
    switch (level) {
    // Level 1 example: the name "LPT9" needs sizeof(PORT_INFO_1) + 5 bytes; level 2 also holds the
    // monitor name and description, the 3 being their three terminators.
    case 1: return static_cast<uint32_t>(sizeof(PORT_INFO_1) + port.portName.size() + 1);
    case 2:
        return static_cast<uint32_t>(sizeof(PORT_INFO_2) + port.portName.size() + monitorName.size() +
                                     description.size() + 3);
    default: return 0;
    }
}

uint32_t CPortList::GetPortSize(const tagPort& port, uint32_t level) const
{
    return GetPortSize(port, level, m_monitorName, m_description);
}

// Strings are packed before the entry is written; info is built on the stack and copied in with
// memcpy, so entry need not be aligned.
uint8_t* CPortList::CopyPortToBuffer(const tagPort& port, uint32_t level, uint8_t* entry, uint8_t* end) const
{
    switch (level) {
    case 1: {
        PORT_INFO_1 info{};
        end = packString(port.portName, end);
        info.pName = reinterpret_cast<char*>(end);
        std::memcpy(entry, &info, sizeof info);
        return end;
    }
    case 2: {
        PORT_INFO_2 info{};
        end = packString(m_monitorName, end);
        info.pMonitorName = reinterpret_cast<char*>(end);
        end = packString(m_description, end);
        info.pDescription = reinterpret_cast<char*>(end);
        end = packString(port.portName, end);
        info.pPortName = reinterpret_cast<char*>(end);
        std::memcpy(entry, &info, sizeof info);
        return end;
    }
    // Other levels write nothing and return end unchanged.
    default: spooler::MessageBox("invalid level", "Error", KOLBA_MB_OK | KOLBA_MB_ICONERROR); return end;
    }
}

KBOOL CPortList::EnumPortsW(const char* /*pName*/, uint32_t Level, uint8_t* pPorts, uint32_t cbBuf, uint32_t* pcbNeeded,
                            uint32_t* pcReturned)
{
    uint64_t needed = 0;
    // The total is summed in 64 bits so that many ports cannot wrap it before the comparison with
    // cbBuf; only *pcbNeeded gets the 32-bit value.
    for (const tagPort* p = m_first.get(); p->next; p = p->next.get())
        needed += GetPortSize(*p, Level);
    if (pcbNeeded)
        *pcbNeeded = static_cast<uint32_t>(needed);
    // A null buffer passes only when nothing is needed, so a call with cbBuf 0 learns *pcbNeeded
    // and fails with ERROR_INSUFFICIENT_BUFFER.
    if (cbBuf < needed || (needed > 0 && !pPorts)) {
        spooler::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return KFALSE;
    }
    uint32_t count = 0;
    if (pcReturned)
        *pcReturned = 0;
    uint8_t* entry = pPorts;
    // Entries fill forward from pPorts while strings are packed backward from pPorts + cbBuf;
    // since cbBuf is at least the total, the two regions never meet.
    uint8_t* end = pPorts ? pPorts + cbBuf : nullptr;
    for (const tagPort* p = m_first.get(); p->next; p = p->next.get()) {
        end = CopyPortToBuffer(*p, Level, entry, end);
        // An unknown level is detected only inside the loop, after CopyPortToBuffer has shown its
        // error box; with no ports the call succeeds with zero entries.
        if (Level == 1) {
            entry += sizeof(PORT_INFO_1);
        } else if (Level == 2) {
            entry += sizeof(PORT_INFO_2);
        } else {
            spooler::SetLastError(ERROR_INVALID_LEVEL);
            return KFALSE;
        }
        ++count;
        if (pcReturned)
            *pcReturned = count;
    }
    return KTRUE;
}

KBOOL CPortList::AddPortW(const char* format, const char* path, const char* portName, uint32_t flags,
                          const char* format_ext, const char* ext_app)
{
    try {
        auto port = std::make_unique<tagPort>();
        port->format = text(format);
        port->path = text(path);
        port->portName = text(portName);
        port->flags = flags;
        port->format_ext = text(format_ext);
        port->ext_app = text(ext_app);
        // New ports go to the head, so enumeration and saving list them newest first, and the
        // sentinel stays at the tail.
        port->next = std::move(m_first);
        m_first = std::move(port);
        return KTRUE;
    } catch (const std::bad_alloc&) {
        return KFALSE;
    }
}

void CPortList::Save(const std::string& monitorKey) const
{
    platform::RegistryWriter key;
    if (!key.OpenKey(monitorKey, false))
        return;
    // Removes the numbered values "1", "2", ... until the first one that cannot be deleted, so a
    // gap in the numbers stops the sweep.
    for (int i = 1; key.DeleteValue(std::to_string(i)); ++i) {
    }
    for (const tagPort* p = m_first.get(); p->next; p = p->next.get()) {
        key.WriteString("path", p->path);
        key.WriteString("name", p->portName);
        key.WriteString("format", p->format);
    }
    key.Flush();
}

void CPortList::Load(const std::string& monitorKey)
{
    platform::RegistryReader key;
    if (!key.OpenKey(monitorKey))
        return;
    std::string format_ext;
    std::string ext_app;
    std::string path;
    std::string format;
    if (!key.ReadString("format_ext", format_ext))
        format_ext.clear();
    // An ext_app of "ext_app" or "none", in any case, means no external application.
    if (!key.ReadString("ext_app", ext_app) || strcasecmp(ext_app.c_str(), "ext_app") == 0 ||
        strcasecmp(ext_app.c_str(), "none") == 0)
        ext_app.clear();
    const bool havePath = key.ReadString("path", path);
    // format is read only when path was found; the port is added only if both exist, under a fixed
    // name with flags 0.
    const bool haveFormat = havePath && key.ReadString("format", format);
    if (havePath && haveFormat)
        AddPortW(format.c_str(), path.c_str(), "Kolba", 0, format_ext.c_str(), ext_app.c_str());
}

tagPort* CPortList::FindPort(const char* portName)
{
    for (tagPort* p = m_first.get(); p->next; p = p->next.get()) {
        if (sameName(p->portName, portName))
            return p;
    }
    return nullptr;
}

bool CPortList::Contains(const void* handle) const
{
    if (!handle)
        return false;
    for (const tagPort* p = m_first.get(); p->next; p = p->next.get()) {
        // A handle counts only if it is the address of a listed record, never the sentinel's; the
        // pointer is compared, not dereferenced.
        if (p == handle)
            return true;
    }
    return false;
}

KBOOL CPortList::DeletePortW(const char* portName)
{
    // link points at the owning pointer of the current record, so unlinking replaces that owner
    // with the successor, and the record is freed when gone leaves scope. Only the first match is
    // removed, and the sentinel never is.
    std::unique_ptr<tagPort>* link = &m_first;
    while ((*link)->next) {
        if (sameName((*link)->portName, portName)) {
            std::unique_ptr<tagPort> gone = std::move(*link);
            *link = std::move(gone->next);
            return KTRUE;
        }
        link = &(*link)->next;
    }
    return KFALSE;
}

int CPortList::Count() const
{
    int n = 0;
    for (const tagPort* p = m_first.get(); p->next; p = p->next.get())
        ++n;
    return n;
}

}  // namespace kolba::printmon
