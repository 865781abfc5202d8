/*
 * Checks how typed port names become something to open, how ports found on the system are merged
 * into one list, and how failures read as sentences. Most tests walk a table of cases through one
 * function and compare whole results, so exact wording, blanks and letter case count. The port
 * name tests share one piece of state, the sim device provider, which outlives the test that sets
 * it; those that depend on it clear it first.
 */
#include "failure.h"
#include "messages.h"
#include "portname.h"
#include "serialports.h"

#include <gtest/gtest.h>

// COM numbers count from 1 and ttyS devices from 0, so "12" opens /dev/ttyS11. The display keeps
// the digits as typed: "01" opens the same device as "1" but reads COM01.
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
        {"0", "", "COM0"}, // a number, but no port: still a COM name
        {"99999999999", "", "COM99999999999"},
        // Anything else that names nothing is shown as typed: only a number is a COM port.
        {"", "", "(empty)"},
        {" 2", "", " 2"}, // nothing is trimmed
        {"2 ", "", "2 "},
        {"abc", "", "abc"},
        {"1/../x", "", "1/../x"},
        {"-1", "", "-1"},
        {"dev/ttyS0", "", "dev/ttyS0"},
        {"ttyUSB0", "", "ttyUSB0"},
    };
    // With no provider set, the result cannot depend on what an earlier test left behind.
    setSimDeviceProvider({});
    for (const auto& c : cases) {
        const PortTarget t = resolvePortName(QString::fromUtf8(c.field));
        // The quotes around the field make a leading or trailing blank, or an empty field, visible
        // in a failure message.
        EXPECT_EQ(t.device, QString::fromUtf8(c.device)) << '"' << c.field << '"';
        EXPECT_EQ(t.display(), QString::fromUtf8(c.display)) << '"' << c.field << '"';
        // An empty expected device starts with the terminating zero, so this reads "valid exactly
        // when a device is expected".
        EXPECT_EQ(t.valid(), *c.device != 0);
        EXPECT_EQ(t.kind == PortTarget::Kind::Serial, *c.device != 0);
    }
}

TEST(PortName, NetworkPortsAreURLsShownAsTypedWithWhatIsWrong)
{
    struct Case {
        const char* field;
        // None goes with an empty host and port 0, whether the URL is malformed or its scheme is
        // not recognised.
        PortTarget::Kind kind;
        const char* host;
        int port;
        // Also empty for a scheme that is not recognised, so an empty problem alone does not mean
        // that the port can open.
        const char* problem; // what the message says is wrong, for a URL that cannot open
    };
    using K = PortTarget::Kind;
    const QString longHost(300, QLatin1Char('a'));
    // Kept in a named variable because the table stores only a pointer into its bytes; a temporary
    // would be gone before the loop reads it.
    const QByteArray longField = "socket://" + longHost.toLatin1() + ":1";
    // Ports are tried on both sides of the range: 65535 passes, 0 and 65536 do not. The brackets
    // of an IPv6 address are removed from the host, so [::1] gives ::1. Schemes match by exact
    // case.
    const Case cases[] = {
        {"socket://127.0.0.1:2001", K::Socket, "127.0.0.1", 2001, ""},
        {"rfc2217://cutter.local:23", K::Rfc2217, "cutter.local", 23, ""},
        {"socket://[::1]:65535", K::Socket, "::1", 65535, ""},
        {"socket://host", K::None, "", 0, "the port number is missing: the address is HOST:PORT"},
        {"socket://127.0.0.1:0", K::None, "", 0, "the port number must be 1 to 65535, not \"0\""},
        {"socket://host:65536", K::None, "", 0, "the port number must be 1 to 65535, not \"65536\""},
        {"socket://host:-1", K::None, "", 0, "the port number must be 1 to 65535, not \"-1\""},
        {"socket://host:", K::None, "", 0, "the port number must be 1 to 65535, not \"\""},
        {"socket://user@host:1", K::None, "", 0, "a device server's address takes no user name"},
        {"socket://host:1/path", K::None, "", 0,
         "a device server's address is HOST:PORT, with nothing after the port"},
        {"socket://my host:1", K::None, "", 0, "\"my host\" is not a host name or address"},
        {"socket://:1", K::None, "", 0, "\"\" is not a host name or address"},
        {"socket://[nonsense]:1", K::None, "", 0, "\"nonsense\" is not a host name or address"},
        {longField.constData(), K::None, "", 0, "the host name is longer than 253 characters"},
        {"telnet://host:23", K::None, "", 0, ""}, // not ours: the field names no port
        {"SOCKET://host:1", K::None, "", 0, ""},
    };
    for (const auto& c : cases) {
        const QString field = QString::fromUtf8(c.field);
        const PortTarget t = resolvePortName(field);
        EXPECT_EQ(t.kind, c.kind) << c.field;
        EXPECT_EQ(t.device, QString::fromUtf8(c.host)) << c.field;
        EXPECT_EQ(t.port, c.port) << c.field;
        EXPECT_EQ(t.problem, QString::fromUtf8(c.problem)) << c.field;
        EXPECT_EQ(t.display(), field) << "a URL is shown as typed, never after \"COM\"";
    }
}

TEST(PortName, SimOpensTheProvidersDevice)
{
    setSimDeviceProvider({});
    EXPECT_FALSE(resolvePortName(QStringLiteral("sim")).valid());
    // The provider's path becomes the device, while the display keeps the typed word in front of
    // it.
    setSimDeviceProvider([] { return QStringLiteral("/dev/pts/77"); });
    const PortTarget t = resolvePortName(QStringLiteral("sim"));
    EXPECT_EQ(t.device, QStringLiteral("/dev/pts/77"));
    EXPECT_EQ(t.display(), QStringLiteral("sim (/dev/pts/77)"));
    EXPECT_FALSE(resolvePortName(QStringLiteral("SIM")).valid());
    // The checks above are EXPECTs, which carry on after a failure, so this reset still runs; a
    // failing ASSERT would return early and leave the provider set for later tests.
    setSimDeviceProvider({});
}

TEST(PortName, PortMessageKeepsItsTrailingBlank)
{
    // The reason is left empty, yet the message still ends in a blank after the name.
    Failure f{ErrorKind::CannotOpenPort, QStringLiteral("COM1 (/dev/ttyS0)"), QString()};
    EXPECT_EQ(OperatorText::message(f), QStringLiteral("不能打开通讯端口：COM1 (/dev/ttyS0) "));
}

// COM7 as Windows users write it; the names that are something else stay nothing.
TEST(PortName, WindowsNamesOfAComPort)
{
    const struct {
        const char* field;
        long n;
    } cases[] = {
        {"7", 7},        {"COM7", 7},  {"com7", 7},     {"Com12", 12}, {"\\\\.\\COM7", 7},
        {"\\\\.\\com255", 255}, {"COM", 0},  {"COM0", 0},   {"COM-1", 0},  {"COM 7", 0},
        {"COM7 ", 0},   {" COM7", 0}, {"\\\\.\\7", 0}, {"\\\\?\\COM7", 0}, {"LPT1", 0},
        {"COM7x", 0},   {"", 0},      {"0", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windowsComNumber(QString::fromLatin1(c.field)), c.n) << c.field;
}

// The device database's ports with their friendly names, then the serial map's alone, each
// once, in COM number order.
TEST(SerialPorts, ComPortsPutTogether)
{
    // The input is out of order, and covers a lower-case name, a friendly name without the port in
    // brackets, and a printer port that must be left out.
    const QList<SerialPortInfo> devices{{QStringLiteral("COM10"), QStringLiteral("USB Serial Port (COM10)")},
                                        {QStringLiteral("COM3"), QStringLiteral("USB-SERIAL CH340 (COM3)")},
                                        {QStringLiteral("com2"), QStringLiteral("Communications Port")},
                                        {QStringLiteral("LPT1"), QStringLiteral("Printer Port (LPT1)")}};
    // COM3 is in both lists and keeps the database's friendly name. COM1 is only here, so it is
    // listed with no friendly name rather than with its device path.
    const QList<SerialPortInfo> serialMap{{QStringLiteral("COM3"), QStringLiteral("\\Device\\USBSER000")},
                                          {QStringLiteral("COM1"), QStringLiteral("\\Device\\Serial0")}};
    // Order is by number: sorted as text, COM10 would come before COM2. The "(COM10)" ending is
    // cut from the friendly name, and com2 becomes COM2.
    const QList<SerialPortInfo> expected{{QStringLiteral("COM1"), {}},
                                         {QStringLiteral("COM2"), QStringLiteral("Communications Port")},
                                         {QStringLiteral("COM3"), QStringLiteral("USB-SERIAL CH340")},
                                         {QStringLiteral("COM10"), QStringLiteral("USB Serial Port")}};
    EXPECT_EQ(comPorts(devices, serialMap), expected);
}

// A name or a system text with per cent signs in it reads as it is in every sentence: nothing
// in it is taken for a place to fill.
TEST(Failure, PerCentSignsInNamesAndReasonsStayAsTheyAre)
{
    // Filling places one after another with QString::arg would break on this name: once it is in
    // "%1: %2", the text is "x%2 %1: %2", and the next arg would put the reason into the name's
    // own %1.
    const QString name = QStringLiteral("x%2 %1"), reason = QStringLiteral("busy %1");
    const struct {
        ErrorKind kind;
        const char* expected;
    } cases[] = {
        {ErrorKind::CannotOpenPort, "Cannot open the port x%2 %1: busy %1"},
        {ErrorKind::LineFailed, "The line to x%2 %1 failed: busy %1"},
        {ErrorKind::CannotOpenJob, "Cannot open the job file x%2 %1: busy %1"},
        {ErrorKind::JobIncomplete, "The job file x%2 %1 is incomplete: its header counts 9 records, it holds 4 complete records"},
        {ErrorKind::JobCountInvalid, "The job file x%2 %1 has an invalid record count: 9"},
        {ErrorKind::StartInvalid, "A run cannot start at record 12: the job file x%2 %1 has 9 records"},
        {ErrorKind::JobChanged, "The job file x%2 %1 changed after it was checked"},
    };
    for (const auto& c : cases) {
        // One set of values serves every kind: 9 is the header's record count, 4 the complete
        // records found, 12 the start record. Each sentence takes only what it needs, so the job
        // kinds from JobIncomplete on leave the reason out.
        Failure f{c.kind, name, reason, 9, 4, 12};
        EXPECT_EQ(f.describe(), QString::fromUtf8(c.expected));
    }
    // Without a reason, the port's sentence ends at its name.
    EXPECT_EQ((Failure{ErrorKind::CannotOpenPort, name, {}}).describe(), QStringLiteral("Cannot open the port x%2 %1"));
}
