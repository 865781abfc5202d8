#pragma once

#include "frameparser.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

// How the virtual cutter behaves.
struct CutterMode {
    enum class Reply { Normal, Silent, Refuse };
    Reply reply = Reply::Normal; // Refuse: status 1 where 0 would be
    int silentFrom = -1;      // answer the frames before this index, then stay silent
    int shortReply = -1;      // send only the first k bytes of each reply block
    int delayMs = 0;          // wait before answering each frame
    bool paced = false;       // 9600 baud 8N1 both ways, about 1.04 ms a byte
    int hangUpAfter = -1;     // answer this many frames, then drop the line on the next
    QByteArray garbage;       // bytes sent ahead of each reply
    // A pause in the middle of replies, as a loaded host or a network line makes one: reply
    // pauseFirst, then every pauseEvery-th after it (0: none after), stops for pauseMs after
    // its first pauseAfterByte bytes. Replies are counted from 1, each reply block one.
    int pauseFirst = 0; // 0: no pause
    int pauseEvery = 0;
    int pauseAfterByte = 0;
    int pauseMs = 0;
    bool pausesReply(int reply) const
    {
        return pauseFirst > 0 && reply >= pauseFirst &&
               (reply == pauseFirst || (pauseEvery > 0 && (reply - pauseFirst) % pauseEvery == 0));
    }
    bool record = true;       // keep every frame and byte received, for tests
    QString logPath;          // where to log the frames received; empty: where the caller says
};

// The options that make the cutter misbehave, as "kerfline-cli sim" and KERFLINE_SIM_OPTIONS
// take them.
struct CutterOption {
    const char* name;      // "--short"
    const char* valueName; // "K", or nullptr for a flag
    const char* help;
};
const std::vector<CutterOption>& cutterOptions();
// Sets one option (its value, for those that take one); false with a message on a bad value.
bool applyCutterOption(CutterMode& mode, const QString& name, const QString& value,
                       QString* error);
// Reads a whole list of cutter options, strictly: an unknown word, or an option whose value
// is missing, is an error.
bool parseCutterOptions(const QStringList& words, CutterMode& mode, QString* error);

// A cutter stand-in on a pseudo-terminal. It answers a frame without coordinates with one
// 7-byte reply FE FE FE 68 code status 16 (0: acknowledged), a frame with coordinates with two
// 8-byte blocks FE FE FE 68 code status x 16 (status 0: taken, then 1: done), and a malformed
// frame with status 2.
class VirtualCutter {
public:
    explicit VirtualCutter(CutterMode mode = {});
    ~VirtualCutter();
    VirtualCutter(const VirtualCutter&) = delete;
    VirtualCutter& operator=(const VirtualCutter&) = delete;

    bool start(QString* error = nullptr);
    void stop();
    QString devicePath() const { return m_path; }
    // One line per frame received (hex and decoded); the caller keeps the file open.
    void setLog(std::FILE* log) { m_log = log; }

    int frameCount() const;
    std::vector<ReceivedFrame> frames() const;
    QByteArray receivedBytes() const;
    bool waitForFrames(int count, int timeoutMs) const;
    // FNV-1a over every byte received, kept even when nothing is recorded.
    quint64 receivedChecksum() const;
    bool hungUp() const;
    // The line as the host set it: baud rate, data bits, parity ('N', 'E', 'O'), stop bits and
    // hardware flow control. False when the line cannot be read.
    struct Line {
        int baud = 0;
        int dataBits = 0;
        char parity = 'N';
        int stopBits = 1;
        bool hardwareFlow = false;
    };
    bool line(Line* line) const;
    // Sets hardware flow control on the line, as a driver might have it before a command.
    bool setHardwareFlow(bool on);

private:
    using Clock = std::chrono::steady_clock;
    void loop();
    void answer(const ReceivedFrame& frame, int index, Clock::time_point readyAt);
    void send(const quint8* bytes, int n);
    void send(const QByteArray& bytes);
    bool sleepUntil(Clock::time_point when);
    void hangUp();
    void logFrame(const ReceivedFrame& frame);

    CutterMode m_mode;
    QString m_path;
    int m_master = -1;
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::FILE* m_log = nullptr;
    Clock::time_point m_rxLineFree{};
    Clock::time_point m_txLineFree{};
    int m_replies = 0; // reply blocks begun, for the pauses

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<ReceivedFrame> m_frames;
    QByteArray m_received;
    quint64 m_checksum = 14695981039346656037ull;
    int m_count = 0;
    bool m_hungUp = false;
};

// Lets the port field "sim" open a virtual cutter inside this program. Its options come from
// the environment variable KERFLINE_SIM_OPTIONS (the same words as "kerfline-cli sim", --log
// included); a bad one is told through qWarning and "sim" then opens nothing.
void installInProcessCutter();
