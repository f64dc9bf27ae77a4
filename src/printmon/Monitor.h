// Entry points of the print-monitor library, its port operations, the
// module-wide job state and the conversion EndDocPort runs on it.
#pragma once

#include "platform/spooler/Spooler.h"
#include "printmon/PortList.h"

#include <cstdint>
#include <mutex>
#include <string>

// Exported by libkolbaport.so (everything else is hidden).
extern "C" {
__attribute__((visibility("default"))) void SetSpoolerHost(const KolbaSpoolerHost* host);
__attribute__((visibility("default"))) MONITOREX* InitializePrintMonitor(const char* pRegistryRoot);
}

namespace kolba::printmon {

// Job state of the running job; shared by all ports, guarded by SpoolerSection().
// Set by StartDocPort, read by the conversion that EndDocPort runs.
extern std::string tempfilename;   // full path of the spool file
extern std::string image_name;     // the job's image_name option
extern std::string NameTempFile;   // spool file path (at most 259 bytes), opened by the interpreter
extern std::string NamePrintFile;  // output base name (at most 259 bytes): indocs folder + name
extern bool onefile;               // all pages into one image
extern bool multipage_tiff;        // join TIFF pages into one file
extern int32_t qjpg;               // JPEG quality from q_jpg; 100 before the first job
extern int32_t PageNo;             // number of the next page file; 1 at load; at every EndDocPort
                                   // the number after the pages still in the folder (1 for raw)

// The one lock of the monitor; every operation but WritePort holds it for its whole run.
std::recursive_mutex& SpoolerSection();
void EnterCritSection();
void LeaveCritSection();

// The port list; exists between MonitorAttach and MonitorDetach.
CPortList& PortList();
// Monitor key path as passed to InitializePrintMonitor ("" before).
const std::string& RegistryRoot();

// Library load and unload work: attach (run when the library loads) creates the empty
// port list; detach closes the job event, forgets the registry root and destroys the
// list. At unload the state's own destructors do the detach work; tests call both
// to simulate a reload.
void MonitorAttach();
void MonitorDetach();

// Name of the named semaphore posted once per finished job: $KOLBA_JOB_EVENT, else
// "/Kolba-<uid>" (one per user). The first job creates it; a file found at that name
// is used only when it is the user's own semaphore, else the jobs are not signalled
// and a message names the file.
std::string JobEventName();

// The spool file of a job: indocs + image_name + ".spool", a name no page file takes;
// the indocs folder itself when image_name is empty. Where the file system allows,
// the file is made without a name in that folder (NameTempFile is then its /proc
// name), so that nothing stays of it when the job's process ends; this is the name
// its messages give. A raw job's spool file is its output: it is written under the
// hidden name ".kolba-raw-" + the output's name, which it takes when the job ends
// (a cancelled job's is removed).
std::string SpoolFileName(const std::string& indocs, const std::string& image_name);

// The port operations of the monitor table.
KBOOL iEnumPorts(const char* pName, uint32_t Level, uint8_t* pPorts, uint32_t cbBuf, uint32_t* pcbNeeded,
                 uint32_t* pcReturned);
KBOOL iOpenPort(const char* pName, KHANDLE* pHandle);
KBOOL iOpenPortEx(const char* pPortName, const char* pPrinterName, KHANDLE* pHandle, MONITOR* pMonitor);
KBOOL iStartDocPort(KHANDLE hPort, const char* pPrinterName, uint32_t JobId, uint32_t Level, const void* pDocInfo);
KBOOL iWritePort(KHANDLE hPort, const uint8_t* pBuffer, uint32_t cbBuf, uint32_t* pcbWritten);
KBOOL iReadPort(KHANDLE hPort, uint8_t* pBuffer, uint32_t cbBuffer, uint32_t* pcbRead);
KBOOL iEndDocPort(KHANDLE hPort);
KBOOL iClosePort(KHANDLE hPort);
KBOOL iAddPort(const char* pName, KHWND hWnd, const char* pMonitorName);
KBOOL iAddPortEx(const char* pName, uint32_t Level, const uint8_t* pBuffer, const char* pMonitorName);
KBOOL iConfigurePort(const char* pName, KHWND hWnd, const char* pPortName);
KBOOL iDeletePort(const char* pName, KHWND hWnd, const char* pPortName);

class TPagesAhead;

// The conversion EndDocPort runs: the module's interpreter (printmon/rpcl.h) on the job
// that NameTempFile, NamePrintFile, onefile, multipage_tiff, qjpg and PageNo describe;
// PageNo then numbers the page file after the job's. It reaches the user through
// platform/spooler/SpoolerHost.h.
// format: 0 JPEG, 1 TIFF, 2 PNG, 3 BMP, 4 PDF, 5 raw; compression: 3 G3, 4 G4, 5 LZW.
// spooledPages: the spool file's pages as counted while it was written, -1 when unknown.
// ahead: the pages converted while the job was spooled, when they are this job's.
int start_convert(int format, int compression, const std::string& ext_app, bool progress, int spooledPages = -1,
                  TPagesAhead* ahead = nullptr);

}  // namespace kolba::printmon
