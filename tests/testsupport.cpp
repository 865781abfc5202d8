/*
 * Helpers for the tests: a pseudo-terminal whose device path stands in for a serial port, hex text
 * turned into bytes, and job files written to a fixture's folder.
 */
#include "testsupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

QByteArray bytesFromHex(const char* spacedHex)
{
    return QByteArray::fromHex(QByteArray(spacedHex).replace(' ', ""));
}

RawPty::RawPty()
{
    // Raw mode keeps the terminal from echoing or translating bytes.
    termios raw{};
    ::cfmakeraw(&raw);
    char name[256] = {};
    // The slave end is held open too, so the master stays readable after the host closes its own.
    if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0)
        ADD_FAILURE() << "openpty failed";
    m_path = QString::fromLocal8Bit(name);
}

RawPty::~RawPty()
{
    ::close(m_master);
    ::close(m_slave);
}

void RawPty::send(const QByteArray& bytes)
{
    ASSERT_EQ(::write(m_master, bytes.constData(), static_cast<size_t>(bytes.size())),
              bytes.size());
}

QByteArray RawPty::receive(int timeoutMs)
{
    QByteArray out;
    pollfd pfd{m_master, POLLIN, 0};
    while (::poll(&pfd, 1, timeoutMs) > 0) {
        char buf[256];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, n);
        // Once something has arrived, 50 ms of silence ends the reply; the caller's timeout covers
        // only the first wait.
        timeoutMs = 50;
    }
    return out;
}


#include "jobfixture.h"
#include <QFile>

QString JobFiles::write(const QString& name, const QByteArray& bytes)
{
    const QString p = m_dir.filePath(name);
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << p.toStdString();
    return p;
}
