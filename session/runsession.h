#pragma once

#include "canceltoken.h"
#include "cutrun.h"
#include "events.h"
#include "journal.h"
#include "outcome.h"
#include "runmodel.h"
#include "timeouts.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#ifdef KERFLINE_HAVE_PENDANT
class Pendant;
#endif
#ifdef KERFLINE_HAVE_BUS
class ShopBus;
#endif
class QThread;

// What a front end asks a session to run: a cut, or a console command.
struct RunRequest {
    bool isCut = true;
    CutSettings cut;      // a cut's job, port field, size, Blade Enter, start and time-outs
    quint8 code = 0;      // a console command's code
    QString port;         // and its port field
    LinkTimeouts timeouts;

    static RunRequest cutOf(const CutSettings& settings);
    static RunRequest console(quint8 code, const QString& port, const LinkTimeouts& timeouts = {});
};

// The place where a station's commands run, shared by the dialog and the command-line tool,
// which only ask it and show what it says. It starts each command on a thread of its own,
// owns the one model of what the command has done, feeds every watcher (the journal, the
// pendant, the bus) from that model, and routes every stop (the Stop button, Ctrl-C, a
// signal, a page, the bus) to the command.
class RunSession {
public:
    struct Options {
        QString program;     // "kerfline", "kerfline-cli": as the journal records it
        QString station;     // this computer's station, as the shop knows it
        QString journalPath; // empty: no journal is kept
        // The token stops are asked on, when it is not the session's own (a command-line
        // tool's, set by its signal handler before or during its one command).
        CancelToken* stop = nullptr;
    };
    explicit RunSession(Options options);
    // Stops a command under way and waits for its end; then the watchers go.
    ~RunSession();
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    RunModel& model() { return m_model; }
    Journal& journal() { return *m_journal; }
#ifdef KERFLINE_HAVE_PENDANT
    // The pendant, serving the model's commands once started.
    Pendant& pendant() { return *m_pendant; }
#endif
#ifdef KERFLINE_HAVE_BUS
    // A new bus for the model's commands, to be set up and started by the caller; the one
    // before goes (saying goodbye to its broker).
    ShopBus& newBus();
    ShopBus* bus() { return m_bus.get(); }
    void dropBus();
#endif

    // Starts the request on the session's thread; false when a command runs already. front
    // hears the command's events there, beside the model; ended is called there too, once
    // the command has returned (its port closed) and the model and the journal say how it
    // ended. front must outlive the command.
    bool start(const RunRequest& request, LinkEvents& front, Beeper& beeper,
               std::function<void(const Outcome&)> ended = {});
    // The same, and waits for its end.
    Outcome run(const RunRequest& request, LinkEvents& front, Beeper& beeper);
    bool running() const { return m_running.load(); }
    // Asks the command under way to stop at its next safe point; from any thread.
    void requestStop();
    // Waits for the command under way to end.
    void wait();

private:
#ifdef KERFLINE_HAVE_PENDANT
    // On the journal's thread: the station's runs today, to the pendant.
    void tellToday();
#endif
    Options m_options;
    CancelToken m_ownStop;
    CancelToken& m_stop;
    RunModel m_model;
    std::unique_ptr<Journal> m_journal;
#ifdef KERFLINE_HAVE_PENDANT
    std::unique_ptr<Pendant> m_pendant;
#endif
#ifdef KERFLINE_HAVE_BUS
    std::unique_ptr<ShopBus> m_bus;
#endif
    std::atomic<bool> m_running{false};
    std::mutex m_threadMutex;
    // A thread of Qt's: the serial port's notifiers need one.
    std::unique_ptr<QThread> m_thread;
};
