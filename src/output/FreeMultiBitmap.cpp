// Multi-page bitmaps built in memory and written through a checked file.
#include "output/FreeMultiBitmap.h"

#include "platform/CheckedFile.h"

#include <QFile>

#include <cstdio>
#include <utility>

namespace kolba::output {
namespace {

using kolba::platform::TCheckedFile;

TCheckedFile* fileOf(fi_handle h)
{
    return static_cast<TCheckedFile*>(h);
}

unsigned DLL_CALLCONV checkedRead(void* buffer, unsigned size, unsigned count, fi_handle h)
{
    if (size == 0)
        return 0;
    const ssize_t n = fileOf(h)->Read(buffer, size_t(size) * count);
    return n <= 0 ? 0 : unsigned(size_t(n) / size);
}

unsigned DLL_CALLCONV checkedWrite(void* buffer, unsigned size, unsigned count, fi_handle h)
{
    return fileOf(h)->Write(buffer, size_t(size) * count) ? count : 0;
}

int DLL_CALLCONV checkedSeek(fi_handle h, long offset, int origin)
{
    TCheckedFile* f = fileOf(h);
    const off_t base = origin == SEEK_CUR ? f->Tell() : origin == SEEK_END ? off_t(f->Size()) : 0;
    return f->Seek(base + offset) ? 0 : -1;
}

long DLL_CALLCONV checkedTell(fi_handle h)
{
    return long(fileOf(h)->Tell());
}

// The source of a new document: one without pages, so that every page comes
// from AppendPage and the library keeps them in memory, not in a cache file.
unsigned DLL_CALLCONV emptyRead(void*, unsigned, unsigned, fi_handle)
{
    return 0;
}
unsigned DLL_CALLCONV emptyWrite(void*, unsigned, unsigned, fi_handle)
{
    return 0;
}
int DLL_CALLCONV emptySeek(fi_handle, long, int)
{
    return 0;
}
long DLL_CALLCONV emptyTell(fi_handle)
{
    return 0;
}

FreeImageIO& emptyIO()
{
    static FreeImageIO io{emptyRead, emptyWrite, emptySeek, emptyTell};
    return io;
}

char g_emptySource = 0;  // only its address is used, as the handle of the empty source

}  // namespace

FreeImageIO CheckedFileIO()
{
    return FreeImageIO{checkedRead, checkedWrite, checkedSeek, checkedTell};
}

bool TFreeMultiBitmap::OpenNew(const QString& path, int closeFlags)
{
    Close();
    m_error.clear();
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(QFile::encodeName(path).constData());
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(fif)) {
        m_error = QStringLiteral("the file type of %1 is not known").arg(path);
        return false;
    }
    m_bitmap = FreeImage_OpenMultiBitmapFromHandle(fif, &emptyIO(), &g_emptySource, 0);
    if (!m_bitmap || FreeImage_GetPageCount(m_bitmap) != 0) {
        if (m_bitmap)
            FreeImage_CloseMultiBitmap(std::exchange(m_bitmap, nullptr), 0);
        m_error = QStringLiteral("the file type of %1 holds no pages").arg(path);
        return false;
    }
    m_fif = fif;
    m_path = path;
    m_closeFlags = closeFlags;
    return true;
}

bool TFreeMultiBitmap::OpenRead(const QString& path, FREE_IMAGE_FORMAT fif)
{
    Close();
    m_error.clear();
    m_bitmap = FreeImage_OpenMultiBitmap(fif, QFile::encodeName(path).constData(), FALSE, TRUE, FALSE, 0);
    return m_bitmap != nullptr;
}

bool TFreeMultiBitmap::AppendPage(FIBITMAP* dib)
{
    if (!m_bitmap || !dib)
        return false;
    // The library answers nothing: a page it could not keep does not count.
    const int before = FreeImage_GetPageCount(m_bitmap);
    FreeImage_AppendPage(m_bitmap, dib);
    if (FreeImage_GetPageCount(m_bitmap) == before + 1)
        return true;
    m_error = QStringLiteral("the page could not be kept (out of memory)");
    return false;
}

bool TFreeMultiBitmap::Close()
{
    m_written = false;
    if (!m_bitmap)
        return true;
    FIMULTIBITMAP* bitmap = std::exchange(m_bitmap, nullptr);
    const QString path = std::exchange(m_path, QString());
    bool ok = true;
    if (!path.isEmpty() && FreeImage_GetPageCount(bitmap) > 0) {
        TCheckedFile file(QFile::encodeName(path).toStdString());
        FreeImageIO io = CheckedFileIO();
        const bool encoded =
            file.Open() && FreeImage_SaveMultiBitmapToHandle(m_fif, bitmap, &io, &file, m_closeFlags) != FALSE;
        if (encoded && file.Commit()) {
            m_written = true;
        } else {
            ok = false;
            m_error = file.Error() ? QString::fromLocal8Bit(file.Reason().c_str())
                                   : QStringLiteral("the image library could not encode the pages");
            file.Cancel();
        }
    }
    FreeImage_CloseMultiBitmap(bitmap, 0);
    return ok;
}

void TFreeMultiBitmap::Discard()
{
    m_path.clear();
    if (m_bitmap)
        FreeImage_CloseMultiBitmap(std::exchange(m_bitmap, nullptr), 0);
}

}  // namespace kolba::output
