#pragma once

#include <QObject>

// The system asking the program to end (SIGTERM, SIGHUP, SIGINT), as a Qt signal on the GUI
// thread: the window can then keep what it must and close as it would for the operator.
class TerminationSignal : public QObject {
    Q_OBJECT
public:
    static TerminationSignal& instance();
    // Catches the signals from now on; before that they end the program as they always do.
    static void install();

signals:
    void requested();
};
