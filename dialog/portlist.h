#pragma once

#include "serialports.h"

#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QComboBox;

// The ports found on the machine, offered in the port field's list, each once: the field's
// own form ("1" for /dev/ttyS0, "/dev/ttyUSB0") with what the system says of the device, and
// "sim". Scanned off the GUI thread, never before the window is painted: when asked, whenever the
// list opens, and when devices come or go while no command runs. Picking an entry puts the
// field's own form in the field; what is typed is never touched.
class PortList : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString field;
        QString label;
        bool operator==(const Entry&) const = default;
    };
    static QList<Entry> entriesFor(const QList<SerialPortInfo>& ports);

    explicit PortList(QComboBox* combo, QObject* parent = nullptr);
    ~PortList() override;

    void scan();
    // While a command runs, devices that come or go wait for it to end.
    void setPaused(bool paused);
    // A scan was asked for and waits for the one under way, or for the pause to end.
    bool scanWaiting() const { return m_again; }

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // A scan ended and the list shows what it found.
    void scanned();

private:
    void show(const QList<Entry>& entries);

    QComboBox* m_combo;
    QFutureWatcher<QList<Entry>> m_scan;
    QFileSystemWatcher m_devices;
    QTimer m_devicesSettle; // devices come in bursts: one scan after they settle
    bool m_paused = false;
    bool m_again = false; // asked while a scan ran, or while paused
    QList<Entry> m_shown;
    QString m_typed; // what the operator last typed, until the list opens
};
