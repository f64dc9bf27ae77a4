// Holds off the user while long work runs on the GUI thread.
#pragma once

#include <QObject>

class QEvent;

namespace kolba::platform {

// While it lives, the application repaints but drops user input and close
// requests, so nothing starts a second run; the cursor shows that work goes on.
class TBusyInput : public QObject {
public:
    TBusyInput();
    ~TBusyInput() override;
    TBusyInput(const TBusyInput&) = delete;
    TBusyInput& operator=(const TBusyInput&) = delete;

protected:
    bool eventFilter(QObject*, QEvent* event) override;

private:
    bool m_cursor = false;
};

}  // namespace kolba::platform
