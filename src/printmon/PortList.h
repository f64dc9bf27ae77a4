// The monitor's ports: a list of port records that answers enumeration,
// finds, adds and removes ports and keeps itself in the monitor's registry key.
#pragma once

#include "platform/spooler/Spooler.h"
#include "printmon/SpoolPages.h"
#include "printmon/utils.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kolba::printmon {

class TPagesAhead;

// One port. A port handle handed to the spooler is the record's address.
struct tagPort {
    enum : uint32_t { kJobInProgress = 1u << 0, kPortOpen = 1u << 1 };

    std::string portName;    // compared without regard to case
    std::string path;        // path option: folder cleaned of old page images (not the indocs folder)
    std::string outputBase;  // running job's output base name
    uint32_t flags = 0;
    int spoolFd = -1;                    // running job's spool file; -1 when no job writes
    bool spoolUnnamed = false;           // the spool file has no name: it goes with its descriptor
    uint64_t spoolBytes = 0;             // bytes written to it
    bool spoolFailed = false;            // a write to the spool file failed: the job is held, not converted
    SpoolPageCounter spoolPages;         // pages of the spool data written so far
    std::string spoolPagesOf;            // the spool file they were written to
    std::shared_ptr<TPagesAhead> ahead;  // the running job's pages converted while it spools
    std::string printerName;             // printer of the running job (job control)
    uint32_t jobId = 0;
    int firstPage = 1;  // number of the running job's first page file
    std::string format;
    std::string format_ext;
    std::string ext_app;
    std::string indocs;       // <local data>/Kolba/indocs/ (set by each StartDocPort)
    std::string optionsFile;  // <app data>/Kolba/INI/printopt.ini (set by each StartDocPort)
    std::string ShowProgress;
    std::unique_ptr<tagPort> next;  // null only in the sentinel
};

class CPortList {
public:
    // Either text may be null (empty).
    CPortList(const char* monitorName, const char* description);
    virtual ~CPortList();
    CPortList(const CPortList&) = delete;
    CPortList& operator=(const CPortList&) = delete;

    // Packs the ports (levels 1 and 2, newest first) into pPorts: entries from the start,
    // strings downwards from the end. Short buffer: ERROR_INSUFFICIENT_BUFFER with
    // *pcbNeeded set; other levels: ERROR_INVALID_LEVEL (through the host's SetLastError).
    KBOOL EnumPortsW(const char* pName, uint32_t Level, uint8_t* pPorts, uint32_t cbBuf, uint32_t* pcbNeeded,
                     uint32_t* pcReturned);
    // Bytes one port needs at `level`: the entry plus its strings with terminators; 0 for other levels.
    static uint32_t GetPortSize(const tagPort& port, uint32_t level, const std::string& monitorName,
                                const std::string& description);
    uint32_t GetPortSize(const tagPort& port, uint32_t level) const;
    // Writes one entry at `entry` and its strings below `end`; returns the new end.
    uint8_t* CopyPortToBuffer(const tagPort& port, uint32_t level, uint8_t* entry, uint8_t* end) const;

    // Inserts a new port at the head (null texts are empty). False only when out of memory.
    KBOOL AddPortW(const char* format, const char* path, const char* portName, uint32_t flags, const char* format_ext,
                   const char* ext_app);
    // Writes the list into the monitor key (values "path", "name", "format").
    void Save(const std::string& monitorKey) const;
    // Adds the port described by the monitor key, when it holds "path" and "format".
    void Load(const std::string& monitorKey);

    tagPort* FindPort(const char* portName);
    // True when `handle` is a listed port's record.
    bool Contains(const void* handle) const;
    KBOOL DeletePortW(const char* portName);
    int Count() const;

    const std::string& MonitorName() const { return m_monitorName; }
    const std::string& Description() const { return m_description; }

private:
    std::unique_ptr<tagPort> m_first;  // chain ends in an empty sentinel
    std::string m_description;
    std::string m_monitorName;
};

}  // namespace kolba::printmon
