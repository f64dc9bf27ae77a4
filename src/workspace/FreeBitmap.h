// An owning handle of a FreeImage bitmap: the one place that unloads it.
#pragma once

#include <FreeImage.h>

#include <utility>

namespace kolba::workspace {

class TFreeWinBitmap {
public:
    TFreeWinBitmap() = default;
    explicit TFreeWinBitmap(FIBITMAP* dib) : m_dib(dib) {}
    ~TFreeWinBitmap() { reset(); }
    TFreeWinBitmap(const TFreeWinBitmap&) = delete;
    TFreeWinBitmap& operator=(const TFreeWinBitmap&) = delete;
    TFreeWinBitmap(TFreeWinBitmap&& o) noexcept : m_dib(std::exchange(o.m_dib, nullptr)) {}
    TFreeWinBitmap& operator=(TFreeWinBitmap&& o) noexcept
    {
        if (this != &o)
            reset(std::exchange(o.m_dib, nullptr));
        return *this;
    }

    FIBITMAP* get() const { return m_dib; }
    bool IsValid() const { return m_dib != nullptr; }
    explicit operator bool() const { return IsValid(); }
    // Takes ownership of dib, unloading the bitmap held before (unless it is dib).
    void reset(FIBITMAP* dib = nullptr)
    {
        if (m_dib && m_dib != dib)
            FreeImage_Unload(m_dib);
        m_dib = dib;
    }
    // Gives up ownership.
    FIBITMAP* release() { return std::exchange(m_dib, nullptr); }

    unsigned GetWidth() const { return m_dib ? FreeImage_GetWidth(m_dib) : 0; }
    unsigned GetHeight() const { return m_dib ? FreeImage_GetHeight(m_dib) : 0; }
    unsigned GetBitsPerPixel() const { return m_dib ? FreeImage_GetBPP(m_dib) : 0; }

private:
    FIBITMAP* m_dib = nullptr;
};

}  // namespace kolba::workspace
