// Value types and enumerations shared by the image workspace: page geometry
// in millimetres, screen points in pixels, crop frames and image parameters.
#pragma once

#include <cstdint>
#include <vector>

// A point or a size in millimetres.
struct TFloatPoint {
    long double X = 0;
    long double Y = 0;
    bool operator==(const TFloatPoint&) const = default;
};

// A point in screen (client) pixels.
struct TCellPoint {
    int32_t X = 0;
    int32_t Y = 0;
    bool operator==(const TCellPoint&) const = default;
};

// A crop frame in millimetres: p0 top-left, p1 bottom-right. The border
// operations fill p0 and p1 only; dpi stays as the caller had it.
struct TBorderPoint {
    TFloatPoint p0;
    TFloatPoint p1;
    int32_t dpi = 0;
    bool operator==(const TBorderPoint&) const = default;
};

// What a page view needs of an image. Width/Height in pixels, DPI in dots
// per inch; CheckImage is true when the image was read and drawn.
struct TCurImgParamsPoint {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t DPI = 0;
    int32_t FileSize = 0;
    bool CheckImage = false;
    bool operator==(const TCurImgParamsPoint&) const = default;
};

// A polygon in millimetres.
using TPointsArray = std::vector<TFloatPoint>;

// Tile pattern of the watermark.
enum TWaterMarkStyle : int { wmkVictory, wmkDioganal, wmkPlus, wmkQuatro };

// Unit of the crop settings.
enum TCropUnits : int { cruInches, cruCentimeters, cruPicas, cruPoints, cruTwips, cruPixels, cruMillimeters };

// How the viewer scales the page.
enum TImageScale : int { iscProcent, iscFitToWidth, iscFitToHeight };
