// Cell metrics of the thumbnail view, shared by its layout and painting code.
#pragma once

namespace kolba::platform::thumbnailview {

constexpr int kPad = 6;      // space above and below the picture inside a cell
constexpr int kSide = 4;     // space left and right of the picture (room for the frame)
constexpr int kTextGap = 2;  // between a text line and the picture
constexpr int kCheckSize = 14;
constexpr int kCheckOffset = 3;  // from the picture's top-left corner
constexpr int kMinStoredSide = 200;

}  // namespace kolba::platform::thumbnailview
