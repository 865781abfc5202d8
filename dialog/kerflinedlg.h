#pragma once

#include "outcome.h"
#include "timeouts.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QTimer>
#include <functional>
#include <memory>

class Beeper;
class CancelToken;
class CommandWorker;
class LinkEvents;
class PortList;
class TrafficLog;
namespace Ui {
class CkerflineDlg;
}
class Pendant;
class RunBoard;

// The main dialog: the operator's four inputs and the four commands. Each command takes the
// fields once, then runs on a worker thread while the dialog only presents what it reports.
class CkerflineDlg : public QDialog {
    Q_OBJECT
public:
    explicit CkerflineDlg(QWidget* parent = nullptr);
    ~CkerflineDlg() override;

    // Copies the controls into the members (true, validating the size) or the members into
    // the controls (false). A failed validation shows its one message and returns false.
    bool UpdateData(bool saveAndValidate = true);

    bool isRunning() const { return m_worker != nullptr; }
    QString statusText() const;
    QString noticeText() const;
    // The progress bar's words: "20,103 of 100,000, 0:05 left", or how long the cutter has
    // been silent when it has been for a while.
    static QString progressText(qint64 done, qint64 total, qint64 msLeft, qint64 quietMs);
    TrafficLog& trafficLog();
#ifdef KERFLINE_HAVE_PENDANT
    // The pendant: the commands as a browser sees them, served when asked for (--pendant or
    // the menu).
    Pendant& pendant() { return *m_pendant; }
    void OnPendant();
#endif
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

signals:
    // Each text the status line shows, in turn.
    void statusShown(const QString& text);
    // A command ended and its outcome has been presented.
    void commandFinished();

public slots:
    void OnCutPerform();
    void OnChangeSheet();
    void OnSetOrigin();
    void OnResetRelay();
    void OnStop();
    void OnAbout();
    void accept() override;
    void reject() override;
    void done(int result) override;

protected:
    bool DoDataExchange(bool saveAndValidate);
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    // A system-menu command; true when it was ours (the About entry).
    bool OnSysCommand(quintptr command);
#endif

private:
    void OnInitDialog();
    void sendConsoleCommand(quint8 code);
    void startCommand(std::function<Outcome(LinkEvents&, Beeper&, const CancelToken&)> work,
                      bool isCut);
    void onRemaining(qint64 count, qint64 total);
    void onFinished();
    void present(const Outcome& outcome);
    void setRunning(bool running);
    void showStatus(const QString& text);
    void showProgress(qint64 done, qint64 total);
    void showQuiet(qint64 quietMs);
    bool askToStopAndClose();
    void showMessage(int icon, const QString& caption, const QString& text,
                     const QString& informative = {});
    void browseForJob();
    void previewJob();
    void boundStart();
    void forgetShownJob();
    void offerNextRun(const Outcome& outcome);
    void showResume(qint64 startAt, bool sentBefore);
    void restoreRemembered();
    void reserveResumeNote();
    void fitIntoScreen();
    void remember() const;
    void showRunOnPreview(const Outcome* ended = nullptr);
    void showLog(bool shown);
    void saveLog();

    std::unique_ptr<Ui::CkerflineDlg> ui;
    CommandWorker* m_worker = nullptr;
    bool m_runIsCut = false;
    qint64 m_runStart = 1;
    bool m_runBladeEnter = false; // what the run under way was asked for
    qint64 m_resumeAt = 0;          // the resume point on offer, 0 when none
    bool m_resumeSentBefore = false;
    QWidget* m_startedBy = nullptr; // gets the focus back when the command ends
    QString m_status;               // the status line as the command left it, without the wait
    qint64 m_runDone = 0;
    qint64 m_quietMs = 0;
    qint64 m_runTotal = 0;
    bool m_closeWhenDone = false;
    QElapsedTimer m_runClock;
    QTimer* m_runFrames; // the preview and the wait for a reply are followed at this pace
    int m_logRoom = 0; // how much the window grew to show the log
    PortList* m_ports;
    bool m_shownOnce = false;
    LinkTimeouts m_timeouts;
    Beeper* m_beeper;
#ifdef KERFLINE_HAVE_PENDANT
    void startPendantAsked();
    std::unique_ptr<RunBoard> m_board;
    std::unique_ptr<Pendant> m_pendant;
#endif
};
