// Conversion between page millimetres and screen pixels of a view.
#pragma once

#include "shell/CustomTypes.h"

// Implemented by the visual container. Point forms work in client pixels and
// include the view's scroll origin; length forms do not.
class ICoordConvert {
public:
    virtual ~ICoordConvert() = default;
    // Millimetres -> client pixels (origin applied).
    virtual void LogToScreen(long double lX, long double lY, int& sX, int& sY) const = 0;
    // Client pixels -> millimetres (origin applied).
    virtual void ScreenToLog(int sX, int sY, long double& lX, long double& lY) const = 0;
    // Length in millimetres -> whole pixels, halves to even.
    virtual int LogToScreen(long double Value) const = 0;
    // Length in pixels -> millimetres, not rounded.
    virtual long double ScreenToLog(int Value) const = 0;

    TCellPoint LogToScreenPt(const TFloatPoint& p) const
    {
        TCellPoint r;
        LogToScreen(p.X, p.Y, r.X, r.Y);
        return r;
    }
    TFloatPoint ScreenToLogPt(int sX, int sY) const
    {
        TFloatPoint r;
        ScreenToLog(sX, sY, r.X, r.Y);
        return r;
    }
};

namespace kolba::geometry {

// Round(ppi * (mm / 25.4) * (scale / 100)), evaluated in that order, halves to even.
int LogToScreenLength(long double mm, int pixelsPerInch, long double scalePercent);
// px / ppi * 25.4 / (scale / 100), not rounded.
long double ScreenToLogLength(int px, int pixelsPerInch, long double scalePercent);

}  // namespace kolba::geometry

// A fixed conversion (resolution, zoom, origin) for drawing outside a view.
class TFixedCoordConvert : public ICoordConvert {
public:
    TFixedCoordConvert(int pixelsPerInch = 96, long double scalePercent = 100, int originX = 0, int originY = 0)
        : m_ppi(pixelsPerInch), m_scale(scalePercent), m_originX(originX), m_originY(originY)
    {
    }
    using ICoordConvert::LogToScreen;
    using ICoordConvert::ScreenToLog;
    void LogToScreen(long double lX, long double lY, int& sX, int& sY) const override;
    void ScreenToLog(int sX, int sY, long double& lX, long double& lY) const override;
    int LogToScreen(long double Value) const override;
    long double ScreenToLog(int Value) const override;

private:
    int m_ppi;
    long double m_scale;
    int m_originX;
    int m_originY;
};
