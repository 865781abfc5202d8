#include "kerflinedlg.h"

#include "aboutdlg.h"
#include "console.h"
#include "cutrun.h"
#include "elidedlabel.h"
#include "localpath.h"
#include "messages.h"
#include "frame.h"
#include "filechooser.h"
#include "historywindow.h"
#include "language.h"
#include "picturepainter.h"
#include "portlist.h"
#include "jobidentity.h"
#include "jobreader.h"
#include "portname.h"
#include "runprogressbar.h"
#include "runrelay.h"
#include "runsession.h"
#include "size.h"
#include "startoptions.h"
#include "systembeeper.h"
#include "terminationsignal.h"
#include "trafficlog.h"
#include "ui_kerflinedlg.h"
#ifdef KERFLINE_HAVE_BUS
#include "busbox.h"
#include "secretstore.h"
#include "shopbus.h"
#endif
#ifdef KERFLINE_HAVE_PENDANT
#include "access.h"
#include "pendant.h"
#include "pendantbox.h"
#endif

#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFutureWatcher>
#include <QHostInfo>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QLoggingCategory>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdio>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// What a window offers to start from, and why; QT_LOGGING_RULES="kerfline.place.debug=true".
Q_LOGGING_CATEGORY(placeLog, "kerfline.place", QtWarningMsg)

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

// A path inside wrapped text breaks only where it has a blank: a word joiner after each '/'.
QString keepPathsWhole(QString text)
{
    static const QChar joiner(0x2060);
    for (qsizetype i = text.size() - 1; i >= 0; --i)
        if (text[i] == QLatin1Char('/') && i + 1 < text.size() && !text[i + 1].isSpace())
            text.insert(i + 1, joiner);
    return text;
}

// The job a drag carries: one local file.
QString droppedJob(const QMimeData* data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().first();
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile() ? url.toLocalFile() : QString();
}
} // namespace

CkerflineDlg::CkerflineDlg(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::CkerflineDlg>()), m_beeper(&systemBeeper())
{
    ui->setupUi(this);
    // Only the panel's children paint: it shows through to the window.
    ui->fieldsArea->viewport()->setAutoFillBackground(false);
    ui->fieldsPanel->setAutoFillBackground(false);
    setAcceptDrops(true);

    connect(ui->okButton, &QPushButton::clicked, this, &CkerflineDlg::accept);
    connect(ui->cancelButton, &QPushButton::clicked, this, &CkerflineDlg::reject);
    connect(ui->cutPerformButton, &QPushButton::clicked, this, &CkerflineDlg::OnCutPerform);
    connect(ui->changeSheetButton, &QPushButton::clicked, this, &CkerflineDlg::OnChangeSheet);
    connect(ui->setOriginButton, &QPushButton::clicked, this, &CkerflineDlg::OnSetOrigin);
    connect(ui->resetRelayButton, &QPushButton::clicked, this, &CkerflineDlg::OnResetRelay);
    connect(ui->stopButton, &QPushButton::clicked, this, &CkerflineDlg::OnStop);
    connect(ui->browseButton, &QToolButton::clicked, this, &CkerflineDlg::browseForJob);
    connect(&TerminationSignal::instance(), &TerminationSignal::requested, this,
            &CkerflineDlg::OnTerminate);
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this] { remember(); });

    // The window's commands run in a session of its own, which keeps their journal.
    RunSession::Options options;
    options.program = QStringLiteral("kerfline");
    options.station = Remembered::bus().station.isEmpty() ? QHostInfo::localHostName() : Remembered::bus().station;
    if (Remembered::enabled())
        options.journalPath = Journal::defaultPath();
    m_session = std::make_unique<RunSession>(options);
    m_session->journal().setProblemSink([this](const QString& problem) {
        QMetaObject::invokeMethod(this, [this, problem] {
            qWarning("kerfline: %s", qPrintable(problem));
            ui->noticeLine->setText(problem);
        });
    });
    m_relay = new RunRelay([log = ui->logView](TraceEvent&& e) { log->add(std::move(e)); }, this);
    connect(m_relay, &RunRelay::countRemaining, this, [this](qint64 count) { onRemaining(count); });
    connect(m_relay, &RunRelay::commandAcknowledged, this, [this] { showStatus(&OperatorText::receive); });
    connect(m_relay, &RunRelay::bladeConsumed, this, [this] {
        m_bBladeEnter = 0;
        UpdateData(false);
        remember(); // a window killed now must not bring the box back
    });

    // The run is followed at a few frames a second: the bar, the preview, the wait for a
    // reply. Its place is the journal's, kept by the session, whatever this thread does.
    m_runFrames = new QTimer(this);
    m_runFrames->setInterval(33);
    connect(m_runFrames, &QTimer::timeout, this, [this] { showRun(m_session->model().snapshot(false)); });
    // The station's fields are saved as the operator changes them.
    m_saveFields = new QTimer(this);
    m_saveFields->setSingleShot(true);
    m_saveFields->setInterval(kSaveFieldsMs);
    connect(m_saveFields, &QTimer::timeout, this, &CkerflineDlg::remember);
    // A path pasted from Explorer's "Copy as path" loses its quotes at once, so that what the
    // field shows is what opens.
    connect(ui->fileNameEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (const QString path = pastedPath(text); path != text)
            ui->fileNameEdit->setText(path);
    });
    connect(ui->fileNameEdit, &QLineEdit::textChanged, this, &CkerflineDlg::previewJob);
    connect(ui->sizeEdit, &QLineEdit::textChanged, this, &CkerflineDlg::previewJob);
    for (QLineEdit* field : {ui->fileNameEdit, ui->sizeEdit})
        connect(field, &QLineEdit::textChanged, m_saveFields, qOverload<>(&QTimer::start));
    connect(ui->bladeEnterCheck, &QCheckBox::toggled, m_saveFields, qOverload<>(&QTimer::start));
    // Another port is another cutter: this window is its station from then on.
    connect(ui->comPortCombo->lineEdit(), &QLineEdit::editingFinished, this, [this] { switchStation(); });
    connect(ui->comPortCombo, &QComboBox::activated, this, [this] { switchStation(); });
    connect(ui->startAtSpin, &QSpinBox::valueChanged, this, &CkerflineDlg::previewJob);
    connect(ui->startAtSpin, &QSpinBox::valueChanged, this, &CkerflineDlg::markStartPastEnd);
    connect(ui->startAtSpin, &QSpinBox::valueChanged, m_saveFields, qOverload<>(&QTimer::start));
    // A job starts where its last run on this port left it, else at its first record; its
    // count bounds the start once it is read.
    connect(ui->fileNameEdit, &QLineEdit::textChanged, this, &CkerflineDlg::showResumeFor);
    connect(ui->sizeEdit, &QLineEdit::textChanged, this, [this] { showResumeFor(ui->fileNameEdit->text()); });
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
    connect(ui->logToggle, &QPushButton::toggled, m_saveFields, qOverload<>(&QTimer::start));
    connect(ui->saveLogButton, &QPushButton::clicked, this, &CkerflineDlg::saveLog);
    // The log shares the preview's column: the preview keeps most of it.
    ui->previewSplitter->setStretchFactor(0, 3);
    ui->previewSplitter->setStretchFactor(1, 2);
    ui->previewSplitter->setChildrenCollapsible(false);

    // The ports found on the machine, offered beneath the typed field once the window is painted.
    m_ports = new PortList(ui->comPortCombo, this);
    ui->progressBar->setRange(0, 1);
    ui->progressBar->setValue(0);
    ui->progressBar->setWords({});
    // Room for the short words of the longest count; longer words show where they fit.
    ui->progressBar->reserveFor(compactProgressText(2147483647, 2147483647));
    ui->progressBar->installEventFilter(this);
    showTips();

    // The one thing the tones have to say, when there is no sound device, stays in view.
    systemBeeper().setNotice([this](const QString& reason) {
        QMetaObject::invokeMethod(this, [this, reason] {
            ui->noticeLine->setText(OperatorText::tr("Tones are off: no sound device (%1).").arg(reason));
        });
    });

    UpdateData(false);
    importOldPlaces();
    openStation();
    if (const QString job = StartOptions::current().job; !job.isEmpty()) {
        m_strFileName = QDir::toNativeSeparators(job);
        UpdateData(false);
    }
    previewJob();
    OnInitDialog();
}

void CkerflineDlg::importOldPlaces()
{
    // An older kerfline kept places in the settings: they move into the journal, once, for
    // the job each was kept with, when it is still as it was then.
    for (const Remembered::OldPlace& old : Remembered::takeOldSettings()) {
        JournalPlace place;
        place.startAt = old.startAt;
        place.sentBefore = old.sentBefore;
        place.size = parseSize(old.size).value;
        place.endedAtMs = QDateTime::currentMSecsSinceEpoch();
        m_session->journal().importPlace(old.port, old.job, place, [old]() -> JobIdentity {
            const QFileInfo info(old.job);
            if (info.size() != old.length || info.lastModified().toMSecsSinceEpoch() != old.modifiedMs)
                return {};
            JobReader reader;
            QString error;
            return reader.open(old.job, &error) ? identifyJob(old.job, checkJob(reader).endOffset) : JobIdentity{};
        });
    }
}

void CkerflineDlg::openStation()
{
    // The port asked for on the command line, else the one used last that no other window
    // drives now. Never silently one another window holds: the operator chooses then.
    const QString asked = StartOptions::current().port;
    QString port = asked;
    QString taken;
    if (port.isEmpty()) {
        QStringList known = Remembered::stations();
        if (known.isEmpty())
            known << m_strComPort;
        for (const QString& candidate : known) {
            if (!StationLock::heldElsewhere(candidate)) {
                port = candidate;
                break;
            }
            if (taken.isEmpty())
                taken = candidate;
        }
    }
    const Remembered::Station station = Remembered::station(port);
    if (!port.isEmpty() && !m_stationLock.take(port)) {
        ui->noticeLine->setText(OperatorText::tr("%1 is open in another kerfline window.").arg(portKey(port)));
    } else if (port.isEmpty() && !taken.isEmpty()) {
        ui->noticeLine->setText(OperatorText::tr("%1 is open in another kerfline window: choose the port "
                                                 "of this window's cutter.").arg(portKey(taken)));
    }
    showStation(station);
}

void CkerflineDlg::showStation(const Remembered::Station& station)
{
    m_station = station;
    m_strComPort = station.port;
    if (station.known) {
        if (!station.fileName.isEmpty())
            m_strFileName = QDir::toNativeSeparators(station.fileName);
        if (const SizeInput size = parseSize(station.size); size.ok())
            m_fSize = size.value;
        m_bBladeEnter = station.bladeEnter ? 1 : 0;
    }
    UpdateData(false);
    showResumeFor(ui->fileNameEdit->text());
    if (station.known) {
        ui->logToggle->setChecked(station.logShown);
        if (!station.geometry.isEmpty())
            restoreGeometry(station.geometry);
    }
    m_saveFields->stop();
}

void CkerflineDlg::switchStation(bool askPlace)
{
    const QString port = ui->comPortCombo->currentText();
    if (isRunning() || portKey(port) == portKey(m_station.port))
        return;
    // What the last station held stays with it. The fields stay as the operator sees them:
    // a new port never swaps the job under a command about to start; only the place is the
    // new port's.
    remember();
    ui->noticeLine->clear();
    if (!m_stationLock.take(port))
        ui->noticeLine->setText(OperatorText::tr("%1 is open in another kerfline window.").arg(portKey(port)));
    const QStringList jobs = Remembered::station(port).jobs;
    m_station.port = port;
    m_station.jobs = jobs;
    m_strComPort = port;
    remember();
    if (askPlace)
        showResumeFor(ui->fileNameEdit->text());
}

void CkerflineDlg::remember()
{
    m_saveFields->stop();
    if (!Remembered::enabled() || m_station.port.isEmpty())
        return;
    Remembered::Station& st = m_station;
    st.fileName = Remembered::absolute(ui->fileNameEdit->text());
    st.size = ui->sizeEdit->text();
    st.bladeEnter = ui->bladeEnterCheck->isChecked();
    st.logShown = ui->logToggle->isChecked();
    st.geometry = saveGeometry();
    st.known = true;
    Remembered::saveStation(st);
    // A start the operator typed over the one offered is kept for the job, as a place is.
    const qint64 offered = std::max<qint64>(m_resumeAt, 1);
    if (!isRunning() && ui->startAtSpin->value() != offered && !st.fileName.isEmpty()) {
        m_resumeAt = ui->startAtSpin->value();
        m_resumeSentBefore = false;
        m_session->journal().chooseStart(st.port, st.fileName, m_resumeAt);
    }
}

void CkerflineDlg::done(int result)
{
    // Closing loses nothing: the job left in the field is the latest of the recent ones.
    if (const QString job = Remembered::absolute(ui->fileNameEdit->text()); QFileInfo(job).isFile())
        Remembered::useJob(m_station, job);
    remember();
    QDialog::done(result);
}

CkerflineDlg::~CkerflineDlg()
{
    systemBeeper().setNotice({});
    // Stops and waits, so the port is closed before we go; then the bus says goodbye and the
    // pages hear the last word, and nothing more reaches this window.
    m_session.reset();
}

const RunModel& CkerflineDlg::runModel() const
{
    return m_session->model();
}

#ifdef KERFLINE_HAVE_PENDANT
Pendant& CkerflineDlg::pendant()
{
    return m_session->pendant();
}
#endif

#ifdef KERFLINE_HAVE_BUS
ShopBus* CkerflineDlg::bus()
{
    return m_session->bus();
}
#endif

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
    ui->okButton->setFocus();
#ifdef KERFLINE_HAVE_PENDANT
    pendant().setNoteSink([this](const QString& note) {
        QMetaObject::invokeMethod(this, [this, note] {
            qWarning("kerfline: %s", qPrintable(note));
            ui->noticeLine->setText(note);
        });
    });
    startPendantAsked();
#endif
#ifdef KERFLINE_HAVE_BUS
    // The broker's state has a line of its own, there only while one is asked for.
    m_busLine = new ElidedLabel(this);
    m_busLine->setObjectName(QStringLiteral("busLine"));
    m_busLine->setTextFormat(Qt::PlainText);
    m_busLine->hide();
    ui->mainLayout->insertWidget(1, m_busLine);
    m_busAsked = Remembered::bus();
    if (m_busAsked.on)
        startBus(m_busAsked, {});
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

QString CkerflineDlg::compactProgressText(qint64 done, qint64 total)
{
    return QStringLiteral("%1 / %2").arg(OperatorText::number(done), OperatorText::number(total));
}

qint64 CkerflineDlg::lineTimeMs(qint64 twoValueFrames, qint64 fourValueFrames)
{
    // Ten bits a byte at 9600 baud: a frame and its two 8-byte replies.
    const qint64 bytes = twoValueFrames * (15 + 2 * kReplyBlockSize) +
                         fourValueFrames * (23 + 2 * kReplyBlockSize);
    return bytes * 10 * 1000 / 9600;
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
        OnStop();
        return;
    }
    QDialog::reject();
}

void CkerflineDlg::OnTerminate()
{
    if (isRunning()) {
        m_closeWhenDone = true;
        OnStop();
        return;
    }
    // A question or a box of ours may be open: it goes too.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this)
        modal->close();
    done(QDialog::Rejected);
}

void CkerflineDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!std::exchange(m_shownOnce, true)) {
        fitIntoScreen();
        // Once the window manager has framed it, its frame counts too.
        QTimer::singleShot(0, this, &CkerflineDlg::fitIntoScreen);
    }
    reserveResumeNote();
}

bool CkerflineDlg::event(QEvent* event)
{
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::Paint && !std::exchange(m_paintedOnce, true))
        QTimer::singleShot(0, this, &CkerflineDlg::afterFirstPaint);
    return handled;
}

void CkerflineDlg::afterFirstPaint()
{
    // Looking for ports keeps the other core busy for a while, and the first icon loaded
    // reads the image plugins: on two cores either would hold the first paint back by
    // milliseconds, and neither is needed to see the window.
    m_ports->scan();
    for (int size : {16, 32, 48})
        m_hIcon.addFile(QStringLiteral(":/icons/kerfline-%1.png").arg(size), QSize(size, size));
    setWindowIcon(m_hIcon);
    // Every size of the program's icon, for its other windows and the desktop's large views.
    QIcon program;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        program.addFile(QStringLiteral(":/icons/kerfline-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(program);
}

void CkerflineDlg::fitIntoScreen()
{
    const QScreen* s = screen();
    if (!s)
        return;
    // Whatever the scale factor, the window opens whole within the screen's free area, as
    // small as its contents allow; a place remembered on a screen that is gone comes back.
    const QRect frame = frameGeometry();
    const QRect free = freeArea(*s);
    const QSize frameExtra = frame.size() - size();
    // Done once the frame has been seen whole within the free area, the same frame as the
    // last look saw: framing moves the window twice (into its frame, its border not yet whole,
    // then to its place), and the first may show it within the free area just before the
    // second takes it past the edge.
    m_frameFitted = m_frameFitted || (!frameExtra.isNull() && frameExtra == m_lastFrameExtra && free.contains(frame));
    m_lastFrameExtra = frameExtra;
    const QSize fitted = size().boundedTo(free.size() - frameExtra).expandedTo(minimumSizeHint());
    if (fitted != size())
        resize(fitted);
    const QSize outer = fitted + frameExtra;
    const int x = std::clamp(frame.x(), free.left(), std::max(free.left(), free.right() + 1 - outer.width()));
    const int y = std::clamp(frame.y(), free.top(), std::max(free.top(), free.bottom() + 1 - outer.height()));
    if (QPoint(x, y) != frame.topLeft())
        move(x, y);
}

QRect CkerflineDlg::freeArea(const QScreen& screen) const
{
    // Scaled, the frame's device pixels may round to a logical pixel less than they take.
    const int slack = devicePixelRatioF() == 1.0 ? 0 : 1;
    return screen.availableGeometry().adjusted(0, 0, -slack, -slack);
}

void CkerflineDlg::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    // A window manager frames the window some time after it shows: it is fitted again, frame
    // and all, once the frame is known.
    if (m_shownOnce && !m_frameFitted)
        fitIntoScreen();
}

void CkerflineDlg::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
#ifdef KERFLINE_HAVE_PENDANT
    if (event->type() == QEvent::LanguageChange && m_session)
        pendant().setEnglish(OperatorLanguage::current() == OperatorLanguage::Language::English);
#endif
}

void CkerflineDlg::retranslate()
{
    // Whatever this window wrote in the last language is written again in the new one.
    showTips();
    ui->logHeader->setText(ui->logView->summary());
    if (m_shownOnce)
        reserveResumeNote();
    if (m_noteText)
        ui->resumeNote->setText(m_noteText());
    if (m_statusText)
        showStatus(m_statusText);
    boundStart();
    if (const SizeInput size = parseSize(ui->sizeEdit->text()); !size.ok())
        ui->previewPanel->showProblem(sizeMessage(size));
    if (m_session && (m_runShown || isRunning()))
        showRun(m_session->model().snapshot(false));
}

void CkerflineDlg::showTips()
{
    ui->browseButton->setToolTip(OperatorText::tr("Choose a job file"));
#ifdef Q_OS_WIN
    ui->comPortCombo->setToolTip(OperatorText::tr("A port number (7 for COM7), or a port's name such as COM7"));
#else
    ui->comPortCombo->setToolTip(
        OperatorText::tr("A port number, a device such as /dev/ttyUSB0, or sim for the virtual cutter"));
#endif
    ui->startAtSpin->setToolTip(
        OperatorText::tr("The run sends the records from this one on; those before it are read, not sent"));
    ui->logToggle->setToolTip(OperatorText::tr("Show or hide the traffic of the last command"));
    // The status line's count and the bar count different things; each says which.
    ui->statusLine->setToolTip(OperatorText::tr(
        "During a cut, \"N,\" counts the records still to be read from the job file, the one being "
        "sent included: it ends at 1."));
    ui->progressBar->setToolTip(
        OperatorText::tr("The records the cutter reported finished, of the records in the run."));
}

bool CkerflineDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The bar's words follow its width.
    if (watched == ui->progressBar && event->type() == QEvent::Resize)
        ui->progressBar->update();
    return QDialog::eventFilter(watched, event);
}

void CkerflineDlg::reserveResumeNote()
{
    // Room for the longest note from the start, so that a note coming or going never moves
    // the preview.
    const QString text = OperatorText::resumeNote(2147483647, true);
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
    m_runJob = m_strFileName;
    m_runSize = ui->sizeEdit->text();
    m_startedBy = ui->cutPerformButton;
    startCommand(RunRequest::cutOf(settings));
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
    m_startedBy = code == kChangeSheet ? ui->changeSheetButton
                  : code == kSetOrigin ? ui->setOriginButton
                                       : ui->resetRelayButton;
    startCommand(RunRequest::console(code, m_strComPort, m_timeouts));
}

void CkerflineDlg::OnStop()
{
    if (!isRunning())
        return;
    m_relay->stopAsked();
    m_session->requestStop();
}

void CkerflineDlg::startCommand(const RunRequest& request)
{
    const bool isCut = request.isCut;
    // The port the command goes to is the window's station from now on; what the command was
    // asked with stays in view.
    switchStation(false);
    if (isCut) {
        Remembered::useJob(m_station, request.cut.jobPath); // a job cut is a recent job
        remember();
    }
    m_runIsCut = isCut;
    ui->logView->begin();
    m_relay->begin();
    // The session runs it on its own thread and keeps its model and its journal; the end
    // comes back here.
    const bool started = m_session->start(request, *m_relay, *m_beeper, [this](const Outcome& outcome) {
        m_relay->end(outcome);
        QMetaObject::invokeMethod(this, [this, outcome] { onFinished(outcome); }, Qt::QueuedConnection);
    });
    if (!started)
        return;
    m_running = true;
    ui->resumeNote->clear();
    showStatus(QString());
    ui->progressBar->setRange(0, isCut ? 1 : 0); // a console command shows a busy bar
    ui->progressBar->setValue(0);
    ui->progressBar->setWords({});
    m_runShown = true;
    setRunning(true);
    m_quietMs = 0;
    if (isCut) {
        previewJob(); // the job as this run reads it
        ui->previewPanel->beginRun();
    }
    m_runFrames->start();
}

void CkerflineDlg::onRemaining(qint64 count)
{
    m_relay->countShown();
    showStatus(OperatorText::remaining(count));
    // For the kill test: this thread held up once a cut is under way, as a first start's
    // fonts or a file chooser on a slow share would hold it. The run and its journal go on.
    static int hold = qEnvironmentVariableIntValue("KERFLINE_TEST_HOLD_GUI_MS");
    if (hold > 0) {
        qWarning("kerfline: holding the window's thread for %d ms", hold);
        QThread::msleep(static_cast<unsigned long>(std::exchange(hold, 0)));
        qWarning("kerfline: the window's thread goes on");
    }
}

void CkerflineDlg::showRun(const RunModel::Snapshot& s)
{
    showQuiet(s.quietMs);
    if (!s.run.isCut)
        return;
    showProgress(s.run.counts.done(), s.run.counts.total, s.msLeft);
    ui->previewPanel->setRunState(runPictureState(s.run, ui->bladeEnterCheck->isChecked()));
}

void CkerflineDlg::showProgress(qint64 done, qint64 total, qint64 msLeft)
{
    // A progress bar holds int; scale very long jobs down.
    const int shift = total > 0x3FFFFFFF ? 2 : 0;
    ui->progressBar->setRange(0, static_cast<int>(std::max<qint64>(total, 1) >> shift));
    ui->progressBar->setValue(static_cast<int>(done >> shift));
    ui->progressBar->setWords(progressText(done, total, msLeft, m_quietMs),
                              compactProgressText(done, total));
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
    if (!m_runIsCut)
        ui->progressBar->setWords(shown ? OperatorText::noReply(shown) : QString());
}

void CkerflineDlg::onFinished(const Outcome& outcome)
{
    // The command has returned and its port is closed.
    m_session->wait();
    m_running = false;
    ui->logView->flush();
    m_runFrames->stop();
    showRun(m_session->model().snapshot(false));
    showQuiet(0);
    setRunning(false);
    // The place comes first: whatever happens next, it is not lost.
    if (m_runIsCut)
        offerNextRun(outcome);
    if (m_closeWhenDone) {
        done(QDialog::Rejected); // the operator closed the window: nothing more to show
    } else {
        present(outcome);
        // Never where the next Space or Enter would cut again unasked: after a cut that
        // completed, the job field; after one that did not, the resume point; after a
        // console command, its button.
        if (m_runIsCut)
            (outcome.completed() ? static_cast<QWidget*>(ui->fileNameEdit) : ui->startAtSpin)->setFocus();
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
        ui->progressBar->setWords({});
    }
    switch (outcome.status) {
    case Outcome::Status::Completed:
        // A cutter that did not answer is not passed over in silence.
        if (outcome.completedWithFaults())
            showStatus([outcome] { return OperatorText::faults(outcome); });
        if (m_runIsCut)
            showMessage(outcome.completedWithFaults() ? QMessageBox::Warning : QMessageBox::NoIcon,
                        appName(), OperatorText::completed(), OperatorText::endDetails(outcome));
        return;
    case Outcome::Status::Stopped:
        showStatus([outcome] { return OperatorText::endReport(outcome); });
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
    if (outcome.resumeAt() > 0)
        showResume(next.startAt, outcome.resumeSentBefore());
    else if (outcome.completed())
        showResume(1, false);
    else if (m_resumeAt > 0 && ui->startAtSpin->value() == m_resumeAt)
        showResume(m_resumeAt, m_resumeSentBefore); // nothing was sent: the offer stands
    m_bBladeEnter = next.bladeEnter ? 1 : 0;
    ui->bladeEnterCheck->setChecked(next.bladeEnter);
}

void CkerflineDlg::showResume(qint64 startAt, bool sentBefore, std::function<QString()> note)
{
    m_resumeAt = startAt > 1 || sentBefore ? startAt : 0;
    m_resumeSentBefore = sentBefore;
    ui->startAtSpin->setValue(static_cast<int>(startAt));
    showNote(note ? note : [at = m_resumeAt, sentBefore] { return OperatorText::resumeNote(at, sentBefore); });
}

void CkerflineDlg::showResumeFor(const QString& job)
{
    // The journal says where the job's last run on this port left it; nothing is on offer
    // until it has, and the job has been read to see it is still the one that was cut (on
    // the journal's thread: never here).
    showResume(1, false);
    const quint64 asked = ++m_placeAsked;
    const QString port = ui->comPortCombo->currentText();
    const QString path = Remembered::absolute(job);
    m_session->journal().askPlace(port, path, [this, asked, port, path](std::optional<JournalPlace> place) {
        if (place && place->run && place->state != QLatin1String("running") &&
            !place->job.sameBytes(identifyJob(path, place->job.checkedBytes)))
            place->job = {}; // the file holds another job now
        QMetaObject::invokeMethod(this, [this, asked, port, path, place] {
            if (asked != m_placeAsked)
                return;
            offerPlace(port, path, place);
            qCDebug(placeLog).noquote() << "start" << ui->startAtSpin->value() << "on" << portKey(port)
                                        << "for" << path << (place ? place->state : QStringLiteral("none"));
            emit placeShown();
        });
    });
}

void CkerflineDlg::offerPlace(const QString& port, const QString& path, const std::optional<JournalPlace>& place)
{
    if (!place || isRunning())
        return;
    if (place->state == QLatin1String("running")) {
        showNote([job = QFileInfo(path).fileName(), port = portKey(port)] {
            return OperatorText::tr("%1 is being cut on %2 now.").arg(job, port);
        });
        return;
    }
    if (place->run && !place->job.known()) {
        showResume(1, false, [at = place->startAt] {
            return OperatorText::tr("The job file changed after its run stopped at record %1: it is "
                                    "not the job that was cut, and starts at record 1.")
                .arg(OperatorText::number(at));
        });
        return;
    }
    // The operator's own choice since, whatever the size.
    if (place->chosenStart > 0) {
        showResume(place->chosenStart, false);
        return;
    }
    // A place belongs to the size it was cut at.
    const SizeInput size = parseSize(ui->sizeEdit->text());
    if (!size.ok() || float(place->size) != size.value)
        return;
    showResume(place->startAt, place->sentBefore);
}

void CkerflineDlg::setRunning(bool running)
{
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui->okButton, ui->fileNameEdit, ui->browseButton,
             ui->comPortCombo, ui->sizeEdit, ui->cutPerformButton, ui->changeSheetButton,
             ui->setOriginButton, ui->resetRelayButton, ui->bladeEnterCheck, ui->startAtSpin})
        w->setEnabled(!running);
    ui->stopButton->setEnabled(running);
    setAcceptDrops(!running);
    m_ports->setPaused(running);
    // Cancel stays: it asks before it stops a command and closes.
    if (running)
        ui->stopButton->setFocus();
}

void CkerflineDlg::showStatus(const QString& text)
{
    showStatus([text] { return text; });
}

void CkerflineDlg::showStatus(std::function<QString()> text)
{
    m_statusText = std::move(text);
    m_status = m_statusText();
    ui->statusLine->setText(m_quietMs ? m_status + QLatin1Char(' ') + OperatorText::noReply(m_quietMs)
                                      : m_status);
    emit statusShown(m_status);
}

void CkerflineDlg::showNote(std::function<QString()> text)
{
    m_noteText = std::move(text);
    ui->resumeNote->setText(m_noteText());
}

void CkerflineDlg::showMessage(int icon, const QString& caption, const QString& text,
                               const QString& informative)
{
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), caption, text, QMessageBox::Ok, this);
    box.setInformativeText(keepPathsWhole(informative));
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
    ui->startAtOf->setStyleSheet({});
    ui->startAtSpin->setStyleSheet({});
    if (!ui->statusLine->text().isEmpty())
        showStatus(QString());
    ui->progressBar->setRange(0, 1);
    ui->progressBar->setValue(0);
    ui->progressBar->setWords({});
    m_runShown = false;
}

void CkerflineDlg::boundStart()
{
    const PicturePtr& picture = ui->previewPanel->picture();
    if (!picture || !picture->openError.isEmpty() || !picture->check.ok())
        return; // the run will say what is wrong with the job
    // Never a maximum: one set for the last job would clip a place offered for this one
    // before this one is read, and a number typed past the end would change unseen.
    ui->startAtOf->setText(OperatorText::tr("of %1").arg(OperatorText::number(picture->check.count)));
    markStartPastEnd();
    showEstimate();
}

void CkerflineDlg::markStartPastEnd()
{
    const PicturePtr& picture = ui->previewPanel->picture();
    const bool past = picture && picture->openError.isEmpty() && picture->check.ok() &&
                      ui->startAtSpin->value() > std::max<qint32>(picture->check.count, 1);
    const QString red = past ? QStringLiteral("color: #b00020") : QString();
    ui->startAtSpin->setStyleSheet(red);
    ui->startAtOf->setStyleSheet(red);
}

void CkerflineDlg::showEstimate()
{
    const PicturePtr& picture = ui->previewPanel->picture();
    if (m_runShown || isRunning() || !picture || !picture->drawable())
        return;
    const qint64 frames = picture->twoValueFrames + picture->fourValueFrames;
    const QString time =
        OperatorText::duration((lineTimeMs(picture->twoValueFrames, picture->fourValueFrames) + 999) / 1000);
    ui->progressBar->setRange(0, 1);
    ui->progressBar->setValue(0);
    ui->progressBar->setWords(
        OperatorText::tr("%1 frames: about %2 at 9600 baud with a cutter that answers at once")
            .arg(OperatorText::number(frames), time),
        OperatorText::tr("%1 frames, about %2").arg(OperatorText::number(frames), time));
}

void CkerflineDlg::showLog(bool shown)
{
    // The log shares the preview's column. Where the screen has room the window grows to
    // make room for it, and gives that back when it closes; where it has none, the preview
    // makes room.
    QSplitter* column = ui->previewSplitter;
    const int wanted = ui->logPanel->sizeHint().height() + column->handleWidth();
    if (shown) {
        const QScreen* s = screen();
        const int spare = s ? freeArea(*s).bottom() - frameGeometry().bottom() : wanted;
        m_logRoom = std::clamp(spare, 0, wanted);
        ui->logPanel->setVisible(true);
        resize(width(), height() + m_logRoom);
        layout()->activate();
        const int height = column->height();
        const int log = std::max(m_logRoom, std::min(wanted, height / 2));
        column->setSizes({height - log, log});
        fitIntoScreen();
    } else {
        ui->logPanel->setVisible(false);
        resize(width(), height() - m_logRoom);
        m_logRoom = 0;
    }
}

void CkerflineDlg::saveLog()
{
    const QString path = FileChooser::save(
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

void CkerflineDlg::setJob(const QString& path)
{
    if (isRunning() || path.isEmpty())
        return;
    ui->fileNameEdit->setText(QDir::toNativeSeparators(path));
    Remembered::useJob(m_station, path);
}

void CkerflineDlg::browseForJob()
{
    // Where the job in the field is, else where the documents are: a name that is no path
    // and no file means only the folder the program happened to start in (Program Files, from
    // the Start menu).
    const QString typed = ui->fileNameEdit->text();
    const QFileInfo current(typed);
    const bool located = !typed.isEmpty() && (current.isAbsolute() ? current.absoluteDir().exists() : current.isFile());
    const QString folder = located ? current.absolutePath()
                                   : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    setJob(FileChooser::open(this, OperatorText::tr("Choose a job file"), folder,
                             OperatorText::tr("Job files (*.bin);;All files (*)")));
}

void CkerflineDlg::dragEnterEvent(QDragEnterEvent* event)
{
    if (!isRunning() && !droppedJob(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CkerflineDlg::dropEvent(QDropEvent* event)
{
    const QString job = droppedJob(event->mimeData());
    if (isRunning() || job.isEmpty())
        return;
    event->acceptProposedAction();
    setJob(job);
}

void CkerflineDlg::OnAbout()
{
    CAboutDlg about(m_hIcon, this);
    about.exec();
}

void CkerflineDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    // The operator's texts in Chinese or English, remembered for the next session.
    QMenu* language = menu.addMenu(OperatorText::tr("&Language"));
    language->setObjectName(QStringLiteral("languageMenu"));
    auto* group = new QActionGroup(language);
    for (auto [name, lang] : {std::pair{QStringLiteral("中文"), OperatorLanguage::Language::Chinese},
                              std::pair{QStringLiteral("English"), OperatorLanguage::Language::English}}) {
        QAction* a = language->addAction(name, this, [lang = lang] {
            OperatorLanguage::set(lang);
            Remembered::saveLanguage(lang);
        });
        a->setCheckable(true);
        a->setChecked(OperatorLanguage::current() == lang);
        group->addAction(a);
    }
    // The jobs used lately, the latest first.
    QMenu* recent = menu.addMenu(OperatorText::tr("&Recent jobs"));
    recent->setObjectName(QStringLiteral("recentMenu"));
    recent->setEnabled(!isRunning() && !m_station.jobs.isEmpty());
    for (const QString& path : m_station.jobs) {
        recent->addAction(QDir::toNativeSeparators(path), this, [this, path] { setJob(path); });
    }
#ifdef KERFLINE_HAVE_PENDANT
    QAction* pendant = menu.addAction(OperatorText::tr("&Pendant..."), this, &CkerflineDlg::OnPendant);
    pendant->setObjectName(QStringLiteral("pendantAction"));
#endif
#ifdef KERFLINE_HAVE_BUS
    QAction* bus = menu.addAction(OperatorText::tr("&Message broker..."), this, &CkerflineDlg::OnBus);
    bus->setObjectName(QStringLiteral("busAction"));
#endif
    QAction* history = menu.addAction(OperatorText::tr("&History..."), this, &CkerflineDlg::OnHistory);
    history->setObjectName(QStringLiteral("historyAction"));
#ifndef Q_OS_WIN
    // The window manager's menu cannot be extended here, so the About entry lives in ours, in
    // the operator's language.
    menu.addAction(OperatorText::tr("&About kerfline..."), this, &CkerflineDlg::OnAbout);
#endif
    menu.exec(event->globalPos());
}

HistoryWindow* CkerflineDlg::OnHistory()
{
    // One window, brought forward when asked again; it reads the file as it is now.
    if (!m_history) {
        const QString given = StartOptions::current().history;
        m_history = new HistoryWindow(given.isEmpty() ? Journal::defaultPath() : given, this);
        m_history->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_history, &HistoryWindow::resumeAsked, this, &CkerflineDlg::resumeFromHistory);
    } else {
        m_history->refresh();
    }
    m_history->show();
    m_history->raise();
    m_history->activateWindow();
    return m_history;
}

void CkerflineDlg::resumeFromHistory(const HistoryRow& row)
{
    if (isRunning() || row.jobPath.isEmpty())
        return;
    ui->comPortCombo->setEditText(row.port);
    switchStation(false);
    ui->sizeEdit->setText(QString::number(double(row.size)));
    setJob(row.jobPath);
    // The row says where to go on, not the journal's latest run of the job: the answer on its
    // way is dropped.
    ++m_placeAsked;
    showResume(std::max<qint64>(row.resumeAt, 1), row.resumeAt > 0 && row.resumeSentBefore);
    const bool bladeEnter = row.resumeAt > 0 && row.resumeBladeEnter;
    m_bBladeEnter = bladeEnter ? 1 : 0;
    ui->bladeEnterCheck->setChecked(bladeEnter);
}

#ifdef KERFLINE_HAVE_PENDANT
void CkerflineDlg::OnPendant()
{
    PendantBox box(pendant(),
                   OperatorLanguage::current() == OperatorLanguage::Language::English, this);
    box.exec();
}

// --pendant [ADDRESS:]PORT on the command line serves from the start, with the code of
// --pendant-code-file, KERFLINE_PENDANT_CODE or --pendant-code.
void CkerflineDlg::startPendantAsked()
{
    const StartOptions& asked = StartOptions::current();
    if (asked.pendant.isEmpty())
        return;
    PendantOptions options;
    QString error;
    options.english = OperatorLanguage::current() == OperatorLanguage::Language::English;
    if (!asked.pendantCode.isEmpty())
        qWarning("kerfline: --pendant-code can be read by every user of this machine; "
                 "--pendant-code-file or KERFLINE_PENDANT_CODE keep it to you.");
    if (PendantOptions::codeFrom(asked.pendantCodeFile, asked.pendantCode, &options.code, &error) &&
        PendantOptions::parseListen(asked.pendant, &options, &error) && pendant().start(options, &error)) {
        std::fprintf(stderr, "kerfline: pendant at %s, access code %s\n",
                     qPrintable(pendant().url().toString()),
                     qPrintable(PendantAccess::grouped(pendant().code())));
        return;
    }
    qWarning("kerfline: --pendant: %s", qPrintable(error));
    ui->noticeLine->setText(OperatorText::tr("The pendant cannot start: %1").arg(error));
}
#endif

#ifdef KERFLINE_HAVE_BUS
void CkerflineDlg::OnBus()
{
    BusBox box(m_busAsked, busText(), this);
    if (box.exec() != QDialog::Accepted)
        return;
    const Remembered::Bus asked = box.bus();
    QString typed = box.typedPassword();
    // A typed password goes to the credential store where there is one, never the settings.
    if (!typed.isEmpty() && SecretStore::available() && asked.on) {
        if (SecretStore::save(BusBox::secretName(asked), typed))
            typed.clear();
    }
    // A password typed earlier this session holds while the broker and user stay the same.
    const bool sameLogin = asked.url == m_busAsked.url && asked.user == m_busAsked.user;
    m_busAsked = asked;
    Remembered::saveBus(asked);
    startBus(asked, !typed.isEmpty() ? typed : sameLogin ? m_busPassword : QString());
}

QString CkerflineDlg::busText() const
{
    return m_busLine ? m_busLine->text() : QString();
}

void CkerflineDlg::startBus(const Remembered::Bus& bus, const QString& typedPassword)
{
    m_session->dropBus();
    m_busPassword = typedPassword;
    m_busLine->clear();
    m_busLine->setVisible(bus.on);
    if (!bus.on)
        return;
    BusOptions options;
    QString error, warning;
    if (BusBox::optionsFor(bus, typedPassword, &options, &error, &warning)) {
        if (!warning.isEmpty()) {
            qWarning("kerfline: %s", qPrintable(warning));
            ui->noticeLine->setText(warning);
        }
        ShopBus& bus = m_session->newBus();
        bus.setStatusSink([this, options](const ShopBus::Status& status) {
            const QString text = ShopBus::statusText(options, status);
            QMetaObject::invokeMethod(this, [this, text] { m_busLine->setText(text); });
        });
        bus.setNoteSink([this](const QString& note) {
            QMetaObject::invokeMethod(this, [this, note] {
                qWarning("kerfline: %s", qPrintable(note));
                ui->noticeLine->setText(note);
            });
        });
        if (bus.start(options, &error))
            return;
        m_session->dropBus();
    }
    m_busLine->setText(OperatorText::tr("Message broker: %1").arg(error));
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
