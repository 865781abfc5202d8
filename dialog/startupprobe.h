#pragma once

#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

// Ends the program as soon as a window has first been painted, and prints that moment (ns of the
// system clock) for bench/startup.sh to count from its own start: what comes after the paint,
// the end of the program, is not start-up. Installed on the application when
// KERFLINE_EXIT_AFTER_FIRST_PAINT is set.
class StartupProbe : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_done && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window()->isVisible()) {
            m_done = true;
            // After the rest of this paint: the window is on the screen.
            QTimer::singleShot(0, [] {
                const auto now = std::chrono::system_clock::now().time_since_epoch();
                std::printf("first-paint %lld\n", static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }
    static bool wanted() { return qEnvironmentVariableIsSet("KERFLINE_EXIT_AFTER_FIRST_PAINT"); }

private:
    bool m_done = false;
};
