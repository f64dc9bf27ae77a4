// An owning handle of a FreeImage multi-page bitmap: closing it writes the file.
#pragma once

#include <FreeImage.h>

#include <QFile>
#include <QString>

#include <utility>

namespace kolba::output {

class TFreeMultiBitmap {
public:
    TFreeMultiBitmap() = default;
    ~TFreeMultiBitmap() { Close(); }
    TFreeMultiBitmap(const TFreeMultiBitmap&) = delete;
    TFreeMultiBitmap& operator=(const TFreeMultiBitmap&) = delete;

    // Creates a new document of the type the name's extension gives; false when
    // the type is unknown or the document cannot be made.
    bool OpenNew(const QString& path, int closeFlags = 0)
    {
        Close();
        const QByteArray name = QFile::encodeName(path);
        const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(name.constData());
        if (fif == FIF_UNKNOWN)
            return false;
        m_bitmap = FreeImage_OpenMultiBitmap(fif, name.constData(), TRUE, FALSE, FALSE, 0);
        m_closeFlags = closeFlags;
        return m_bitmap != nullptr;
    }
    // Opens an existing document read-only.
    bool OpenRead(const QString& path, FREE_IMAGE_FORMAT fif)
    {
        Close();
        m_bitmap = FreeImage_OpenMultiBitmap(fif, QFile::encodeName(path).constData(), FALSE, TRUE, FALSE, 0);
        return m_bitmap != nullptr;
    }
    bool IsValid() const { return m_bitmap != nullptr; }
    int PageCount() const { return m_bitmap ? FreeImage_GetPageCount(m_bitmap) : 0; }
    // A copy of the page is added; the caller keeps dib.
    bool AppendPage(FIBITMAP* dib)
    {
        if (!m_bitmap || !dib)
            return false;
        FreeImage_AppendPage(m_bitmap, dib);
        return true;
    }
    FIMULTIBITMAP* get() const { return m_bitmap; }
    // Writes (when created new) and releases the document.
    bool Close()
    {
        if (!m_bitmap)
            return true;
        return FreeImage_CloseMultiBitmap(std::exchange(m_bitmap, nullptr), m_closeFlags) != FALSE;
    }

private:
    FIMULTIBITMAP* m_bitmap = nullptr;
    int m_closeFlags = 0;
};

}  // namespace kolba::output
