/*
 * Plays a cutter on the master side of a pseudo-terminal, whose other side a host opens as a
 * serial port. start() makes the line and a thread; on it loop() feeds what it reads to a
 * FrameParser, counts and logs each finished frame, and has answer() build the reply that send()
 * writes. m_mutex guards what other threads ask for: the count, the recorded data, the checksum
 * and the hang-up flag. A byte in the m_wake pipe ends loop() and the timed waits. The option
 * functions fill the mode that decides how the cutter misbehaves.
 */
#include "virtualcutter.h"

#include "frame.h"
#include "portname.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {
// 10 bits a byte at 9600 baud.
constexpr std::chrono::microseconds kByteTime(1042);

// Refuses negative numbers too, because the mode reads a negative silentFrom, shortReply or
// hangUpAfter as not set.
int toInt(const QString& s, bool* ok)
{
    const int v = s.toInt(ok);
    *ok = *ok && v >= 0;
    return v;
}
} // namespace

// parseCutterOptions() looks words up here, and a null valueName marks those without a value;
// applyCutterOption() gives them their effect. An option needs a place in both, or it is refused
// as unknown.
const std::vector<CutterOption>& cutterOptions()
{
    static const std::vector<CutterOption> options = {
        {"--silent", nullptr, "never answer"},
        {"--silent-from", "K", "answer the first K frames, then never again"},
        {"--refuse", nullptr, "status 1 where 0 would be"},
        {"--short", "K", "send only the first K bytes of each reply block"},
        {"--delay", "MS", "wait MS milliseconds before answering each frame"},
        {"--paced", nullptr, "take and send bytes at 9600 baud (about 1.04 ms a byte)"},
        {"--hang-up-after", "K", "answer K frames, then drop the line when the next arrives"},
        {"--garbage", "HEX", "send these bytes ahead of each reply (e.g. 00FF)"},
        {"--pause-in-reply", "EVERY:BYTE:MS[:FIRST]",
         "pause MS milliseconds after byte BYTE of every EVERY-th reply block, from the FIRST-th "
         "on (default EVERY; EVERY 0: that one alone)"},
        {"--log", "FILE", "log the frames received to FILE (added to it)"},
    };
    return options;
}

// A later option overwrites an earlier one: --silent, then --refuse, leaves Refuse. On false the
// mode may already be changed, since a number or the garbage is stored before it is judged, so the
// caller should drop it.
bool applyCutterOption(CutterMode& mode, const QString& name, const QString& value,
                       QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("%1: '%2' %3").arg(name, value, why);
        return false;
    };
    auto whole = [&](int* out) {
        bool ok = false;
        *out = toInt(value, &ok);
        return ok || fail(QStringLiteral("is not a whole number of 0 or more"));
    };
    if (name == QLatin1String("--silent"))
        mode.reply = CutterMode::Reply::Silent;
    else if (name == QLatin1String("--refuse"))
        mode.reply = CutterMode::Reply::Refuse;
    else if (name == QLatin1String("--paced"))
        mode.paced = true;
    else if (name == QLatin1String("--silent-from"))
        return whole(&mode.silentFrom);
    else if (name == QLatin1String("--short"))
        return whole(&mode.shortReply);
    else if (name == QLatin1String("--delay"))
        return whole(&mode.delayMs);
    else if (name == QLatin1String("--hang-up-after"))
        return whole(&mode.hangUpAfter);
    else if (name == QLatin1String("--log"))
        mode.logPath = value;
    else if (name == QLatin1String("--garbage")) {
        mode.garbage = QByteArray::fromHex(value.toLatin1());
        // fromHex() passes over what is not a hex digit and accepts an odd count, so the length is
        // compared too: 00FF is 2 bytes from 4 characters, but 0F0 also gives 2 bytes, from 3, and
        // is refused.
        if (mode.garbage.isEmpty() || mode.garbage.size() * 2 != value.size())
            return fail(QStringLiteral("is not hex bytes, e.g. 00FF"));
    } else if (name == QLatin1String("--pause-in-reply")) {
        const QStringList parts = value.split(QLatin1Char(':'));
        if (parts.size() != 3 && parts.size() != 4)
            return fail(QStringLiteral("is not EVERY:BYTE:MS or EVERY:BYTE:MS:FIRST"));
        int v[4] = {0, 0, 0, 0};
        for (qsizetype i = 0; i < parts.size(); ++i) {
            bool ok = false;
            v[i] = toInt(parts[i], &ok);
            if (!ok)
                return fail(QStringLiteral("has a part that is not a whole number of 0 or more"));
        }
        // Without FIRST, EVERY stands in for it: 2:3:50 gives 2, while 0:3:50 gives 0 and is
        // refused, so an EVERY of 0 needs its FIRST, as in 0:3:50:4.
        const int first = parts.size() == 4 ? v[3] : v[0];
        if (first < 1 || v[1] < 1 || v[1] > kReplyBlockSize - 1)
            return fail(QStringLiteral("needs a reply from 1 on and a byte from 1 to %1")
                            .arg(kReplyBlockSize - 1));
        mode.pauseEvery = v[0];
        mode.pauseAfterByte = v[1];
        mode.pauseMs = v[2];
        mode.pauseFirst = first;
    } else {
        if (error)
            *error = QStringLiteral("unknown cutter option %1").arg(name);
        return false;
    }
    return true;
}

bool parseCutterOptions(const QStringList& words, CutterMode& mode, QString* error)
{
    const auto& options = cutterOptions();
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words[i];
        const auto option = std::find_if(options.begin(), options.end(), [&](const CutterOption& o) {
            return word == QLatin1String(o.name);
        });
        if (option == options.end()) {
            if (error)
                *error = QStringLiteral("unknown cutter option %1").arg(word);
            return false;
        }
        QString value;
        if (option->valueName) {
            // A word starting with -- is taken for the next option, so --delay --paced lacks a
            // value. A -5 passes here and is refused later as a number.
            if (i + 1 >= words.size() || words[i + 1].startsWith(QLatin1String("--"))) {
                if (error)
                    *error = QStringLiteral("%1 needs a value").arg(word);
                return false;
            }
            value = words[++i];
        }
        if (!applyCutterOption(mode, word, value, error))
            return false;
    }
    return true;
}

VirtualCutter::VirtualCutter(CutterMode mode) : m_mode(std::move(mode)) {}

VirtualCutter::~VirtualCutter()
{
    stop();
}

bool VirtualCutter::start(QString* error)
{
    termios raw{};
    ::cfmakeraw(&raw);
    ::cfsetispeed(&raw, B9600);
    ::cfsetospeed(&raw, B9600);
    char name[256] = {};
    // Raw from the start, so nothing written before the host configures the line is echoed.
    if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0 || ::pipe(m_wake) != 0) {
        // errno is read before stop(), whose close() calls could change it. stop() also frees the
        // terminal pair when only the pipe failed.
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        stop();
        return false;
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    // Our own slave descriptor stays open so the master never sees a hang-up between commands.
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_path = QString::fromLocal8Bit(name);
    // Started last, as the thread uses the descriptors at once. It also reads m_log without a
    // lock, so a log has to be set before start().
    m_thread = std::thread([this] { loop(); });
    return true;
}

// Joins the thread before closing anything, or the descriptors would go while it still polls them.
// A second call does nothing, since each descriptor is left at -1.
void VirtualCutter::stop()
{
    if (m_thread.joinable()) {
        // The thread never reads this byte, so the pipe stays readable: it ends a wait in
        // sleepUntil() and then the poll in loop() as well.
        const char c = 'q';
        [[maybe_unused]] auto r = ::write(m_wake[1], &c, 1);
        m_thread.join();
    }
    for (int* fd : {&m_master, &m_slave, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

int VirtualCutter::frameCount() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

std::vector<ReceivedFrame> VirtualCutter::frames() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

// Holds bytes outside frames too, as they are stored before parsing; empty when the mode does not
// record.
QByteArray VirtualCutter::receivedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

// Runs over the bytes read even when the mode records nothing, so a long job can be compared
// without being held in memory. The order of the bytes counts.
quint64 VirtualCutter::receivedChecksum() const
{
    std::lock_guard lock(m_mutex);
    return m_checksum;
}

bool VirtualCutter::hungUp() const
{
    std::lock_guard lock(m_mutex);
    return m_hungUp;
}

// Reads what the host has set, through our own slave descriptor: the settings belong to the
// terminal, not to one descriptor. False, with out untouched, once the line is closed. A speed
// outside the table gives baud 0.
bool VirtualCutter::line(Line* out) const
{
    termios t{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &t) != 0)
        return false;
    static const std::pair<speed_t, int> speeds[] = {{B1200, 1200},   {B2400, 2400},
                                                     {B4800, 4800},   {B9600, 9600},
                                                     {B19200, 19200}, {B38400, 38400},
                                                     {B57600, 57600}, {B115200, 115200}};
    out->baud = 0;
    for (auto [speed, baud] : speeds)
        if (::cfgetospeed(&t) == speed)
            out->baud = baud;
    switch (t.c_cflag & CSIZE) {
    case CS5: out->dataBits = 5; break;
    case CS6: out->dataBits = 6; break;
    case CS7: out->dataBits = 7; break;
    default: out->dataBits = 8; break;
    }
    out->parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    out->stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    out->hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
    return true;
}

// Changes one flag in the settings just read, so the speed and parity the host chose stay.
bool VirtualCutter::setHardwareFlow(bool on)
{
    termios t{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &t) != 0)
        return false;
    t.c_cflag = on ? (t.c_cflag | CRTSCTS) : (t.c_cflag & ~static_cast<tcflag_t>(CRTSCTS));
    return ::tcsetattr(m_slave, TCSANOW, &t) == 0;
}

// A hang-up ends the wait early, as no more frames can come. The count is then tested again:
// waiting for 5 when the line dropped at 3 gives false at once.
bool VirtualCutter::waitForFrames(int count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_count >= count || m_hungUp; }) &&
           m_count >= count;
}

// True once the moment is reached, false when stop() woke it, and the callers then send nothing
// more. A moment already past gives true without a look at the pipe.
bool VirtualCutter::sleepUntil(Clock::time_point when)
{
    // ppoll, not poll: pacing needs waits finer than a millisecond.
    for (;;) {
        // The time left is worked out anew each round, so a signal that interrupts ppoll() does
        // not shorten the wait.
        const auto now = Clock::now();
        if (now >= when)
            return true;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when - now).count();
        const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd pfd{m_wake[0], POLLIN, 0};
        if (::ppoll(&pfd, 1, &ts, nullptr) > 0)
            return false;
    }
}

void VirtualCutter::loop()
{
    FrameParser parser;
    ReceivedFrame frame;
    quint8 buf[4096];
    for (;;) {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the data, so stop() wins over bytes still waiting.
        if (fds[1].revents)
            return;
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            return;
        }
        const auto arrived = Clock::now();
        {
            std::lock_guard lock(m_mutex);
            if (m_mode.record)
                m_received.append(reinterpret_cast<const char*>(buf), n);
            for (ssize_t i = 0; i < n; ++i)
                m_checksum = (m_checksum ^ buf[i]) * 1099511628211ull;
        }
        for (ssize_t i = 0; i < n; ++i) {
            // When this byte would have arrived at 9600 baud. If 23 bytes are read at once on an
            // idle line, the last is due 23 x 1042 = 23966 microseconds after arrived; after a gap
            // the reckoning starts from arrived again.
            m_rxLineFree = std::max(m_rxLineFree, arrived) + kByteTime;
            if (!parser.feed(buf[i], frame))
                continue;
            int index = 0;
            {
                // Held only to count and store: answer() can sleep for long, and frameCount() must
                // not wait for it.
                std::lock_guard lock(m_mutex);
                index = m_count++;
                if (m_mode.record)
                    m_frames.push_back(frame);
            }
            m_changed.notify_all();
            logFrame(frame);
            // index starts at 0. With hangUpAfter 2, frames 0 and 1 are answered, and frame 2,
            // already counted and logged, drops the line.
            if (m_mode.hangUpAfter >= 0 && index >= m_mode.hangUpAfter) {
                hangUp();
                return;
            }
            answer(frame, index, m_mode.paced ? m_rxLineFree : arrived);
        }
    }
}

// A damaged frame gets one block of status 2, a frame without coordinates one block, and a frame
// with coordinates two: status 0 then 1, or 1 and 1 when refusing.
void VirtualCutter::answer(const ReceivedFrame& frame, int index, Clock::time_point readyAt)
{
    if (m_mode.reply == CutterMode::Reply::Silent ||
        (m_mode.silentFrom >= 0 && index >= m_mode.silentFrom))
        return;
    if (!sleepUntil(readyAt + std::chrono::milliseconds(m_mode.delayMs)))
        return;
    const bool refuse = m_mode.reply == CutterMode::Reply::Refuse;
    const int blockSize = frame.coordinateCount ? kReplyBlockSize : kConsoleReplySize;
    // The whole answer leaves in one write, as a cutter sends it back to back: the host's
    // discard before its next frame then takes all of a late answer or none of it. Only a
    // pause asked for splits it.
    QByteArray answer;
    // Adds one block to the answer; false when stop() came during its pause. shortReply and
    // pauseAfterByte count the block's own bytes, not the garbage ahead of them.
    auto block = [&](quint8 status) {
        quint8 b[kReplyBlockSize] = {0xFE, 0xFE, 0xFE, 0x68, frame.code, status, 0, 0};
        // Only the longer block carries a checksum, code plus status modulo 256: code 2 with
        // status 1 gives 3.
        if (blockSize == kReplyBlockSize)
            b[6] = static_cast<quint8>(frame.code + status);
        b[blockSize - 1] = kFrameEnd;
        answer += m_mode.garbage;
        const int n = m_mode.shortReply >= 0 ? std::min(m_mode.shortReply, blockSize) : blockSize;
        // m_replies counts blocks, not frames, and goes up even if no pause follows. With
        // shortReply 3, a pause after byte 5 is left out, as nothing would come after it.
        if (m_mode.pausesReply(++m_replies) && m_mode.pauseAfterByte < n) {
            answer.append(reinterpret_cast<const char*>(b), m_mode.pauseAfterByte);
            send(answer);
            answer.clear();
            if (!sleepUntil(Clock::now() + std::chrono::milliseconds(m_mode.pauseMs)))
                return false;
            answer.append(reinterpret_cast<const char*>(b) + m_mode.pauseAfterByte,
                          n - m_mode.pauseAfterByte);
        } else {
            answer.append(reinterpret_cast<const char*>(b), n);
        }
        return true;
    };
    const bool whole = !frame.valid                  ? block(2)
                       : frame.coordinateCount == 0 ? block(refuse ? 1 : 0)
                                                    : block(refuse ? 1 : 0) && block(1);
    if (whole)
        send(answer);
}

void VirtualCutter::send(const QByteArray& bytes)
{
    send(reinterpret_cast<const quint8*>(bytes.constData()), static_cast<int>(bytes.size()));
}

void VirtualCutter::send(const quint8* bytes, int n)
{
    // Paced, each byte leaves when the line has carried the one before it: a wake-up that
    // comes late delays that byte, not every byte after it.
    if (m_mode.paced)
        m_txLineFree = std::max(m_txLineFree, Clock::now());
    for (int i = 0; i < n;) {
        int chunk = n - i;
        if (m_mode.paced) {
            m_txLineFree += kByteTime;
            if (!sleepUntil(m_txLineFree))
                return;
            chunk = 1;
        }
        const ssize_t w = ::write(m_master, bytes + i, static_cast<size_t>(chunk));
        if (w < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                pollfd pfd{m_master, POLLOUT, 0};
                ::poll(&pfd, 1, 10);
                continue;
            }
            return;
        }
        // A write may take fewer bytes than offered; moving on by what went out sends the rest in
        // the next round.
        i += static_cast<int>(w);
    }
}

// Called on the cutter's own thread, so it cannot use stop(), which would join that thread. The -1
// keeps stop() from closing the same numbers again, when they may belong to another file.
void VirtualCutter::hangUp()
{
    std::lock_guard lock(m_mutex);
    ::close(m_master);
    ::close(m_slave);
    m_master = m_slave = -1;
    m_hungUp = true;
    m_changed.notify_all();
}

void VirtualCutter::logFrame(const ReceivedFrame& frame)
{
    if (!m_log)
        return;
    const QByteArrayView bytes(frame.raw.data(), frame.size);
    const QByteArray line =
        QStringLiteral("rx %1  %2\n").arg(hexBytes(bytes), describeFrame(bytes)).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), m_log);
    // Flushed line by line, so the log can be followed while the cutter runs.
    std::fflush(m_log);
}

// Registers a function that returns the device path of a cutter in this process, made at the first
// call and kept for later ones. An empty path means none could be made; nothing is kept then, and
// the next call tries again.
void installInProcessCutter()
{
    setSimDeviceProvider([]() -> QString {
        struct Close {
            void operator()(std::FILE* f) const { std::fclose(f); }
        };
        // The log outlives the cutter that writes to it: made first, it goes last.
        static std::unique_ptr<std::FILE, Close> log;
        static std::unique_ptr<VirtualCutter> cutter;
        // A cutter that hung up is replaced, so the next command finds a line again.
        if (cutter && cutter->hungUp())
            cutter.reset();
        if (!cutter) {
            CutterMode mode;
            // Recording would keep the bytes and frames of a whole job in memory.
            mode.record = false;
            const QString options = qEnvironmentVariable("KERFLINE_SIM_OPTIONS");
            QString error;
            // Split at spaces with no quoting, so a log path with a space in it falls into two
            // words.
            if (!parseCutterOptions(options.split(QLatin1Char(' '), Qt::SkipEmptyParts), mode,
                                    &error)) {
                qWarning("KERFLINE_SIM_OPTIONS: %s", qPrintable(error));
                return {};
            }
            auto fresh = std::make_unique<VirtualCutter>(mode);
            if (!mode.logPath.isEmpty()) {
                // Closes the log of a cutter that hung up, if there was one; that cutter is
                // already gone by now.
                log.reset(std::fopen(QFile::encodeName(mode.logPath).constData(), "a"));
                if (!log) {
                    qWarning("KERFLINE_SIM_OPTIONS: cannot write the log file %s: %s",
                             qPrintable(mode.logPath), std::strerror(errno));
                    return {};
                }
                fresh->setLog(log.get());
            }
            if (!fresh->start())
                return {};
            cutter = std::move(fresh);
        }
        return cutter->devicePath();
    });
}
