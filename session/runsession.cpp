#include "runsession.h"

#include "console.h"
#include "history.h"
#ifdef KERFLINE_HAVE_PENDANT
#include "pendant.h"
#endif
#ifdef KERFLINE_HAVE_BUS
#include "shopbus.h"
#endif

#include <QThread>
#include <QUuid>
#include <future>

RunRequest RunRequest::cutOf(const CutSettings& settings)
{
    RunRequest r;
    r.isCut = true;
    r.cut = settings;
    return r;
}

RunRequest RunRequest::console(quint8 code, const QString& port, const LinkTimeouts& timeouts)
{
    RunRequest r;
    r.isCut = false;
    r.code = code;
    r.port = port;
    r.timeouts = timeouts;
    return r;
}

RunSession::RunSession(Options options)
    : m_options(std::move(options)), m_stop(m_options.stop ? *m_options.stop : m_ownStop),
      m_journal(std::make_unique<Journal>(
          Journal::Options{m_options.journalPath, m_options.station, m_options.program}))
{
    m_journal->follow(m_model);
#ifdef KERFLINE_HAVE_PENDANT
    m_pendant = std::make_unique<Pendant>(m_model);
    if (!m_options.journalPath.isEmpty())
        m_journal->setWritten([this] { tellToday(); });
#endif
}

#ifdef KERFLINE_HAVE_PENDANT
void RunSession::tellToday()
{
    // The station's last ten runs today that have ended, as the journal now has them.
    HistoryFilter filter = HistoryFilter::day(QDate::currentDate());
    filter.port = m_model.snapshot(false).command.port;
    History history(m_options.journalPath);
    std::vector<PendantRun> runs;
    for (const HistoryRow& r : history.rows(filter, 0, 11)) {
        if (r.state == QLatin1String("running") || runs.size() == 10)
            continue;
        runs.push_back({r.startedMs, r.jobName(), r.kind, r.done, r.total, r.state});
    }
    m_pendant->showToday(std::move(runs));
}
#endif

RunSession::~RunSession()
{
    requestStop();
    wait();
#ifdef KERFLINE_HAVE_BUS
    m_bus.reset(); // says goodbye to the broker
#endif
    // The journal's last rows first: what it writes is told to the pendant.
    m_journal.reset();
#ifdef KERFLINE_HAVE_PENDANT
    m_pendant.reset(); // pages hear the last word before the model goes
#endif
}

#ifdef KERFLINE_HAVE_BUS
ShopBus& RunSession::newBus()
{
    m_bus.reset();
    m_bus = std::make_unique<ShopBus>(m_model);
    return *m_bus;
}

void RunSession::dropBus()
{
    m_bus.reset();
}
#endif

bool RunSession::start(const RunRequest& request, LinkEvents& front, Beeper& beeper,
                       std::function<void(const Outcome&)> ended)
{
    if (m_running.exchange(true))
        return false;
    std::lock_guard lock(m_threadMutex);
    if (m_thread)
        m_thread->wait(); // the last command's thread, done but for its return
    // A stop asked of the last command, as it ended, is not this one's.
    if (!m_options.stop)
        m_stop.reset();
    RunModel::Command command;
    command.isCut = request.isCut;
    command.jobPath = request.cut.jobPath;
    command.port = request.isCut ? request.cut.portField : request.port;
    command.size = request.cut.size;
    command.startAt = request.isCut ? request.cut.startAt : 1;
    command.bladeEnter = request.isCut && request.cut.bladeEnter;
    command.code = request.isCut ? 0 : request.code;
    command.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A page's, the bus's or a window's stop is every other one's.
    m_model.begin(command, [this] { requestStop(); });
    m_journal->commandBegan();
    m_thread.reset(QThread::create([this, request, &front, &beeper, ended = std::move(ended)] {
        const Outcome outcome =
            request.isCut ? CutRun(request.cut, front, beeper, m_stop, &m_model).run()
                          : SendConsoleCommand(request.code, request.port, front, beeper, m_stop,
                                               request.timeouts, &m_model);
        m_model.finish();
        m_journal->commandEnded();
        // The session's own stop was this command's; one asked from outside stays asked.
        if (!m_options.stop)
            m_stop.reset();
        m_running = false;
        if (ended)
            ended(outcome);
    }));
    m_thread->setObjectName(QStringLiteral("run"));
    m_thread->start();
    return true;
}

Outcome RunSession::run(const RunRequest& request, LinkEvents& front, Beeper& beeper)
{
    std::promise<Outcome> done;
    std::future<Outcome> outcome = done.get_future();
    if (!start(request, front, beeper, [&done](const Outcome& o) { done.set_value(o); }))
        return Outcome::fromFailure({ErrorKind::Stopped, QString(), QString()});
    Outcome o = outcome.get();
    wait();
    return o;
}

void RunSession::requestStop()
{
    if (m_running)
        m_stop.request();
}

void RunSession::wait()
{
    std::lock_guard lock(m_threadMutex);
    if (m_thread)
        m_thread->wait();
}
