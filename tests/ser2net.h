#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>

inline quint16 freePort()
{
    QTcpServer s;
    EXPECT_TRUE(s.listen(QHostAddress::LocalHost, 0));
    return s.serverPort();
}

// ser2net bridging a port on 127.0.0.1 to a device.
class Ser2Net {
public:
    // mode: "tcp" for raw bytes, "telnet(rfc2217),tcp" for RFC 2217. line: the device's
    // settings when a client opens it, as ser2net writes them ("9600n81").
    Ser2Net(const QString& device, const char* mode, const char* line = "9600n81")
    {
        m_port = freePort();
        const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile f(config);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("connection: &cutter\n"
                               "  accepter: %1,127.0.0.1,%2\n"
                               "  connector: serialdev,%3,%4,local\n"
                               "  options:\n"
                               "    mdns: false\n")
                    .arg(QLatin1String(mode))
                    .arg(m_port)
                    .arg(device, QLatin1String(line))
                    .toUtf8());
        f.close();
        const QString program = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
        EXPECT_FALSE(program.isEmpty()) << "ser2net is not installed (scripts/install-deps.sh)";
        // Its notes (no mDNS here, say) are not the test's.
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(program, {QStringLiteral("-n"), QStringLiteral("-c"), config,
                                  QStringLiteral("-P"), m_dir.filePath(QStringLiteral("pid"))});
        EXPECT_TRUE(m_process.waitForStarted(5000));
        // Listening once the port can no longer be taken; no connection is made to find out.
        QElapsedTimer clock;
        clock.start();
        QTcpServer probe;
        while (probe.listen(QHostAddress::LocalHost, m_port) && clock.elapsed() < 5000) {
            probe.close();
            QThread::msleep(20);
        }
        EXPECT_FALSE(probe.isListening()) << "ser2net did not start listening";
    }
    ~Ser2Net() { stop(); }
    // Ends the server from any thread, as a crash or a pulled cable would.
    void kill() { ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL); }
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString url(const char* scheme) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(m_port);
    }

private:
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QProcess m_process;
};

