#pragma once

#include "pendantlimits.h"

#include <QDateTime>
#include <QHostAddress>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;
class PendantServer;
class RunModel;

// Where the pendant listens and who may use it.
struct PendantOptions {
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0; // 0: any free port
    QString code;     // empty: the pendant's own random one
    bool english = false; // the page's language: Chinese unless English is asked for
    PendantLimits limits;
    // Parses "[ADDRESS:]PORT": "8080", "192.168.1.20:8080", "[::1]:8080"; "[::]" is every
    // address, IPv4 and IPv6. Addresses are numbers only: nothing is looked up.
    static bool parseListen(const QString& text, PendantOptions* options, QString* error);
    // What is wrong with a code the shop chose, or nothing.
    static QString codeProblem(const QString& code);
    // The shop's code from the first of: the file's first line, KERFLINE_PENDANT_CODE, the code
    // given; nothing when none is (the pendant makes one). False when the file cannot be read.
    static bool codeFrom(const QString& file, const QString& given, QString* code, QString* error);
    // An address and a port as a link writes them: "127.0.0.1:8080", "[::1]:8080".
    static QString hostAndPort(const QHostAddress& address, quint16 port);
};

// One of the station's runs today that has ended, as the page lists them under the run.
struct PendantRun {
    qint64 startedMs = 0;
    QString job;   // the file's name; empty for a console command
    QString kind;  // cut, set-origin, reset-relay, change-sheet
    qint64 done = 0;
    qint64 total = 0;
    QString state; // completed, stopped, failed, interrupted
    bool operator==(const PendantRun&) const = default;
};

// The pendant: a web page that shows the board's command as it runs and can stop it, served
// on a thread of its own so that neither a run nor the window waits for a browser. A page
// may watch and stop; nothing it sends can start the cutter.
class Pendant {
public:
    explicit Pendant(RunModel& board);
    ~Pendant();
    Pendant(const Pendant&) = delete;
    Pendant& operator=(const Pendant&) = delete;

    // Listens; on failure says why ("address in use", ...) and serves nothing. The code stays
    // the same from one start to the next, unless options bring another.
    bool start(const PendantOptions& options, QString* error);
    // Stops listening and tells the pages how things ended; they are closed on the pendant's
    // thread, which this object waits for only when it goes. Once this returns, nothing the
    // run does reaches the server that was.
    void stop();
    bool isServing() const { return m_server != nullptr; }
    // A server stopped earlier is still closing its pages (for at most its grace period).
    bool isClosing() const;
    // The page's language from now on.
    void setEnglish(bool english);

    QUrl url() const { return m_url; }
    QHostAddress listenAddress() const { return m_address; }
    // The page's link with the code in its fragment, for a QR code: the fragment never
    // reaches the server's log or another site.
    QUrl linkWithCode() const;
    QString code() const { return m_code; }
    // Wrong codes tried since start.
    qint64 wrongCodes() const { return m_wrongCodes.load(); }
    // Told of what an operator should know: the wrong codes tried, at most once every ten
    // seconds. Called on the pendant's thread: hand the note on, write nothing there.
    void setNoteSink(std::function<void(const QString&)> sink) { m_noteSink = std::move(sink); }

    // A signed-in device, as the operator sees it; its session's secrets stay in the server.
    struct Device {
        quint64 number = 0; // what signOut() takes
        QHostAddress from;  // where it signed in
        QDateTime signedIn; // UTC
        QDateTime lastSeen; // UTC; now while a page is open
        int pages = 0;      // pages it has open
    };
    // The devices signed in, oldest first; from any thread.
    std::vector<Device> devices() const;
    // Signs that device out and closes its pages.
    void signOut(quint64 number);
    // The station's last runs today, newest first, shown under the run; from any thread.
    void showToday(std::vector<PendantRun> runs);

private:
    RunModel& m_board;
    std::unique_ptr<QThread> m_thread;
    PendantServer* m_server = nullptr; // lives on m_thread
    int m_listener = 0;                // the server's, on the board
    std::vector<std::unique_ptr<QThread>> m_closing; // servers saying their last word
    QUrl m_url;
    QHostAddress m_address;
    QString m_code;
    std::atomic<qint64> m_wrongCodes{0};
    std::function<void(const QString&)> m_noteSink;
    mutable std::mutex m_devicesMutex;
    std::vector<Device> m_devices; // as the server last told them
    mutable std::mutex m_todayMutex;
    std::vector<PendantRun> m_today;
    PendantServer* m_todayServer = nullptr; // m_server, as another thread may reach it
    friend class PendantServer;
};
