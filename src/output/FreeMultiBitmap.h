// An owning handle of a FreeImage multi-page bitmap. A new document is built in
// memory and written whole, with every write checked, when it is closed.
#pragma once

#include <FreeImage.h>

#include <QString>

#include <memory>

namespace kolba::platform {
class TCheckedFile;
}

namespace kolba::output {

class TFreeMultiBitmap {
public:
    TFreeMultiBitmap() = default;
    ~TFreeMultiBitmap() { Discard(); }  // a new document not closed is not written
    TFreeMultiBitmap(const TFreeMultiBitmap&) = delete;
    TFreeMultiBitmap& operator=(const TFreeMultiBitmap&) = delete;

    // Starts a new document of the type the name's extension gives (nothing is
    // written before Close); false when the type is unknown or has no pages.
    bool OpenNew(const QString& path, int closeFlags = 0);
    // Opens an existing document read-only.
    bool OpenRead(const QString& path, FREE_IMAGE_FORMAT fif);
    bool IsValid() const { return m_bitmap != nullptr; }
    int PageCount() const { return m_bitmap ? FreeImage_GetPageCount(m_bitmap) : 0; }
    // A copy of the page is added; the caller keeps dib. False when the
    // document did not take it.
    bool AppendPage(FIBITMAP* dib);
    FIMULTIBITMAP* get() const { return m_bitmap; }
    // Releases the document; a new one with pages is first written to its file,
    // which replaces an older file only once its bytes are on disk. False when
    // it could not be written (ErrorString says why; an older file stays).
    bool Close();
    // Releases the document without writing anything.
    void Discard();
    // The reason of the last failure, empty when there was none.
    QString ErrorString() const { return m_error; }
    // A new document's file was written by the last Close.
    bool Written() const { return m_written; }

private:
    FIMULTIBITMAP* m_bitmap = nullptr;
    FREE_IMAGE_FORMAT m_fif = FIF_UNKNOWN;
    QString m_path;  // a new document's file; empty for one opened to read
    int m_closeFlags = 0;
    bool m_written = false;
    QString m_error;
};

// A multi-page TIFF written page after page: each page is encoded by FreeImage
// as its TIFF writer encodes a page of a multi-page document and copied into
// the file as it comes, so one page at a time is held. The file is a hidden one
// beside the target, which it replaces at Close once its bytes are on disk.
class TTiffPageStream {
public:
    TTiffPageStream();
    ~TTiffPageStream();  // a document not closed is not written
    TTiffPageStream(const TTiffPageStream&) = delete;
    TTiffPageStream& operator=(const TTiffPageStream&) = delete;

    // flags are FreeImage's TIFF save flags (the compression).
    bool Open(const QString& path, int flags = 0);
    bool AppendPage(FIBITMAP* dib);
    int PageCount() const { return m_pages; }
    // Puts the file in place; false when it could not be written (an older file stays).
    bool Close();
    void Discard();
    QString ErrorString() const { return m_error; }

private:
    struct State;
    bool fail(const QString& reason);

    std::unique_ptr<State> m_state;
    int m_flags = 0;
    int m_pages = 0;
    QString m_error;
};

// FreeImage's I/O over a checked file (the handle is the TCheckedFile): every
// write that does not reach the file is reported to the library and kept in it.
FreeImageIO CheckedFileIO();

}  // namespace kolba::output
