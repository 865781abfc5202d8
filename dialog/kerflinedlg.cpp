#include "kerflinedlg.h"

#include "aboutdlg.h"
#include "commandworker.h"
#include "console.h"
#include "cutrun.h"
#include "messages.h"
#include "frame.h"
#include "language.h"
#include "picturepainter.h"
#include "portlist.h"
#include "remembered.h"
#include "size.h"
#include "systembeeper.h"
#include "trafficlog.h"
#include "ui_kerflinedlg.h"
#ifdef KERFLINE_HAVE_PENDANT
#include "pendant.h"
#include "pendantbox.h"
#include "runboard.h"
#endif

#include <QActionGroup>
#include <cstdio>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
QString appName()
{
    return QCoreApplication::applicationName();
}

// A box as narrow as "Done!" leaves no room in its title bar for the caption: make it wide
// enough for the caption beside the window manager's buttons.
void roomForCaption(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    QFont title = box.font();
    title.setBold(true);
    const int width = QFontMetrics(title).horizontalAdvance(box.windowTitle()) +
                      CkerflineDlg::kCaptionButtonsRoom;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace

CkerflineDlg::CkerflineDlg(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::CkerflineDlg>()), m_beeper(&systemBeeper())
{
    for (int size : {16, 32, 48})
        m_hIcon.addFile(QStringLiteral(":/icons/kerfline-%1.png").arg(size), QSize(size, size));
    ui->setupUi(this);

    connect(ui->okButton, &QPushButton::clicked, this, &CkerflineDlg::accept);
    connect(ui->cancelButton, &QPushButton::clicked, this, &CkerflineDlg::reject);
    connect(ui->cutPerformButton, &QPushButton::clicked, this, &CkerflineDlg::OnCutPerform);
    connect(ui->changeSheetButton, &QPushButton::clicked, this, &CkerflineDlg::OnChangeSheet);
    connect(ui->setOriginButton, &QPushButton::clicked, this, &CkerflineDlg::OnSetOrigin);
    connect(ui->resetRelayButton, &QPushButton::clicked, this, &CkerflineDlg::OnResetRelay);
    connect(ui->stopButton, &QPushButton::clicked, this, &CkerflineDlg::OnStop);
    connect(ui->browseButton, &QToolButton::clicked, this, &CkerflineDlg::browseForJob);

    // The preview follows the job and the size as they are typed, and a run as it goes.
    m_runFrames = new QTimer(this);
    m_runFrames->setInterval(33);
    connect(m_runFrames, &QTimer::timeout, this, [this] {
        showQuiet(m_worker->progress().quietMs);
        if (m_runIsCut)
            showRunOnPreview();
    });
    connect(ui->fileNameEdit, &QLineEdit::textChanged, this, &CkerflineDlg::previewJob);
    connect(ui->sizeEdit, &QLineEdit::textChanged, this, &CkerflineDlg::previewJob);
    connect(ui->startAtSpin, &QSpinBox::valueChanged, this, &CkerflineDlg::previewJob);
    // A new job starts at its first record; its count bounds the start once it is read.
    connect(ui->fileNameEdit, &QLineEdit::textChanged, this, [this] { showResume(1, false); });
    // The note wraps in whatever width the column has: it never widens it.
    ui->resumeNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Nothing said of the last job stays beside a new one's name.
    connect(ui->fileNameEdit, &QLineEdit::textChanged, this, &CkerflineDlg::forgetShownJob);
    connect(ui->sizeEdit, &QLineEdit::textChanged, this, &CkerflineDlg::forgetShownJob);
    connect(ui->previewPanel, &PreviewPanel::pictureShown, this, &CkerflineDlg::boundStart);
    connect(ui->bladeEnterCheck, &QCheckBox::toggled, ui->previewPanel, &PreviewPanel::setBladeEnter);

    connect(ui->logView, &TrafficLog::summaryChanged, ui->logHeader, &QLabel::setText);
    ui->logHeader->setText(ui->logView->summary());
    connect(ui->logToggle, &QPushButton::toggled, this, &CkerflineDlg::showLog);
    connect(ui->saveLogButton, &QPushButton::clicked, this, &CkerflineDlg::saveLog);

    // The ports found on the machine, offered beneath the typed field once the window shows.
    m_ports = new PortList(ui->comPortCombo, this);
    ui->progressBar->setRange(0, 1);
    ui->progressBar->setValue(0);
    ui->progressBar->setFormat(QString());
    // Wide enough for the longest words it can hold, whatever the count.
    const QFontMetrics fm(ui->progressBar->font());
    const int longest =
        std::max(fm.horizontalAdvance(progressText(2147483647, 2147483647, 3600000 * 999999LL, 0)),
                 fm.horizontalAdvance(progressText(2147483647, 2147483647, 0, 100000000)));
    ui->progressBar->setMinimumWidth(longest + 4 * fm.averageCharWidth());

    // The one thing the tones have to say, when there is no sound device, stays in view.
    systemBeeper().setNotice([this](const QString& reason) {
        QMetaObject::invokeMethod(this, [this, reason] {
            ui->noticeLine->setText(OperatorText::tr("Tones are off: no sound device (%1).").arg(reason));
        });
    });

    UpdateData(false);
    restoreRemembered();
    previewJob();
    OnInitDialog();
}

void CkerflineDlg::restoreRemembered()
{
    if (!Remembered::enabled())
        return;
    const Remembered r = Remembered::load();
    if (!r.fileName.isEmpty())
        m_strFileName = r.fileName;
    if (!r.comPort.isEmpty())
        m_strComPort = r.comPort;
    if (const SizeInput size = parseSize(r.size); size.ok())
        m_fSize = size.value;
    UpdateData(false);
    if (const auto resume = r.resumeFor(m_strFileName, ui->sizeEdit->text()))
        showResume(resume->startAt, resume->sentBefore);
    if (r.logShown)
        ui->logToggle->setChecked(true);
    if (!r.geometry.isEmpty())
        restoreGeometry(r.geometry);
}

void CkerflineDlg::remember() const
{
    if (!Remembered::enabled())
        return;
    Remembered r;
    r.fileName = ui->fileNameEdit->text();
    r.comPort = ui->comPortCombo->currentText();
    r.size = ui->sizeEdit->text();
    r.language = OperatorLanguage::current();
    r.geometry = saveGeometry();
    r.logShown = ui->logToggle->isChecked();
    if (m_resumeAt > 1 && ui->startAtSpin->value() == m_resumeAt) {
        r.resume = Remembered::jobNow(r.fileName, r.size);
        if (r.resume) {
            r.resume->startAt = m_resumeAt;
            r.resume->sentBefore = m_resumeSentBefore;
        }
    }
    Remembered::save(r);
}

void CkerflineDlg::done(int result)
{
    remember(); // closing loses nothing
    QDialog::done(result);
}

CkerflineDlg::~CkerflineDlg()
{
    systemBeeper().setNotice({});
    delete m_worker; // stops and waits, so the port is closed before we go
#ifdef KERFLINE_HAVE_PENDANT
    m_pendant.reset(); // pages hear the last word before the board goes
#endif
}

void CkerflineDlg::OnInitDialog()
{
#ifdef Q_OS_WIN
    // The About entry ends the system menu, after a separator.
    if (HMENU menu = ::GetSystemMenu(reinterpret_cast<HWND>(winId()), FALSE)) {
        const QString text = QStringLiteral("&About kerfline...");
        ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        ::AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, reinterpret_cast<LPCWSTR>(text.utf16()));
    }
#endif
    setWindowIcon(m_hIcon);
    ui->okButton->setFocus();
#ifdef KERFLINE_HAVE_PENDANT
    m_board = std::make_unique<RunBoard>();
    m_pendant = std::make_unique<Pendant>(*m_board);
    m_pendant->setNoteSink([](const QString& note) { qWarning("kerfline: %s", qPrintable(note)); });
    startPendantAsked();
#endif
}

TrafficLog& CkerflineDlg::trafficLog()
{
    return *ui->logView;
}

QString CkerflineDlg::statusText() const
{
    return ui->statusLine->text();
}

QString CkerflineDlg::noticeText() const
{
    return ui->noticeLine->text();
}

QString CkerflineDlg::progressText(qint64 done, qint64 total, qint64 msLeft, qint64 quietMs)
{
    using OperatorText::number;
    if (quietMs >= OperatorText::kQuietWorthTellingMs)
        return OperatorText::tr("%1 of %2, %3")
            .arg(number(done), number(total), OperatorText::noReply(quietMs));
    if (msLeft >= 0)
        return OperatorText::tr("%1 of %2, %3 left")
            .arg(number(done), number(total), OperatorText::duration((msLeft + 999) / 1000));
    return OperatorText::tr("%1 of %2").arg(number(done), number(total));
}

bool CkerflineDlg::DoDataExchange(bool save)
{
    if (!save) {
        ui->bladeEnterCheck->setChecked(m_bBladeEnter != 0);
        ui->comPortCombo->setEditText(m_strComPort);
        ui->fileNameEdit->setText(m_strFileName);
        ui->sizeEdit->setText(formatSize(m_fSize));
        return true;
    }
    m_bBladeEnter = ui->bladeEnterCheck->isChecked() ? 1 : 0;
    m_strComPort = ui->comPortCombo->currentText();
    m_strFileName = ui->fileNameEdit->text();
    const SizeInput size = parseSize(ui->sizeEdit->text());
    if (size.status != SizeInput::Status::NotANumber)
        m_fSize = size.value;
    if (size.ok())
        return true;
    showMessage(QMessageBox::Warning, appName(), sizeMessage(size));
    ui->sizeEdit->setFocus();
    ui->sizeEdit->selectAll();
    return false;
}

bool CkerflineDlg::UpdateData(bool saveAndValidate)
{
    return DoDataExchange(saveAndValidate);
}

void CkerflineDlg::accept()
{
    if (isRunning() || !UpdateData(true))
        return;
    QDialog::accept();
}

bool CkerflineDlg::askToStopAndClose()
{
    QMessageBox box(QMessageBox::Question, appName(),
                    OperatorText::tr("A command is running. Stop it and close?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    roomForCaption(box);
    return box.exec() == QMessageBox::Yes;
}

void CkerflineDlg::reject()
{
    if (isRunning()) {
        // A slip of Escape must not end a run: ask, and if so stop first; the dialog closes
        // once the port is closed.
        if (m_closeWhenDone || !askToStopAndClose() || !isRunning())
            return;
        m_closeWhenDone = true;
        m_worker->requestStop();
        return;
    }
    QDialog::reject();
}

void CkerflineDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Looking for ports takes a while: the window paints first.
    if (!std::exchange(m_shownOnce, true)) {
        QTimer::singleShot(0, m_ports, &PortList::scan);
        fitIntoScreen();
        // Once the window manager has framed it, its frame counts too.
        QTimer::singleShot(0, this, &CkerflineDlg::fitIntoScreen);
    }
    reserveResumeNote();
}

void CkerflineDlg::fitIntoScreen()
{
    const QScreen* s = screen();
    if (!s)
        return;
    // Whatever the scale factor, the window opens whole within the screen's free area, as
    // small as its contents allow.
    const QRect free = s->availableGeometry();
    const QRect frame = frameGeometry();
    const QSize frameExtra = frame.size() - size();
    const QSize fitted = size().boundedTo(free.size() - frameExtra).expandedTo(minimumSizeHint());
    if (fitted != size())
        resize(fitted);
    const QSize outer = fitted + frameExtra;
    const int x = std::clamp(frame.x(), free.left(), std::max(free.left(), free.right() + 1 - outer.width()));
    const int y = std::clamp(frame.y(), free.top(), std::max(free.top(), free.bottom() + 1 - outer.height()));
    if (QPoint(x, y) != frame.topLeft())
        move(x, y);
}

void CkerflineDlg::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && m_shownOnce)
        reserveResumeNote();
#ifdef KERFLINE_HAVE_PENDANT
    if (event->type() == QEvent::LanguageChange && m_pendant)
        m_pendant->setEnglish(OperatorLanguage::current() == OperatorLanguage::Language::English);
#endif
}

void CkerflineDlg::reserveResumeNote()
{
    // Room for the longest note from the start, so that a note coming or going never moves
    // the preview.
    Outcome longest;
    longest.resumeAt = 2147483647;
    longest.resumeSentBefore = true;
    const QString text = OperatorText::resumeNote(longest);
    QLabel* note = ui->resumeNote;
    const int width = std::max(note->width(), 1);
    const int height = note->fontMetrics()
                           .boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text)
                           .height();
    note->setMinimumHeight(height);
}

void CkerflineDlg::closeEvent(QCloseEvent* event)
{
    if (isRunning()) {
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

void CkerflineDlg::OnCutPerform()
{
    if (isRunning() || !UpdateData(true))
        return;
    CutSettings settings{m_strFileName, m_strComPort, m_fSize, m_bBladeEnter == 1, m_timeouts,
                         ui->startAtSpin->value()};
    m_runStart = settings.startAt;
    m_runBladeEnter = settings.bladeEnter;
    m_startedBy = ui->cutPerformButton;
    startCommand(
        [settings](LinkEvents& events, Beeper& beeper, const CancelToken& cancel) {
            return CutRun(settings, events, beeper, cancel).run();
        },
        true);
}

void CkerflineDlg::OnChangeSheet()
{
    sendConsoleCommand(kChangeSheet);
}

void CkerflineDlg::OnSetOrigin()
{
    sendConsoleCommand(kSetOrigin);
}

void CkerflineDlg::OnResetRelay()
{
    sendConsoleCommand(kResetRelay);
}

void CkerflineDlg::sendConsoleCommand(quint8 code)
{
    if (isRunning() || !UpdateData(true))
        return;
    const QString port = m_strComPort;
    const LinkTimeouts timeouts = m_timeouts;
    m_startedBy = code == kChangeSheet ? ui->changeSheetButton
                  : code == kSetOrigin ? ui->setOriginButton
                                       : ui->resetRelayButton;
    startCommand(
        [=](LinkEvents& events, Beeper& beeper, const CancelToken& cancel) {
            return SendConsoleCommand(code, port, events, beeper, cancel, timeouts);
        },
        false);
}

void CkerflineDlg::OnStop()
{
    if (m_worker)
        m_worker->requestStop();
}

void CkerflineDlg::startCommand(CommandWorker::Work work, bool isCut)
{
    m_runIsCut = isCut;
    m_runTotal = 0;
    ui->logView->begin();
#ifdef KERFLINE_HAVE_PENDANT
    // The board hears every event as the dialog does; a page's Stop is the Stop button's.
    RunBoard::Command command{isCut, m_strFileName, m_strComPort, m_fSize, m_runStart,
                              m_runBladeEnter};
    m_board->begin(command, [this] { QMetaObject::invokeMethod(this, &CkerflineDlg::OnStop); });
    work = [work = std::move(work), board = m_board.get()](LinkEvents& events, Beeper& beeper,
                                                            const CancelToken& cancel) {
        EventFanOut both{&events, board};
        return work(both, beeper, cancel);
    };
#endif
    m_worker = new CommandWorker(std::move(work), *m_beeper,
                                 [log = ui->logView](TraceEvent&& e) { log->add(std::move(e)); });
    m_worker->setFirstRecord(isCut ? m_runStart : 1);
    ui->resumeNote->clear();
    connect(m_worker, &CommandWorker::remaining, this, &CkerflineDlg::onRemaining);
    connect(m_worker, &CommandWorker::acknowledged, this,
            [this] { showStatus(OperatorText::receive()); });
    connect(m_worker, &CommandWorker::bladeEnterConsumed, this, [this] {
        m_bBladeEnter = 0;
        UpdateData(false);
    });
    connect(m_worker, &QThread::finished, this, &CkerflineDlg::onFinished);
    showStatus(QString());
    ui->progressBar->setRange(0, isCut ? 1 : 0); // a console command shows a busy bar
    ui->progressBar->setValue(0);
    ui->progressBar->setFormat(QString());
    setRunning(true);
    m_runClock.start();
    m_runDone = 0;
    m_quietMs = 0;
    if (isCut)
        previewJob(); // the job as this run reads it
    m_runFrames->start();
    m_worker->start();
}

void CkerflineDlg::onRemaining(qint64 count, qint64 total)
{
    if (m_worker)
        m_worker->countShown();
    showStatus(OperatorText::remaining(count));
    showProgress(total - count, total);
}

void CkerflineDlg::showProgress(qint64 done, qint64 total)
{
    m_runDone = done;
    m_runTotal = total;
    // A progress bar holds int; scale very long jobs down.
    const int shift = total > 0x3FFFFFFF ? 2 : 0;
    ui->progressBar->setRange(0, static_cast<int>(std::max<qint64>(total, 1) >> shift));
    ui->progressBar->setValue(static_cast<int>(done >> shift));
    // Time left only while the run goes on.
    const qint64 msLeft = isRunning() && done > 0 && done < total
                              ? m_runClock.elapsed() * (total - done) / done
                              : -1;
    ui->progressBar->setFormat(progressText(done, total, msLeft, m_quietMs));
}

void CkerflineDlg::showQuiet(qint64 quietMs)
{
    // Told in whole seconds, once the line has been silent for a while.
    const qint64 shown = quietMs >= OperatorText::kQuietWorthTellingMs ? quietMs / 1000 * 1000 : 0;
    if (shown == m_quietMs)
        return;
    m_quietMs = shown;
    const QString base = m_status;
    ui->statusLine->setText(shown ? (base.isEmpty() ? QString() : base + QLatin1Char(' ')) +
                                        OperatorText::noReply(shown)
                                  : base);
    if (m_runIsCut)
        showProgress(m_runDone, m_runTotal);
    else
        ui->progressBar->setFormat(shown ? OperatorText::noReply(shown) : QString());
}

void CkerflineDlg::onFinished()
{
    const Outcome outcome = m_worker->outcome();
#ifdef KERFLINE_HAVE_PENDANT
    m_board->end(outcome); // the worker has ended: the port is closed
#endif
    ui->logView->flush();
    m_runFrames->stop();
    showQuiet(0);
    if (m_runIsCut)
        showRunOnPreview(&outcome);
    m_worker->deleteLater();
    m_worker = nullptr;
    setRunning(false);
    if (m_closeWhenDone) {
        QDialog::reject(); // the operator closed the window: nothing more to show
    } else {
        present(outcome);
        // Back where the operator was: the next Space or Enter repeats the command, never
        // closes the program. After a cut that did not complete, the resume point takes it,
        // so that Enter does not start cutting again at once.
        if (m_runIsCut && !outcome.completed())
            ui->startAtSpin->setFocus();
        else if (m_startedBy)
            m_startedBy->setFocus();
        remember();
    }
    emit commandFinished();
}

void CkerflineDlg::present(const Outcome& outcome)
{
    if (!m_runIsCut) {
        ui->progressBar->setRange(0, 1);
        ui->progressBar->setFormat(QString());
    } else if (outcome.completed()) {
        showProgress(m_runTotal, m_runTotal);
    } else if (m_runTotal > 0) {
        // The same count as the status line: what was read is done, what is left is not.
        showProgress(m_runTotal - outcome.remaining, m_runTotal);
    }
    if (m_runIsCut)
        offerNextRun(outcome);
    switch (outcome.status) {
    case Outcome::Status::Completed:
        // A cutter that did not answer is not passed over in silence.
        if (outcome.completedWithFaults()) {
            const QString faults = OperatorText::faults(outcome);
            showStatus(faults);
            if (m_runIsCut)
                showMessage(QMessageBox::Warning, appName(), OperatorText::completed(), faults);
        } else if (m_runIsCut) {
            showMessage(QMessageBox::NoIcon, appName(), OperatorText::completed());
        }
        return;
    case Outcome::Status::Stopped:
        showStatus(m_runIsCut ? OperatorText::stopped() + QLatin1Char(' ') +
                                    OperatorText::remaining(outcome.remaining)
                              : OperatorText::stopped());
        return;
    case Outcome::Status::Failed:
        break;
    }
    const QString text = OperatorText::message(outcome.failure);
    // The box's own text stays as it always was; what caused it comes beneath.
    if (outcome.failure.kind == ErrorKind::LineFailed)
        showMessage(QMessageBox::Critical, appName(), text, OperatorText::resumeNote(outcome));
    else
        showMessage(QMessageBox::Warning, OperatorText::errorCaption(), text,
                    outcome.failure.cause());
}

void CkerflineDlg::offerNextRun(const Outcome& outcome)
{
    const Outcome::NextRun next = outcome.nextRun({m_runStart, m_runBladeEnter});
    if (outcome.resumeAt > 0)
        showResume(next.startAt, outcome.resumeSentBefore);
    else if (outcome.completed())
        showResume(1, false);
    else if (m_resumeAt > 0 && ui->startAtSpin->value() == m_resumeAt)
        showResume(m_resumeAt, m_resumeSentBefore); // nothing was sent: the offer stands
    m_bBladeEnter = next.bladeEnter ? 1 : 0;
    ui->bladeEnterCheck->setChecked(next.bladeEnter);
}

void CkerflineDlg::showResume(qint64 startAt, bool sentBefore)
{
    Outcome resume;
    resume.resumeAt = startAt > 1 || sentBefore ? startAt : 0;
    resume.resumeSentBefore = sentBefore;
    m_resumeAt = resume.resumeAt;
    m_resumeSentBefore = sentBefore;
    ui->startAtSpin->setValue(static_cast<int>(startAt));
    ui->resumeNote->setText(OperatorText::resumeNote(resume));
}

void CkerflineDlg::setRunning(bool running)
{
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui->okButton, ui->fileNameEdit, ui->browseButton,
             ui->comPortCombo, ui->sizeEdit, ui->cutPerformButton, ui->changeSheetButton,
             ui->setOriginButton, ui->resetRelayButton, ui->bladeEnterCheck, ui->startAtSpin})
        w->setEnabled(!running);
    ui->stopButton->setEnabled(running);
    m_ports->setPaused(running);
    // Cancel stays: it asks before it stops a command and closes.
    if (running)
        ui->stopButton->setFocus();
}

void CkerflineDlg::showStatus(const QString& text)
{
    m_status = text;
    ui->statusLine->setText(m_quietMs ? text + QLatin1Char(' ') + OperatorText::noReply(m_quietMs)
                                      : text);
    emit statusShown(text);
}

void CkerflineDlg::showMessage(int icon, const QString& caption, const QString& text,
                               const QString& informative)
{
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), caption, text, QMessageBox::Ok, this);
    box.setInformativeText(informative);
    roomForCaption(box);
    box.exec();
}

void CkerflineDlg::previewJob()
{
    const SizeInput size = parseSize(ui->sizeEdit->text());
    if (!size.ok()) {
        ui->previewPanel->showProblem(sizeMessage(size));
        return;
    }
    ui->previewPanel->setJob(ui->fileNameEdit->text(), size.value, ui->startAtSpin->value());
}

void CkerflineDlg::forgetShownJob()
{
    if (isRunning())
        return;
    ui->startAtOf->clear();
    if (!ui->statusLine->text().isEmpty())
        showStatus(QString());
    ui->progressBar->setRange(0, 1);
    ui->progressBar->setValue(0);
    ui->progressBar->setFormat(QString());
}

void CkerflineDlg::boundStart()
{
    const PicturePtr& picture = ui->previewPanel->picture();
    if (!picture || !picture->openError.isEmpty() || !picture->check.ok())
        return; // the run will say what is wrong with the job
    const int records = std::max<qint32>(picture->check.count, 1);
    ui->startAtSpin->setMaximum(records);
    ui->startAtOf->setText(QStringLiteral("of %1").arg(OperatorText::number(picture->check.count)));
}

void CkerflineDlg::showRunOnPreview(const Outcome* ended)
{
    const CommandWorker::Progress p = m_worker->progress();
    ui->previewPanel->setRunState(runPictureState(
        {p.record, p.total, p.frame, p.frameRecord, p.unfinished}, ended,
        ui->bladeEnterCheck->isChecked()));
}

void CkerflineDlg::showLog(bool shown)
{
    // The log takes room of its own below the rest, as far as the screen allows, and gives
    // it back when it closes.
    const int room = ui->logPanel->sizeHint().height() + layout()->spacing();
    if (shown) {
        const QScreen* s = screen();
        const int spare = s ? s->availableGeometry().bottom() - frameGeometry().bottom() : room;
        m_logRoom = std::clamp(spare, 0, room);
        ui->logPanel->setVisible(true);
        resize(width(), height() + m_logRoom);
        // Its own least height may still push the window past the screen's edge.
        layout()->activate();
        fitIntoScreen();
    } else {
        ui->logPanel->setVisible(false);
        resize(width(), height() - m_logRoom);
        m_logRoom = 0;
    }
}

void CkerflineDlg::saveLog()
{
    const QString path = QFileDialog::getSaveFileName(
        this, OperatorText::tr("Save the log"),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
            QStringLiteral("/kerfline.log"),
        OperatorText::tr("Logs (*.log *.txt);;All files (*)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!ui->logView->save(path, &error))
        showMessage(QMessageBox::Warning, appName(),
                    OperatorText::tr("The log could not be saved to %1.").arg(path), error);
}

void CkerflineDlg::browseForJob()
{
    const QString path = QFileDialog::getOpenFileName(
        this, OperatorText::tr("Choose a job file"), QString(),
        OperatorText::tr("Job files (*.bin);;All files (*)"));
    if (!path.isEmpty())
        ui->fileNameEdit->setText(path);
}

void CkerflineDlg::OnAbout()
{
    CAboutDlg about(m_hIcon, this);
    about.exec();
}

void CkerflineDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    // The operator's texts in Chinese or English, for the rest of this session.
    QMenu* language = menu.addMenu(QStringLiteral("&Language"));
    language->setObjectName(QStringLiteral("languageMenu"));
    auto* group = new QActionGroup(language);
    for (auto [name, lang] : {std::pair{QStringLiteral("中文"), OperatorLanguage::Language::Chinese},
                              std::pair{QStringLiteral("English"), OperatorLanguage::Language::English}}) {
        QAction* a = language->addAction(name, this, [lang = lang] { OperatorLanguage::set(lang); });
        a->setCheckable(true);
        a->setChecked(OperatorLanguage::current() == lang);
        group->addAction(a);
    }
#ifdef KERFLINE_HAVE_PENDANT
    QAction* pendant = menu.addAction(OperatorText::tr("&Pendant..."), this, &CkerflineDlg::OnPendant);
    pendant->setObjectName(QStringLiteral("pendantAction"));
#endif
#ifndef Q_OS_WIN
    // The window manager's menu cannot be extended here, so the About entry lives in ours.
    menu.addAction(QStringLiteral("&About kerfline..."), this, &CkerflineDlg::OnAbout);
#endif
    menu.exec(event->globalPos());
}

#ifdef KERFLINE_HAVE_PENDANT
void CkerflineDlg::OnPendant()
{
    PendantBox box(*m_pendant,
                   OperatorLanguage::current() == OperatorLanguage::Language::English, this);
    box.exec();
}

// --pendant [ADDRESS:]PORT and --pendant-code CODE on the command line serve from the start.
void CkerflineDlg::startPendantAsked()
{
    const QStringList arguments = QCoreApplication::arguments();
    PendantOptions options;
    bool asked = false;
    QString error;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--pendant")) {
            asked = PendantOptions::parseListen(arguments[i + 1], &options, &error);
            if (!asked)
                break;
        } else if (arguments[i] == QLatin1String("--pendant-code")) {
            options.code = arguments[i + 1];
        }
    }
    options.english = OperatorLanguage::current() == OperatorLanguage::Language::English;
    if (asked && !m_pendant->start(options, &error))
        asked = false;
    if (!error.isEmpty()) {
        qWarning("kerfline: --pendant: %s", qPrintable(error));
        ui->noticeLine->setText(OperatorText::tr("The pendant cannot start: %1").arg(error));
    } else if (asked) {
        std::fprintf(stderr, "kerfline: pendant at %s, access code %s\n",
                     qPrintable(m_pendant->url().toString()), qPrintable(m_pendant->code()));
    }
}
#endif

#ifdef Q_OS_WIN
bool CkerflineDlg::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_SYSCOMMAND && OnSysCommand(msg->wParam)) {
        *result = 0;
        return true;
    }
    return QDialog::nativeEvent(eventType, message, result);
}

bool CkerflineDlg::OnSysCommand(quintptr command)
{
    // The low four bits of a system command are Windows' own.
    if ((command & 0xFFF0) != IDM_ABOUTBOX)
        return false;
    OnAbout();
    return true;
}
#endif
