// The TWAIN acquisition layer: plain functions over one global state (one acquisition
// or source selection at a time). It loads the data source manager library for each
// cycle, walks the TWAIN states 1..7, and collects the images a source delivers by
// native transfer into a list of at most 999 handles. GUI thread only.
#pragma once

#include "platform/twain/TwainProtocol.h"

#include <QString>

#include <cstddef>

class QWidget;

// ---- operations
void TWAIN_SetAppIdentity(int MajorNum, int MinorNum, int Language, int Country, const QString& VersionInfo,
                          const QString& Manufacturer, const QString& ProductFamily, const QString& ProductName);
// The manager's source selection; true when the user chose a source. nullptr: a proxy window.
int TWAIN_SelectImageSource(QWidget* window);
void TWAIN_HideSourceDialog(int flag);
// Opens the manager's default source; only in state 3.
int TWAIN_OpenSelectedSource();
// One acquisition cycle; the handle of the last image delivered, or nullptr.
// pixelTypes: bit n accepts TWAIN pixel type n; 0 accepts the source's types.
TW_HANDLE TWAIN_ScanImages(QWidget* window, unsigned pixelTypes);
int TWAIN_ImageCount();
TW_HANDLE TWAIN_ImageAt(int index);  // nullptr outside 0..count-1
void TWAIN_FreeDib(TW_HANDLE handle);
// 0 written; -1 file dialog cancelled; -2 file not created (a given name is created new:
// an existing file gives -2 with EEXIST); -3 image not locked; -4 write failed or the
// image is not a DIB its block holds. An empty fileName asks for one. error: the errno
// of a failure (EINVAL for an image that cannot be written); nothing is left of a
// file that was not written whole.
int TWAIN_SaveDibAsBmp(TW_HANDLE handle, const QString& fileName, int* error = nullptr);
void TWAIN_ReportLastError();

// ---- the steps the operations are made of
int TWAIN_LoadManager();
int TWAIN_OpenManager(QWidget* window);
int TWAIN_AgreePixelTypes(unsigned mask);
int TWAIN_StartSource(QWidget* window);
void TWAIN_EventLoop();
void TWAIN_TransferImages();
int TWAIN_StopSource();
int TWAIN_ShutSource();
int TWAIN_CloseManager(QWidget* window);
int TWAIN_UnloadManager();
void TWAIN_ResetImageList();

// ---- state, for callers that need to look
inline constexpr int TWAIN_MaxImages = 999;
int TWAIN_State();  // 1..7
TW_UINT16 TWAIN_LastReturnCode();
bool TWAIN_HideSourceDialogFlag();
// The manager library: the registry's [SOFTWARE\Kolba\TWAIN] value "dsm", else the
// program's own libkolbatwain.so (a bare name, found beside the program's modules).
QString TWAIN_ManagerPath();

// The 14-byte BMP file header for the packed DIB in `block` (`size` bytes) and the number
// of block bytes the file holds after it. For an uncompressed image sets biSizeImage in
// the block. False when the header is not a DIB that the block holds whole.
bool TWAIN_BmpFileHeader(unsigned char* block, std::size_t size, unsigned char fileHeader[14], std::size_t& dibBytes);
