#include "failure.h"
#include "messages.h"
#include "portname.h"

#include <gtest/gtest.h>

TEST(PortName, FieldToDevice)
{
    struct Case {
        const char* field;
        const char* device; // "" when nothing opens
        const char* display;
    };
    const Case cases[] = {
        {"1", "/dev/ttyS0", "COM1 (/dev/ttyS0)"},
        {"12", "/dev/ttyS11", "COM12 (/dev/ttyS11)"},
        {"01", "/dev/ttyS0", "COM01 (/dev/ttyS0)"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0"}, // a path is shown as typed
        {"0", "", "COM0"},
        {"", "", "COM"},
        {" 2", "", "COM 2"}, // nothing is trimmed
        {"2 ", "", "COM2 "},
        {"abc", "", "COMabc"},
        {"1/../x", "", "COM1/../x"},
        {"-1", "", "COM-1"},
        {"99999999999", "", "COM99999999999"},
        {"dev/ttyS0", "", "COMdev/ttyS0"},
    };
    setSimDeviceProvider({});
    for (const auto& c : cases) {
        const PortTarget t = resolvePortName(QString::fromUtf8(c.field));
        EXPECT_EQ(t.device, QString::fromUtf8(c.device)) << '"' << c.field << '"';
        EXPECT_EQ(t.display(), QString::fromUtf8(c.display)) << '"' << c.field << '"';
        EXPECT_EQ(t.valid(), *c.device != 0);
        EXPECT_EQ(t.kind == PortTarget::Kind::Serial, *c.device != 0);
    }
}

TEST(PortName, NetworkPortsAreURLsShownAsTyped)
{
    struct Case {
        const char* field;
        PortTarget::Kind kind;
        const char* host;
        int port;
    };
    using K = PortTarget::Kind;
    const Case cases[] = {
        {"socket://127.0.0.1:2001", K::Socket, "127.0.0.1", 2001},
        {"rfc2217://cutter.local:23", K::Rfc2217, "cutter.local", 23},
        {"socket://[::1]:65535", K::Socket, "::1", 65535},
        {"socket://host", K::None, "", 0},        // no port
        {"socket://host:0", K::None, "", 0},
        {"socket://host:65536", K::None, "", 0},
        {"socket://user@host:1", K::None, "", 0}, // host and port only
        {"socket://host:1/path", K::None, "", 0},
        {"telnet://host:23", K::None, "", 0},
        {"SOCKET://host:1", K::None, "", 0},
    };
    for (const auto& c : cases) {
        const QString field = QString::fromUtf8(c.field);
        const PortTarget t = resolvePortName(field);
        EXPECT_EQ(t.kind, c.kind) << c.field;
        EXPECT_EQ(t.device, QString::fromUtf8(c.host)) << c.field;
        EXPECT_EQ(t.port, c.port) << c.field;
        EXPECT_EQ(t.display(), t.valid() ? field : QStringLiteral("COM") + field) << c.field;
    }
}

TEST(PortName, SimOpensTheProvidersDevice)
{
    setSimDeviceProvider({});
    EXPECT_FALSE(resolvePortName(QStringLiteral("sim")).valid());
    setSimDeviceProvider([] { return QStringLiteral("/dev/pts/77"); });
    const PortTarget t = resolvePortName(QStringLiteral("sim"));
    EXPECT_EQ(t.device, QStringLiteral("/dev/pts/77"));
    EXPECT_EQ(t.display(), QStringLiteral("sim (/dev/pts/77)"));
    EXPECT_FALSE(resolvePortName(QStringLiteral("SIM")).valid());
    setSimDeviceProvider({});
}

TEST(PortName, PortMessageKeepsItsTrailingBlank)
{
    Failure f{ErrorKind::CannotOpenPort, QStringLiteral("COM1 (/dev/ttyS0)"), QString()};
    EXPECT_EQ(OperatorText::message(f), QStringLiteral("不能打开通讯端口：COM1 (/dev/ttyS0) "));
}
