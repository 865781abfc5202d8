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
        {"/dev/ttyUSB0", "/dev/ttyUSB0", "COM/dev/ttyUSB0 (/dev/ttyUSB0)"},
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
    }
}

TEST(PortName, SimOpensTheProvidersDevice)
{
    setSimDeviceProvider({});
    EXPECT_FALSE(resolvePortName(QStringLiteral("sim")).valid());
    setSimDeviceProvider([] { return QStringLiteral("/dev/pts/77"); });
    const PortTarget t = resolvePortName(QStringLiteral("sim"));
    EXPECT_EQ(t.device, QStringLiteral("/dev/pts/77"));
    EXPECT_EQ(t.display(), QStringLiteral("COMsim (/dev/pts/77)"));
    EXPECT_FALSE(resolvePortName(QStringLiteral("SIM")).valid());
    setSimDeviceProvider({});
}

TEST(PortName, PortMessageKeepsItsTrailingBlank)
{
    Failure f{ErrorKind::CannotOpenPort, QStringLiteral("COM1 (/dev/ttyS0)"), QString()};
    EXPECT_EQ(OperatorText::message(f), QStringLiteral("不能打开通讯端口：COM1 (/dev/ttyS0) "));
}
