// Millimetre and pixel lengths at a view's resolution and zoom, and the fixed conversion.
#include "workspace/CoordConvert.h"

#include "platform/Rounding.h"

namespace kolba::geometry {

int LogToScreenLength(long double mm, int pixelsPerInch, long double scalePercent)
{
    // At 96 ppi and 100 %, 25.4 mm gives 96 px, and 10 mm gives 37.795, which rounds to 38.
    const long double px = static_cast<long double>(pixelsPerInch) * (mm / 25.4L) * (scalePercent / 100.0L);
    return static_cast<int>(kolba::RoundHalfEven(px));
}

long double ScreenToLogLength(int px, int pixelsPerInch, long double scalePercent)
{
    // This is the inverse with no rounding, so 38 px gives about 10.054 mm; a round trip need not
    // return the input.
    return static_cast<long double>(px) / pixelsPerInch * 25.4L / (scalePercent / 100.0L);
}

}  // namespace kolba::geometry

void TFixedCoordConvert::LogToScreen(long double lX, long double lY, int& sX, int& sY) const
{
    // The length is rounded before the origin is added, so equal lengths always map to equal pixel
    // offsets.
    sX = LogToScreen(lX) + m_originX;
    sY = LogToScreen(lY) + m_originY;
}

void TFixedCoordConvert::ScreenToLog(int sX, int sY, long double& lX, long double& lY) const
{
    // The origin is removed before converting, the mirror image of the point form above.
    lX = ScreenToLog(sX - m_originX);
    lY = ScreenToLog(sY - m_originY);
}

int TFixedCoordConvert::LogToScreen(long double Value) const
{
    return kolba::geometry::LogToScreenLength(Value, m_ppi, m_scale);
}

long double TFixedCoordConvert::ScreenToLog(int Value) const
{
    return kolba::geometry::ScreenToLogLength(Value, m_ppi, m_scale);
}
