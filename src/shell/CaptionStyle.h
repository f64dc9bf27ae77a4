// The application style: menus and tool buttons show captions without the
// leading blanks that the built-in texts carry for the tool bar's layout; its
// standard pictures come through the icon store when one is installed.
#pragma once

#include <QProxyStyle>

class TCaptionStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};
