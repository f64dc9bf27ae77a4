// Widget-free geometry of the visual container: scroll ranges in whole
// millimetres and the page limits of a drag step.
#pragma once

#include <cstdint>

#include "shell/CustomTypes.h"
#include "workspace/CoordConvert.h"
#include "workspace/VisualObjects.h"

namespace kolba::geometry {

// One scroll bar in whole millimetres, as the page view keeps it: Max is the
// range's end (0 when the page fits), Page the visible length, Pos the
// position; Origin is the client pixel of the page's 0 on this axis.
struct TScrollAxis {
    int Max = 0;
    int Page = 0;
    int Pos = 0;
    int Origin = 0;
    bool operator==(const TScrollAxis&) const = default;
};

// Scroll range of one axis: the page of `logical` mm, a client of `clientPixels`,
// the requested position `pos` in mm. Uses the length forms of `conv` only.
// When the page fits it is centred (origin truncated towards zero).
TScrollAxis ComputeScrollAxis(long double logical, int clientPixels, int pos, const ICoordConvert& conv);

// Where a drag step may take the mouse point `P` (mm) for the hit code `hit`,
// given the last step's point `start` and the object's vertices `v`: a moved
// body stays on the page (0..W, 0..H), a moved edge or vertex stops at the
// page's edges.
TFloatPoint ClampDragPoint(uint32_t hit, TFloatPoint P, const TFloatPoint& start, const TFloatPoint v[4], long double W,
                           long double H);

}  // namespace kolba::geometry
