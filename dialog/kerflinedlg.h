#pragma once

#include "journal.h"
#include "outcome.h"
#include "remembered.h"
#include "runmodel.h"
#include "stationlock.h"
#include "timeouts.h"

#include <QDialog>
#include <QPointer>
#include <QElapsedTimer>
#include <QIcon>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class Beeper;
class PortList;
class RunRelay;
class RunSession;
struct RunRequest;
class TrafficLog;
namespace Ui {
class CkerflineDlg;
}
class HistoryWindow;
struct HistoryRow;
class Pendant;
class ShopBus;
class ElidedLabel;

// The main dialog: the operator's four inputs and the four commands, for one cutter, its
// station. Each command takes the fields once and is handed to the window's run session,
// which runs it on a thread of its own, keeps its model and its journal, and feeds the
// pendant and the bus; the dialog asks and shows.
class CkerflineDlg : public QDialog {
    Q_OBJECT
public:
    explicit CkerflineDlg(QWidget* parent = nullptr);
    ~CkerflineDlg() override;

    // Copies the controls into the members (true, validating the size) or the members into
    // the controls (false). A failed validation shows its one message and returns false.
    bool UpdateData(bool saveAndValidate = true);

    bool isRunning() const { return m_running; }
    QString statusText() const;
    QString noticeText() const;
    // The progress bar's words: "20,103 of 100,000, 0:05 left", or how long the cutter has
    // been silent when it has been for a while.
    static QString progressText(qint64 done, qint64 total, qint64 msLeft, qint64 quietMs);
    // The same, short enough for a narrow bar: "20,103 / 100,000".
    static QString compactProgressText(qint64 done, qint64 total);
    // How long the frames of a job take on the line at 9600 baud, with the cutter's two
    // replies to each, in milliseconds.
    static qint64 lineTimeMs(qint64 twoValueFrames, qint64 fourValueFrames);
    TrafficLog& trafficLog();
    // What the command under way, or the last one, has done.
    const RunModel& runModel() const;
    // The window's session: its commands, their journal, the pendant and the bus.
    RunSession& session() { return *m_session; }
    // The station this window drives: its port as the operator gave it; empty while it has
    // none (another window holds the one it would have opened on).
    QString station() const { return m_station.port; }
#ifdef KERFLINE_HAVE_PENDANT
    // The pendant: the commands as a browser sees them, served when asked for (--pendant or
    // the menu).
    Pendant& pendant();
    void OnPendant();
#endif
#ifdef KERFLINE_HAVE_BUS
    // The shop's message broker, when the operator asked for one (the menu).
    void OnBus();
    ShopBus* bus();
    QString busText() const;
#endif
    // "History...": what was cut here, from the journal (or the history file --history gave);
    // the window it opened.
    HistoryWindow* OnHistory();
    // A run from the history: its job, port and size in the fields, and where it goes on.
    void resumeFromHistory(const HistoryRow& row);
    PortList& portList() { return *m_ports; }
    // Tests pass short time-outs and a beeper of their own.
    void setLinkTimeouts(const LinkTimeouts& timeouts) { m_timeouts = timeouts; }
    void setBeeper(Beeper& beeper) { m_beeper = &beeper; }

    // Bound to the controls.
    QString m_strFileName = QStringLiteral("1.bin");
    QString m_strComPort = QStringLiteral("1");
    qint32 m_bBladeEnter = 0;
    float m_fSize = 1.0f;
    QIcon m_hIcon;

    static constexpr int IDM_ABOUTBOX = 0x0010;
    // What a title bar takes besides its caption: the icon, the buttons, the margins.
    static constexpr int kCaptionButtonsRoom = 140;
    // The station's fields are saved this long after the operator last changed one.
    static constexpr int kSaveFieldsMs = 250;

signals:
    // Each text the status line shows, in turn.
    void statusShown(const QString& text);
    // A command ended and its outcome has been presented.
    void commandFinished();
    // The journal's word on where the job in the field goes on has been shown (a place, a
    // note, or nothing to offer).
    void placeShown();

public slots:
    void OnCutPerform();
    void OnChangeSheet();
    void OnSetOrigin();
    void OnResetRelay();
    void OnStop();
    void OnAbout();
    // The system asks the program to end (SIGTERM, the session closing): a run stops at its
    // next safe point, its place is kept, and the window closes without asking.
    void OnTerminate();
    void accept() override;
    void reject() override;
    void done(int result) override;

protected:
    bool DoDataExchange(bool saveAndValidate);
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    QRect freeArea(const class QScreen& screen) const;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    // A system-menu command; true when it was ours (the About entry).
    bool OnSysCommand(quintptr command);
#endif

private:
    void OnInitDialog();
    void sendConsoleCommand(quint8 code);
    void startCommand(const RunRequest& request);
    void onRemaining(qint64 count);
    void onFinished(const Outcome& outcome);
    void present(const Outcome& outcome);
    void setRunning(bool running);
    void showStatus(const QString& text);
    // Texts kept as how to write them, so that a switch of language writes them again.
    void showStatus(std::function<QString()> text);
    void showNote(std::function<QString()> text);
    void retranslate();
    void showTips();
    void showRun(const RunModel::Snapshot& s);
    void showProgress(qint64 done, qint64 total, qint64 msLeft);
    void showQuiet(qint64 quietMs);
    void showEstimate();
    bool askToStopAndClose();
    void showMessage(int icon, const QString& caption, const QString& text,
                     const QString& informative = {});
    void setJob(const QString& path);
    void browseForJob();
    void previewJob();
    // "of N" beside the start, once the job is read; a start past its end stays as typed, in
    // red, for CUT Perform to refuse with its reason.
    void boundStart();
    void markStartPastEnd();
    void forgetShownJob();
    void offerNextRun(const Outcome& outcome);
    void showResume(qint64 startAt, bool sentBefore, std::function<QString()> note = {});
    void showResumeFor(const QString& job);
    void offerPlace(const QString& port, const QString& job, const std::optional<JournalPlace>& place);
    void openStation();
    void switchStation(bool askPlace = true);
    void showStation(const Remembered::Station& station);
    void importOldPlaces();
    void reserveResumeNote();
    // What the window need not wait for, once it is on the screen.
    void afterFirstPaint();
    void fitIntoScreen();
    void remember();
    void showLog(bool shown);
    void saveLog();

    std::unique_ptr<Ui::CkerflineDlg> ui;
    QPointer<HistoryWindow> m_history;
    std::unique_ptr<RunSession> m_session;
    RunRelay* m_relay;
    bool m_running = false;
    bool m_runIsCut = false;
    qint64 m_runStart = 1;
    bool m_runBladeEnter = false; // what the run under way was asked for
    QString m_runJob;             // and its job and size field, as the run took them
    QString m_runSize;
    qint64 m_resumeAt = 0;          // the resume point on offer, 0 when none
    bool m_resumeSentBefore = false;
    quint64 m_placeAsked = 0; // the last place asked of the journal: the others are late
    QWidget* m_startedBy = nullptr; // gets the focus back when the command ends
    QString m_status;               // the status line as the command left it, without the wait
    std::function<QString()> m_statusText;
    std::function<QString()> m_noteText;
    bool m_frameFitted = false; // the window manager's frame has been seen within the screen
    QSize m_lastFrameExtra;     // what the frame added to the window at the last fit
    qint64 m_quietMs = 0;
    bool m_runShown = false; // the bar tells a run, not the job's estimate
    bool m_closeWhenDone = false;
    QTimer* m_runFrames; // the run is followed at this pace
    int m_logRoom = 0; // how much the window grew to show the log
    PortList* m_ports;
    bool m_shownOnce = false;
    bool m_paintedOnce = false;
    LinkTimeouts m_timeouts;
    Beeper* m_beeper;
    Remembered::Station m_station; // the station this window drives, its fields as saved
    StationLock m_stationLock;
    QTimer* m_saveFields;
#ifdef KERFLINE_HAVE_PENDANT
    void startPendantAsked();
#endif
#ifdef KERFLINE_HAVE_BUS
    void startBus(const Remembered::Bus& bus, const QString& typedPassword);
    Remembered::Bus m_busAsked;
    QString m_busPassword; // typed for this session
    ElidedLabel* m_busLine = nullptr;
#endif
};
