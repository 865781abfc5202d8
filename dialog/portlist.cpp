#include "portlist.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QLineEdit>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <utility>

namespace {
// The port field's own form of a port: the number for COMn and for /dev/ttyS<n-1>, the device
// path for everything else.
QString fieldFor(const SerialPortInfo& info)
{
    const QString path = info.location;
    if (const int com = comNumber(path))
        return QString::number(com);
    static const QString ttyS = QStringLiteral("/dev/ttyS");
    bool isNumber = false;
    const int n = path.mid(ttyS.size()).toInt(&isNumber);
    if (path.startsWith(ttyS) && isNumber && n >= 0)
        return QString::number(n + 1);
    return path;
}

QList<PortList::Entry> scanPorts()
{
    return PortList::entriesFor(availableSerialPorts());
}
} // namespace

QList<PortList::Entry> PortList::entriesFor(const QList<SerialPortInfo>& ports)
{
    QList<Entry> entries;
    for (const SerialPortInfo& info : ports) {
        const QString field = fieldFor(info);
        if (field.isEmpty() || std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.field == field; }))
            continue;
        // A COM port as Windows users know it: "COM3 — USB-SERIAL CH340".
        if (comNumber(info.location)) {
            entries.append({field, info.description.isEmpty()
                                       ? info.location
                                       : QStringLiteral("%1 \u2014 %2").arg(info.location, info.description)});
            continue;
        }
        QString about = info.description;
        if (about.isEmpty() && info.location != field)
            about = info.location;
        entries.append({field, about.isEmpty() ? field : QStringLiteral("%1 (%2)").arg(field, about)});
    }
#ifndef Q_OS_WIN // the virtual cutter needs a pseudo-terminal
    entries.append({QStringLiteral("sim"), QStringLiteral("sim (the virtual cutter)")});
#endif
    return entries;
}

PortList::PortList(QComboBox* combo, QObject* parent) : QObject(parent), m_combo(combo)
{
    connect(&m_scan, &QFutureWatcher<QList<Entry>>::finished, this, [this] {
        show(m_scan.result());
        emit scanned();
        if (std::exchange(m_again, false) && !m_paused)
            scan();
    });
    // Qt takes typed text that matches an entry's label ("COM7") for a pick of that entry:
    // only a pick from the list puts the field's own form in the field.
    connect(m_combo->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) { m_typed = text; });
    connect(m_combo, &QComboBox::activated, this, [this](int index) {
        if (!m_typed.isEmpty() && m_typed.compare(m_combo->itemText(index), Qt::CaseInsensitive) == 0) {
            m_combo->setEditText(m_typed);
            return;
        }
        m_combo->setEditText(m_combo->itemData(index).toString());
    });
    // The list's labels are for reading: nothing typed is ever completed into one.
    m_combo->setCompleter(nullptr);
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    m_combo->view()->installEventFilter(this);
    m_devicesSettle.setSingleShot(true);
    m_devicesSettle.setInterval(300);
    connect(&m_devicesSettle, &QTimer::timeout, this, &PortList::scan);
#ifdef Q_OS_UNIX
    // Adapters plugged in or pulled out come and go under /dev.
    if (QDir(QStringLiteral("/dev")).exists())
        m_devices.addPath(QStringLiteral("/dev"));
    connect(&m_devices, &QFileSystemWatcher::directoryChanged, &m_devicesSettle,
            qOverload<>(&QTimer::start));
#else
    // No folder to watch: look again now and then while idle.
    m_devicesSettle.setSingleShot(false);
    m_devicesSettle.setInterval(3000);
    m_devicesSettle.start();
#endif
}

PortList::~PortList()
{
    m_scan.waitForFinished();
}

void PortList::scan()
{
    if (m_paused || m_scan.isRunning()) {
        m_again = true;
        return;
    }
    m_scan.setFuture(QtConcurrent::run(scanPorts));
}

void PortList::setPaused(bool paused)
{
    m_paused = paused;
    if (!paused && std::exchange(m_again, false))
        scan();
}

bool PortList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_combo->view() && event->type() == QEvent::Show) {
        m_typed.clear(); // what comes next is a pick
        scan();          // what is there now, as the list opens
    }
    return QObject::eventFilter(watched, event);
}

void PortList::show(const QList<Entry>& entries)
{
    if (entries == m_shown)
        return;
    m_shown = entries;
    const QString typed = m_combo->currentText();
    m_combo->clear();
    for (const Entry& e : entries)
        m_combo->addItem(e.label, e.field);
    m_combo->setEditText(typed);
}
