// FreeImage and the codecs it pulls in (OpenEXR, LibRaw, JPEG XR, WebP, OpenJPEG)
// load with the first image the program reads or writes, not with the program:
// these definitions of the FreeImage functions the program calls open the library
// on first use and forward to it. The program links with --as-needed, so a FreeImage
// function missing here binds to the library directly and loads it at start again.
#include "workspace/TiffMessages.h"

#include <FreeImage.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace {

// Opens FreeImage at most once per process: the handle is a function-local static, whose
// initialisation the language makes thread-safe and runs on the first call.
void* freeImage()
{
    // If the lambda throws, the static stays uninitialised, so the next call tries dlopen again.
    static void* const handle = [] {
        // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and not
        // inside a later image call. RTLD_LOCAL keeps the library's symbols out of the global
        // scope. RTLD_NODELETE keeps it mapped for the rest of the process.
        void* h = ::dlopen("libfreeimage.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!h)
            throw std::runtime_error(std::string("Cannot load FreeImage: ") + ::dlerror());
        // Runs once, right after the load and before any forwarded call can reach the library.
        kolba::workspace::InstallTiffMessageFilter(h);  // the libtiff FreeImage reads with
        return h;
    }();
    return handle;
}

// The first argument is used only for its type: passing &name makes F the forwarder's own function
// pointer type, which matches the declaration in FreeImage.h.
template <class F> F real(F, const char* name)
{
    // dlsym on the handle searches FreeImage and its dependencies, not the program's global scope.
    // It therefore finds the library's function, not the forwarder of the same name, which would
    // call itself.
    void* f = ::dlsym(freeImage(), name);
    // A missing symbol becomes a std::runtime_error thrown out of the forwarded call to its C++
    // caller.
    if (!f)
        throw std::runtime_error(std::string("FreeImage has no ") + name);
    // Converting dlsym's void* to a function pointer is what POSIX requires dlsym results to
    // support.
    return reinterpret_cast<F>(f);
}

}  // namespace

// Each forwarder caches its resolved pointer in its own function-local static, so dlsym runs once
// per function. Whichever forwarder is called first loads the library through freeImage(). If
// resolving throws, the static stays unset and the next call retries; `f args` expands to a call
// such as f(dib).
#define KOLBA_FORWARD(ret, name, params, args)    \
    ret DLL_CALLCONV name params                  \
    {                                             \
        static const auto f = real(&name, #name); \
        return f args;                            \
    }

// Example: the first FreeImage_GetWidth(dib) loads the library if no other forwarder has, looks up
// "FreeImage_GetWidth", stores it and calls it. Later calls go straight through the stored
// pointer. Return type, DLL_CALLCONV and parameters must match FreeImage.h exactly.
KOLBA_FORWARD(FIBITMAP*, FreeImage_Allocate, (int width, int height, int bpp, unsigned r, unsigned g, unsigned b),
              (width, height, bpp, r, g, b))
KOLBA_FORWARD(void, FreeImage_AppendPage, (FIMULTIBITMAP * bitmap, FIBITMAP* data), (bitmap, data))
KOLBA_FORWARD(BOOL, FreeImage_CloseMultiBitmap, (FIMULTIBITMAP * bitmap, int flags), (bitmap, flags))
KOLBA_FORWARD(FIBITMAP*, FreeImage_ConvertTo24Bits, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(FIBITMAP*, FreeImage_ConvertTo32Bits, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(FIBITMAP*, FreeImage_ConvertTo4Bits, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(FIBITMAP*, FreeImage_ConvertTo8Bits, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(FIBITMAP*, FreeImage_ConvertToGreyscale, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(FIBITMAP*, FreeImage_ConvertToStandardType, (FIBITMAP * src, BOOL scale_linear), (src, scale_linear))
KOLBA_FORWARD(FIBITMAP*, FreeImage_Copy, (FIBITMAP * dib, int left, int top, int right, int bottom),
              (dib, left, top, right, bottom))
KOLBA_FORWARD(BOOL, FreeImage_FIFSupportsNoPixels, (FREE_IMAGE_FORMAT fif), (fif))
KOLBA_FORWARD(unsigned, FreeImage_GetBPP, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(FREE_IMAGE_COLOR_TYPE, FreeImage_GetColorType, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(unsigned, FreeImage_GetDotsPerMeterX, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(unsigned, FreeImage_GetDotsPerMeterY, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(FREE_IMAGE_FORMAT, FreeImage_GetFIFFromFilename, (const char* filename), (filename))
KOLBA_FORWARD(FREE_IMAGE_FORMAT, FreeImage_GetFileType, (const char* filename, int size), (filename, size))
KOLBA_FORWARD(unsigned, FreeImage_GetHeight, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(FREE_IMAGE_TYPE, FreeImage_GetImageType, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(int, FreeImage_GetPageCount, (FIMULTIBITMAP * bitmap), (bitmap))
KOLBA_FORWARD(unsigned, FreeImage_GetPitch, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(BYTE*, FreeImage_GetScanLine, (FIBITMAP * dib, int scanline), (dib, scanline))
KOLBA_FORWARD(unsigned, FreeImage_GetWidth, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(BOOL, FreeImage_HasPixels, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(BOOL, FreeImage_Invert, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(BOOL, FreeImage_IsTransparent, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(FIBITMAP*, FreeImage_Load, (FREE_IMAGE_FORMAT fif, const char* filename, int flags),
              (fif, filename, flags))
KOLBA_FORWARD(FIBITMAP*, FreeImage_LoadFromMemory, (FREE_IMAGE_FORMAT fif, FIMEMORY* stream, int flags),
              (fif, stream, flags))
KOLBA_FORWARD(FIMEMORY*, FreeImage_OpenMemory, (BYTE * data, DWORD size_in_bytes), (data, size_in_bytes))
KOLBA_FORWARD(void, FreeImage_CloseMemory, (FIMEMORY * stream), (stream))
KOLBA_FORWARD(FIBITMAP*, FreeImage_LockPage, (FIMULTIBITMAP * bitmap, int page), (bitmap, page))
KOLBA_FORWARD(FIMULTIBITMAP*, FreeImage_OpenMultiBitmap,
              (FREE_IMAGE_FORMAT fif, const char* filename, BOOL create_new, BOOL read_only, BOOL keep_cache_in_memory,
               int flags),
              (fif, filename, create_new, read_only, keep_cache_in_memory, flags))
KOLBA_FORWARD(BOOL, FreeImage_Save, (FREE_IMAGE_FORMAT fif, FIBITMAP* dib, const char* filename, int flags),
              (fif, dib, filename, flags))
KOLBA_FORWARD(void, FreeImage_SetDotsPerMeterX, (FIBITMAP * dib, unsigned res), (dib, res))
KOLBA_FORWARD(void, FreeImage_SetDotsPerMeterY, (FIBITMAP * dib, unsigned res), (dib, res))
KOLBA_FORWARD(BOOL, FreeImage_SetMetadata, (FREE_IMAGE_MDMODEL model, FIBITMAP* dib, const char* key, FITAG* tag),
              (model, dib, key, tag))
KOLBA_FORWARD(FIBITMAP*, FreeImage_Threshold, (FIBITMAP * dib, BYTE t), (dib, t))
KOLBA_FORWARD(void, FreeImage_Unload, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(void, FreeImage_UnlockPage, (FIMULTIBITMAP * bitmap, FIBITMAP* data, BOOL changed),
              (bitmap, data, changed))
KOLBA_FORWARD(BOOL, FreeImage_FIFSupportsWriting, (FREE_IMAGE_FORMAT fif), (fif))
KOLBA_FORWARD(unsigned, FreeImage_GetColorsUsed, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(BOOL, FreeImage_GetMetadata, (FREE_IMAGE_MDMODEL model, FIBITMAP* dib, const char* key, FITAG** tag),
              (model, dib, key, tag))
KOLBA_FORWARD(RGBQUAD*, FreeImage_GetPalette, (FIBITMAP * dib), (dib))
KOLBA_FORWARD(DWORD, FreeImage_GetTagCount, (FITAG * tag), (tag))
KOLBA_FORWARD(FREE_IMAGE_MDTYPE, FreeImage_GetTagType, (FITAG * tag), (tag))
KOLBA_FORWARD(const void*, FreeImage_GetTagValue, (FITAG * tag), (tag))
KOLBA_FORWARD(FIMULTIBITMAP*, FreeImage_OpenMultiBitmapFromHandle,
              (FREE_IMAGE_FORMAT fif, FreeImageIO* io, fi_handle handle, int flags), (fif, io, handle, flags))
KOLBA_FORWARD(BOOL, FreeImage_SaveMultiBitmapToHandle,
              (FREE_IMAGE_FORMAT fif, FIMULTIBITMAP* bitmap, FreeImageIO* io, fi_handle handle, int flags),
              (fif, bitmap, io, handle, flags))
KOLBA_FORWARD(BOOL, FreeImage_SaveToHandle,
              (FREE_IMAGE_FORMAT fif, FIBITMAP* dib, FreeImageIO* io, fi_handle handle, int flags),
              (fif, dib, io, handle, flags))
