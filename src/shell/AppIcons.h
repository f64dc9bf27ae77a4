// The program's pictures: its own icon, and tool pictures from the desktop's
// icon theme (freedesktop names), with the style's standard pictures as fallback.
#pragma once

#include <QIcon>
#include <QStyle>

#include <functional>
#include <initializer_list>

namespace kolba::shell {

// Uses the Adwaita theme when the platform names no icon theme of its own
// (a bare X server, the offscreen platform) and it is installed.
void ChooseIconTheme();

// The first of names that the theme has; else the style's picture fallback.
// With an icon store installed the theme is searched only when a picture is
// first drawn that the store does not keep.
QIcon ThemeIcon(std::initializer_list<const char*> names, QStyle::StandardPixmap fallback);
// The same with a fallback of the caller's; fallbackId names that fallback.
QIcon ThemeIcon(std::initializer_list<const char*> names, const QString& fallbackId,
                const std::function<QIcon()>& fallback);

// The program's own icon (windows, the About box, the desktop entry).
QIcon KolbaAppIcon();

// Pictures of the viewer's preview modes, drawn here: 0 the source image, 1 new | old,
// 2 old | new, 3 the new image, 4 the image without its tools.
QIcon ViewModeIcon(int mode);

}  // namespace kolba::shell
