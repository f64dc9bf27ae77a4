// Finds the texts of a window that need more room than their widgets have:
// labels, buttons, check boxes, tool buttons, lists, group titles, tabs and the
// window's own title.
#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace kolba::test {

struct TCutText {
    QString widget;  // objectName, or the class name
    QString text;
    int need = 0;  // pixels the text needs
    int have = 0;  // pixels it gets
};

// Every visible text of window (a top-level widget, shown) that does not fit.
QList<TCutText> CutTexts(QWidget& window);
// "name: 'text' needs N, has M" lines, for a test's failure message.
QString Describe(const QList<TCutText>& cuts);

}  // namespace kolba::test
