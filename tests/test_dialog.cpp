/*
 * Drives the kerfline dialog, and the boxes, menus and windows it opens, as an operator would:
 * widgets are found by object name, filled and clicked, and the resulting texts, frames and
 * remembered state are compared. Virtual cutters stand at the other end of the line and answer,
 * refuse, stall or hang up as their CutterMode says. Commands end asynchronously, so a spy on
 * commandFinished has to exist before the click, and modal boxes and menus are answered by timers
 * that fire inside their nested event loops. The port g_port, the operator language, the
 * environment, the start options, the working directory and the settings paths are shared by the
 * whole process, so a test that changes one has to leave it fit for the next. main sets up the
 * home folder, the platform and Chinese texts before any test runs, and the expected strings rest
 * on that.
 */
#include "aboutdlg.h"
#include "historywindow.h"
#include "shophistory.h"
#include "canceltoken.h"
#include "cutrun.h"
#include "jobfixture.h"
#include "journal.h"
#include "runsession.h"
#include "kerflinedlg.h"
#include "language.h"
#include "messages.h"
#include "portlist.h"
#include "previewbuilder.h"
#include "previewpanel.h"
#include "runprogressbar.h"
#include "remembered.h"
#include "startoptions.h"
#include "terminationsignal.h"
#include "trafficlog.h"
#include "portlink.h"
#include "testsupport.h"
#ifdef KERFLINE_HAVE_PENDANT
#include "httpclient.h"
#include "pendant.h"
#include "pendantbox.h"
#include <QRegularExpression>
#include <QSpinBox>
#include <QTcpServer>
#include <thread>
#endif
#include "virtualcutter.h"
#include "ownhome.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QAbstractProxyModel>
#include <QFileSystemModel>
#include <QFileInfo>
#include <QMimeData>
#include <QProcess>
#include <QTableView>
#include <QToolButton>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QTcpServer>
#include <QSpinBox>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QTextLayout>
#include <gtest/gtest.h>
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A copy of what a message box showed, taken while it was still open. The tests look at it after
// the box has been answered, when its widgets can no longer be asked.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QString informative; // as read, without the marks that keep paths whole
    bool captionFits = false; // wide enough for the caption beside a title bar's buttons
    bool pathBroken = false;  // a line of the informative text ends inside a path
    QStringList buttons;      // their texts
};

// Whether text, wrapped as a label of this width and font wraps it, ends a line just after a
// '/' (inside a path such as /dev/ttyS0).
bool breaksAfterSlash(const QString& text, const QFont& font, int width)
{
    // The text is laid out again here because a QLabel does not tell where it broke its lines. The
    // same font, width and word wrapping have to be given for the breaks to match.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    bool broken = false;
    // createLine hands out lines until the text is used up and then returns an invalid one. The
    // width must be set on a line before textStart and textLength mean anything, as the layout
    // fills the line at that moment.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const QString shown = text.mid(line.textStart(), line.textLength());
        // The last line is left out by the size test: a text that simply ends in '/' has not been
        // broken there. U+2060 is the word joiner, an invisible mark that forbids a break, so a
        // line ending in it was split inside a path just as one ending in '/' was.
        broken = broken || (line.textStart() + line.textLength() < text.size() &&
                            (shown.endsWith(QLatin1Char('/')) || shown.endsWith(QChar(0x2060))));
    }
    layout.endLayout();
    return broken;
}

// Answers every message box that comes up, and keeps what it said.
class BoxAnswerer {
public:
    // Polls every 10 ms instead of waiting for a signal, because the box runs its own event loop
    // inside the call that opened it and the test code is stuck in that call. The timer goes on
    // firing in the nested loop. The connection ends with m_timer, which is a member, so the
    // captured this cannot outlive the object.
    BoxAnswerer()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Other modal widgets, such as the file chooser or the About box, fail this cast and
            // are left alone; the tests that open them bring timers of their own.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                const int caption = box->fontMetrics().horizontalAdvance(box->windowTitle());
                auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
                // Kept with its joiner marks at first, since the wrapping has to be judged on the
                // text the label really lays out. The marks are removed only when the text is
                // stored.
                QString informative = box->informativeText();
                // Wrapped as the box wraps it, and as narrow as a small screen makes it.
                const bool broken =
                    label && (breaksAfterSlash(informative, label->font(), label->width()) ||
                              breaksAfterSlash(informative, label->font(), 120));
                // Copied with their mnemonic marks, so that a Chinese Yes button reads "是(&Y)" in
                // the list.
                QStringList buttons;
                for (QAbstractButton* b : box->buttons())
                    buttons << b->text();
                // Stored before the box is answered: the answer closes it, and a test waiting for
                // the command to end may read seen straight afterwards.
                seen.push_back({box->windowTitle(), box->text(), box->icon(),
                                informative.remove(QChar(0x2060)),
                                box->width() >= caption + CkerflineDlg::kCaptionButtonsRoom, broken,
                                buttons});
                // Three ways out, tried in order. Enter presses whatever the box made its default,
                // the wanted button is clicked if the box has it, and a box without that button,
                // such as one that offers just OK, is accepted. Without the last case such a box
                // would stay open and hold up the test.
                if (withEnter)
                    QTest::keyClick(box, Qt::Key_Return);
                else if (QAbstractButton* b = box->button(answer))
                    b->click();
                else
                    box->accept();
            }
        });
        m_timer.start(10);
    }
    // In the order the boxes came up. Tests that run several commands clear it before each one, so
    // that index 0 is the box of the command in hand.
    std::vector<SeenBox> seen;
    QMessageBox::StandardButton answer = QMessageBox::Yes; // to a question
    bool withEnter = false; // answer with the Enter key instead: the box's default button

private:
    QTimer m_timer;
};

// Six records, the second the first of code 1 (the one Blade Enter sends as 15).
QByteArray sixRecordsBladeAtTwo()
{
    // The argument is the record count written to the file's header, not a limit on what follows.
    // Other tests give a count larger than the records they add to make an incomplete file.
    JobBytes job(6);
    // Codes 0, 1, 0, 0, 0, 0. With Blade Enter ticked, record 1 goes out unchanged and record 2 is
    // the one that is swapped.
    for (int i = 0; i < 6; ++i)
        job.record(i == 1 ? 1 : 0, {i, i});
    return job.bytes;
}

// A job of n two-value records.
QByteArray straightJob(int n)
{
    // Record k holds the point (k-1, k-1) and code 0, so every record makes one frame and frames
    // can be counted as records.
    JobBytes job(n);
    for (int i = 0; i < n; ++i)
        job.record(0, {i, i});
    return job.bytes;
}

// Once the dialog has shown what the journal says of the job in its field.
bool placeShown(CkerflineDlg& dlg)
{
    // The spy sees only what is emitted after this line, so the call has to follow at once on the
    // show() or setText() that starts the lookup, with no event loop run in between. Returns false
    // if nothing came within 5 s.
    QSignalSpy shown(&dlg, &CkerflineDlg::placeShown);
    return shown.wait(5000);
}

// Looks a widget up by type and object name together: a right name with the wrong type is reported
// as missing too. A base class matches its subclasses, which is why "progressBar" can be fetched
// as QProgressBar or as RunProgressBar.
template <typename T> T* child(QWidget& dlg, const char* name)
{
    T* w = dlg.findChild<T*>(QString::fromLatin1(name));
    // Reports the missing name but does not stop, because ASSERT needs a function returning void.
    // The caller then gets the null pointer and crashes on it, with the name already printed.
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// A shown dialog with a silent beeper and short time-outs.
struct DialogFixture : ::testing::Test {
    // Made before the test body runs. Tests that need settings, a language or start options in
    // force while the dialog is constructed therefore build a dialog of their own instead of using
    // this fixture.
    CkerflineDlg dlg;
    RecordingEvents beeper;
    BoxAnswerer boxes;
    JobFiles files;
    // Every status text since the dialog was made, in order. The label shows just the latest one,
    // so a countdown can be checked only from this list.
    QStringList statuses;

    DialogFixture()
    {
        dlg.setBeeper(beeper);
        // A cutter that does not answer then fails a read quickly. Tests that want a command to
        // hang until it is stopped undo this with setLinkTimeouts({}), which brings back the real
        // waits.
        dlg.setLinkTimeouts(shortTimeouts());
        QObject::connect(&dlg, &CkerflineDlg::statusShown,
                         [this](const QString& s) { statuses << s; });
        dlg.show();
        // Focus and geometry are settled only once the window is exposed; checks of the focus
        // widget or of sizes before that would depend on timing.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    }
    QLineEdit* edit(const char* name) { return child<QLineEdit>(dlg, name); }
    QPushButton* button(const char* name) { return child<QPushButton>(dlg, name); }
    // Goes through the widgets and not the dialog's members, so that its own handlers run: the
    // preview is asked for anew and what belonged to the last job is dropped.
    void setFields(const QString& file, const QString& port, const QString& size = QStringLiteral("1"))
    {
        edit("fileNameEdit")->setText(file);
        child<QComboBox>(dlg, "comPortCombo")->setEditText(port);
        edit("sizeEdit")->setText(size);
    }
    // Clicks a command button and waits until its outcome has been presented.
    void runCommand(const char* buttonName)
    {
        // Made before the click, since a command that fails at once can finish within it and its
        // signal would be missed.
        QSignalSpy finished(&dlg, &CkerflineDlg::commandFinished);
        QTest::mouseClick(button(buttonName), Qt::LeftButton);
        // A command refused before it started, for example for a size of 20, is over when the
        // click returns. Waiting for its signal then would only run into the 20 s limit.
        if (dlg.isRunning()) {
            EXPECT_TRUE(finished.wait(20000));
        }
    }
};
} // namespace

// The captions are compared in English although main has set Chinese: the window title, these
// buttons, the check box and the three field labels do not follow the operator language.
TEST_F(DialogFixture, StartsWithItsDefaultsAndTexts)
{
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("QUORVELLAN_kerfline"));
    EXPECT_EQ(edit("fileNameEdit")->text(), QStringLiteral("1.bin"));
    EXPECT_EQ(child<QComboBox>(dlg, "comPortCombo")->currentText(), QStringLiteral("1"));
    EXPECT_EQ(edit("sizeEdit")->text(), QStringLiteral("1"));
    EXPECT_FALSE(child<QCheckBox>(dlg, "bladeEnterCheck")->isChecked());
    EXPECT_EQ(child<QCheckBox>(dlg, "bladeEnterCheck")->text(), QStringLiteral("Blade Enter"));
    const std::pair<const char*, const char*> buttons[] = {
        {"okButton", "OK"}, {"cancelButton", "Cancel"}, {"cutPerformButton", "CUT Perform"},
        {"changeSheetButton", "Change Sheet"}, {"setOriginButton", "Set Origin"},
        {"resetRelayButton", "Reset Relay"}};
    for (auto [name, text] : buttons)
        EXPECT_EQ(button(name)->text(), QString::fromLatin1(text));
    // Being the default button makes Enter in a field act as OK, which several tests below rely on
    // to show that a stray Enter closes the window and does not cut.
    EXPECT_TRUE(button("okButton")->isDefault());
    EXPECT_EQ(child<QLabel>(dlg, "fileNameLabel")->text(), QStringLiteral("Please Enter File Name:"));
    EXPECT_EQ(child<QLabel>(dlg, "comPortLabel")->text(), QStringLiteral("Please Enter COM Port No.:"));
    EXPECT_EQ(child<QLabel>(dlg, "sizeLabel")->text(), QStringLiteral("Please Enter Size:"));
    EXPECT_EQ(QApplication::focusWidget(), button("okButton"));
    // Stop has nothing to stop yet. It is enabled for the length of a run and disabled again
    // afterwards.
    EXPECT_FALSE(button("stopButton")->isEnabled());
    EXPECT_EQ(dlg.m_fSize, 1.0f);
}

TEST_F(DialogFixture, TabVisitsTheControlsInOrder)
{
    QStringList order;
    // Fourteen controls take the focus, so the fifteenth step has to be back on okButton, which
    // shows that the order is a closed ring. Stop is missing from the list because it is disabled
    // while no command runs.
    for (int i = 0; i < 15; ++i) {
        QWidget* w = QApplication::focusWidget();
        // The editable combo box takes the focus in its line edit.
        if (qobject_cast<QComboBox*>(w->parentWidget()))
            w = w->parentWidget();
        order << w->objectName();
        QTest::keyClick(w, Qt::Key_Tab);
    }
    EXPECT_EQ(order, (QStringList{"okButton", "cancelButton", "fileNameEdit", "cutPerformButton",
                                  "comPortCombo", "changeSheetButton", "setOriginButton",
                                  "bladeEnterCheck", "resetRelayButton", "sizeEdit", "browseButton",
                                  "startAtSpin", "previewPanel", "logToggle", "okButton"}));
}

TEST_F(DialogFixture, SizeFieldIsReadAndChecked)
{
    struct Case {
        const char* text;
        bool ok;
        float value; // the member afterwards
        const char* message;
    };
    // The order matters, because m_fSize carries over from one case to the next. Reading takes the
    // longest number at the front: "3xyz" gives 3, and "1,5" gives 1 because the comma ends it. A
    // number out of range is stored before it is refused, so 11.6 and then 0.9 end up in the
    // member; "abc" holds no number and leaves the 0.9 in place.
    const Case cases[] = {
        {"11.5", true, 11.5f, nullptr},
        {"3xyz", true, 3.0f, nullptr},
        {" 2.5", true, 2.5f, nullptr},
        {"1,5", true, 1.0f, nullptr},
        {"11.6", false, 11.6f, "Enter a number between 1 and 11.5."},
        {"0.9", false, 0.9f, "Enter a number between 1 and 11.5."},
        {"abc", false, 0.9f, "Enter a number."}, // unchanged from the case before
        {"nan", false, NAN, "Enter a number between 1 and 11.5."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        boxes.seen.clear();
        edit("sizeEdit")->setText(QString::fromLatin1(c.text));
        // true means from the fields into the members. The message box for a bad value opens and
        // is answered inside this call, so boxes.seen is complete when it returns.
        EXPECT_EQ(dlg.UpdateData(true), c.ok);
        // NaN is unequal to everything, itself included, so EXPECT_EQ could not pass here. "nan"
        // does parse as a number and is turned away by the range check, hence its message is the
        // one about the range.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(dlg.m_fSize));
        } else {
            // An exact comparison of floats holds because the member and the literal in the table
            // round the same decimal text to the same float.
            EXPECT_EQ(dlg.m_fSize, c.value);
        }
        if (c.ok) {
            EXPECT_TRUE(boxes.seen.empty());
            continue;
        }
        // ASSERT and not EXPECT: with no box, seen[0] below would read past the end of the vector.
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, QString::fromLatin1(c.message));
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("kerfline"));
        EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
        // The dialog's focus child; it takes the keyboard when the dialog is active again.
        EXPECT_EQ(dlg.focusWidget(), edit("sizeEdit"));
        // The whole text is selected, so the next key the operator types replaces the wrong value.
        EXPECT_EQ(edit("sizeEdit")->selectedText(), QString::fromLatin1(c.text));
    }
}

TEST_F(DialogFixture, OkValidatesThenCloses)
{
    // 12 is over the limit of 11.5. The check runs before the dialog closes, so OK leaves it open
    // with one box shown; the second try uses 2, which passes.
    edit("sizeEdit")->setText(QStringLiteral("12"));
    QTest::mouseClick(button("okButton"), Qt::LeftButton);
    EXPECT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(dlg.isVisible());

    edit("sizeEdit")->setText(QStringLiteral("2"));
    QTest::keyClick(edit("fileNameEdit"), Qt::Key_Return); // Enter in a field acts as OK
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(DialogFixture, EscapeCloses)
{
    // The field does not use Escape itself and passes it up to the dialog. With no command running
    // there is nothing to ask about, so no box comes up; during a run the same key asks first.
    QTest::keyClick(edit("sizeEdit"), Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(DialogFixture, CutRunCountsDownAndCompletes)
{
    CutterMode mode;
    mode.delayMs = 20;
    VirtualCutter cutter(mode);
    ASSERT_TRUE(cutter.start());
    // Three records but two frames: code 9 carries no coordinates and is not sent, though it still
    // counts as a record in the countdown.
    setFields(files.write(QStringLiteral("j.bin"),
                          JobBytes(3).record(0, {1000, 0}).record(9).record(2, {0, 0, 0, 0}).bytes),
              cutter.devicePath());
    runCommand("cutPerformButton");
    // The number is the records left, the one in hand included: "3," while record 1 is worked on,
    // "1," during the last. The empty text at the front is the line being cleared for the new
    // command.
    EXPECT_EQ(statuses, (QStringList{"", "3,", "2,", "1,"}));
    EXPECT_EQ(cutter.frameCount(), 2);
    // raw[4] is the code and raw[5] the first byte after it. Coordinates are scaled by size /
    // 11.5, so 1000 at size 1 becomes 86.96 and is cut to 86.
    EXPECT_EQ(static_cast<quint8>(cutter.frames()[0].raw[5]), 86); // 1000 at size 1
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("完成！"));
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("kerfline"));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::NoIcon);
    // Two tones for each of the two frames; the record without coordinates makes no sound.
    EXPECT_EQ(beeper.sounded.size(), 4u);
    EXPECT_TRUE(button("cutPerformButton")->isEnabled());
    // The port is one object for the whole process. If a command left it open, the next one, and
    // the next test, would find it in use.
    EXPECT_FALSE(g_port.isOpen());
}

TEST_F(DialogFixture, BladeEnterIsUntickedWhenItsSwapHappens)
{
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    auto* box = child<QCheckBox>(dlg, "bladeEnterCheck");
    // Codes 0, 1, 1: the swap to 15 applies to the first code 1 alone, so frame 2 goes out as 15
    // and frame 3 as 1 again.
    setFields(files.write(QStringLiteral("ones.bin"),
                          JobBytes(3).record(0, {23, 23}).record(1, {23, 23}).record(1, {23, 23}).bytes),
              cutter.devicePath(), QStringLiteral("11.5xyz"));
    box->setChecked(true);
    runCommand("cutPerformButton");
    // Unticked because the swap has been used up. Left ticked, the next run would send its own
    // first code 1 as 15 without the operator having asked for it.
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(dlg.m_bBladeEnter, 0);
    EXPECT_EQ(edit("sizeEdit")->text(), QStringLiteral("11.5")); // rewritten from its member
    ASSERT_EQ(cutter.frameCount(), 3);
    EXPECT_EQ(cutter.frames()[1].code, 15);
    EXPECT_EQ(cutter.frames()[2].code, 1);

    // This job has no code 1, so no swap takes place and the tick has to stay for a later job.
    box->setChecked(true);
    setFields(files.write(QStringLiteral("none.bin"), JobBytes(1).record(0, {1, 1}).bytes),
              cutter.devicePath());
    runCommand("cutPerformButton");
    EXPECT_TRUE(box->isChecked());
}

TEST_F(DialogFixture, ConsoleShowsReceiveOnlyWhenAcknowledged)
{
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    setFields(QStringLiteral("1.bin"), cutter.devicePath());
    runCommand("setOriginButton");
    EXPECT_EQ(dlg.statusText(), QStringLiteral("receive"));
    // One pair in the list, so one tone: a console command sounds once, where a cut sounds twice
    // for each frame.
    EXPECT_EQ(beeper.sounded, (std::vector<std::pair<int, int>>{{2000, 100}}));

    CutterMode refuse;
    // This cutter answers, but its answer is not an acknowledgement. The command still ends
    // normally, and the status line alone tells the difference.
    refuse.reply = CutterMode::Reply::Refuse;
    VirtualCutter refusing(refuse);
    ASSERT_TRUE(refusing.start());
    setFields(QStringLiteral("1.bin"), refusing.devicePath());
    runCommand("changeSheetButton");
    EXPECT_EQ(dlg.statusText(), QStringLiteral("切割机未确认该命令。")) << "said, without a box";
    EXPECT_TRUE(boxes.seen.empty());
    // The whole command on the wire: three FE bytes, 68, the code 0E (14), a byte equal to it, and
    // 16 at the end. The 12 of Set Origin has the same shape with 0C.
    EXPECT_EQ(refusing.receivedBytes(), bytesFromHex("FE FE FE 68 0E 0E 16"));
}

TEST_F(DialogFixture, EachFailureShowsItsOneMessage)
{
    CutterMode hangUp;
    // The cutter takes the first frame and then hangs up, so exactly one frame is counted for the
    // last case of the table.
    hangUp.hangUpAfter = 0;
    VirtualCutter cutter(hangUp);
    ASSERT_TRUE(cutter.start());
    const QString job = files.write(QStringLiteral("j.bin"), JobBytes(1).record(1, {1, 1}).bytes);
    struct Case {
        const char* button;
        QString file, port, size;
        QString title, text;
        QMessageBox::Icon icon;
    };
    // The port "abc" stands in the file cases on purpose: the message is about the file, which
    // shows that the job is read and checked before the port is opened. Reset Relay needs no job,
    // so it is the command used to reach the port error.
    const Case cases[] = {
        {"resetRelayButton", job, QStringLiteral("abc"), QStringLiteral("1"), QStringLiteral("错误"),
         QStringLiteral("不能打开通讯端口：abc "), QMessageBox::Warning},
        {"cutPerformButton", QStringLiteral("missing.bin"), QStringLiteral("abc"), QStringLiteral("1"),
         QStringLiteral("错误"), QStringLiteral("不能打开任务文件：missing.bin"), QMessageBox::Warning},
        {"cutPerformButton", files.write(QStringLiteral("short.bin"), JobBytes(4).record(1, {1, 1}).bytes),
         QStringLiteral("abc"), QStringLiteral("1"), QStringLiteral("错误"),
         QStringLiteral("任务文件不完整：%1\n文件头记录数：4，完整记录数：1").arg(files.path(QStringLiteral("short.bin"))),
         QMessageBox::Warning},
        // A % in a name is never substituted into.
        {"cutPerformButton", files.write(QStringLiteral("x%2.bin"), JobBytes(4).record(1, {1, 1}).bytes),
         QStringLiteral("abc"), QStringLiteral("1"), QStringLiteral("错误"),
         QStringLiteral("任务文件不完整：%1\n文件头记录数：4，完整记录数：1").arg(files.path(QStringLiteral("x%2.bin"))),
         QMessageBox::Warning},
        {"cutPerformButton", files.write(QStringLiteral("neg.bin"), JobBytes(-3).bytes), QStringLiteral("abc"),
         QStringLiteral("1"), QStringLiteral("错误"),
         QStringLiteral("任务文件的记录数无效：%1").arg(files.path(QStringLiteral("neg.bin"))), QMessageBox::Warning},
        // An out-of-range size stops the command after its one message.
        {"cutPerformButton", job, cutter.devicePath(), QStringLiteral("20"), QStringLiteral("kerfline"),
         QStringLiteral("Enter a number between 1 and 11.5."), QMessageBox::Warning},
        {"cutPerformButton", job, cutter.devicePath(), QStringLiteral("1"), QStringLiteral("kerfline"),
         QStringLiteral("%1: 设备已挂断").arg(cutter.devicePath()), QMessageBox::Critical},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        boxes.seen.clear();
        setFields(c.file, c.port, c.size);
        runCommand(c.button);
        // Exactly one, so a failure is not told twice, once by the command and once by the dialog.
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, c.title);
        EXPECT_EQ(boxes.seen[0].text, c.text);
        EXPECT_EQ(boxes.seen[0].icon, c.icon);
        // Checked for each row, including the ones that fail after the port was opened.
        EXPECT_FALSE(g_port.isOpen());
    }
    // The size of 20 was tried with the cutter's real path, so the one frame also shows that a
    // refused size keeps the command from sending.
    EXPECT_EQ(cutter.frameCount(), 1) << "only the last case reached the cutter";
}

TEST_F(DialogFixture, StopEndsTheRunAtASafePoint)
{
    CutterMode mode;
    mode.delayMs = 40;
    VirtualCutter cutter(mode);
    ASSERT_TRUE(cutter.start());
    // With 40 ms of delay in the cutter's answers, 100 records last long enough for the stop to
    // land well before the end.
    JobBytes job(100);
    for (int i = 0; i < 100; ++i)
        job.record(1, {i, i});
    setFields(files.write(QStringLiteral("long.bin"), job.bytes), cutter.devicePath());
    QSignalSpy finished(&dlg, &CkerflineDlg::commandFinished);
    QTest::mouseClick(button("cutPerformButton"), Qt::LeftButton);
    // "97," means three records are done and the fourth is in hand. From here on the run is surely
    // under way, so the checks of the enabled buttons cannot hit a moment before it began.
    ASSERT_TRUE(QTest::qWaitFor([&] { return statuses.contains(QStringLiteral("97,")); }, 10000));
    // While it runs, only Stop and Cancel (which asks) take input, and the window goes on
    // handling events.
    for (const char* name : {"okButton", "cutPerformButton", "setOriginButton"})
        EXPECT_FALSE(button(name)->isEnabled()) << name;
    EXPECT_TRUE(button("cancelButton")->isEnabled());
    EXPECT_FALSE(edit("sizeEdit")->isEnabled());
    EXPECT_TRUE(button("stopButton")->isEnabled());
    QTest::mouseClick(button("stopButton"), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(dlg.statusText().startsWith(QStringLiteral("已停止 ")));
    // One story: the records left are those not done, the bar counts the done ones, and the
    // run resumes at the first record not done (the one in flight, if a frame was out).
    const int left = dlg.statusText().mid(4).chopped(1).toInt();
    const int done = 100 - left;
    EXPECT_EQ(child<QProgressBar>(dlg, "progressBar")->text(), QStringLiteral("%1 / 100").arg(done));
    EXPECT_EQ(child<QSpinBox>(dlg, "startAtSpin")->value(), done + 1);
    // The cutter may have one frame more than were done: the stop can come after a frame went out
    // and before its answers were read.
    EXPECT_GE(cutter.frameCount(), done);
    EXPECT_LE(cutter.frameCount(), done + 1);
    // A frame of two values is 15 bytes, so a whole multiple means that the stop did not cut a
    // frame in half on the line.
    EXPECT_EQ(cutter.receivedBytes().size(), cutter.frameCount() * 15);
    // A stop the operator asked for is told in the status line alone.
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(button("cutPerformButton")->isEnabled());
    EXPECT_FALSE(button("stopButton")->isEnabled());
    EXPECT_FALSE(g_port.isOpen());
}

TEST_F(DialogFixture, ClosingMidRunAsksThenStopsAndCloses)
{
    CutterMode silent;
    silent.reply = CutterMode::Reply::Silent;
    VirtualCutter cutter(silent);
    ASSERT_TRUE(cutter.start());
    dlg.setLinkTimeouts({}); // the real 100 s wait: only the stop can end it
    setFields(files.write(QStringLiteral("j.bin"), JobBytes(2).record(1, {1, 1}).record(1, {1, 1}).bytes),
              cutter.devicePath());
    QTest::mouseClick(button("cutPerformButton"), Qt::LeftButton);
    // The silent cutter has the first frame and will not answer, so from now on the run sits in a
    // read. The questions below are asked while it waits.
    ASSERT_TRUE(cutter.waitForFrames(1, 5000));
    SeenBox question;
    question.title = QStringLiteral("kerfline");
    question.text = QStringLiteral("命令正在执行。要停止它并关闭吗？");
    question.icon = QMessageBox::Question;

    // Escape asks; No goes on with the run.
    boxes.answer = QMessageBox::No;
    // The question opens inside this call and is answered by the timer of BoxAnswerer, so seen
    // already holds it when the call returns.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, question.text);
    EXPECT_EQ(boxes.seen[0].icon, question.icon);
    EXPECT_EQ(boxes.seen[0].buttons, (QStringList{QStringLiteral("是(&Y)"), QStringLiteral("否(&N)")}))
        << "answered in the language it asks in";
    EXPECT_TRUE(dlg.isRunning());
    EXPECT_TRUE(dlg.isVisible());

    // Closing the window (its title bar's X) asks the same; No goes on.
    EXPECT_FALSE(dlg.close());
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, question.text);
    EXPECT_TRUE(dlg.isRunning());
    EXPECT_TRUE(dlg.isVisible());

    // Cancel, enabled during the run, asks too; Yes stops at the next safe point and closes.
    ASSERT_TRUE(button("cancelButton")->isEnabled());
    // Changed between two questions: the same box now gets the other answer.
    boxes.answer = QMessageBox::Yes;
    QTest::mouseClick(button("cancelButton"), Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 3u);
    EXPECT_TRUE(dlg.isVisible()) << "waits for the port to be closed";
    // Two seconds against a read that would last 100 s: closing this soon proves that the stop
    // interrupts the wait and does not sit it out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }, 2000));
    EXPECT_FALSE(dlg.isRunning());
    EXPECT_FALSE(g_port.isOpen());
    EXPECT_EQ(boxes.seen.size(), 3u) << "nothing more to show";
    // The two answers of No did not make the run send anything more, and neither did the stop.
    EXPECT_EQ(cutter.frameCount(), 1);
}

TEST_F(DialogFixture, FocusGoesBackToTheButtonThatStartedAConsoleCommand)
{
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    setFields(files.write(QStringLiteral("one.bin"), JobBytes(1).record(0, {1, 1}).bytes), cutter.devicePath());
    // Both commands are run in turn on one cutter, and after each the focus is compared with the
    // button that was clicked, because the next Enter goes to whatever holds it.
    for (const char* name : {"setOriginButton", "resetRelayButton"}) {
        SCOPED_TRACE(name);
        runCommand(name);
        EXPECT_EQ(dlg.focusWidget(), button(name)) << "not OK, which the next Enter would press";
    }
}

TEST_F(DialogFixture, NothingStartsTheCutterByAccident)
{
    // The cutter answers two frames, then waits: Space on the focused Stop ends the run, and
    // the Enter that follows closes the idle window instead of cutting again.
    CutterMode stalls;
    // Counts the frames answered: frames 1 and 2 get replies, frame 3 and later ones do not.
    stalls.silentFrom = 2;
    VirtualCutter cutter(stalls);
    ASSERT_TRUE(cutter.start());
    dlg.setLinkTimeouts({});
    JobBytes job(6);
    for (int i = 0; i < 6; ++i)
        job.record(0, {i, i});
    setFields(files.write(QStringLiteral("six.bin"), job.bytes), cutter.devicePath());
    QSignalSpy finished(&dlg, &CkerflineDlg::commandFinished);
    QTest::mouseClick(button("cutPerformButton"), Qt::LeftButton);
    // The third frame is the unanswered one, so the run is now waiting and stays so until the
    // stop.
    ASSERT_TRUE(cutter.waitForFrames(3, 5000));
    // The focus moved to Stop when the run began. Without that, the Space below would press
    // whatever button held it.
    ASSERT_EQ(dlg.focusWidget(), button("stopButton"));
    QTest::keyClick(dlg.focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(finished.wait(5000));
    // After a stop the start field has the focus, a place where Enter means OK. On CUT Perform the
    // same key would start the cutter again.
    EXPECT_EQ(dlg.focusWidget(), child<QSpinBox>(dlg, "startAtSpin"));
    QTest::keyClick(dlg.focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(dlg.isRunning());
    EXPECT_FALSE(dlg.isVisible()) << "Enter in a field closes the idle dialog, as ever";
    EXPECT_EQ(cutter.frameCount(), 3) << "and sends nothing";
}

TEST_F(DialogFixture, ASilentCutterIsToldAndCounted)
{
    CutterMode silent;
    silent.reply = CutterMode::Reply::Silent;
    VirtualCutter cutter(silent);
    ASSERT_TRUE(cutter.start());
    LinkTimeouts wait = shortTimeouts();
    wait.readPerByteMs = 0;
    // The silence is announced at 2 s, inside the first wait of 2.6 s. The second wait runs from
    // 2.6 s to 5.2 s and covers the 3 s mark, so seeing "3 秒" shows that the count goes on across
    // both waits and does not begin again at each.
    wait.readConstantMs = 2600; // told during the first reply's wait, counted on in the second
    dlg.setLinkTimeouts(wait);
    setFields(files.write(QStringLiteral("one.bin"), JobBytes(1).record(0, {1, 1}).bytes), cutter.devicePath());
    // The texts are replaced every second and gone when the command ends, so they are collected on
    // the way by the 20 ms timer. Sets drop the many repeats.
    QSet<QString> seenStatus, seenProgress;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        seenStatus << dlg.statusText();
        seenProgress << child<QProgressBar>(dlg, "progressBar")->text();
    });
    sample.start(20);
    runCommand("cutPerformButton");
    sample.stop();
    EXPECT_TRUE(seenStatus.contains(QStringLiteral("1, 切割机 2 秒无应答"))) << seenStatus.values().join('|').toStdString();
    EXPECT_TRUE(seenStatus.contains(QStringLiteral("1, 切割机 3 秒无应答")));
    EXPECT_TRUE(seenProgress.contains(QStringLiteral("0 / 1，切割机 2 秒无应答")))
        << seenProgress.values().join('|').toStdString();
    // Cleared when the command ends: the count, and the end report.
    EXPECT_EQ(dlg.statusText(), QStringLiteral("该帧未被确认。该记录未报告完成。"));
}

TEST(DialogTones, NoSoundDeviceIsToldInTheDialog)
{
    // An ALSA without a default device, as on a machine with no card.
    JobFiles files;
    const QString config = files.write(QStringLiteral("asound.conf"), QByteArray());
    // alsa-lib reads its configuration from the file named here. The empty one defines no default
    // device, so opening the sound device fails. It has to be set before the dialog makes its
    // first tone.
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(config));
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    // Not the fixture's dialog, because that one has been given a recording beeper and would not
    // touch the sound device.
    CkerflineDlg dlg; // the system's tones
    BoxAnswerer boxes;
    dlg.setLinkTimeouts(shortTimeouts());
    dlg.show();
    // Nothing is said before a tone has been tried: the lack of a device is found out when the
    // first sound is wanted.
    EXPECT_EQ(dlg.noticeText(), QString());
    dlg.findChild<QComboBox*>(QStringLiteral("comPortCombo"))->setEditText(cutter.devicePath());
    QSignalSpy finished(&dlg, &CkerflineDlg::commandFinished);
    QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("setOriginButton")), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(dlg.statusText(), QStringLiteral("receive")) << "the command itself works on";
    // Waited for apart from the command, since the notice may reach the dialog a moment after the
    // command has finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.noticeText().isEmpty(); }, 2000));
    EXPECT_TRUE(dlg.noticeText().startsWith(QStringLiteral("提示音已关闭：没有声音设备（")))
        << dlg.noticeText().toStdString();
    // Removed again, as the variable would reach every later test in this process.
    qunsetenv("ALSA_CONFIG_PATH");
}

TEST_F(DialogFixture, ProgressWordsFitForEveryCount)
{
    // Thousands grouped as in the log's header.
    EXPECT_EQ(CkerflineDlg::progressText(20103, 100000, 5000, 0), QStringLiteral("20,103 / 100,000，剩余 0:05"));
    // 3,723,000 ms are 3,723 s, that is 1 hour, 2 minutes and 3 seconds. Hours appear only when
    // there are some.
    EXPECT_EQ(CkerflineDlg::progressText(1, 2, 3723000, 0), QStringLiteral("1 / 2，剩余 1:02:03"));
    // With silence to report, the 5 s left are dropped from the text, and 12,500 ms is cut down to
    // 12 whole seconds.
    EXPECT_EQ(CkerflineDlg::progressText(1, 2, 5000, 12500), QStringLiteral("1 / 2，切割机 12 秒无应答"));
    // As the window opens, the longest words fit the bar; at its smallest (the fields
    // scrolling), the short ones do.
    auto* bar = child<RunProgressBar>(dlg, "progressBar");
    const QFontMetrics fm(bar->font());
    // The largest 32-bit count, ten digits and three commas, on both sides of the slash: no job
    // can have a longer pair of numbers.
    const QString compact = CkerflineDlg::compactProgressText(2147483647, 2147483647);
    for (bool smallest : {false, true}) {
        if (smallest) {
            // A resize alone leaves the children where they were until the layout runs; activating
            // it at once gives the bar its new width before it is measured.
            dlg.resize(dlg.minimumSizeHint());
            dlg.layout()->activate();
        }
        // 3,600,000 ms times 596,523 is 596,523 hours, about 2^31 seconds. The product,
        // 2,147,482,800,000, does not fit in 32 bits, hence the LL.
        for (const QString& full : {CkerflineDlg::progressText(2147483647, 2147483647, 3600000LL * 596523, 0),
                                    CkerflineDlg::progressText(2147483647, 2147483647, 0, 100000000)}) {
            // The bar gets both wordings and picks one by its own width. Wide open it must choose
            // the long one; at the smallest size whichever it picks has to fit.
            bar->setWords(full, compact);
            if (!smallest) {
                EXPECT_EQ(bar->text(), full) << "the long words where there is room";
            }
            // Two average characters are kept back from the width, so words that just touch the
            // edges count as too long.
            EXPECT_LE(fm.horizontalAdvance(bar->text()), bar->width() - 2 * fm.averageCharWidth())
                << bar->text().toStdString() << (smallest ? " at the smallest" : " as it opens");
        }
    }
}

TEST_F(DialogFixture, EveryFailureBoxGivesItsCause)
{
    JobFiles jobs;
    const QString good = jobs.write(QStringLiteral("good.bin"), JobBytes(1).record(0, {1, 1}).bytes);
    const QString fifo = jobs.path(QStringLiteral("fifo.bin"));
    // Opening a FIFO for reading blocks until somebody writes to it. Nobody does here, so a job
    // reader that opened it like a plain file would hang, and the time check below would catch
    // that.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    // Opens the cutter's port first and keeps it for the whole test, which gives the row of the
    // busy port its cause.
    SerialLink holder; // keeps the port busy
    holder.open(resolvePortName(cutter.devicePath()));
    // Listening on port 0 lets the system pick a free port. Once the probe is closed nobody
    // listens there, so a connection to that number is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString refused = QStringLiteral("socket://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    struct Case {
        QString file, port;
        QString text; // the main text, as it always was
        QString cause;
    };
    // Each row stops at a different step: the first three on the job file, before the port "abc"
    // is looked at, the rest on the port with a good file. jobs.path of an empty name is the
    // folder itself, which exists but is no ordinary file.
    const Case cases[] = {
        {jobs.path(QString()), QStringLiteral("abc"), QStringLiteral("不能打开任务文件：%1").arg(jobs.path(QString())),
         QStringLiteral("不是普通文件")},
        {jobs.path(QStringLiteral("none.bin")), QStringLiteral("abc"),
         QStringLiteral("不能打开任务文件：%1").arg(jobs.path(QStringLiteral("none.bin"))),
         QStringLiteral("没有这个文件或文件夹")},
        {fifo, QStringLiteral("abc"), QStringLiteral("不能打开任务文件：%1").arg(fifo), QStringLiteral("不是普通文件")},
        {good, cutter.devicePath(), QStringLiteral("不能打开通讯端口：%1 ").arg(cutter.devicePath()),
         QStringLiteral("另一个程序正在使用它")},
        {good, QStringLiteral("/dev/kerfline-none"), QStringLiteral("不能打开通讯端口：/dev/kerfline-none "),
         QStringLiteral("没有这个设备")},
        {good, refused, QStringLiteral("不能打开通讯端口：%1 ").arg(refused), QStringLiteral("服务器拒绝了连接")},
        {good, QStringLiteral("ttyUSB0"), QStringLiteral("不能打开通讯端口：ttyUSB0 "),
         QStringLiteral("它没有指明端口\n") + portFieldForms()},
        {good, QStringLiteral("socket://127.0.0.1:0"), QStringLiteral("不能打开通讯端口：socket://127.0.0.1:0 "),
         QStringLiteral("端口号必须是 1 到 65535，而不是“0”\n") + portFieldForms()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        boxes.seen.clear();
        setFields(c.file, c.port);
        QElapsedTimer clock;
        clock.start();
        runCommand("cutPerformButton");
        // The bound covers every row, though the FIFO is the one that could wait for ever.
        EXPECT_LT(clock.elapsed(), 5000) << "nothing waits on a FIFO";
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("错误"));
        EXPECT_EQ(boxes.seen[0].text, c.text);
        EXPECT_EQ(boxes.seen[0].informative, c.cause);
        EXPECT_FALSE(boxes.seen[0].pathBroken) << "a path wraps only at a blank";
    }
}

TEST_F(DialogFixture, PreviewFollowsTheFieldsAndIsBuiltOffTheGuiThread)
{
    auto* panel = child<PreviewPanel>(dlg, "previewPanel");
    // Shared with the probe, which the builder's thread may still run after the test's end.
    auto builtOn = std::make_shared<std::atomic<QThread*>>(nullptr);
    // The direct connection makes the lambda run in the thread that emits. With the default type
    // it would be queued to the panel's thread, and currentThread() would name the GUI thread
    // whatever thread did the work.
    QObject::connect(panel->findChild<PreviewBuilder*>(), &PreviewBuilder::built, panel,
                     [builtOn] { *builtOn = QThread::currentThread(); }, Qt::DirectConnection);
    QSignalSpy shown(panel, &PreviewPanel::pictureShown);
    const QString job = files.write(QStringLiteral("p.bin"),
                                    JobBytes(2).record(1, {2300, 0}).record(1, {0, 2300}).bytes);
    // Typing, a character at a time: one build once the typing pauses.
    const auto* builder = panel->findChild<PreviewBuilder*>();
    // The dialog may already have asked for a picture when it opened, so the checks use the
    // difference and not the bare count.
    const int requestsBefore = builder->requests();
    // The event loop does not run between the four calls, so the pause timer cannot fire until
    // shown.wait() below. Four changes then have to lead to one build.
    for (const QString& size : {QStringLiteral("1"), QStringLiteral("11"), QStringLiteral("11."),
                                QStringLiteral("11.5")})
        setFields(job, QStringLiteral("1"), size);
    EXPECT_EQ(builder->requests(), requestsBefore) << "nothing built while the typing goes on";
    ASSERT_TRUE(shown.wait(5000));
    EXPECT_EQ(builder->requests(), requestsBefore + 1);
    // One picture shown for one build: the sizes 1, 11 and "11." were passed over entirely.
    EXPECT_EQ(shown.size(), 1);
    // The probe runs on the builder's thread after the panel's own (queued) connection: it
    // may come a moment after the picture is shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return builtOn->load() != nullptr; }, 5000));
    // Not the thread of the application object, which is the GUI thread. A big job read there
    // would freeze the window.
    EXPECT_NE(builtOn->load(), QApplication::instance()->thread());
    ASSERT_TRUE(panel->picture());
    EXPECT_EQ(panel->picture()->request.path, job);
    // At size 11.5 the scale is 1, so the largest x stays 2300.
    EXPECT_NEAR(panel->picture()->maxX, 2300, 1); // to within a cell of the picture

    edit("sizeEdit")->setText(QStringLiteral("1"));
    ASSERT_TRUE(shown.wait(5000));
    EXPECT_EQ(panel->picture()->request.size, 1.0f);
    EXPECT_NEAR(panel->picture()->maxX, 200, 1); // 2300 at size 1

    // Another job is set; a picture of the one before, late from the builder, is not shown.
    const QString other = files.write(QStringLiteral("q.bin"), JobBytes(1).record(1, {100, 100}).bytes);
    setFields(other, QStringLiteral("1"), QStringLiteral("1"));
    // Compared as a pointer after the late picture arrives, so even an equal picture put in its
    // place would be noticed.
    const PicturePtr before = panel->picture();
    PictureRequest late;
    late.path = job;
    late.size = 1.0f;
    // Emitted by hand in place of a builder that has finished too late. The panel has to tell by
    // the request inside the picture, whose path is the old job, that it is out of date.
    emit panel->findChild<PreviewBuilder*>()->built(buildPicture(late));
    EXPECT_EQ(panel->picture(), before) << "the old job's late picture was shown";
    ASSERT_TRUE(shown.wait(5000));
    EXPECT_EQ(panel->picture()->request.path, other);
    setFields(job, QStringLiteral("1"), QStringLiteral("1"));
    ASSERT_TRUE(shown.wait(5000));

    // Reasons in place of a picture, and no box.
    edit("sizeEdit")->setText(QStringLiteral("20"));
    // No wait before this check: a bad size is known without building anything, so the reason
    // stands there at once.
    EXPECT_EQ(panel->problem(), QStringLiteral("Enter a number between 1 and 11.5."));
    // The header promises 3 records and one follows. This can be found only by reading the file,
    // so here the answer does come from the builder.
    const QString cut = files.write(QStringLiteral("cut.bin"), JobBytes(3).record(1, {1, 1}).bytes);
    setFields(cut, QStringLiteral("1"));
    ASSERT_TRUE(shown.wait(5000));
    EXPECT_EQ(panel->problem(), QStringLiteral("任务文件 %1 不完整：文件头记录数为 3，只有 1 条完整记录。").arg(cut));
    EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(DialogFixture, NothingOfTheLastJobStandsBesideANewOne)
{
    auto* panel = child<PreviewPanel>(dlg, "previewPanel");
    auto* bar = child<QProgressBar>(dlg, "progressBar");
    QSignalSpy shown(panel, &PreviewPanel::pictureShown);
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    const QString first = files.write(QStringLiteral("first.bin"), JobBytes(2).record(0, {1, 1}).record(0, {9, 9}).bytes);
    setFields(first, cutter.devicePath());
    ASSERT_TRUE(shown.wait(5000));
    CutterMode silent;
    // Record 1 is answered and record 2 is not, so the run ends with something in every place that
    // the changes below must empty: a status, a bar text and an unfinished record.
    silent.silentFrom = 1;
    VirtualCutter quiet(silent);
    ASSERT_TRUE(quiet.start());
    child<QComboBox>(dlg, "comPortCombo")->setEditText(quiet.devicePath());
    runCommand("cutPerformButton");
    // These four lines only make sure there is something to clear; without them the checks for
    // emptiness below could pass on a dialog that had shown nothing.
    ASSERT_FALSE(dlg.statusText().isEmpty());
    ASSERT_EQ(child<QLabel>(dlg, "startAtOf")->text(), QStringLiteral("共 2"));
    ASSERT_FALSE(bar->text().isEmpty());
    ASSERT_FALSE(panel->runState().unfinished.empty());

    // For each change, at once: no picture, count, status, bar or run of the last job, and
    // the panel says it is reading.
    int n = 0;
    // Wrapped in std::function because two lambdas have two different types and the list needs
    // one. The size is changed first, then the file, and both changes must have the same effect.
    for (auto change : {std::function<void()>([&] { edit("sizeEdit")->setText(QStringLiteral("2")); }),
                        std::function<void()>([&] {
                            edit("fileNameEdit")->setText(files.write(
                                QStringLiteral("second.bin"), JobBytes(3).record(0, {5, 5}).record(0, {6, 6}).record(0, {7, 7}).bytes));
                        })}) {
        SCOPED_TRACE(n++);
        change();
        // Checked before any event loop runs, so the old picture has to go within the change
        // itself and not when the new one arrives.
        EXPECT_EQ(panel->picture(), nullptr);
        EXPECT_EQ(panel->shownText(), QStringLiteral("正在读取任务……"));
        EXPECT_TRUE(child<QLabel>(dlg, "startAtOf")->text().isEmpty());
        EXPECT_TRUE(dlg.statusText().isEmpty());
        EXPECT_TRUE(bar->text().isEmpty());
        EXPECT_EQ(bar->value(), 0);
        // With doneBefore at 0 the panel has no run to paint over the picture.
        EXPECT_EQ(panel->runState().doneBefore, 0);
        // Waits for the new picture, which ends the "reading" text and also gives the next change
        // of the loop something to remove.
        ASSERT_TRUE(shown.wait(5000));
        EXPECT_TRUE(panel->shownText().isEmpty());
    }
    EXPECT_EQ(child<QLabel>(dlg, "startAtOf")->text(), QStringLiteral("共 3"));
}

TEST_F(DialogFixture, TheResumeNoteDoesNotMoveThePreview)
{
    auto* panel = child<PreviewPanel>(dlg, "previewPanel");
    auto* note = child<QLabel>(dlg, "resumeNote");
    const QString job = files.write(QStringLiteral("two.bin"), JobBytes(2).record(0, {1, 1}).record(0, {2, 2}).bytes);
    CutterMode hangUp;
    // The hang-up on the first frame is the shortest way to an unfinished record, and so to a
    // note.
    hangUp.hangUpAfter = 0;
    VirtualCutter cutter(hangUp);
    ASSERT_TRUE(cutter.start());
    setFields(job, cutter.devicePath());
    // Lets pending layout work finish, here and after the run. A rectangle read earlier could be
    // one the layout was about to change anyway.
    QApplication::processEvents();
    const QRect before = panel->geometry();
    runCommand("cutPerformButton");
    ASSERT_FALSE(note->text().isEmpty());
    QApplication::processEvents();
    EXPECT_EQ(panel->geometry(), before);
}

TEST_F(DialogFixture, PreviewZoomsPansAndFits)
{
    auto* panel = child<PreviewPanel>(dlg, "previewPanel");
    QSignalSpy shown(panel, &PreviewPanel::pictureShown);
    setFields(files.write(QStringLiteral("z.bin"),
                          JobBytes(2).record(1, {-4000, -3000}).record(1, {4000, 3000}).bytes),
              QStringLiteral("1"), QStringLiteral("11.5"));
    ASSERT_TRUE(shown.wait(5000));
    const PictureView whole = panel->view();
    const QRect area = panel->drawingArea();
    // A quarter of the way in, and not the middle: zooming about the centre would keep the middle
    // still too, so only an off-centre point shows that the zoom follows the mouse.
    const QPoint at = area.topLeft() + QPoint(area.width() / 4, area.height() / 4);
    const QPointF under = whole.toUnits(at - area.topLeft(), area.size());

    // Two notches in: 1.25 x 1.25 closer, about the mouse, which keeps its point.
    QWheelEvent wheel(at, panel->mapToGlobal(at), {}, QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // One notch is 120 units, so 240 is two. Sent straight to the panel, the event is handled
    // before the call returns and the new view can be read at once.
    QApplication::sendEvent(panel, &wheel);
    const PictureView zoomed = panel->view();
    EXPECT_NEAR(zoomed.unitsPerPixel, whole.unitsPerPixel / 1.5625, 1e-9);
    const QPointF still = zoomed.toUnits(at - area.topLeft(), area.size());
    // The units under the pointer are compared in units and not in pixels, with a small tolerance
    // because the centre is recomputed in floating point.
    EXPECT_NEAR(still.x(), under.x(), 1e-6);
    EXPECT_NEAR(still.y(), under.y(), 1e-6);
    EXPECT_TRUE(panel->pointerText().startsWith(QStringLiteral("x ")));
    // A sharper picture of exactly that view follows.
    ASSERT_TRUE(shown.wait(5000));
    // The panel first stretches the picture it has and asks for a new one; the request inside the
    // new one must carry the view exactly, with no rounding.
    EXPECT_EQ(panel->picture()->request.view, zoomed);

    // Dragging 50 pixels right shows what lay 50 pixels to the left.
    QTest::mousePress(panel, Qt::LeftButton, {}, at);
    // A move names no button of its own but lists the left one as held. That list is what tells a
    // drag from a pointer merely passing over.
    QMouseEvent move(QEvent::MouseMove, at + QPoint(50, 0), panel->mapToGlobal(at + QPoint(50, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &move);
    QTest::mouseRelease(panel, Qt::LeftButton, {}, at + QPoint(50, 0));
    // The drawing follows the hand, so the centre of the view moves the other way, by 50 pixels'
    // worth of units at the zoomed scale.
    EXPECT_NEAR(panel->view().centerX, zoomed.centerX - 50 * zoomed.unitsPerPixel, 1e-6);

    // A double-click fits the whole job again.
    QTest::mouseDClick(panel, Qt::LeftButton, {}, at);
    // Exact equality: the fitted view is computed afresh and not reached by undoing the zoom,
    // which would leave rounding behind.
    EXPECT_EQ(panel->view(), whole);

    // With the focus, the keys do the same: + and - about the middle, 0 the whole job.
    panel->setFocus();
    QTest::keyClick(panel, Qt::Key_Plus);
    EXPECT_NEAR(panel->view().unitsPerPixel, whole.unitsPerPixel / 1.25, 1e-9);
    // The tolerance is a millionth of the width shown, so it grows with the job's units.
    EXPECT_NEAR(panel->view().centerX, whole.centerX, 1e-6 * whole.unitsPerPixel * area.width());
    QTest::keyClick(panel, Qt::Key_Minus);
    QTest::keyClick(panel, Qt::Key_Minus);
    // One step in and two steps out: 1/1.25 times 1.25 times 1.25 is 1.25. The view can therefore
    // go wider than the whole job, and 0 brings it back.
    EXPECT_NEAR(panel->view().unitsPerPixel, whole.unitsPerPixel * 1.25, 1e-9);
    QTest::keyClick(panel, Qt::Key_0);
    EXPECT_EQ(panel->view(), whole);
}

TEST_F(DialogFixture, PreviewFollowsARunAtAFewFramesASecond)
{
    CutterMode mode;
    mode.delayMs = 30;
    VirtualCutter cutter(mode);
    ASSERT_TRUE(cutter.start());
    JobBytes job(20);
    for (int i = 0; i < 20; ++i)
        job.record(i % 2 ? 1 : 2, {i, i, i + 1, i + 1});
    auto* panel = child<PreviewPanel>(dlg, "previewPanel");
    QSignalSpy shown(panel, &PreviewPanel::pictureShown);
    setFields(files.write(QStringLiteral("run.bin"), job.bytes), cutter.devicePath(), QStringLiteral("11.5"));
    ASSERT_TRUE(shown.wait(5000));

    // Counts the panel's paint events by watching them go by. Returning false lets each one
    // through, so the panel still paints as usual.
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            count += e->type() == QEvent::Paint;
            return false;
        }
    } paints;
    panel->installEventFilter(&paints);
    std::vector<qint64> done;
    bool sawInFlight = false;
    QTimer sample;
    // Samples the overlay every 5 ms, several times within the 30 ms a frame's answer is delayed,
    // so most steps of the run leave a trace.
    QObject::connect(&sample, &QTimer::timeout, [&] {
        done.push_back(panel->runState().doneBefore);
        sawInFlight = sawInFlight || panel->runState().inFlight.has_value();
    });
    QElapsedTimer clock;
    clock.start();
    sample.start(5);
    runCommand("cutPerformButton");
    sample.stop();
    const double seconds = clock.elapsed() / 1000.0;

    ASSERT_EQ(boxes.seen.size(), 1u);
    // Sorted means the count did not step back at any moment, although pictures and run states may
    // arrive separately.
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_GE(std::set<qint64>(done.begin(), done.end()).size(), 5u) << "the overlay moved on";
    EXPECT_TRUE(sawInFlight);
    // doneBefore is the number of the first record not yet behind the run, counted from 1. After
    // all 20 it is 21.
    EXPECT_EQ(panel->runState().doneBefore, 21) << "every record done at the end";
    EXPECT_FALSE(panel->runState().inFlight.has_value());
    // At most about 30 redraws a second, and some.
    EXPECT_GT(paints.count, 3);
    // The allowance grows with the time the run really took, so a slow machine does not fail it;
    // the 10 cover paints that have other causes, such as the end box closing.
    EXPECT_LE(paints.count, 30 * seconds + 10) << seconds << " s";
}

TEST_F(DialogFixture, LogKeepsTheLastLinesInOrderAndSavesThem)
{
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    // 2,500 frames, each a tx, two rx and two tones: 12,500 lines and the end.
    JobBytes job(2500);
    for (int i = 0; i < 2500; ++i)
        job.record(1, {i, -i});
    // Size 11.5 leaves the coordinates unscaled, so the last frame can be recognised in the log as
    // (2499, -2499).
    setFields(files.write(QStringLiteral("long.bin"), job.bytes), cutter.devicePath(), QStringLiteral("11.5"));
    QTest::mouseClick(button("logToggle"), Qt::LeftButton);
    auto* view = child<TrafficLog>(dlg, "logView");
    ASSERT_TRUE(view->isVisible());
    runCommand("cutPerformButton");

    TrafficLog& log = dlg.trafficLog();
    EXPECT_EQ(&log, view);
    // 2500 times 5 is 12,500, and the end line makes 12,501. The count includes lines that are no
    // longer kept.
    EXPECT_EQ(log.lineCount(), 12501);
    const QStringList kept = log.keptLines();
    // The oldest lines go first. The header text below gives 2,501 dropped of 12,501, so 10,000
    // are kept.
    ASSERT_EQ(kept.size(), TrafficLog::kKeptLines);
    EXPECT_TRUE(kept.last().endsWith(QStringLiteral("结束：已完成，2500 帧，全部已确认并完成")))
        << kept.last().toStdString();
    // The last frame was record 2500's, in order after everything before it.
    EXPECT_TRUE(kept[kept.size() - 6].contains(QStringLiteral("code 1 (2499, -2499)")))
        << kept[kept.size() - 6].toStdString();
    double before = 0;
    for (const QString& line : kept) {
        const double ms = line.section(QLatin1Char(' '), 0, 0).toDouble();
        // The first word of a line is its time in milliseconds. Sent, received and tone lines come
        // from different places, so the times show that they were merged in the right order.
        ASSERT_GE(ms, before) << line.toStdString();
        before = ms;
    }
    EXPECT_EQ(child<QLabel>(dlg, "logHeader")->text(),
              QStringLiteral("上一条命令的通讯：12,501 行，最早的 2,501 行已丢弃；时间单位为毫秒"));

    const QString saved = files.path(QStringLiteral("saved.log"));
    QString error;
    ASSERT_TRUE(log.save(saved, &error)) << error.toStdString();
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Read back as UTF-8 and split into lines, the file has to hold what the log keeps, line for
    // line; the empty piece after the last newline is skipped.
    EXPECT_EQ(QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts), kept);

    // The next command starts a log of its own, the panel shown or not.
    QTest::mouseClick(button("logToggle"), Qt::LeftButton);
    EXPECT_FALSE(view->isVisible());
    runCommand("setOriginButton");
    // A console command gets one reply and one tone, where a frame of a cut has two of each. The
    // log was hidden all along, so lines are collected whether it is visible or not.
    EXPECT_EQ(log.keptLines().size(), 4); // tx, rx, tone, end
    EXPECT_TRUE(log.keptLines()[0].endsWith(QStringLiteral("tx FE FE FE 68 0C 0C 16  code 12")));
}

TEST_F(DialogFixture, EndReportDoesNotHideSilence)
{
    // Eight frames, the first of code 1 with Blade Enter ticked; "some" answers the first five
    // and then nothing; "unfinished" takes every frame and never says one is done.
    JobBytes job(8);
    for (int i = 0; i < 8; ++i)
        job.record(i == 0 ? 1 : 0, {i, i});
    const QString path = files.write(QStringLiteral("eight.bin"), job.bytes);
    auto* start = child<QSpinBox>(dlg, "startAtSpin");
    auto* blade = child<QCheckBox>(dlg, "bladeEnterCheck");
    auto* panel = child<PreviewPanel>(dlg, "previewPanel");
    // Two things are counted apart: whether a frame was acknowledged, and whether its record was
    // reported done. The cases set them against each other, and only the second decides the resume
    // point and the ranges in the preview.
    struct Case {
        const char* name;
        CutterMode mode;
        QMessageBox::Icon icon;
        int done;           // records the cutter reported done
        QString faults;     // what it left undone
        int startAt;        // what the next run would start at
        bool bladeAgain;    // record 1 is sent again, so as 15 again
        RecordRanges unfinished; // as the preview paints them
    };
    CutterMode some, none, unfinished;
    // Frames 1 to 5 are answered and 6 to 8 are not, so five records are done and the next run
    // would start at 6.
    some.silentFrom = 5;
    none.reply = CutterMode::Reply::Refuse;
    // The replies are cut to 6 bytes: the frames still count as acknowledged, as the expected text
    // speaks of records alone, but the report that a record is done never gets through.
    unfinished.shortReply = 6;
    const Case cases[] = {
        {"all acknowledged", {}, QMessageBox::NoIcon, 8, {}, 1, false, {}},
        {"some", some, QMessageBox::Warning, 5,
         QStringLiteral("8 帧中有 3 帧未被确认。8 条记录中有 3 条未报告完成。"), 6, false, {{6, 8}}},
        // Refused, yet each second reply says done: nothing to resume.
        {"none", none, QMessageBox::Warning, 8, QStringLiteral("8 帧中有 8 帧未被确认。"), 1, false, {}},
        {"unfinished", unfinished, QMessageBox::Warning, 0,
         QStringLiteral("8 条记录中有 8 条未报告完成。"), 1, true, {{1, 8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualCutter cutter(c.mode);
        ASSERT_TRUE(cutter.start());
        boxes.seen.clear();
        setFields(path, cutter.devicePath());
        // Put back for each case, since the one before may have left a resume point and a changed
        // Blade Enter box. It comes after setFields, because a new port brings up its own place.
        start->setValue(1);
        blade->setChecked(true);
        runCommand("cutPerformButton");
        ASSERT_EQ(boxes.seen.size(), 1u);
        // "完成！" as ever, then the same story as the bar: the records done, the time taken,
        // and what the cutter left undone.
        EXPECT_EQ(boxes.seen[0].text, QStringLiteral("完成！"));
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("kerfline"));
        EXPECT_TRUE(boxes.seen[0].captionFits);
        EXPECT_EQ(boxes.seen[0].icon, c.icon);
        const QString& told = boxes.seen[0].informative;
        // The time begins with "0:0", which holds for any run under ten seconds, so the check does
        // not depend on how fast the machine is.
        EXPECT_TRUE(told.startsWith(QStringLiteral("已完成记录：%1 / 8。用时：0:0").arg(c.done))) << told.toStdString();
        // With nothing left undone the text has to stop after the time; otherwise the fault
        // sentences must be the very end, with nothing behind them.
        EXPECT_TRUE(told.endsWith(c.faults.isEmpty() ? QStringLiteral("。") : QStringLiteral("。") + c.faults))
            << told.toStdString();
        EXPECT_EQ(child<QProgressBar>(dlg, "progressBar")->text(), QStringLiteral("%1 / 8").arg(c.done));
        if (!c.faults.isEmpty()) {
            EXPECT_EQ(dlg.statusText(), c.faults) << "the status line keeps it";
        }
        EXPECT_EQ(start->value(), c.startAt);
        // In the refused case record 1 was still reported done as code 15, so the swap is used up
        // and the box is cleared. It stays ticked only where record 1 has to go out again.
        EXPECT_EQ(blade->isChecked(), c.bladeAgain);
        EXPECT_EQ(panel->runState().unfinished, c.unfinished);
        // Counts the records sent, whatever the cutter said of them. The unfinished ranges are
        // kept separately and tell which of those 8 did not get done.
        EXPECT_EQ(panel->runState().doneBefore, 9) << "every record was sent";
        EXPECT_EQ(child<QLabel>(dlg, "resumeNote")->text().isEmpty(), c.unfinished.empty());
    }
    // A console command shows "receive" when acknowledged, and says so when not.
    for (bool refused : {false, true}) {
        CutterMode mode;
        if (refused)
            mode.reply = CutterMode::Reply::Refuse;
        VirtualCutter cutter(mode);
        ASSERT_TRUE(cutter.start());
        boxes.seen.clear();
        setFields(path, cutter.devicePath());
        runCommand("resetRelayButton");
        // The same two commands' worth of outcome without a box: a console command reports in the
        // status line in both cases.
        EXPECT_EQ(dlg.statusText(), refused ? QStringLiteral("切割机未确认该命令。") : QStringLiteral("receive"));
        EXPECT_TRUE(boxes.seen.empty());
    }
}

TEST_F(DialogFixture, StopAndFailureOfferWhereToResume)
{
    auto* start = child<QSpinBox>(dlg, "startAtSpin");
    auto* blade = child<QCheckBox>(dlg, "bladeEnterCheck");
    auto* panel = child<PreviewPanel>(dlg, "previewPanel");
    QSignalSpy shown(panel, &PreviewPanel::pictureShown);
    // Record 2 is the first code 1: it goes out as 15, and the cutter hangs up on it.
    const QString path = files.write(QStringLiteral("six.bin"), sixRecordsBladeAtTwo());
    CutterMode hangUp;
    hangUp.hangUpAfter = 1;
    VirtualCutter failing(hangUp);
    ASSERT_TRUE(failing.start());
    setFields(path, failing.devicePath());
    // The total beside the start field comes with the picture, because the record count is known
    // only once the file has been read.
    ASSERT_TRUE(shown.wait(5000));
    EXPECT_EQ(child<QLabel>(dlg, "startAtOf")->text(), QStringLiteral("共 6"));
    blade->setChecked(true);
    runCommand("cutPerformButton");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.seen[0].informative,
              QStringLiteral("从第 2 条记录继续。该记录已发送但未完成：可能已切割了一部分。"));
    EXPECT_EQ(start->value(), 2);
    EXPECT_TRUE(blade->isChecked()) << "record 2 goes out again, so as 15 again";
    // The focus rule holds after a failure as it does after a stop: the operator is taken to the
    // number that says where to go on.
    EXPECT_EQ(dlg.focusWidget(), start) << "not CUT Perform, which Enter would start again";

    // From there on a cutter that answers records 2 and 3, then waits on 4: Stop while it
    // waits leaves record 4 to resume at.
    CutterMode stalls;
    // Counted from this cutter's first frame. The run starts at record 2, so its two answered
    // frames are records 2 and 3 and the silent one is record 4.
    stalls.silentFrom = 2;
    VirtualCutter cutter(stalls);
    ASSERT_TRUE(cutter.start());
    dlg.setLinkTimeouts({}); // the real wait: only the stop ends it
    boxes.seen.clear();
    child<QComboBox>(dlg, "comPortCombo")->setEditText(cutter.devicePath());
    QSignalSpy finished(&dlg, &CkerflineDlg::commandFinished);
    QTest::mouseClick(button("cutPerformButton"), Qt::LeftButton);
    ASSERT_TRUE(cutter.waitForFrames(3, 5000));
    // Byte 4 of a frame is its code. The tick kept by the failed run makes this first frame a 15
    // again.
    EXPECT_EQ(static_cast<quint8>(cutter.frames()[0].raw[4]), 15);
    QTest::mouseClick(button("stopButton"), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(5000));
    dlg.setLinkTimeouts(shortTimeouts());
    EXPECT_TRUE(boxes.seen.empty());
    // Six records less the three done leaves 3.
    EXPECT_EQ(dlg.statusText(), QStringLiteral("已停止 3,")) << "record 4 in flight, 5 and 6 not read";
    EXPECT_EQ(start->value(), 4);
    EXPECT_EQ(child<QLabel>(dlg, "resumeNote")->text(),
              QStringLiteral("从第 4 条记录继续。该记录已发送但未完成：可能已切割了一部分。"));
    EXPECT_FALSE(blade->isChecked()) << "record 2 went out as 15 and is done";
    EXPECT_EQ(dlg.focusWidget(), start);

    // Running on to the end puts the field back to 1.
    VirtualCutter good;
    ASSERT_TRUE(good.start());
    child<QComboBox>(dlg, "comPortCombo")->setEditText(good.devicePath());
    runCommand("cutPerformButton");
    EXPECT_EQ(start->value(), 1);
    EXPECT_TRUE(child<QLabel>(dlg, "resumeNote")->text().isEmpty());

    // A start the job no longer has (it shrank on disk) is refused with a box.
    start->setValue(6);
    // Written behind the dialog's back, with the name unchanged, so the start field still holds a
    // number that was valid for the six records. The count has to be checked against the file when
    // the run starts.
    files.write(QStringLiteral("six.bin"), JobBytes(3).record(0, {1, 1}).record(9).record(9).bytes);
    boxes.seen.clear();
    const int framesBefore = good.frameCount();
    runCommand("cutPerformButton");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("错误"));
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("起始记录无效：6\n任务文件 %1 共有 3 条记录。").arg(path));
    // The refusal comes before anything is sent.
    EXPECT_EQ(good.frameCount(), framesBefore);

    // A new file name starts again at 1.
    start->setValue(2);
    // The changed name belongs to no file. The start goes back to 1 all the same, since it depends
    // on the name having changed and not on a job being found.
    edit("fileNameEdit")->setText(path + QStringLiteral("x"));
    EXPECT_EQ(start->value(), 1);
}

TEST(PortList, EachPortOnceInTheFieldsOwnForm)
{
    // /dev/ttyS0 found twice, and a port without a name.
    const QList<SerialPortInfo> ports = {{QStringLiteral("/dev/ttyS0"), {}},
                                         {QStringLiteral("/dev/ttyS0"), {}},
                                         {{}, QStringLiteral("no name")}};
    const QList<PortList::Entry> entries = PortList::entriesFor(ports);
    // The double is listed once and the port without a name not at all, which leaves one; the
    // built-in "sim" is added behind it.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].field, QStringLiteral("1"));
    EXPECT_EQ(entries[0].label, QStringLiteral("1 (/dev/ttyS0)"));
    EXPECT_EQ(entries[1].field, QStringLiteral("sim"));

    // COM ports as Windows users know them, the number in the field.
    const QList<PortList::Entry> com = PortList::entriesFor(
        {{QStringLiteral("COM3"), QStringLiteral("USB-SERIAL CH340")}, {QStringLiteral("COM12"), {}}});
    // At least two, as the two COM ports given are what matters here and entries may follow them.
    ASSERT_GE(com.size(), 2);
    // The field gets the bare number and the list shows the description after a dash. COM12 has no
    // description, so its label has no dash either.
    EXPECT_EQ(com[0], (PortList::Entry{QStringLiteral("3"), QStringLiteral("COM3 \u2014 USB-SERIAL CH340")}));
    EXPECT_EQ(com[1], (PortList::Entry{QStringLiteral("12"), QStringLiteral("COM12")}));
}

TEST(PortList, ScansOnlyOnceTheWindowShowsThenWhenTheListOpensOrDevicesChange)
{
    CkerflineDlg dlg;
    auto* combo = dlg.findChild<QComboBox*>(QStringLiteral("comPortCombo"));
    // Connected before the window is shown, so that a scan made too early would be counted.
    QSignalSpy scanned(&dlg.portList(), &PortList::scanned);
    QCoreApplication::processEvents(); // whatever was queued has run
    EXPECT_EQ(combo->count(), 0) << "nothing is looked for before the window shows";
    EXPECT_TRUE(scanned.isEmpty());
    dlg.show();
    ASSERT_TRUE(scanned.wait(5000));
    ASSERT_GE(combo->count(), 1);
    // Item data holds the form for the field, while the item text is for reading. "sim" is the
    // last entry whatever ports this machine has.
    EXPECT_EQ(combo->itemData(combo->count() - 1).toString(), QStringLiteral("sim"));
    EXPECT_EQ(combo->currentText(), QStringLiteral("1")) << "what was typed stays";

    // Picking an entry from the open list puts the field's own form in the field; the list
    // opening looks again.
    combo->showPopup();
    EXPECT_TRUE(scanned.wait(5000)) << "the list opening looks again";
    QAbstractItemView* list = combo->view();
    ASSERT_TRUE(list->isVisible());
    // Chooses the last entry, "sim", because it exists on every machine, and takes it with Return
    // as the keyboard would.
    list->setCurrentIndex(list->model()->index(combo->count() - 1, 0));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(combo->currentText(), QStringLiteral("sim"));

    // A device node that comes while idle is looked at; one that comes during a run waits.
    if (::geteuid() != 0 || !QFileInfo(QStringLiteral("/dev")).isWritable())
        GTEST_SKIP() << "cannot make a node under /dev here";
    // The process number keeps two runs of these tests on one machine from using the same name.
    const QString node = QStringLiteral("/dev/kerfline-test-%1").arg(::getpid());
    // Counted before the node is made, because the dialog may notice it while the file is still
    // being opened.
    const int before = static_cast<int>(scanned.size());
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement. A plain file is enough, as it is the change in /dev that is noticed.
    QFile(node).open(QIODevice::WriteOnly);
    EXPECT_TRUE(QTest::qWaitFor([&] { return scanned.size() > before; }, 5000));
    QFile::remove(node);
    // Taking the node away is a change too and brings a scan of its own. It has to be over before
    // the pause, or it would be counted as one made while paused.
    ASSERT_TRUE(scanned.wait(5000));
    dlg.portList().setPaused(true);
    const int paused = static_cast<int>(scanned.size());
    QFile(node).open(QIODevice::WriteOnly);
    // Seen, and kept for later: no scan while paused.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.portList().scanWaiting(); }, 5000));
    EXPECT_EQ(scanned.size(), paused);
    dlg.portList().setPaused(false);
    // The scan held back comes by itself on resuming; nothing has to change in /dev a second time.
    EXPECT_TRUE(scanned.wait(5000));
    QFile::remove(node);
}

TEST_F(DialogFixture, ThePortFieldKeepsWhatIsTyped)
{
    auto* combo = child<QComboBox>(dlg, "comPortCombo");
    QSignalSpy scanned(&dlg.portList(), &PortList::scanned);
    // The scan fills the list, so it has to be over before entries are added by hand, which it
    // might otherwise replace.
    ASSERT_TRUE(scanned.wait(5000));
    combo->addItem(QStringLiteral("1 (/dev/ttyS0)"), QStringLiteral("1")); // as a machine with one has it
    combo->addItem(QStringLiteral("COM7"), QStringLiteral("7")); // as Windows lists one it knows nothing of
    // Each text is one that an editable combo box could be tempted to finish or correct: "1" and
    // "s" begin a listed entry, and "com7" matches "COM7" apart from case, which Qt's default
    // completer ignores.
    for (const char* typed : {"1", "sim", "s", "/dev/tty", "COM7", "com7"}) {
        SCOPED_TRACE(typed);
        combo->lineEdit()->clear();
        combo->setFocus();
        // Typed key by key, since setEditText would go past the completer.
        QTest::keyClicks(combo, QString::fromLatin1(typed));
        EXPECT_EQ(combo->currentText(), QString::fromLatin1(typed));
        QTest::keyClick(combo, Qt::Key_Tab); // leaving the field completes nothing either
        EXPECT_EQ(combo->currentText(), QString::fromLatin1(typed));
        ASSERT_TRUE(dlg.UpdateData(true));
        // The member is what a command opens, so it is checked as well as the text on show.
        EXPECT_EQ(dlg.m_strComPort, QString::fromLatin1(typed));
    }
}

// Qt's settings and the journal in a folder of the test's own, for the dialogs made while it
// lives.
struct RememberedSettings {
    JobFiles folder;
    // Initialised before the constructor's body puts its own value into the variable, so this is
    // the value from before, which the destructor writes back.
    QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    RememberedSettings()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path(QString()));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path(QString()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder.path(QStringLiteral("data"))));
        // Remembering is off unless asked for, so other tests neither read nor leave settings. The
        // paths are set first, so nothing is remembered in the wrong folder.
        Remembered::setEnabled(true);
    }
    ~RememberedSettings()
    {
        // Turned off before the folder goes, which is destroyed after this body has run.
        Remembered::setEnabled(false);
        qputenv("XDG_DATA_HOME", dataHome);
    }
    QString file() const { return QSettings().fileName(); }
};


// "Start at record" holds what was typed or offered, as it was: a number past the job's end
// is refused by CUT Perform with its reason, never clipped, and a place offered for a long
// job is not cut down to the length of the job shown before it.
TEST(Remembered, TheStartIsNeverChangedBehindTheOperatorsBack)
{
    // Declared before the dialog, so the dialog is made and destroyed while the folder and the
    // setting are in force. This is also why the test cannot use the fixture, whose dialog exists
    // before the body starts.
    RememberedSettings settings;
    BoxAnswerer boxes;
    JobFiles files;
    RecordingEvents beeper;
    CkerflineDlg dlg;
    dlg.setBeeper(beeper);
    dlg.setLinkTimeouts(shortTimeouts());
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const auto edit = [&](const char* name) { return child<QLineEdit>(dlg, name); };
    const auto runCommand = [&](const char* name) {
        QSignalSpy finished(&dlg, &CkerflineDlg::commandFinished);
        QTest::mouseClick(child<QPushButton>(dlg, name), Qt::LeftButton);
        if (dlg.isRunning()) {
            EXPECT_TRUE(finished.wait(20000));
        }
    };
    auto* start = child<QSpinBox>(dlg, "startAtSpin");
    auto* panel = child<PreviewPanel>(dlg, "previewPanel");
    const QString small = files.write(QStringLiteral("small.bin"), sixRecordsBladeAtTwo());
    const QString large = files.write(QStringLiteral("large.bin"), straightJob(300));
    // The station "sim" throughout: the program's own cutter, made anew after it hangs up.
    installInProcessCutter();
    const QString frames = files.path(QStringLiteral("frames.log"));
    const auto framesSent = [&] {
        // The cutter logs every frame it receives as an "rx " line, so counting those counts the
        // frames sent. A log that does not exist yet counts as 0.
        QFile f(frames);
        return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count("rx ")) : 0;
    };
    // A run of the large job that the cutter hangs up on at record 296 leaves its place.
    qputenv("KERFLINE_SIM_OPTIONS", "--hang-up-after 295");
    edit("fileNameEdit")->setText(large);
    child<QComboBox>(dlg, "comPortCombo")->setEditText(QStringLiteral("sim"));
    runCommand("cutPerformButton");
    // 295 records were answered and the 296th was in flight at the hang-up, so that one is
    // offered.
    ASSERT_EQ(start->value(), 296);
    // The hang-up option is gone, so the cutter made for the next command answers to the end and
    // writes the log that framesSent reads.
    qputenv("KERFLINE_SIM_OPTIONS", QFile::encodeName(QStringLiteral("--log ") + frames));
    struct Row {
        const char* what;
        QString job;
        int typed;  // 0: as offered
        int field;  // what the field shows before CUT
        int frames; // what CUT sends; -1: refused, with the reason
    };
    // The second row goes from 6 records to 300 with a place at 296: had the field been limited to
    // the 6 records still on show, 296 would have been cut down. From 296 to 300 makes 5 frames.
    for (const Row& r : {Row{"typed past the end", small, 9, 9, -1},
                         Row{"switched from a small job to a large one with a place", large, 0, 296, 5},
                         Row{"typed past the end of the large one", large, 5000, 5000, -1}}) {
        SCOPED_TRACE(r.what);
        // The third row stays on the same job. Setting an equal text changes nothing and would
        // bring no signal, so the waits are skipped with it.
        if (edit("fileNameEdit")->text() != r.job) {
            QSignalSpy place(&dlg, &CkerflineDlg::placeShown);
            QSignalSpy shown(panel, &PreviewPanel::pictureShown);
            edit("fileNameEdit")->setText(r.job);
            // The place and the picture come in no fixed order, and one can arrive during the wait
            // for the other, hence the count is looked at before waiting.
            ASSERT_TRUE(place.count() > 0 || place.wait(5000));
            ASSERT_TRUE(shown.count() > 0 || shown.wait(5000));
        }
        if (r.typed)
            start->setValue(r.typed);
        EXPECT_EQ(start->value(), r.field);
        // The style sheet is empty while the number fits the job; a number past the end is marked
        // before CUT is pressed, and yet left as typed.
        EXPECT_EQ(start->styleSheet().isEmpty(), r.frames >= 0) << "red when past the end";
        boxes.seen.clear();
        const int before = framesSent();
        runCommand("cutPerformButton");
        // One box in either case: the refusal, or the report at the end of the run.
        ASSERT_EQ(boxes.seen.size(), 1u);
        if (r.frames < 0) {
            EXPECT_TRUE(boxes.seen[0].text.startsWith(QStringLiteral("起始记录无效：%1").arg(r.field)))
                << boxes.seen[0].text.toStdString();
            EXPECT_EQ(framesSent(), before);
            EXPECT_EQ(start->value(), r.field);
        } else {
            EXPECT_EQ(boxes.seen[0].text, QStringLiteral("完成！"));
            EXPECT_EQ(framesSent() - before, r.frames);
        }
    }
    // Removed so that later tests with the built-in cutter do not inherit the log option.
    qunsetenv("KERFLINE_SIM_OPTIONS");
}

TEST(Remembered, FieldsWindowLogAndTheResumePointOfTheSameJob)
{
    RememberedSettings settings;
    BoxAnswerer boxes;
    JobFiles files;
    const QString path = files.write(QStringLiteral("six.bin"), sixRecordsBladeAtTwo());
    CutterMode hangUp;
    hangUp.hangUpAfter = 1;
    VirtualCutter cutter(hangUp);
    ASSERT_TRUE(cutter.start());
    // Outlives the block below, so the size can be compared after the first dialog is gone.
    QRect geometry;
    {
        CkerflineDlg dlg;
        dlg.setLinkTimeouts(shortTimeouts());
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        dlg.findChild<QComboBox*>(QStringLiteral("comPortCombo"))->setEditText(cutter.devicePath());
        dlg.findChild<QLineEdit*>(QStringLiteral("sizeEdit"))->setText(QStringLiteral("2.5"));
        dlg.findChild<QCheckBox*>(QStringLiteral("bladeEnterCheck"))->setChecked(true);
        QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("logToggle")), Qt::LeftButton);
        // Moved a little, so the window is no longer where it opened by itself.
        dlg.move(dlg.pos() + QPoint(7, 5));
        QSignalSpy finished(&dlg, &CkerflineDlg::commandFinished);
        QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("cutPerformButton")), Qt::LeftButton);
        ASSERT_TRUE(finished.wait(10000));
        ASSERT_EQ(dlg.findChild<QSpinBox*>(QStringLiteral("startAtSpin"))->value(), 2);
        geometry = dlg.geometry();
        QTest::keyClick(&dlg, Qt::Key_Escape); // closes an idle dialog, losing nothing
        EXPECT_FALSE(dlg.isVisible());
    }
    EXPECT_TRUE(QFileInfo::exists(settings.file())) << settings.file().toStdString();

    // Stands for a new start of the program: a fresh dialog with nothing but the settings and the
    // journal to go by. The check runs once the place has been shown, as the journal is asked in
    // the background.
    auto reopened = [&](auto check) {
        CkerflineDlg dlg;
        dlg.show();
        ASSERT_TRUE(placeShown(dlg));
        check(dlg);
        dlg.reject();
    };
    reopened([&](CkerflineDlg& dlg) {
        EXPECT_EQ(dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), path);
        EXPECT_EQ(dlg.findChild<QComboBox*>(QStringLiteral("comPortCombo"))->currentText(), cutter.devicePath());
        EXPECT_EQ(dlg.findChild<QLineEdit*>(QStringLiteral("sizeEdit"))->text(), QStringLiteral("2.5"));
        EXPECT_TRUE(dlg.findChild<QCheckBox*>(QStringLiteral("bladeEnterCheck"))->isChecked())
            << "record 2, the blade's, goes again as Blade Enter: the station keeps the box";
        EXPECT_TRUE(dlg.findChild<QPushButton*>(QStringLiteral("logToggle"))->isChecked());
        // Only the size is compared; where the window lands is up to the platform.
        EXPECT_EQ(dlg.geometry().size(), geometry.size());
        EXPECT_EQ(dlg.findChild<QSpinBox*>(QStringLiteral("startAtSpin"))->value(), 2);
        EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("resumeNote"))->text(),
                  QStringLiteral("从第 2 条记录继续。该记录已发送但未完成：可能已切割了一部分。"));
    });

    // Bytes after the job's last record are not the job: the offer holds.
    files.write(QStringLiteral("six.bin"), sixRecordsBladeAtTwo() + QByteArray(1, '\0'));
    reopened([&](CkerflineDlg& dlg) {
        EXPECT_EQ(dlg.findChild<QSpinBox*>(QStringLiteral("startAtSpin"))->value(), 2);
    });
    // Another drawing under the same name drops it, saying why.
    QByteArray other = sixRecordsBladeAtTwo();
    // The length is the same and one byte differs, so a comparison of sizes would take it for the
    // old job. The offer above also survived a rewritten file, so the date of the file does not
    // decide either.
    other[other.size() - 1] = '\x7f';
    files.write(QStringLiteral("six.bin"), other);
    reopened([&](CkerflineDlg& dlg) {
        EXPECT_EQ(dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), path);
        EXPECT_EQ(dlg.findChild<QSpinBox*>(QStringLiteral("startAtSpin"))->value(), 1);
        EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("resumeNote"))->text(),
                  QStringLiteral("任务文件在其运行停在第 2 条记录之后已被更改：它不是被切割的那个任务，从第 1 条记录开始。"));
    });
}

TEST(Remembered, NothingIsReadOrWrittenUnlessEnabled)
{
    RememberedSettings settings;
    {
        // Written straight through QSettings, as if an earlier session had left it. The inner
        // scope matters: its destructor writes the file, which is read just below.
        QSettings s;
        s.setValue(QStringLiteral("fields/fileName"), QStringLiteral("kept.bin"));
    }
    const QByteArray before = [&] {
        QFile f(settings.file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // An empty file would make the comparison at the end pass without meaning anything.
    ASSERT_FALSE(before.isEmpty());
    Remembered::setEnabled(false);
    {
        CkerflineDlg dlg;
        dlg.show();
        EXPECT_EQ(dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), QStringLiteral("1.bin"));
        // With remembering on, this change would be saved. The dialog is also closed properly,
        // which is the other moment at which fields are kept.
        dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("other.bin"));
        dlg.reject();
    }
    QFile f(settings.file());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Byte for byte, so not even a rewrite with the same values in another order would pass.
    EXPECT_EQ(f.readAll(), before);
}

namespace {

// Where the next start of the program offers to go on with the job it shows.
std::pair<qint64, QString> placeOnNextStart()
{
    // A second dialog in the same process takes the part of the next start. The one that ran the
    // job must already be destroyed, so callers close its scope first.
    CkerflineDlg dlg;
    dlg.show();
    // EXPECT, because ASSERT cannot be used in a function that returns a value. If no place comes,
    // what the fields hold at that moment is returned.
    EXPECT_TRUE(placeShown(dlg));
    std::pair<qint64, QString> place{dlg.findChild<QSpinBox*>(QStringLiteral("startAtSpin"))->value(),
                                     dlg.findChild<QLabel*>(QStringLiteral("resumeNote"))->text()};
    dlg.reject();
    return place;
}
} // namespace

// A window per cutter: each keeps its own fields as the operator changes them, whatever
// becomes of the windows, and none opens silently on a port another window drives.
TEST(Remembered, EachPortIsAStationOfItsOwn)
{
    RememberedSettings settings;
    JobFiles files;
    const QString ports[] = {QStringLiteral("/dev/ttyKF1"), QStringLiteral("/dev/ttyKF2")};
    const QString jobs[] = {files.write(QStringLiteral("a.bin"), straightJob(2)),
                            files.write(QStringLiteral("b.bin"), straightJob(3))};
    const QString sizes[] = {QStringLiteral("2"), QStringLiteral("3.5")};
    auto opened = [](const QString& port, const QString& job = {}) {
        StartOptions asked;
        asked.port = port;
        asked.job = job;
        // The options are one set for the whole process and are read while the dialog is
        // constructed. They are cleared straight after that, so the next window does not take over
        // this one's port.
        StartOptions::setCurrent(asked);
        auto dlg = std::make_unique<CkerflineDlg>();
        StartOptions::setCurrent({});
        dlg->show();
        return dlg;
    };
    {
        // Two windows open at the same time, and the scope ends them without closing them first,
        // as if they had been taken away.
        std::unique_ptr<CkerflineDlg> windows[2];
        for (int i = 0; i < 2; ++i) {
            windows[i] = opened(ports[i], jobs[i]);
            windows[i]->findChild<QLineEdit*>(QStringLiteral("sizeEdit"))->setText(sizes[i]);
        }
        windows[1]->findChild<QCheckBox*>(QStringLiteral("bladeEnterCheck"))->setChecked(true);
        // Kept while the windows are open: a window killed now loses nothing.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            // Asked from the store and not from the windows. The checks on size and Blade Enter
            // together show that the two stations do not overwrite each other.
            return Remembered::station(ports[0]).size == sizes[0] &&
                   Remembered::station(ports[1]).size == sizes[1] && Remembered::station(ports[1]).bladeEnter;
        }, 5000));
        // A third window is not given a port the others drive, and says why.
        const auto third = opened({});
        // Without a port asked for, the window would take up the last one used. That is ports[1],
        // which is open already, so the field stays empty and the notice names it.
        EXPECT_TRUE(third->findChild<QComboBox*>(QStringLiteral("comPortCombo"))->currentText().isEmpty());
        EXPECT_EQ(third->findChild<QLabel*>(QStringLiteral("noticeLine"))->text(),
                  QStringLiteral("%1 已在另一个 kerfline 窗口中打开：请选择本窗口所驱动切割机的端口。").arg(ports[1]));
        const auto fourth = opened(ports[0]);
        // Here the port was asked for by name. The notice is the shorter one, without the request
        // to choose another port.
        EXPECT_EQ(fourth->findChild<QLabel*>(QStringLiteral("noticeLine"))->text(),
                  QStringLiteral("%1 已在另一个 kerfline 窗口中打开。").arg(ports[0]));
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto dlg = opened(ports[i]);
        EXPECT_EQ(dlg->findChild<QComboBox*>(QStringLiteral("comPortCombo"))->currentText(), ports[i]);
        EXPECT_EQ(dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), jobs[i]);
        EXPECT_EQ(dlg->findChild<QLineEdit*>(QStringLiteral("sizeEdit"))->text(), sizes[i]);
        // True for the second window alone; its tick must not have spread to the first one's
        // station.
        EXPECT_EQ(dlg->findChild<QCheckBox*>(QStringLiteral("bladeEnterCheck"))->isChecked(), i == 1);
    }
}

// Settings an older kerfline wrote, its places among them: read once, each place moved into
// the journal, as long as its job is still the file it was.
TEST(Remembered, AnOlderProgramsPlacesMoveIntoTheJournal)
{
    RememberedSettings settings;
    JobFiles files;
    const QString port = QStringLiteral("/dev/ttyKF3");
    const QString kept = files.write(QStringLiteral("kept.bin"), straightJob(5));
    const QString changed = files.write(QStringLiteral("changed.bin"), straightJob(5));
    {
        // Writes the keys as the older layout has them: one set of fields, and an array of jobs
        // with the place, length and date of each.
        QSettings s;
        s.setValue(QStringLiteral("fields/comPort"), port);
        s.setValue(QStringLiteral("fields/fileName"), kept);
        s.setValue(QStringLiteral("fields/size"), QStringLiteral("2"));
        s.beginWriteArray(QStringLiteral("jobs"), 2);
        const QString jobs[] = {kept, changed};
        for (int i = 0; i < 2; ++i) {
            const QFileInfo info(jobs[i]);
            s.setArrayIndex(i);
            s.setValue(QStringLiteral("path"), jobs[i]);
            s.setValue(QStringLiteral("resumeSize"), QStringLiteral("2"));
            // Length and date stand for the file's identity in this layout, which has nothing on
            // its contents.
            s.setValue(QStringLiteral("length"), info.size());
            s.setValue(QStringLiteral("modified"), info.lastModified().toMSecsSinceEpoch());
            s.setValue(QStringLiteral("startAt"), 3);
            s.setValue(QStringLiteral("sentBefore"), true);
        }
        s.endArray();
    }
    // Six records where the entry says five, so the length no longer matches and this place must
    // not be moved over.
    files.write(QStringLiteral("changed.bin"), straightJob(6));
    // Twice, because the first start moves the place and empties the settings. The second has only
    // the journal left to find it in.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        CkerflineDlg dlg;
        dlg.show();
        ASSERT_TRUE(placeShown(dlg));
        EXPECT_EQ(dlg.findChild<QComboBox*>(QStringLiteral("comPortCombo"))->currentText(), port);
        EXPECT_EQ(dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), kept);
        EXPECT_EQ(dlg.findChild<QSpinBox*>(QStringLiteral("startAtSpin"))->value(), 3);
        EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("resumeNote"))->text(),
                  QStringLiteral("从第 3 条记录继续。该记录已发送但未完成：可能已切割了一部分。"));
        dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(changed);
        ASSERT_TRUE(placeShown(dlg));
        EXPECT_EQ(dlg.findChild<QSpinBox*>(QStringLiteral("startAtSpin"))->value(), 1);
        // The field is remembered on closing, so the job that the second start is expected to show
        // has to be put back.
        dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(kept);
        dlg.reject();
        // QSettings numbers arrays from 1 in its keys, so this is the entry written with index 0
        // above.
        EXPECT_FALSE(QSettings().contains(QStringLiteral("jobs/1/startAt"))) << "read once";
    }
}

// However the program is left, the next start offers the run's place: the cutter below
// answers three frames and then waits, with the fourth frame in flight.
TEST(Remembered, TheRunsPlaceIsKeptOnEveryWayOut)
{
    RememberedSettings settings;
    // Turns SIGTERM into an orderly end. Without it the raise() below would simply kill the test
    // program.
    TerminationSignal::install();
    JobFiles files;
    const QString job = files.write(QStringLiteral("ten.bin"), straightJob(10));
    const QString inFlight = QStringLiteral("从第 4 条记录继续。该记录已发送但未完成：可能已切割了一部分。");
    // The four ways differ in who ends the run: the operator through the question, the system,
    // nobody yet, or the operator who then types a number of his own.
    enum class Way { CloseAndYes, Terminate, KeptAsItRuns, EnterInTheStartField };
    for (Way way : {Way::CloseAndYes, Way::Terminate, Way::KeptAsItRuns, Way::EnterInTheStartField}) {
        SCOPED_TRACE(static_cast<int>(way));
        CutterMode stalls;
        stalls.silentFrom = 3;
        VirtualCutter cutter(stalls);
        ASSERT_TRUE(cutter.start());
        BoxAnswerer boxes;
        SilentBeeper silent;
        {
            CkerflineDlg dlg;
            dlg.setBeeper(silent);
            dlg.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
            dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(job);
            dlg.findChild<QComboBox*>(QStringLiteral("comPortCombo"))->setEditText(cutter.devicePath());
            // The pass before may have left a place for this job, and every pass has to run from
            // record 1 for the fourth frame to be record 4.
            dlg.findChild<QSpinBox*>(QStringLiteral("startAtSpin"))->setValue(1);
            QSignalSpy finished(&dlg, &CkerflineDlg::commandFinished);
            QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("cutPerformButton")), Qt::LeftButton);
            // Three frames are answered and the fourth has arrived, so record 4 is in flight in
            // every one of the ways. The dialog still has its real time-outs, so it stays that way
            // until something ends the run.
            ASSERT_TRUE(cutter.waitForFrames(4, 5000));
            switch (way) {
            case Way::CloseAndYes:
                QTest::keyClick(&dlg, Qt::Key_Escape);
                ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }, 5000));
                EXPECT_EQ(boxes.seen.size(), 1u) << "the question only";
                break;
            case Way::Terminate:
                ::raise(SIGTERM);
                // The window closes without a question, since nobody may be there to answer one
                // when the system ends the program.
                ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.isVisible(); }, 5000));
                EXPECT_TRUE(boxes.seen.empty()) << "nothing asked, nothing shown";
                break;
            case Way::KeptAsItRuns: {
                // In the journal within a second of the cutter's last answer, with the run
                // still going, as another program reading it finds it.
                Journal reader({Journal::defaultPath(), QStringLiteral("test"), QStringLiteral("test")});
                // 1500 ms is the second allowed plus some slack. The place has to be written while
                // the run waits, so that a program killed at this point would have lost nothing.
                EXPECT_TRUE(QTest::qWaitFor([&] {
                    const auto place = reader.place(cutter.devicePath(), job);
                    return place && place->startAt == 4 && place->sentBefore;
                }, 1500));
                EXPECT_TRUE(dlg.isRunning());
                // The check itself is over; the run is ended so that the dialog can be closed
                // before the next pass.
                dlg.OnStop();
                ASSERT_TRUE(finished.wait(5000));
                dlg.reject();
                break;
            }
            case Way::EnterInTheStartField: {
                dlg.OnStop();
                ASSERT_TRUE(finished.wait(5000));
                auto* start = dlg.findChild<QSpinBox*>(QStringLiteral("startAtSpin"));
                ASSERT_EQ(start->value(), 4);
                ASSERT_EQ(dlg.focusWidget(), start);
                // Selected first, so that typing 2 replaces the 4 and does not make 42.
                start->selectAll();
                QTest::keyClicks(start, QStringLiteral("2"));
                QTest::keyClick(start, Qt::Key_Return); // OK: closes, keeping what the field holds
                EXPECT_FALSE(dlg.isVisible());
                EXPECT_EQ(dlg.result(), QDialog::Accepted);
                break;
            }
            }
        }
        // The dialog of the run has been destroyed by now, so what is found here comes from the
        // journal.
        const auto [at, note] = placeOnNextStart();
        if (way == Way::EnterInTheStartField) {
            EXPECT_EQ(at, 2);
            // No word about a part already cut: record 2 was chosen by the operator and is not the
            // one that was in flight.
            EXPECT_EQ(note, QStringLiteral("从第 2 条记录继续。"));
        } else {
            EXPECT_EQ(at, 4);
            EXPECT_EQ(note, inFlight);
        }
        // Also covers the dialog of the next start: showing the place sends nothing to the cutter.
        EXPECT_EQ(cutter.frameCount(), 4) << "nothing sent after the stop";
    }
}

TEST(Remembered, TheJobIsWhereTheOperatorLeftIt)
{
    RememberedSettings settings;
    BoxAnswerer boxes;
    JobFiles files;
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    const QString first = files.write(QStringLiteral("first.bin"), straightJob(2));
    const QString second = files.write(QStringLiteral("second.bin"), straightJob(3));
    // A first start: no job file "1.bin" here, and that is said calmly.
    {
        CkerflineDlg dlg;
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        auto* panel = dlg.findChild<PreviewPanel*>(QStringLiteral("previewPanel"));
        // A missing file gives a picture too, one that carries a reason in place of a drawing, so
        // a pointer that is set means the builder has answered.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->picture() != nullptr; }, 5000));
        EXPECT_TRUE(panel->problem().startsWith(QStringLiteral("这里没有任务文件 1.bin。")))
            << panel->problem().toStdString();
        dlg.reject();
    }
    // Cut from the job's own folder, typed as a relative name; then the other job is dropped
    // on the window and cut.
    const QString before = QDir::currentPath();
    // The working directory belongs to the whole process. The relative name typed below is meant
    // against it, and it is put back at the end.
    QDir::setCurrent(QFileInfo(first).absolutePath());
    {
        CkerflineDlg dlg;
        SilentBeeper silent;
        dlg.setBeeper(silent);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("first.bin"));
        dlg.findChild<QComboBox*>(QStringLiteral("comPortCombo"))->setEditText(cutter.devicePath());
        QSignalSpy finished(&dlg, &CkerflineDlg::commandFinished);
        QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("cutPerformButton")), Qt::LeftButton);
        ASSERT_TRUE(finished.wait(5000));
        QMimeData dropped;
        dropped.setUrls({QUrl::fromLocalFile(second)});
        // A drop is offered only to a window that accepted the drag, so the enter event is sent
        // and checked first. The events are sent by hand, as there is no real drag.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &drop);
        EXPECT_EQ(dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), second);
        QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("cutPerformButton")), Qt::LeftButton);
        ASSERT_TRUE(finished.wait(5000));
        // The relative name is the last thing in the field, so this is what the next start has to
        // find again from another folder.
        dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("first.bin"));
        dlg.reject();
    }
    QDir::setCurrent(QDir::rootPath()); // as a desktop entry starts it
    {
        CkerflineDlg dlg;
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        auto* field = dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // The full path comes back: a plain "first.bin" would be looked for in the root folder and
        // not found.
        EXPECT_EQ(field->text(), first) << "the job, wherever the program starts";
        // The recent jobs, the latest first; choosing one puts it in the field.
        QStringList listed;
        QTimer menuTimer;
        QObject::connect(&menuTimer, &QTimer::timeout, [&] {
            // The menu runs an event loop of its own inside the sendEvent below, and this timer,
            // firing in that loop, is what reads and closes it.
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                auto* recent = menu->findChild<QMenu*>(QStringLiteral("recentMenu"));
                ASSERT_NE(recent, nullptr);
                EXPECT_EQ(recent->title(), QStringLiteral("最近的任务(&R)"));
                for (QAction* a : recent->actions())
                    listed << a->text();
                menu->close();
                // Index 1 is the second entry. The menu is closed first, and its actions still
                // exist because the code that opened it has not returned yet.
                recent->actions().at(1)->trigger();
            }
        });
        menuTimer.start(10);
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), dlg.mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(&dlg, &event);
        menuTimer.stop();
        // first.bin comes first although second.bin was cut after it: the job left in the field on
        // closing counts as the latest.
        EXPECT_EQ(listed, (QStringList{first, second}));
        EXPECT_EQ(field->text(), second);
        // The chooser opens where the job is.
        QString opened;
        QTimer chooserTimer;
        QObject::connect(&chooserTimer, &QTimer::timeout, [&] {
            if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                // Only the folder is of interest. Rejecting the chooser leaves the file name field
                // as it was.
                opened = chooser->directory().absolutePath();
                chooser->reject();
            }
        });
        chooserTimer.start(10);
        QTest::mouseClick(dlg.findChild<QToolButton*>(QStringLiteral("browseButton")), Qt::LeftButton);
        EXPECT_EQ(opened, QFileInfo(second).absolutePath());
        // A bare name that is no file here says nothing of where jobs are: the documents.
        field->setText(QStringLiteral("1.bin"));
        // Emptied so that the folder of the chooser before cannot be mistaken for this one's.
        opened.clear();
        QTest::mouseClick(dlg.findChild<QToolButton*>(QStringLiteral("browseButton")), Qt::LeftButton);
        chooserTimer.stop();
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // A fresh home may have no documents folder, in which case the home folder is expected.
        EXPECT_EQ(opened, QDir(documents).exists() ? documents : QDir::homePath());
        dlg.reject();
    }
    // kerfline JOB opens with that job.
    StartOptions asked;
    asked.job = first;
    StartOptions::setCurrent(asked);
    {
        CkerflineDlg dlg;
        // Read without show(): the job asked for is in the field as soon as the dialog is
        // constructed.
        EXPECT_EQ(dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), first);
    }
    StartOptions::setCurrent({});
    // Both the options and the folder are put back here, for the tests that follow.
    QDir::setCurrent(before);
}

TEST_F(DialogFixture, TheJobsTimeOnTheLineIsToldBeforeARun)
{
    // Ten bits a byte: a two-value frame and its replies take 31 bytes, 32.3 ms; a four-value
    // one 39 bytes, 40.6 ms.
    EXPECT_EQ(CkerflineDlg::lineTimeMs(1, 0), 32);
    EXPECT_EQ(CkerflineDlg::lineTimeMs(0, 1), 40);
    // 1000 times 31 plus 500 times 39 is 50,500 bytes, or 52,604 ms. Adding up the rounded 32 and
    // 40 would give 52,000, so the rounding comes after the sum.
    EXPECT_EQ(CkerflineDlg::lineTimeMs(1000, 500), 52604);
    auto* panel = child<PreviewPanel>(dlg, "previewPanel");
    QSignalSpy shown(panel, &PreviewPanel::pictureShown);
    JobBytes job(3000);
    for (int i = 0; i < 3000; ++i) {
        // Every third record, beginning with the first, has four values: 1,000 of the 3,000.
        if (i % 3)
            job.record(0, {i, i});
        else
            job.record(2, {i, i, i, i});
    }
    setFields(files.write(QStringLiteral("timed.bin"), job.bytes), QStringLiteral("1"));
    // The estimate needs the count of each kind of frame, which is known once the file has been
    // read for the preview. It comes to 101,000 bytes and 105.2 s, and 1:46 is the next whole
    // second above.
    ASSERT_TRUE(shown.wait(5000));
    // 2,000 two-value frames and 1,000 four-value ones: 105 s, told in whole seconds.
    EXPECT_EQ(child<QProgressBar>(dlg, "progressBar")->text(),
              QStringLiteral("3,000 帧：以 9600 波特、切割机即时应答计，约需 1:46"));
}

TEST_F(DialogFixture, AnEnterAfterTheEndBoxNeverCutsAgain)
{
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    setFields(files.write(QStringLiteral("three.bin"), straightJob(3)), cutter.devicePath());
    boxes.withEnter = true; // Enter closes "完成！"...
    runCommand("cutPerformButton");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].buttons, QStringList{QStringLiteral("确定")}) << "in the operator's language";
    ASSERT_EQ(cutter.frameCount(), 3);
    // ...and a second Enter, meant for the box too, lands where it cannot start the cutter.
    EXPECT_EQ(dlg.focusWidget(), edit("fileNameEdit"));
    // A deliberate click cuts the job again at once: one job, many sheets.
    runCommand("cutPerformButton");
    EXPECT_EQ(cutter.frameCount(), 6);
    // This second Enter is now really sent, and ends in the file name field, where it means OK.
    QTest::keyClick(dlg.focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(dlg.isVisible()) << "Enter in a field is OK: the idle program closes";
    EXPECT_EQ(cutter.frameCount(), 6);
}

// The status line, the bar, the resume point and the end box tell the same story.
TEST_F(DialogFixture, TheCountsTellOneStory)
{
    // Fifteen records, the tenth without coordinates: fourteen frames.
    JobBytes bytes(15);
    // Records are numbered from 1 here, so i is the record's number. Number 10 has code 9 and no
    // coordinates: it is counted among the 15 but makes no frame.
    for (int i = 1; i <= 15; ++i) {
        if (i == 10)
            bytes.record(9);
        else
            bytes.record(0, {i, -i});
    }
    const QString job = files.write(QStringLiteral("fifteen.bin"), bytes.bytes);
    auto* bar = child<QProgressBar>(dlg, "progressBar");
    auto* start = child<QSpinBox>(dlg, "startAtSpin");

    // A hang-up after five frames: five done, the sixth in flight, ten left.
    CutterMode hangUp;
    hangUp.hangUpAfter = 5;
    VirtualCutter hanging(hangUp);
    ASSERT_TRUE(hanging.start());
    setFields(job, hanging.devicePath());
    runCommand("cutPerformButton");
    // 15 records less the 5 done. The one in flight counts as left, which is why the start field
    // below says 6 and the bar 5.
    EXPECT_EQ(dlg.statusText(), QStringLiteral("10,"));
    EXPECT_EQ(bar->text(), QStringLiteral("5 / 15"));
    EXPECT_EQ(start->value(), 6);

    // A silent cutter, then Stop: nothing was acknowledged, so nothing is done.
    CutterMode silent;
    silent.reply = CutterMode::Reply::Silent;
    VirtualCutter quiet(silent);
    ASSERT_TRUE(quiet.start());
    dlg.setLinkTimeouts({});
    setFields(job, quiet.devicePath());
    // The failed run had left 6 here, and this run has to begin with the first record.
    start->setValue(1);
    QSignalSpy finished(&dlg, &CkerflineDlg::commandFinished);
    QTest::mouseClick(button("cutPerformButton"), Qt::LeftButton);
    ASSERT_TRUE(quiet.waitForFrames(1, 5000));
    QTest::mouseClick(button("stopButton"), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(5000));
    dlg.setLinkTimeouts(shortTimeouts());
    // One frame went out and got no answer, so all 15 records are still left and the run would
    // start again at record 1.
    EXPECT_EQ(dlg.statusText(), QStringLiteral("已停止 15,"));
    EXPECT_EQ(bar->text(), QStringLiteral("0 / 15"));
    EXPECT_EQ(start->value(), 1);

    // Replies cut short: every frame taken, none reported done; only the record without
    // coordinates needed nothing.
    CutterMode cut;
    cut.shortReply = 6;
    VirtualCutter shortReplies(cut);
    ASSERT_TRUE(shortReplies.start());
    setFields(job, shortReplies.devicePath());
    boxes.seen.clear();
    runCommand("cutPerformButton");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("完成！"));
    const QString told = boxes.seen[0].informative;
    // The one record done is number 10, which had nothing to send and so needs no report from the
    // cutter.
    EXPECT_TRUE(told.startsWith(QStringLiteral("已完成记录：1 / 15。"))) << told.toStdString();
    // Out of 14 and not 15: only records that were sent can be reported. The bar counts every
    // record and therefore says 15.
    EXPECT_TRUE(told.endsWith(QStringLiteral("14 条记录中有 14 条未报告完成。"))) << told.toStdString();
    EXPECT_EQ(bar->text(), QStringLiteral("1 / 15"));
}

TEST_F(DialogFixture, AfterAStopThePreviewKeepsWhatWasDoneAndItsZoom)
{
    auto* panel = child<PreviewPanel>(dlg, "previewPanel");
    QSignalSpy shown(panel, &PreviewPanel::pictureShown);
    CutterMode stalls;
    // Six frames are answered and the seventh is not, so record 7 is the one in flight at the
    // stop.
    stalls.silentFrom = 6;
    VirtualCutter cutter(stalls);
    ASSERT_TRUE(cutter.start());
    JobBytes bytes(20);
    // Points 100 apart in x that jump between 0 and 300, so the lines are spread out and zooming
    // has something to show.
    for (int i = 0; i < 20; ++i)
        bytes.record(0, {i * 100, (i % 2) * 300});
    setFields(files.write(QStringLiteral("zigzag.bin"), bytes.bytes), cutter.devicePath(),
              QStringLiteral("11.5"));
    ASSERT_TRUE(shown.wait(5000));
    const QRect area = panel->drawingArea();
    const QPoint at = area.center();
    QWheelEvent wheel(at, panel->mapToGlobal(at), {}, QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(panel, &wheel);
    const PictureView zoomed = panel->view();
    // Has to be over before the run starts, as the check after the stop takes any further picture
    // for a fault.
    ASSERT_TRUE(shown.wait(5000)) << "the sharper picture of the view";
    dlg.setLinkTimeouts({});
    QSignalSpy finished(&dlg, &CkerflineDlg::commandFinished);
    QTest::mouseClick(button("cutPerformButton"), Qt::LeftButton);
    ASSERT_TRUE(cutter.waitForFrames(7, 5000));
    QTest::mouseClick(button("stopButton"), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(5000));
    ASSERT_EQ(child<QSpinBox>(dlg, "startAtSpin")->value(), 7);
    // Longer than a rebuild takes to come: it never comes.
    EXPECT_FALSE(shown.wait(1000)) << "redrawn for the next run's start";
    EXPECT_EQ(panel->view(), zoomed);
    // The start field has moved to 7, but the picture still belongs to the run that is over.
    // Building it again from 7 would grey out what has just been cut.
    EXPECT_EQ(panel->picture()->request.fromRecord, 1) << "records 1 to 6 not greyed out";
    // Seven records were sent, so the first one not reached is 8. Record 7 is among those behind
    // it and is listed apart as unfinished.
    EXPECT_EQ(panel->runState().doneBefore, 8);
    EXPECT_EQ(panel->runState().unfinished, (RecordRanges{{7, 7}}));
    // The next run starts from record 7: its picture greys what comes before.
    VirtualCutter answering;
    ASSERT_TRUE(answering.start());
    child<QComboBox>(dlg, "comPortCombo")->setEditText(answering.devicePath());
    dlg.setLinkTimeouts(shortTimeouts());
    runCommand("cutPerformButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->picture()->request.fromRecord == 7; }, 5000));
}

TEST_F(DialogFixture, OperatorTextsInChineseOrEnglish)
{
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    const QString job = files.write(QStringLiteral("one.bin"), JobBytes(1).record(0, {1, 1}).bytes);
    // Makes two boxes, one failure and one success, and returns their captions and texts.
    // boxes.seen keeps the full records, so the checks that follow can look at the causes as well.
    auto boxesFor = [&] {
        boxes.seen.clear();
        setFields(job, QStringLiteral("abc"));
        runCommand("resetRelayButton");
        setFields(job, cutter.devicePath());
        runCommand("cutPerformButton");
        std::vector<std::pair<QString, QString>> seen; // caption, text
        for (const auto& b : boxes.seen)
            seen.emplace_back(b.title, b.text);
        return seen;
    };
    using Seen = std::vector<std::pair<QString, QString>>;
    EXPECT_EQ(boxesFor(), (Seen{{QStringLiteral("错误"), QStringLiteral("不能打开通讯端口：abc ")},
                                {QStringLiteral("kerfline"), QStringLiteral("完成！")}}));
    // One language at a time: the causes beneath are Chinese too.
    EXPECT_EQ(boxes.seen[0].informative.section(QLatin1Char('\n'), 0, 0), QStringLiteral("它没有指明端口"));

    // The context menu's Language entry switches for the session.
    QTimer menuTimer;
    QObject::connect(&menuTimer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            auto* language = menu->findChild<QMenu*>(QStringLiteral("languageMenu"));
            ASSERT_NE(language, nullptr);
            EXPECT_EQ(language->title(), QStringLiteral("语言(&L)"));
            // The second entry of the submenu. As with the other menus, it is closed first and the
            // action triggered afterwards.
            QAction* english = language->actions().at(1);
            EXPECT_EQ(english->text(), QStringLiteral("English"));
            menu->close();
            english->trigger();
        }
    });
    menuTimer.start(10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), dlg.mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(&dlg, &event);
    menuTimer.stop();
    ASSERT_EQ(OperatorLanguage::current(), OperatorLanguage::Language::English);
    // The English text has no blank behind the port name, while the Chinese one keeps it.
    EXPECT_EQ(boxesFor(), (Seen{{QStringLiteral("Error"), QStringLiteral("Cannot open communication port: abc")},
                                {QStringLiteral("kerfline"), QStringLiteral("Done!")}}));
    for (const SeenBox& box : boxes.seen)
        EXPECT_TRUE(box.captionFits) << box.text.toStdString();
    EXPECT_EQ(boxes.seen[0].informative.section(QLatin1Char('\n'), 0, 0), QStringLiteral("it names no port"));
    // One frame: a tx, two rx, two tones and the end line make six.
    EXPECT_EQ(dlg.trafficLog().summary(), QStringLiteral("Traffic of the last command: 6 lines; times in milliseconds"));
    // The framework's own English is unchanged.
    boxes.seen.clear();
    edit("sizeEdit")->setText(QStringLiteral("20"));
    // The size message is in English under both languages, so it is the same text that
    // SizeFieldIsReadAndChecked expects under Chinese.
    dlg.UpdateData(true);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Enter a number between 1 and 11.5."));

    // The language holds for the whole process and the tests that follow expect Chinese. It also
    // shows that a switch back works from outside the menu.
    OperatorLanguage::set(OperatorLanguage::Language::Chinese);
    edit("sizeEdit")->setText(QStringLiteral("1"));
    EXPECT_EQ(boxesFor()[1].second, QStringLiteral("完成！"));
}

TEST(OperatorLanguage, AskedForByOptionOrEnvironment)
{
    using L = OperatorLanguage::Language;
    struct Case {
        QStringList args;
        const char* env;
        L language;
    };
    const QString app = QStringLiteral("kerfline");
    // Only the language part of a locale counts, so en_GB is English. Anything unknown falls back
    // to Chinese, as does having neither the option nor the variable.
    const Case cases[] = {
        {{app}, "", L::Chinese},
        {{app}, "en", L::English},
        {{app}, "en_GB", L::English},
        {{app}, "zh_CN", L::Chinese},
        {{app, QStringLiteral("--lang"), QStringLiteral("en")}, "", L::English},
        {{app, QStringLiteral("--lang=en")}, "zh", L::English},
        {{app, QStringLiteral("--lang"), QStringLiteral("zh")}, "en", L::Chinese}, // the option wins
        {{app}, "klingon", L::Chinese},
    };
    for (const auto& c : cases) {
        qputenv("KERFLINE_LANG", c.env);
        EXPECT_EQ(OperatorLanguage::requested(c.args), c.language) << c.args.join(' ').toStdString() << " " << c.env;
    }
    qunsetenv("KERFLINE_LANG");
}

TEST_F(DialogFixture, AboutIsTheLastEntryOfTheContextMenu)
{
    QString aboutTitle, aboutText, aboutLine;
    // Two timers: the About box runs inside the menu timer's slot, where that timer is held.
    QTimer menuTimer, aboutTimer;
    QObject::connect(&menuTimer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            // Taken by position, because being the last entry is what is checked.
            QAction* last = menu->actions().last();
            EXPECT_EQ(last->text(), QStringLiteral("关于 kerfline(&A)...")) << "in the operator's language";
            menu->close();
            last->trigger();
        }
    });
    QObject::connect(&aboutTimer, &QTimer::timeout, [&] {
        if (auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
            aboutTitle = about->windowTitle();
            aboutText = about->findChild<QLabel*>(QStringLiteral("versionLabel"))->text();
            aboutLine = about->findChild<QLabel*>(QStringLiteral("secondLineLabel"))->text();
            QTest::mouseClick(about->findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
        }
    });
    menuTimer.start(10);
    aboutTimer.start(10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), dlg.mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(&dlg, &event);
    // The title and the version line are in English under either language; the second line alone
    // is translated.
    EXPECT_EQ(aboutTitle, QStringLiteral("About kerfline"));
    EXPECT_EQ(aboutText, QStringLiteral("kerfline, Version 1.0"));
    EXPECT_EQ(aboutLine, QStringLiteral("在串口的切割绘图仪上切割任务")) << "ours, in the operator's language";
    EXPECT_TRUE(dlg.isVisible());
}

namespace {
// Every text the window shows or tips, hidden parts included, in a fixed order.
QStringList shownTexts(const QWidget& window)
{
    // Taken twice and compared entry by entry. That works because findChildren goes through the
    // tree in the same order as long as no widget comes or goes.
    QStringList texts;
    for (const QWidget* w : window.findChildren<QWidget*>()) {
        // The object name in front of the tip tells in a failure which widget the text belongs to.
        texts << w->objectName() + QLatin1Char(':') + w->toolTip();
        if (const auto* label = qobject_cast<const QLabel*>(w))
            texts << label->text();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(w))
            texts << button->text();
        else if (const auto* bar = qobject_cast<const QProgressBar*>(w))
            texts << bar->text();
        else if (const auto* panel = qobject_cast<const PreviewPanel*>(w))
            texts << panel->shownText();
    }
    return texts;
}
} // namespace

TEST_F(DialogFixture, ALiveSwitchOfLanguageRewritesEveryText)
{
    // A window with something to say: a run the cutter hung up on leaves a place, a note,
    // counts on the bar and a picture with its legend.
    installInProcessCutter();
    // Read when the built-in cutter is made for the run, so it has to be set before the command
    // and can be removed after it.
    qputenv("KERFLINE_SIM_OPTIONS", "--hang-up-after 5");
    setFields(files.write(QStringLiteral("job.bin"), straightJob(20)), QStringLiteral("sim"));
    runCommand("cutPerformButton");
    qunsetenv("KERFLINE_SIM_OPTIONS");
    ASSERT_FALSE(child<QLabel>(dlg, "resumeNote")->text().isEmpty());
    auto* panel = child<PreviewPanel>(dlg, "previewPanel");
    // Texts and painted picture as they are before any switch, to be met again exactly after going
    // to English and back.
    const QStringList chinese = shownTexts(dlg);
    const QImage chinesePicture = panel->grab().toImage();
    // The tips are all ours: none stays English among Chinese words.
    for (const QWidget* w : dlg.findChildren<QWidget*>())
        EXPECT_TRUE(w->toolTip().isEmpty() || w->toolTip().contains(QRegularExpression(QStringLiteral("\\p{Han}"))))
            << w->objectName().toStdString() << ": " << w->toolTip().toStdString();

    OperatorLanguage::set(OperatorLanguage::Language::English);
    QApplication::processEvents();
    const QRegularExpression han(QStringLiteral("\\p{Han}"));
    for (const QString& text : shownTexts(dlg))
        EXPECT_FALSE(text.contains(han)) << text.toStdString();
    // The legend is painted and not a widget text, so shownTexts cannot see it and the pixels are
    // compared.
    EXPECT_NE(panel->grab().toImage(), chinesePicture) << "the legend is painted again";

    OperatorLanguage::set(OperatorLanguage::Language::Chinese);
    QApplication::processEvents();
    // A text rebuilt from the wrong state, such as a note without its record number, would show up
    // as a difference here.
    EXPECT_EQ(shownTexts(dlg), chinese);
    EXPECT_EQ(panel->grab().toImage(), chinesePicture);

    // A picture with no run on show: its legend too.
    PreviewPanel alone;
    alone.resize(400, 300);
    alone.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alone));
    QSignalSpy shown(&alone, &PreviewPanel::pictureShown);
    alone.setJob(edit("fileNameEdit")->text(), 1, 1);
    ASSERT_TRUE(shown.wait(5000));
    const QImage before = alone.grab().toImage();
    OperatorLanguage::set(OperatorLanguage::Language::English);
    QApplication::processEvents();
    EXPECT_NE(alone.grab().toImage(), before) << "the legend is painted again";
    OperatorLanguage::set(OperatorLanguage::Language::Chinese);
}

TEST_F(DialogFixture, TheFileChooserSpeaksTheOperatorsLanguage)
{
    // Only the length matters: 224 bytes is small enough for the chooser to show it without a
    // larger unit.
    const QString job = files.write(QStringLiteral("job.bin"), QByteArray(224, '\0'));
    edit("fileNameEdit")->setText(job);
    struct Row {
        OperatorLanguage::Language language;
        const char* size;
    };
    for (const Row& r : {Row{OperatorLanguage::Language::Chinese, "224 字节"},
                         Row{OperatorLanguage::Language::English, "224 bytes"}}) {
        OperatorLanguage::set(r.language);
        QString size, date;
        QTimer chooserTimer;
        QObject::connect(&chooserTimer, &QTimer::timeout, [&] {
            auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!chooser)
                return;
            // Stopped at once, as the chooser is to be handled a single time although the wait
            // below runs an event loop.
            chooserTimer.stop();
            // Inside this lambda, files is the chooser's file system model and hides the fixture's
            // job folder of the same name.
            auto* files = chooser->findChild<QFileSystemModel*>();
            auto* view = chooser->findChild<QAbstractItemView*>(QStringLiteral("treeView"));
            if (files && view) {
                QSignalSpy loaded(files, &QFileSystemModel::directoryLoaded);
                // The model reads folders in the background. No rows means the folder has not been
                // read yet, and the size and date are there only once it has.
                if (files->rowCount(files->index(QFileInfo(job).absolutePath())) == 0)
                    loaded.wait(5000);
                // The view shows a proxy on top of the model, so the row has to be translated.
                // Columns 1 and 3 of a file system model are the size and the date of change, and
                // the words are taken as the view would show them.
                const QModelIndex row = chooser->proxyModel()->mapFromSource(files->index(job));
                size = view->model()->index(row.row(), 1, row.parent()).data().toString();
                date = view->model()->index(row.row(), 3, row.parent()).data().toString();
            }
            chooser->reject();
        });
        chooserTimer.start(10);
        QTest::mouseClick(dlg.findChild<QToolButton*>(QStringLiteral("browseButton")), Qt::LeftButton);
        EXPECT_EQ(size, QString::fromUtf8(r.size));
        // Never the system's "18 Dec", say, among Chinese words.
        if (r.language == OperatorLanguage::Language::Chinese) {
            EXPECT_FALSE(date.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << date.toStdString();
        }
        EXPECT_FALSE(date.isEmpty());
    }
    OperatorLanguage::set(OperatorLanguage::Language::Chinese);
}

// Run at scale 1, and by ctest again at 1.5 and 2 on a 1366x768 screen.
namespace {
// The whole window, its frame included, within the screen's free area, once a window manager
// has answered the window's last move or resize (it answers in its own time).
::testing::AssertionResult onTheScreen(const QWidget& w)
{
    // Asked again and again for up to 3 s, and not just once, since the frame is added and the
    // window moved by another program.
    if (QTest::qWaitFor([&] { return w.screen()->availableGeometry().contains(w.frameGeometry()); }, 3000))
        return ::testing::AssertionSuccess();
    // Measured after the wait has failed, so the message gives the position the window was left
    // in.
    const QRect free = w.screen()->availableGeometry();
    const QRect frame = w.frameGeometry();
    return ::testing::AssertionFailure()
           << "frame " << frame.width() << "x" << frame.height() << "+" << frame.x() << "+"
           << frame.y() << " on a screen of " << free.width() << "x" << free.height();
}
} // namespace

TEST(AtScale, TheWindowStaysOnTheScreen)
{
    RememberedSettings settings;
    // In both languages, because the lengths of the words decide how much room the window needs.
    for (auto language : {OperatorLanguage::Language::Chinese, OperatorLanguage::Language::English}) {
        SCOPED_TRACE(language == OperatorLanguage::Language::English ? "English" : "Chinese");
        OperatorLanguage::set(language);
        // A place remembered on a screen that has gone (another monitor, unplugged).
        {
            CkerflineDlg dlg;
            dlg.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
            // Past the right edge of the screen, so that the position remembered on closing cannot
            // be seen. The second dialog has to open inside all the same.
            dlg.move(dlg.screen()->availableGeometry().topRight() + QPoint(200, 100));
            dlg.reject();
        }
        CkerflineDlg dlg;
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        // Under a window manager (tests/e2e_fit.sh), once it has framed the window.
        if (qEnvironmentVariableIsSet("KERFLINE_FRAMED")) {
            // The frame counts once the outer size differs from the inner one. Checked earlier,
            // the window would seem to fit because its title bar was not there yet.
            ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.frameGeometry().size() != dlg.size(); }, 5000));
            QApplication::processEvents();
        }
        EXPECT_TRUE(onTheScreen(dlg)) << "as it opens";
        // Taken before the log is opened, to be compared after it is hidden again.
        const int height = dlg.height();
        auto* log = dlg.findChild<QPushButton*>(QStringLiteral("logToggle"));
        log->click();
        EXPECT_TRUE(onTheScreen(dlg)) << "with the log";
        EXPECT_TRUE(dlg.findChild<TrafficLog*>(QStringLiteral("logView"))->isVisible());
        // The longest words a notice and the status line can hold.
        dlg.findChild<QLabel*>(QStringLiteral("noticeLine"))
            ->setText(OperatorText::tr("Tones are off: no sound device (%1).")
                          .arg(QStringLiteral("ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM default")));
        dlg.findChild<QLabel*>(QStringLiteral("statusLine"))
            ->setText(OperatorText::sentences(OperatorText::tr("%1 of %2 frames were not acknowledged.").arg(QStringLiteral("2,147,483,646"), QStringLiteral("2,147,483,647")),
                                              OperatorText::tr("%1 of %2 records were not reported finished.").arg(QStringLiteral("2,147,483,646"), QStringLiteral("2,147,483,647"))));
        // The long texts have to find room inside the window; growing with them would push it over
        // the edge of a small screen.
        EXPECT_TRUE(onTheScreen(dlg)) << "with a notice";
        log->click();
        EXPECT_EQ(dlg.height(), height) << "hiding the log gives its room back";
        EXPECT_TRUE(onTheScreen(dlg));
        dlg.reject();
    }
    OperatorLanguage::set(OperatorLanguage::Language::Chinese);
}

TEST(AtScale, TheLogFollowsItsNewestLine)
{
    BoxAnswerer boxes;
    JobFiles files;
    SilentBeeper silent;
    CkerflineDlg dlg;
    dlg.setBeeper(silent);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    CutterMode mode;
    // Only 2 ms a frame: the log has to follow lines that come quickly, yet the run lasts long
    // enough to act in the middle of it.
    mode.delayMs = 2;
    VirtualCutter cutter(mode);
    ASSERT_TRUE(cutter.start());
    JobBytes job(300);
    for (int i = 0; i < 300; ++i)
        job.record(2, {i, i, i, -i});
    dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(files.write(QStringLiteral("log.bin"), job.bytes));
    dlg.findChild<QComboBox*>(QStringLiteral("comPortCombo"))->setEditText(cutter.devicePath());
    auto* log = dlg.findChild<TrafficLog*>(QStringLiteral("logView"));
    QSignalSpy finished(&dlg, &CkerflineDlg::commandFinished);
    QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("cutPerformButton")), Qt::LeftButton);
    // Opened mid-run, it follows the run from there.
    ASSERT_TRUE(cutter.waitForFrames(50, 10000));
    // Fifty frames have gone by with the log hidden, so it opens with lines already waiting.
    dlg.findChild<QPushButton*>(QStringLiteral("logToggle"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cutter.frameCount() >= 150; }, 10000));
    // Lines are put into the view in batches, and flush() brings in the ones still held back. It
    // is part of the condition because new ones keep coming while the test waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { log->flush(); return log->showsNewestLine(); }, 2000));
    // Scrolled up by the reader, it stays where the reader is.
    QWheelEvent up(QPointF(20, 20), log->mapToGlobal(QPointF(20, 20)), {}, QPoint(0, 360),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Three notches up, sent to the viewport, which is where a scroll area receives its wheel
    // events.
    QApplication::sendEvent(log->viewport(), &up);
    EXPECT_FALSE(log->isFollowing());
    ASSERT_TRUE(finished.wait(20000));
    log->flush();
    // More lines have come since, so a view that stayed where the reader left it cannot have the
    // newest one in sight.
    EXPECT_FALSE(log->showsNewestLine());
    // Ctrl+End goes back to the newest line, and it is in view whole.
    log->setFocus();
    QTest::keyClick(log, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(log->isFollowing());
    EXPECT_TRUE(log->showsNewestLine());
    EXPECT_TRUE(log->keptLines().last().contains(QStringLiteral("结束")));
}

#ifdef KERFLINE_HAVE_PENDANT
// The menu's "Pendant..." serves on this computer alone unless told otherwise, and shows the
// link, the code and the QR code of the link.
TEST_F(DialogFixture, PendantBoxServesOnThisComputerAndShowsTheCode)
{
    // Lets the system pick a port that is free now and gives it back at once, so the box can be
    // told a number that is unlikely to be taken.
    QTcpServer probe; // a port free now
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    QString code, link;
    bool qr = false;
    QTimer menuTimer, boxTimer;
    QObject::connect(&menuTimer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            QAction* pendant = menu->findChild<QAction*>(QStringLiteral("pendantAction"));
            ASSERT_NE(pendant, nullptr);
            EXPECT_EQ(pendant->text(), QStringLiteral("远程面板(&P)..."));
            menu->close();
            pendant->trigger();
        }
    });
    QObject::connect(&boxTimer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<PendantBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped before anything is clicked, so that the box is filled in a single time.
        boxTimer.stop();
        EXPECT_EQ(box->windowTitle(), QStringLiteral("远程面板")) << "in the operator's language";
        // The address chosen when the box opens is the computer's own loopback address, which
        // other machines cannot reach. Serving wider takes a choice by the operator.
        EXPECT_EQ(box->findChild<QComboBox*>(QStringLiteral("pendantAddress"))->currentData().toString(),
                  QStringLiteral("127.0.0.1"));
        box->findChild<QSpinBox*>(QStringLiteral("pendantPort"))->setValue(port);
        QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("pendantServe")), Qt::LeftButton);
        // Read while the box is open. The values are copied out because its labels are gone when
        // the checks below run.
        code = box->findChild<QLabel*>(QStringLiteral("pendantCode"))->text();
        link = box->findChild<QLabel*>(QStringLiteral("pendantLink"))->text();
        qr = !box->findChild<QLabel*>(QStringLiteral("pendantQr"))->pixmap().isNull();
        box->reject();
    });
    menuTimer.start(10);
    boxTimer.start(10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), dlg.mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(&dlg, &event);
    // Read out in groups of four.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{4}( [0-9]{4}){3}$")).match(code).hasMatch())
        << code.toStdString();
    EXPECT_TRUE(link.contains(QStringLiteral("http://127.0.0.1:%1/").arg(port))) << link.toStdString();
    EXPECT_TRUE(qr);
    // The box has been closed by now: serving belongs to the dialog and does not end with the box
    // that started it.
    ASSERT_TRUE(dlg.pendant().isServing());
    const Answer page = request(port, "GET", "/");
    EXPECT_EQ(page.status, 200);
    // The page comes in the operator's language, which main has set to Chinese.
    EXPECT_TRUE(page.body.contains("lang=\"zh-CN\""));
}

// The box lists the devices signed in, with where they came from, and signs one out: its
// session opens nothing afterwards.
TEST_F(DialogFixture, PendantBoxListsTheDevicesAndSignsThemOut)
{
    PendantOptions options;
    // A fixed code, so that the test can sign in over HTTP without reading it from the box.
    options.code = QStringLiteral("6170492883150462");
    QString error;
    ASSERT_TRUE(dlg.pendant().start(options, &error)) << error.toStdString();
    const quint16 port = static_cast<quint16>(dlg.pendant().url().port());
    const Answer login = request(port, "POST", "/api/login", {}, "code=6170492883150462");
    ASSERT_EQ(login.status, 200);
    // What a browser would send back: the cookie up to its first ';', without the attributes, and
    // the token from the answer to the login.
    const QList<QByteArray> session{"Cookie: " + login.header("Set-Cookie").split(';').first(),
                                    "X-CSRF-Token: " + login.json().value(QStringLiteral("token")).toString().toLatin1()};
    PendantBox box(dlg.pendant(), false, &dlg);
    box.show();
    auto* devices = box.findChild<QTreeWidget*>(QStringLiteral("pendantDevices"));
    ASSERT_NE(devices, nullptr);
    // Waited for, as the list learns of the login on its own time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices->topLevelItemCount() == 1; }, 3000));
    EXPECT_EQ(devices->topLevelItem(0)->text(0), QStringLiteral("127.0.0.1"));
    auto* signOut = box.findChild<QPushButton*>(QStringLiteral("pendantSignOut"));
    EXPECT_FALSE(signOut->isEnabled()) << "nothing chosen to sign out";
    // Choosing a row is what enables the button; it is disabled again as a guard when nothing is
    // chosen.
    devices->setCurrentItem(devices->topLevelItem(0));
    ASSERT_TRUE(signOut->isEnabled());
    QTest::mouseClick(signOut, Qt::LeftButton);
    // 401 means the same cookie and token are no longer accepted, so the sign-out took effect in
    // the server and not merely in the list.
    EXPECT_TRUE(QTest::qWaitFor([&] { return request(port, "GET", "/api/state", session).status == 401; }, 3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return devices->topLevelItemCount() == 0; }, 3000));
}

// A page stops the dialog's run as its Stop button does, while a crowd of connections, a peer
// that speaks no HTTP and an oversized request leave the window and the run unharmed.
TEST_F(DialogFixture, APageStopsTheDialogsRun)
{
    constexpr int kRecords = 600; // long enough to be stopped on any machine
    PendantOptions options;
    options.code = QStringLiteral("6170492883150462");
    QString error;
    ASSERT_TRUE(dlg.pendant().start(options, &error)) << error.toStdString();
    const quint16 port = static_cast<quint16>(dlg.pendant().url().port());
    CutterMode mode;
    mode.delayMs = 30;
    VirtualCutter cutter(mode);
    ASSERT_TRUE(cutter.start());
    JobBytes job(kRecords);
    for (int i = 0; i < kRecords; ++i)
        job.record(1, {i, i});
    setFields(files.write(QStringLiteral("remote.bin"), job.bytes), cutter.devicePath());
    QSignalSpy finished(&dlg, &CkerflineDlg::commandFinished);
    QTest::mouseClick(button("cutPerformButton"), Qt::LeftButton);
    // Three of the 600 records are done, so the run is going when the page begins its work, and
    // the state read below has to be "running".
    ASSERT_TRUE(QTest::qWaitFor([&] { return statuses.contains(QStringLiteral("597,")); }, 10000));

    // The page's side runs on a thread of its own: the window goes on handling events.
    Answer running, stopped;
    int framesAtAnswer = -1;
    bool oversizedCutOff = false;
    // Uses blocking calls, which in the GUI thread would keep the dialog from answering them. The
    // sockets are made, used and destroyed inside this thread, as Qt wants it. The variables it
    // fills are read only after join().
    std::thread page([&] {
        std::vector<std::unique_ptr<QTcpSocket>> crowd;
        for (int i = 0; i < 200; ++i) {
            crowd.push_back(std::make_unique<QTcpSocket>());
            crowd.back()->connectToHost(QHostAddress::LocalHost, port);
            crowd.back()->waitForConnected(5000);
        }
        // Bytes that are no HTTP request, ended as a header would be, so the server has to decide
        // what to do with them.
        crowd.front()->write(QByteArray(4096, '\x80') + "\r\n\r\n");
        crowd.front()->waitForBytesWritten(1000);
        // A request far over the limit: the server reads what the limit allows and hangs up.
        crowd.back()->write("POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 4000000\r\n\r\n");
        // At most 64 times 64 KiB, a little over the 4,000,000 bytes announced. The loop ends as
        // soon as the server hangs up, which should be long before that.
        for (int i = 0; i < 64 && crowd.back()->state() == QAbstractSocket::ConnectedState; ++i) {
            crowd.back()->write(QByteArray(64 * 1024, 'c'));
            crowd.back()->waitForBytesWritten(200);
        }
        oversizedCutOff = crowd.back()->state() != QAbstractSocket::ConnectedState;
        const Answer login = request(port, "POST", "/api/login", {}, "code=6170492883150462");
        const QList<QByteArray> session{"Cookie: " + login.header("Set-Cookie").split(';').first(),
                                        "X-CSRF-Token: " + login.json().value(QStringLiteral("token")).toString().toLatin1()};
        running = request(port, "GET", "/api/state", session);
        stopped = request(port, "POST", "/api/stop", session);
        // Taken straight after the answer to the stop. The later comparison shows that the answer
        // came when the run was over and not when the stop was merely noted.
        framesAtAnswer = cutter.frameCount();
    });
    // Runs the event loop, without which the dialog could neither cut nor serve the page. Only the
    // result is kept here: an ASSERT before join() would leave the function with the thread still
    // running, and destroying a joinable std::thread ends the program.
    const bool ended = finished.wait(30000);
    page.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(oversizedCutOff);
    EXPECT_EQ(running.json().value(QStringLiteral("job")).toString(), QStringLiteral("remote.bin"));
    EXPECT_EQ(running.json().value(QStringLiteral("state")).toString(), QStringLiteral("running"));
    EXPECT_EQ(stopped.status, 200);
    EXPECT_EQ(stopped.json().value(QStringLiteral("state")).toString(), QStringLiteral("stopped"));
    // The page and the window have to tell the operator the same thing in the same words.
    EXPECT_EQ(stopped.json().value(QStringLiteral("endReport")).toString(), dlg.statusText());
    EXPECT_TRUE(dlg.statusText().startsWith(QStringLiteral("已停止 ")));
    EXPECT_EQ(cutter.frameCount(), framesAtAnswer) << "a frame went out after the answer";
    EXPECT_LT(framesAtAnswer, kRecords);
    // As with the Stop button, a multiple of the 15 bytes of a frame shows that no frame was
    // broken off.
    EXPECT_EQ(cutter.receivedBytes().size(), cutter.frameCount() * 15);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_FALSE(g_port.isOpen());
}
#endif

int main(int argc, char** argv)
{
    // Made before the application object and destroyed last, so it covers everything Qt looks up
    // from its start to its end.
    const OwnHome home;
    // Without a display the tests draw into memory. A platform given from outside wins, which is
    // how a run on a real screen is done.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // QSettings takes its file name from this, so it has to be set before a test makes a dialog.
    QApplication::setApplicationName(QStringLiteral("kerfline"));
    // The Chinese texts that most tests expect rest on this line, and tests that switch to English
    // have to come back to it.
    OperatorLanguage::set(OperatorLanguage::Language::Chinese);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#ifdef KERFLINE_HAVE_BUS
#include "broker.h"
#include "busbox.h"

#include <QJsonDocument>
#include <QJsonObject>

// Opens "Message broker..." from the context menu and hands its box to answer, which must
// close it.
void answerBusBox(CkerflineDlg& dlg, const std::function<void(BusBox*)>& answer)
{
    // Two timers, because the box opens inside the slot of the first. The whole exchange happens
    // within the sendEvent at the end, which returns when the menu and the box are both closed.
    QTimer menuTimer, boxTimer;
    QObject::connect(&menuTimer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            QAction* bus = menu->findChild<QAction*>(QStringLiteral("busAction"));
            ASSERT_NE(bus, nullptr);
            menu->close();
            bus->trigger();
        }
    });
    QObject::connect(&boxTimer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<BusBox*>(QApplication::activeModalWidget())) {
            // Stopped before the box is handed over, so that answer is called once even if it runs
            // an event loop.
            boxTimer.stop();
            answer(box);
        }
    });
    menuTimer.start(10);
    boxTimer.start(10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), dlg.mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(&dlg, &event);
}

// "Message broker..." is remembered with everything but the password, the broker's state has
// a line of its own, and a run from the dialog is published.
TEST(DialogBus, TheBrokerIsRememberedWithoutThePasswordAndARunIsPublished)
{
    RememberedSettings settings;
    BoxAnswerer boxes;
    const QString password = QStringLiteral("typed-Secret-42");
    // Two accounts with rights of their own: the station may write its topics, while the dashboard
    // can only read them. What the dashboard receives must therefore have come from the station.
    TestBroker broker({{QStringLiteral("station"), password, {QStringLiteral("readwrite kerfline/#"),
                                                             QStringLiteral("readwrite homeassistant/#")}},
                       {QStringLiteral("dashboard"), QStringLiteral("dash"), {QStringLiteral("read kerfline/#")}}});
    QString error;
    ASSERT_TRUE(broker.start(&error)) << error.toStdString();
    BusWatcher dashboard(broker.port(), QStringLiteral("dashboard"), QStringLiteral("dash"),
                         {QStringLiteral("kerfline/bench-3/event")});
    // Connected before the run, so that none of its events are missed.
    ASSERT_TRUE(dashboard.connected(10000));
    VirtualCutter cutter;
    ASSERT_TRUE(cutter.start());
    {
        CkerflineDlg dlg;
        RecordingEvents beeper;
        dlg.setBeeper(beeper);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        auto* line = dlg.findChild<QLabel*>(QStringLiteral("busLine"));
        ASSERT_NE(line, nullptr);
        EXPECT_FALSE(line->isVisible()) << "no line while no broker is asked for";
        answerBusBox(dlg, [&](BusBox* box) {
            box->findChild<QCheckBox*>(QStringLiteral("busOn"))->setChecked(true);
            // The added path makes the URL one that the box does not take, though the broker
            // behind it is the right one.
            box->findChild<QLineEdit*>(QStringLiteral("busUrl"))->setText(broker.url() + QStringLiteral("/x"));
            box->findChild<QLineEdit*>(QStringLiteral("busStation"))->setText(QStringLiteral("bench-3"));
            box->findChild<QLineEdit*>(QStringLiteral("busUser"))->setText(QStringLiteral("station"));
            box->findChild<QLineEdit*>(QStringLiteral("busPassword"))->setText(password);
            // A wrong URL is told in the box, which stays open.
            box->accept();
            // The refused accept() has to leave the box open with its reason shown, so that the
            // entry can be corrected in the same box.
            EXPECT_TRUE(box->isVisible());
            EXPECT_FALSE(box->findChild<QLabel*>(QStringLiteral("busProblem"))->text().isEmpty());
            box->findChild<QLineEdit*>(QStringLiteral("busUrl"))->setText(broker.url());
            box->accept();
        });
        EXPECT_TRUE(line->isVisible());
        // Connecting goes on in the background after the box has closed, so the line is watched
        // until it names the station.
        ASSERT_TRUE(QTest::qWaitFor([&] { return line->text().contains(QStringLiteral("bench-3")); }, 10000))
            << line->text().toStdString();
        EXPECT_TRUE(line->text().contains(QStringLiteral("已连接"))) << line->text().toStdString();

        dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral(KERFLINE_DEMO_JOB));
        dlg.findChild<QComboBox*>(QStringLiteral("comPortCombo"))->setEditText(cutter.devicePath());
        QSignalSpy finished(&dlg, &CkerflineDlg::commandFinished);
        QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("cutPerformButton")), Qt::LeftButton);
        ASSERT_TRUE(finished.wait(20000));
        // Two events at least: the one that tells the end is the second, at index 1, and one has
        // come before it.
        ASSERT_TRUE(dashboard.waitFor([](const auto& ms) { return ms.size() >= 2; }, 10000));
        const auto events = dashboard.messages();
        EXPECT_EQ(QJsonDocument::fromJson(events[1].payload).object()[QStringLiteral("event")],
                  QLatin1String("completed"));
    }
    // Read after the dialog is gone, so that whatever it keeps on closing is in the file as well.
    QFile ini(settings.file());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray kept = ini.readAll();
    // Makes sure the broker was saved at all; the missing password below would prove little in an
    // empty file.
    EXPECT_TRUE(kept.contains(broker.url().toUtf8())) << kept.toStdString();
    EXPECT_FALSE(kept.contains(password.toUtf8())) << "no password in the settings";
    // The next session remembers the broker; the password typed was for the last one alone.
    CkerflineDlg again;
    RecordingEvents beeper;
    again.setBeeper(beeper);
    again.show();
    auto* line = again.findChild<QLabel*>(QStringLiteral("busLine"));
    // The broker turning the login away is the proof that the password was not kept anywhere: the
    // URL, station and user came back, and it did not.
    ASSERT_TRUE(QTest::qWaitFor([&] { return line->text().contains(QStringLiteral("登录被拒绝")); }, 10000))
        << line->text().toStdString();
}

// A password typed into the URL is refused in the box whether publishing is on or not, and
// never reaches the settings, whoever hands them such a URL.
TEST(DialogBus, AUrlWithASecretIsNeverSaved)
{
    RememberedSettings settings;
    BoxAnswerer boxes;
    const QString secret = QStringLiteral("Url-Secret-77");
    // User and password stand in front of the '@', the usual place for them in a URL.
    const QString url = QStringLiteral("mqtt://hall-b:%1@127.0.0.1:1883").arg(secret);
    {
        CkerflineDlg dlg;
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        // False until the box has really been looked at, so a box that never opened fails the
        // check as well.
        bool refused = false;
        answerBusBox(dlg, [&](BusBox* box) {
            box->findChild<QCheckBox*>(QStringLiteral("busOn"))->setChecked(false);
            box->findChild<QLineEdit*>(QStringLiteral("busUrl"))->setText(url);
            box->accept();
            const QString problem = box->findChild<QLabel*>(QStringLiteral("busProblem"))->text();
            // The reason shown must not repeat the password either, as it would then stand
            // readable on the screen.
            refused = box->isVisible() && !problem.isEmpty() && !problem.contains(secret);
            box->reject();
        });
        EXPECT_TRUE(refused);
    }
    Remembered::Bus bus;
    bus.url = url;
    // Goes past the box and its check, straight to the store, which has to keep the password out
    // by itself.
    Remembered::saveBus(bus);
    QFile ini(settings.file());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_FALSE(ini.readAll().contains(secret.toUtf8()));
}
#endif

// "History...": the window lists the runs made here, filters them, puts a stopped run's job
// and place into the fields with a double-click (CUT goes on there), and exports CSV that
// Python's csv module reads.
TEST(HistoryWindow, FiltersResumesAndExports)
{
    RememberedSettings settings;
    JobFiles files;
    // Each record of ten.bin its own frame at size 1, so that where a run starts shows.
    JobBytes tenRecords(10);
    // Steps of 100 become about 8.7 at size 1, so every record still has its own coordinates after
    // scaling. Steps of 1, as in straightJob, would be cut down to equal numbers and the frames
    // could not be told apart.
    for (int i = 0; i < 10; ++i)
        tenRecords.record(0, {100 * i, -100 * i});
    const QString ten = files.write(QStringLiteral("ten.bin"), tenRecords.bytes);
    const QString five = files.write(QStringLiteral("five.bin"), straightJob(5));
    // Its frames as a whole run at size 1 sends them.
    std::vector<ReceivedFrame> tenFrames;
    {
        VirtualCutter reference;
        ASSERT_TRUE(reference.start());
        LinkEvents none;
        SilentBeeper quiet;
        CancelToken cancel;
        // Run without a dialog, and before one exists, so this run does not appear in the history
        // that is checked below.
        ASSERT_EQ(CutRun({ten, reference.devicePath(), 1.0f, false, shortTimeouts()}, none, quiet, cancel).run().status,
                  Outcome::Status::Completed);
        // Index k-1 holds the frame of record k, which is used later to see at which record a
        // resumed run began.
        tenFrames = reference.frames();
        ASSERT_EQ(tenFrames.size(), 10u);
    }
    // Slow enough that each stop lands while records are left, however late a busy machine
    // delivers it.
    CutterMode slow;
    slow.delayMs = 150;
    VirtualCutter cutter(slow);
    ASSERT_TRUE(cutter.start());
    BoxAnswerer boxes;
    SilentBeeper silent;
    CkerflineDlg dlg;
    dlg.setBeeper(silent);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto* file = dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* port = dlg.findChild<QComboBox*>(QStringLiteral("comPortCombo"));
    auto* start = dlg.findChild<QSpinBox*>(QStringLiteral("startAtSpin"));
    auto* cut = dlg.findChild<QPushButton*>(QStringLiteral("cutPerformButton"));
    port->setEditText(cutter.devicePath());
    QSignalSpy finished(&dlg, &CkerflineDlg::commandFinished);
    // ten.bin stopped after four frames, then five.bin cut whole.
    file->setText(ten);
    // The place has to be known before CUT is pressed, or a late answer from the journal could
    // still change the start field.
    ASSERT_TRUE(placeShown(dlg));
    QTest::mouseClick(cut, Qt::LeftButton);
    ASSERT_TRUE(cutter.waitForFrames(4, 5000));
    dlg.OnStop();
    ASSERT_TRUE(finished.wait(5000));
    // How many frames went out before the stop depends on timing, so the count is taken from the
    // cutter. Nothing later assumes exactly four.
    const std::vector<ReceivedFrame> first = cutter.frames();
    file->setText(five);
    ASSERT_TRUE(placeShown(dlg));
    QTest::mouseClick(cut, Qt::LeftButton);
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_EQ(cutter.frameCount(), int(first.size()) + 5);

    HistoryWindow* window = dlg.OnHistory();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    HistoryModel& model = window->model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 2; }, 5000)) << "today's two runs";
    // The newest run is on top: five.bin was cut last and is row 0.
    EXPECT_EQ(model.index(0, HistoryModel::Job).data().toString(), QStringLiteral("five.bin"));
    EXPECT_EQ(model.index(1, HistoryModel::Outcome).data().toString(), QStringLiteral("已停止"));
    window->setPeriod(HistoryWindow::Period::Day, QDate::currentDate().addDays(-1));
    // Takes effect at once, without a wait: both runs were made today, so the day before has none.
    EXPECT_EQ(model.rowCount(), 0) << "yesterday's";
    window->setPeriod(HistoryWindow::Period::LastWeek);
    // Written in capitals while the file is ten.bin: the filter looks for a part of the name and
    // ignores case.
    window->setJobFilter(QStringLiteral("TEN"));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(window->totalsText().startsWith(QStringLiteral("共 1 次：已完成 0 次，已停止 1 次"))) << window->totalsText().toStdString();
    // Kept as the place of the first run. It is above 1 because frames were answered, and it is
    // compared again after a second run of the same job has left a different one.
    const qint64 place = model.row(0).resumeAt;
    ASSERT_GT(place, 1);

    // A double-click on ten.bin's row: its job and place in the fields, and CUT goes on there
    // (stopped again two frames on).
    auto* table = window->findChild<QTableView*>(QStringLiteral("historyTable"));
    const auto doubleClick = [&](int row) {
        // The cell is looked up anew for each click, since rows move when runs are added.
        const QRect cell = table->visualRect(model.index(row, HistoryModel::Job));
        // As a hand does it: a press and release, then the second press.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    };
    doubleClick(0);
    EXPECT_EQ(file->text(), QDir::toNativeSeparators(ten));
    EXPECT_EQ(start->value(), place);
    EXPECT_TRUE(dlg.findChild<QLabel*>(QStringLiteral("resumeNote"))->text().contains(OperatorText::number(place)));
    const int before = cutter.frameCount();
    QTest::mouseClick(cut, Qt::LeftButton);
    ASSERT_TRUE(cutter.waitForFrames(before + 2, 5000));
    dlg.OnStop();
    ASSERT_TRUE(finished.wait(5000));
    const std::vector<ReceivedFrame> again = cutter.frames();
    // again is counted from 0, so index before is the first frame of the new run. Records are
    // counted from 1, hence place - 1 in the list of reference frames. Equal bytes mean the run
    // started exactly there.
    EXPECT_EQ(again[size_t(before)].raw, tenFrames[size_t(place - 1)].raw) << "record " << place << " first";

    // The older row again: its own place, not the one the journal's latest run of the job left.
    ASSERT_EQ(dlg.OnHistory(), window);
    // The filter is still on, so both rows are runs of ten.bin. The newer one is row 0 and got
    // further, which makes the two places different.
    ASSERT_EQ(model.rowCount(), 2);
    ASSERT_GT(model.row(0).resumeAt, place);
    // Another job in between, so the double-click has to bring back both the name and the place
    // and cannot find them already there.
    file->setText(five);
    ASSERT_TRUE(placeShown(dlg));
    doubleClick(1);
    EXPECT_EQ(file->text(), QDir::toNativeSeparators(ten));
    // Whatever the journal was asked has been answered and shown.
    ASSERT_TRUE(dlg.session().journal().flush(5000));
    // The journal's answers are delivered as events. They have to be handled before the check,
    // since a late one with the newer place could overwrite the older.
    QCoreApplication::processEvents();
    EXPECT_EQ(start->value(), place);

    // What the filter shows, as CSV.
    const QString csv = files.path(QStringLiteral("history.csv"));
    // An empty string is success; otherwise the reason is returned.
    ASSERT_EQ(window->exportTo(csv), QString());
    // Reads the file with another program's CSV reader, so that quoting and line ends are judged
    // independently. utf-8-sig skips a byte order mark at the front. Printed are the number of
    // rows and a few fields of each.
    const char* const read = R"(
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline='', encoding='utf-8-sig')))
print(len(rows), rows[0]['job'], rows[0]['outcome'], rows[1]['outcome'], rows[1]['resume_at'])
)";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(read), csv});
    ASSERT_TRUE(python.waitForFinished(30000));
    // Same order as in the window, the newer run first. The older one is rows[1], and its
    // resume_at is the place remembered above.
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput().trimmed()),
              QStringLiteral("2 ten.bin stopped stopped %1").arg(place))
        << python.readAllStandardError().toStdString();
    window->close();
}

namespace {
// A station's message that its cut of panel.bin completed, now, as the bus sends it.
QJsonObject completedPanelRun()
{
    // resumeAt is 0 and done equals total, so this run has nothing left to go on with. The run
    // number is the same in every message made here.
    return {{QStringLiteral("event"), QStringLiteral("completed")},
            {QStringLiteral("runId"), QStringLiteral("r1")},
            {QStringLiteral("command"), QStringLiteral("cut")},
            {QStringLiteral("job"), QStringLiteral("panel.bin")},
            {QStringLiteral("port"), QStringLiteral("COM3")},
            {QStringLiteral("done"), 9},
            {QStringLiteral("total"), 9},
            {QStringLiteral("resumeAt"), 0},
            {QStringLiteral("endReport"), QStringLiteral("完成！")},
            {QStringLiteral("at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
}
} // namespace

// A shop's history (kerfline --history FILE) shows whose each run is.
TEST(HistoryWindow, AShopsHistoryHasAStationColumn)
{
    JobFiles files;
    const QString path = files.path(QStringLiteral("shop.sqlite"));
    {
        ShopHistory shop(path);
        QString error, note;
        ASSERT_TRUE(shop.open(&error, &note)) << error.toStdString();
        // Both messages carry the same run number, yet two rows are expected: a run is told apart
        // by its station as well.
        for (const char* station : {"press-1", "press-2"})
            ASSERT_TRUE(shop.record(QLatin1String(station), completedPanelRun()));
    }
    HistoryWindow window(path);
    HistoryModel& model = window.model();
    ASSERT_EQ(model.rowCount(), 2);
    // All columns are there, the station's among them, which a shop's history needs since it holds
    // the runs of many.
    ASSERT_EQ(model.columnCount(), int(HistoryModel::ColumnCount));
    EXPECT_EQ(model.headerData(HistoryModel::Station, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("站名"));
    QStringList stations{model.index(0, HistoryModel::Station).data().toString(),
                         model.index(1, HistoryModel::Station).data().toString()};
    // The two runs were made at almost the same moment, so their order in the window is not relied
    // on.
    stations.sort();
    EXPECT_EQ(stations, (QStringList{QStringLiteral("press-1"), QStringLiteral("press-2")}));
}

// No journal yet is said as such; a file that is not one is a fault, said in red.
TEST(HistoryWindow, NoJournalYetIsNoFault)
{
    JobFiles files;
    const struct {
        QString path;
        const char* says;
        bool red;
    } cases[] = {
        {files.path(QStringLiteral("none.sqlite")), "这里还没有运行过任何命令。", false},
        {files.write(QStringLiteral("bad.sqlite"), QByteArray(4096, 'x')), "无法读取历史记录：", true},
    };
    for (const auto& c : cases) {
        HistoryWindow window(c.path);
        auto* problem = window.findChild<QLabel*>(QStringLiteral("historyProblem"));
        EXPECT_TRUE(problem->text().startsWith(QString::fromUtf8(c.says))) << problem->text().toStdString();
        // The colour is what tells a fault from a plain notice, so it must be there for the
        // damaged file and not for the missing one.
        EXPECT_EQ(problem->styleSheet().contains(QLatin1String("color")), c.red);
        EXPECT_EQ(window.model().rowCount(), 0);
        // Opening a database usually creates it. A window that only looks must not leave an empty
        // file behind, which would later pass for a journal.
        EXPECT_FALSE(QFileInfo::exists(files.path(QStringLiteral("none.sqlite")))) << "reading makes no file";
    }
    // Asked again once the first command has made the file, the window reads it.
    HistoryWindow window(files.path(QStringLiteral("first.sqlite")));
    // Recording is what makes the file. The window was opened before that and has shown its notice
    // that there is none.
    ShopHistory first(files.path(QStringLiteral("first.sqlite")));
    QString error, note;
    ASSERT_TRUE(first.open(&error, &note)) << error.toStdString();
    ASSERT_TRUE(first.record(QStringLiteral("press-1"), completedPanelRun()));
    window.refresh();
    EXPECT_EQ(window.model().rowCount(), 1);
    // isHidden() is used because the window was never shown, and isVisible() would be false for
    // every label in it.
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("historyProblem"))->isHidden());
}
