#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

// Ends the program as soon as a window has first been painted: how bench/startup.sh times
// start-up. Installed on the application when KERFLINE_EXIT_AFTER_FIRST_PAINT is set.
class StartupProbe : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_done && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window()->isVisible()) {
            m_done = true;
            // After the rest of this paint: the window is on the screen.
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        }
        return false;
    }
    static bool wanted() { return qEnvironmentVariableIsSet("KERFLINE_EXIT_AFTER_FIRST_PAINT"); }

private:
    bool m_done = false;
};
