// Port-monitor interface between a spooler host and a monitor library:
// the monitor table, port and document records, job control codes, and the
// host-services table through which the library reaches the spooler and the user.
//
// Plain C so a host can load the library with dlopen and bind by name.
// Every text is UTF-8, terminated by '\0'.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int KBOOL;      // 0 = false, anything else = true
typedef void* KHANDLE;  // port handles, printer handles
typedef void* KHWND;    // owner window of a message box (always null here)

#define KTRUE 1
#define KFALSE 0

// Job control commands for KolbaSpoolerHost::SetJob.
enum {
    JOB_CONTROL_PAUSE = 1,
    JOB_CONTROL_RESUME = 2,
    JOB_CONTROL_CANCEL = 3,
    JOB_CONTROL_RESTART = 4,
    JOB_CONTROL_DELETE = 5
};

// Last-error codes a monitor operation reports through KolbaSpoolerHost::SetLastError.
enum { KOLBA_ERROR_SUCCESS = 0, ERROR_INSUFFICIENT_BUFFER = 122, ERROR_INVALID_LEVEL = 124 };

// Message box flags and results (the subset the monitor uses).
enum {
    KOLBA_MB_OK = 0x0000,
    KOLBA_MB_ICONERROR = 0x0010,
    KOLBA_MB_ICONWARNING = 0x0030,
    KOLBA_MB_ICONINFORMATION = 0x0040
};
enum { KOLBA_IDOK = 1, KOLBA_IDCANCEL = 2 };

// Port enumeration entries. EnumPorts packs an array of these at the start of
// the caller's buffer and their strings downwards from the buffer's end.
typedef struct PORT_INFO_1 {
    char* pName;
} PORT_INFO_1;

typedef struct PORT_INFO_2 {
    char* pPortName;
    char* pMonitorName;
    char* pDescription;
    uint32_t fPortType;  // written as 0
    uint32_t Reserved;   // written as 0
} PORT_INFO_2;

// Document records handed to StartDocPort (level 1 or 2). A null name is empty.
typedef struct DOC_INFO_1 {
    const char* pDocName;
    const char* pOutputFile;
    const char* pDatatype;
} DOC_INFO_1;

typedef struct DOC_INFO_2 {
    const char* pDocName;
    const char* pOutputFile;
    const char* pDatatype;
    uint32_t dwMode;
    uint32_t JobId;
} DOC_INFO_2;

struct MONITOR;

// The port operations, in table order. pName (server name) arguments are ignored
// by this monitor; pass null.
typedef KBOOL (*PFN_EnumPorts)(const char* pName, uint32_t Level, uint8_t* pPorts, uint32_t cbBuf, uint32_t* pcbNeeded,
                               uint32_t* pcReturned);
typedef KBOOL (*PFN_OpenPort)(const char* pName, KHANDLE* pHandle);
typedef KBOOL (*PFN_OpenPortEx)(const char* pPortName, const char* pPrinterName, KHANDLE* pHandle,
                                struct MONITOR* pMonitor);
// pDocInfo points to a DOC_INFO_1 (Level 1) or DOC_INFO_2 (Level 2); other levels carry no name.
typedef KBOOL (*PFN_StartDocPort)(KHANDLE hPort, const char* pPrinterName, uint32_t JobId, uint32_t Level,
                                  const void* pDocInfo);
typedef KBOOL (*PFN_WritePort)(KHANDLE hPort, const uint8_t* pBuffer, uint32_t cbBuf, uint32_t* pcbWritten);
typedef KBOOL (*PFN_ReadPort)(KHANDLE hPort, uint8_t* pBuffer, uint32_t cbBuffer, uint32_t* pcbRead);
typedef KBOOL (*PFN_EndDocPort)(KHANDLE hPort);
typedef KBOOL (*PFN_ClosePort)(KHANDLE hPort);
typedef KBOOL (*PFN_AddPort)(const char* pName, KHWND hWnd, const char* pMonitorName);
typedef KBOOL (*PFN_AddPortEx)(const char* pName, uint32_t Level, const uint8_t* pBuffer, const char* pMonitorName);
typedef KBOOL (*PFN_ConfigurePort)(const char* pName, KHWND hWnd, const char* pPortName);
typedef KBOOL (*PFN_DeletePort)(const char* pName, KHWND hWnd, const char* pPortName);
typedef KBOOL (*PFN_GetPrinterDataFromPort)(KHANDLE hPort, uint32_t ControlID, const char* pValueName,
                                            const char* lpInBuffer, uint32_t cbInBuffer, char* lpOutBuffer,
                                            uint32_t cbOutBuffer, uint32_t* lpcbReturned);
typedef KBOOL (*PFN_SetPortTimeOuts)(KHANDLE hPort, const void* lpCTO, uint32_t reserved);

typedef struct MONITOR {
    PFN_EnumPorts pfnEnumPorts;
    PFN_OpenPort pfnOpenPort;
    PFN_OpenPortEx pfnOpenPortEx;
    PFN_StartDocPort pfnStartDocPort;
    PFN_WritePort pfnWritePort;
    PFN_ReadPort pfnReadPort;
    PFN_EndDocPort pfnEndDocPort;
    PFN_ClosePort pfnClosePort;
    PFN_AddPort pfnAddPort;
    PFN_AddPortEx pfnAddPortEx;
    PFN_ConfigurePort pfnConfigurePort;
    PFN_DeletePort pfnDeletePort;
    PFN_GetPrinterDataFromPort pfnGetPrinterDataFromPort;  // null in this monitor
    PFN_SetPortTimeOuts pfnSetPortTimeOuts;                // null in this monitor
} MONITOR;

typedef struct MONITOREX {
    uint32_t dwMonitorSize;  // sizeof(MONITOR)
    MONITOR Monitor;
} MONITOREX;

// Services the host offers the monitor library. Any entry may be null; the library
// then uses the default noted per entry. `context` is passed back unchanged.
typedef struct KolbaSpoolerHost {
    uint32_t size;  // sizeof(KolbaSpoolerHost) as the host was built; entries past it count as null
    void* context;

    // Job control. OpenPrinter: false (default) when the printer is unknown.
    KBOOL (*OpenPrinter)(void* context, const char* printerName, KHANDLE* phPrinter);
    KBOOL (*SetJob)(void* context, KHANDLE hPrinter, uint32_t jobId, uint32_t command);
    KBOOL (*ClosePrinter)(void* context, KHANDLE hPrinter);

    // The calling thread's last error (EnumPorts). Default: kept per thread in the library.
    void (*SetLastError)(void* context, uint32_t code);

    // A message box with no owner window; returns KOLBA_IDOK/KOLBA_IDCANCEL.
    // Default: the text on standard error as "ERROR: caption: text", KOLBA_IDOK.
    int (*MessageBox)(void* context, const char* text, const char* caption, uint32_t flags);

    // Progress display of one conversion: Begin once (total = pages counted, may be 0),
    // Step after each page with the pages finished so far, End once. Default: nothing.
    void (*ProgressBegin)(void* context, int totalPages);
    void (*ProgressStep)(void* context, int pagesDone, int totalPages);
    void (*ProgressEnd)(void* context);
    // True once the user asked to cancel the running conversion. Default: false.
    KBOOL (*IsCancelled)(void* context);

    // Starts a program without waiting and without a shell. argv: the arguments after
    // the program name, ending in null. Default: posix_spawn of program with argv.
    KBOOL (*StartProgram)(void* context, const char* program, const char* const* argv);
    // Opens a document or program the way a desktop shell would ("open" verb).
    // Default: StartProgram(path) with no arguments.
    KBOOL (*ShellOpen)(void* context, const char* path);

    // Pages of the job finished so far, after every page whether or not progress is
    // shown (the spooler's page accounting). Default: nothing.
    void (*PagesDone)(void* context, int pages);
} KolbaSpoolerHost;

// Exports of libkolbaport.so.
//
// SetSpoolerHost: installs the host's services (copied; null restores the defaults).
// Call it before InitializePrintMonitor; not while a port operation runs.
typedef void (*PFN_SetSpoolerHost)(const KolbaSpoolerHost* host);
// InitializePrintMonitor: pRegistryRoot = the monitor's own key path in the registry
// stand-in (e.g. "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Kolba").
// Returns the monitor table (static; valid while the library is loaded).
typedef MONITOREX* (*PFN_InitializePrintMonitor)(const char* pRegistryRoot);

#define KOLBA_EXPORT_SET_SPOOLER_HOST "SetSpoolerHost"
#define KOLBA_EXPORT_INITIALIZE_PRINT_MONITOR "InitializePrintMonitor"

#ifdef __cplusplus
}  // extern "C"
#endif
