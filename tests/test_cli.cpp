/*
 * Runs the kerfline-cli and makejob programs as child processes and judges them by exit code,
 * standard output, standard error and the files they leave; the quoting test instead calls
 * shellQuoted and pasteLine directly. Ordinary runs go through cli(), which hands the built-in
 * cutter on port "sim" its behaviour in KERFLINE_SIM_OPTIONS. Tests that send signals, pipe input,
 * set a working directory or need a shell drive QProcess themselves. The tests share just the demo
 * job, which they read and copy but do not change; scratch files belong to the test that makes
 * them. The code relies on Unix facilities: /bin/sh, /proc, kill and mkfifo.
 */
#include "clitext.h"
#include "jobfixture.h"
#include "portname.h"
#include "seriallink.h"
#include "virtualcutter.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <csignal>

namespace {
// What a finished run left behind, both streams complete and decoded as UTF-8. Comparing out with
// an empty string is how the tests show that nothing was sent, since the frames of a --trace run
// appear there.
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the tool to its end and returns its result; it cannot serve a test that must act while the
// tool is still running. A timeout is reported with EXPECT, because ASSERT needs a function that
// returns void, so the caller goes on with whatever came back.
CliRun cli(const QStringList& args, const QString& simOptions = {})
{
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    // Set even when simOptions is empty, so that a value in the environment of whoever runs the
    // tests cannot change how the cutter behaves.
    env.insert(QStringLiteral("KERFLINE_SIM_OPTIONS"), simOptions);
    p.setProcessEnvironment(env);
    // The arguments go as a list with no shell between, so blanks, quotes and empty words arrive
    // as written.
    p.start(QStringLiteral(KERFLINE_CLI), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    // Both streams can be read after the end because QProcess collects them while it waits; a tool
    // with much output does not stall on a full pipe.
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The path is fixed when the tests are built. Several tests depend on the demo's exact contents:
// 15 records, of which 14 become frames and one is skipped.
const QString kDemo = QStringLiteral(KERFLINE_DEMO_JOB);
} // namespace

// Fixes the contract for a badly formed command line: exit code 2, nothing on standard output, and
// two lines on standard error. Failures of a well-formed command, such as a missing job file, end
// with 1 instead.
TEST(Cli, EveryUsageErrorSaysWhatIsWrongOnOneLine)
{
    const QString demo = kDemo;
    struct Case {
        QStringList args;
        const char* says; // the first line, after "kerfline-cli: "
        const char* hint; // the command whose help the second line points at
    };
    // The rows use both spellings of a value, "--size abc" and "--size=12". In the second, 12 is a
    // number but lies above 11.5, so the message speaks of the range and not of the form.
    const Case cases[] = {
        {{}, "a command is needed: cut, inspect, preview, console, history or sim", ""},
        {{QStringLiteral("frobnicate")}, "unknown command 'frobnicate'", ""},
        {{QStringLiteral("cut"), demo, QStringLiteral("--port")}, "--port needs a value", "cut"},
        // A value never swallows the next option.
        {{QStringLiteral("cut"), demo, QStringLiteral("--port"), QStringLiteral("--size"),
          QStringLiteral("3")},
         "--port needs a value", "cut"},
        {{QStringLiteral("inspect"), demo, QStringLiteral("--bogus")}, "unknown option --bogus for inspect",
         "inspect"},
        {{QStringLiteral("cut"), demo, QStringLiteral("--port"), QStringLiteral("sim"),
          QStringLiteral("--size"), QStringLiteral("abc")},
         "--size: 'abc' is not a number", "cut"},
        {{QStringLiteral("cut"), demo, QStringLiteral("--port"), QStringLiteral("sim"),
          QStringLiteral("--size=12")},
         "--size: '12' is not between 1 and 11.5", "cut"},
        {{QStringLiteral("cut"), demo}, "cut needs --port", "cut"},
        {{QStringLiteral("cut"), QStringLiteral("--port"), QStringLiteral("sim")}, "cut needs a job file", "cut"},
        {{QStringLiteral("console"), QStringLiteral("fly"), QStringLiteral("--port"), QStringLiteral("sim")},
         "console: 'fly' is not one of change-sheet, set-origin, reset-relay", "console"},
        {{QStringLiteral("console"), QStringLiteral("set-origin")}, "console needs --port", "console"},
        {{QStringLiteral("cut"), demo, QStringLiteral("--port"), QStringLiteral("sim"),
          QStringLiteral("--trace=yes")},
         "--trace takes no value", "cut"},
        {{QStringLiteral("preview"), demo, QStringLiteral("--png"), QStringLiteral("x.png"),
          QStringLiteral("--width"), QStringLiteral("0")},
         "--width: '0' is not a number of pixels from 16 to 16384", "preview"},
        {{QStringLiteral("sim"), QStringLiteral("--short"), QStringLiteral("x")},
         "--short: 'x' is not a whole number of 0 or more", "sim"},
        {{QStringLiteral("-x")}, "unknown option -x: a command comes first", ""},
        // A single dash is no option, and never takes the next word as its value.
        {{QStringLiteral("cut"), demo, QStringLiteral("-port"), QStringLiteral("-quiet")},
         "unknown option -port for cut (options begin with --)", "cut"},
        {{QStringLiteral("inspect"), demo, QStringLiteral("-json")},
         "unknown option -json for inspect (options begin with --)", "inspect"},
        {{QStringLiteral("cut"), demo, QStringLiteral("--port"), QStringLiteral("sim"),
          QStringLiteral("-size=2")},
         "unknown option -size for cut (options begin with --)", "cut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        // No case gets as far as a cut: the command line is refused first, which is why rows that
        // name the sim port need no cutter options.
        const CliRun r = cli(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, QString());
        // The text ends with a newline, so a plain split would give a third, empty piece; skipping
        // empty parts makes the count below the number of written lines.
        const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // ASSERT rather than EXPECT, because the checks that follow index lines[0] and lines[1]
        // and would run past the end of a shorter list.
        ASSERT_EQ(lines.size(), 2) << r.err.toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("kerfline-cli: ") + QString::fromUtf8(c.says));
        // A hint of "cut" gives "Try 'kerfline-cli cut --help' for more."; an empty hint means no
        // command was recognised, and the line names the program's own help.
        const QString hint = *c.hint ? QStringLiteral("kerfline-cli %1 --help").arg(QLatin1String(c.hint))
                                     : QStringLiteral("kerfline-cli --help");
        EXPECT_EQ(lines[1], QStringLiteral("Try '%1' for more.").arg(hint));
    }
}

#ifdef KERFLINE_CLI_PENDANT
// The pendant's code: from a file or the environment, where no other user reads it; refused
// when it is easy to guess; printed in groups of four.
TEST(Cli, ThePendantsCodeIsHardToGuessAndKeptFromOtherUsers)
{
    // Removed with its contents when the test ends, so the codes written here do not stay on the
    // disk.
    QTemporaryDir dir;
    // Returns the full path of the file it wrote. The QFile goes out of scope on return, which
    // flushes and closes it, so the tool started later reads the complete text.
    const auto write = [&](const char* name, const QByteArray& text) {
        QFile f(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    };
    // The three files stand for a code that is too short, an acceptable one written in groups, and
    // a file whose first line is blank.
    const QString weak = write("weak", "135790\n"), strong = write("strong", "7305 9128 4462 0917\n"),
                  empty = write("empty", "\n");
    const QStringList cut{QStringLiteral("cut"), kDemo, QStringLiteral("--port"), QStringLiteral("sim"),
                          QStringLiteral("--quiet")};
    const QStringList serve{QStringLiteral("--pendant"), QStringLiteral("0")};
    // The environment string goes into KERFLINE_PENDANT_CODE for its row, and an empty one
    // overrides an inherited value. The text in says is searched for within standard error, so it
    // may be just the start or the middle of a line.
    struct Case {
        QStringList args;
        const char* environment;
        int exitCode;
        const char* says; // a line of what the tool printed
    };
    // The rows also settle which source wins. With a file and the environment both given, the
    // file's code is printed, and the environment's, which would be refused alone, is not judged.
    // A blank file is an error and does not fall back to the good code in the environment. Sixteen
    // digits are not enough by themselves: a run of descending digits is refused. A code given as
    // an argument works, exit 0, but draws a warning.
    const Case cases[] = {
        {cut + QStringList{QStringLiteral("--pendant-code-file"), strong}, "", 2,
         "kerfline-cli: --pendant-code-file needs --pendant"},
        {cut + serve + QStringList{QStringLiteral("--pendant-code-file"), weak}, "", 2,
         "kerfline-cli: the pendant's code: an access code must be hard to guess: at least 16 digits"},
        {cut + serve + QStringList{QStringLiteral("--pendant-code-file"), dir.filePath(QStringLiteral("none"))},
         "", 2, "kerfline-cli: --pendant-code-file: cannot read the code from"},
        {cut + serve, "111111", 2, "kerfline-cli: the pendant's code: an access code must be hard"},
        {cut + serve + QStringList{QStringLiteral("--pendant-code"), QStringLiteral("7305912844620917")}, "", 0,
         "kerfline-cli: --pendant-code can be read by every user of this machine"},
        {cut + serve + QStringList{QStringLiteral("--pendant-code-file"), strong}, "9876543210987654", 0,
         "access code 7305 9128 4462 0917"},
        {cut + serve, "3928 0417 6651 2093", 0, "access code 3928 0417 6651 2093"},
        {cut + serve, "9876 5432 1098 7654", 2, "kerfline-cli: the pendant's code: an access code must be hard"},
        {cut + serve + QStringList{QStringLiteral("--pendant-code-file"), empty}, "3928041766512093", 2,
         "holds no code: write the code on its first line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KERFLINE_PENDANT_CODE"), QLatin1String(c.environment));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KERFLINE_CLI), c.args);
        // ASSERT ends the whole test on a timeout; the exit code of a process that has not
        // finished would mean nothing to the check that follows.
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), c.exitCode) << err.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.says))) << err.toStdString();
    }
}
#endif

// A line to paste back means the same words in the shell it is pasted into: POSIX shells on
// Unix, cmd.exe and PowerShell on Windows (one line for both when it can be).
TEST(Cli, LinesToPasteBackQuoteForTheirShell)
{
    const struct {
        const char* word;
        const char* posix;
        const char* cmd;
        const char* powerShell;
    } cases[] = {
        {"--port", "--port", "--port", "--port"},
        {"C:\\jobs\\a.bin", "'C:\\jobs\\a.bin'", "C:\\jobs\\a.bin", "C:\\jobs\\a.bin"},
        {"C:\\切割 任务\\演示 作业.bin", "'C:\\切割 任务\\演示 作业.bin'", "\"C:\\切割 任务\\演示 作业.bin\"",
         "\"C:\\切割 任务\\演示 作业.bin\""},
        {"/home/op/it's.bin", "'/home/op/it'\\''s.bin'", "\"/home/op/it's.bin\"", "\"/home/op/it's.bin\""},
        // cmd.exe expands %PATH% (a variable it has) inside quotes, not a lone percent sign.
        {"C:\\100%\\%PATH%.bin", "'C:\\100%\\%PATH%.bin'", "\"C:\\100\"^%\"\\\\\"^%\"PATH\"^%\".bin\"",
         "\"C:\\100%\\%PATH%.bin\""},
        {"C:\\50% off\\%NO_SUCH_VARIABLE%.bin", "'C:\\50% off\\%NO_SUCH_VARIABLE%.bin'",
         "\"C:\\50% off\\%NO_SUCH_VARIABLE%.bin\"", "\"C:\\50% off\\%NO_SUCH_VARIABLE%.bin\""},
        {"C:\\$HOME\\a`b's.bin", "'C:\\$HOME\\a`b'\\''s.bin'", "\"C:\\$HOME\\a`b's.bin\"",
         "'C:\\$HOME\\a`b''s.bin'"},
        {"C:\\a&b (1).bin", "'C:\\a&b (1).bin'", "\"C:\\a&b (1).bin\"", "\"C:\\a&b (1).bin\""},
        {"D:\\folder\\", "'D:\\folder\\'", "D:\\folder\\", "D:\\folder\\"},
        {"D:\\my folder\\", "'D:\\my folder\\'", "\"D:\\my folder\\\\\"", "\"D:\\my folder\\\\\""},
        {"", "''", "\"\"", "\"\""},
    };
    for (const auto& c : cases) {
        // The literals hold Chinese characters, so they are decoded as UTF-8; a Latin-1 conversion
        // would turn them into other characters before the quoting was even tried.
        const QString word = QString::fromUtf8(c.word);
        EXPECT_EQ(shellQuoted(word, Shell::Posix), QString::fromUtf8(c.posix)) << c.word;
        // In the %PATH% row each percent sign is moved outside the quotes and escaped with a
        // caret: "C:\100" then ^% then "\\" then ^% then "PATH" and so on. The backslash between
        // the first two signs is doubled because it now stands before a closing quote.
        EXPECT_EQ(shellQuoted(word, Shell::Cmd), QString::fromUtf8(c.cmd)) << c.word;
        EXPECT_EQ(shellQuoted(word, Shell::PowerShell), QString::fromUtf8(c.powerShell)) << c.word;
    }
    // The last argument of pasteLine picks the family: true for the Windows shells, false for
    // POSIX. Here cmd.exe and PowerShell would get identical text, so one line without a shell's
    // name is enough.
    const QStringList same{QStringLiteral("kerfline-cli"), QStringLiteral("cut"), QStringLiteral("C:\\a b.bin")};
    EXPECT_EQ(pasteLine(QStringLiteral("resume"), same, true), QStringLiteral("resume: kerfline-cli cut \"C:\\a b.bin\""));
    // The dollar sign makes PowerShell need single quotes, which cmd.exe does not treat as quotes.
    // The two texts differ, so there are two lines, each labelled with its shell.
    const QStringList differ{QStringLiteral("kerfline-cli"), QStringLiteral("cut"), QStringLiteral("C:\\$job.bin")};
    EXPECT_EQ(pasteLine(QStringLiteral("resume"), differ, true),
              QStringLiteral("resume (cmd.exe): kerfline-cli cut \"C:\\$job.bin\"\n"
                             "resume (PowerShell): kerfline-cli cut 'C:\\$job.bin'"));
    EXPECT_EQ(pasteLine(QStringLiteral("resume"), differ, false),
              QStringLiteral("resume: kerfline-cli cut 'C:\\$job.bin'"));
    // A program named by its whole path: PowerShell calls it.
    const QStringList installed{QStringLiteral("C:\\Program Files\\kerfline\\kerfline-cli.exe"), QStringLiteral("cut"),
                                QStringLiteral("a.bin")};
    // PowerShell takes a quoted string at the start of a line as a value to print, not a program
    // to run; the & turns it into a call. The quoting is the same for both shells here, yet the
    // lines still differ because of that sign.
    EXPECT_EQ(pasteLine(QStringLiteral("resume"), installed, true),
              QStringLiteral("resume (cmd.exe): \"C:\\Program Files\\kerfline\\kerfline-cli.exe\" cut a.bin\n"
                             "resume (PowerShell): & \"C:\\Program Files\\kerfline\\kerfline-cli.exe\" cut a.bin"));
}

// The options used here are real ones that belong to some other command. They must be refused like
// a made-up option and not be silently accepted, or an operator could believe that --size had an
// effect on console.
TEST(Cli, AnOptionOfAnotherCommandIsRefusedTheSameWayEverywhere)
{
    const QString demo = kDemo;
    struct Case {
        QStringList args;
        const char* option;
    };
    const Case cases[] = {
        {{QStringLiteral("cut"), demo, QStringLiteral("--port"), QStringLiteral("sim"), QStringLiteral("--json")}, "--json"},
        {{QStringLiteral("inspect"), demo, QStringLiteral("--port"), QStringLiteral("sim")}, "--port"},
        {{QStringLiteral("preview"), demo, QStringLiteral("--png"), QStringLiteral("x.png"), QStringLiteral("--trace")}, "--trace"},
        {{QStringLiteral("console"), QStringLiteral("set-origin"), QStringLiteral("--port"), QStringLiteral("sim"), QStringLiteral("--size"), QStringLiteral("2")}, "--size"},
        {{QStringLiteral("sim"), QStringLiteral("--port"), QStringLiteral("sim")}, "--port"},
    };
    for (const auto& c : cases) {
        const CliRun r = cli(c.args);
        EXPECT_EQ(r.exitCode, 2);
        // The newline is part of the expected text, so the first line must stop right after the
        // command's name; the remark that options begin with -- belongs to single-dash words and
        // would fail this check.
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("kerfline-cli: unknown option %1 for %2\n")
                                         .arg(QLatin1String(c.option), c.args[0])))
            << r.err.toStdString();
    }
}

TEST(Cli, HelpForEachCommandAndTheVersion)
{
    // Help that was asked for is a success: exit 0, text on standard output and nothing on
    // standard error, the reverse of a usage error.
    for (const char* command : {"cut", "inspect", "preview", "console", "sim"}) {
        SCOPED_TRACE(command);
        const CliRun r = cli({QString::fromLatin1(command), QStringLiteral("--help")});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, QString());
        // The blank after %1 makes sure that the command's name ends there and that something
        // follows it in the usage line.
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("usage: kerfline-cli %1 ").arg(QLatin1String(command))))
            << r.out.toStdString();
        // The newlines and the two blanks fix the layout: an options heading on its own line with
        // --help listed first.
        EXPECT_TRUE(r.out.contains(QStringLiteral("\noptions:\n  --help ")));
    }
    EXPECT_TRUE(cli({QStringLiteral("cut"), QStringLiteral("--help")}).out.contains(QStringLiteral("--blade-enter")));
    EXPECT_TRUE(cli({QStringLiteral("sim"), QStringLiteral("--help")}).out.contains(QStringLiteral("--hang-up-after K")));
    const CliRun overview = cli({QStringLiteral("--help")});
    EXPECT_EQ(overview.exitCode, 0);
    EXPECT_TRUE(overview.out.contains(QStringLiteral("preview JOB --png FILE")));
    const CliRun version = cli({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    // Compared as a whole, so a change of the version number has to be made here too.
    EXPECT_EQ(version.out, QStringLiteral("kerfline-cli 1.0.0.1\n"));
}

TEST(Cli, MakejobHelpWritesNoFile)
{
    JobFiles files;
    QProcess p;
    // The scratch directory is made the working directory so that a tool which took --help for its
    // output name would create the file there, where the last check looks, and not in the
    // directory the tests run from.
    p.setWorkingDirectory(files.path(QString()));
    p.start(QStringLiteral(KERFLINE_MAKEJOB), {QStringLiteral("--help")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("OUT.bin")));
    EXPECT_FALSE(QFile::exists(files.path(QStringLiteral("--help"))));
}

TEST(Cli, MakejobWritesJobsOfAnySizeInEachShape)
{
    JobFiles files;
    // Returns the exit code and leaves the judgement to the caller, since some calls below expect
    // 0 and others expect 2.
    auto make = [&](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(KERFLINE_MAKEJOB), args);
        EXPECT_TRUE(p.waitForFinished(30000));
        return p.exitCode();
    };
    // A file that cannot be opened reads as empty. The calls that write the compared files are
    // therefore asserted to have ended with 0 before their bytes are compared.
    auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    for (const char* shape : {"contour", "hatch", "strokes"}) {
        // 0 is the empty job, 1 and 2 are the smallest real ones, and 65537 is 2^16 + 1: a count
        // cut down to 16 bits would come back as 1.
        for (int records : {0, 1, 2, 1000, 65537}) {
            SCOPED_TRACE(std::string(shape) + " " + std::to_string(records));
            const QString out = files.path(QStringLiteral("%1-%2.bin").arg(QLatin1String(shape)).arg(records));
            ASSERT_EQ(make({QStringLiteral("--shape"), QLatin1String(shape), QStringLiteral("--records"),
                            QString::number(records), out}), 0);
            // The job is read back by the other program, so writer and reader have to agree on the
            // format, the record count and the place where the data ends.
            const CliRun r = cli({QStringLiteral("inspect"), out, QStringLiteral("--json")});
            const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
            // A missing key also reads as 0, so for a job of no records it is the verdict "empty"
            // below that shows a real answer arrived.
            EXPECT_EQ(o[QStringLiteral("count")].toInt(), records);
            EXPECT_EQ(o[QStringLiteral("verdict")].toString(),
                      records ? QStringLiteral("complete") : QStringLiteral("empty"));
            EXPECT_EQ(o[QStringLiteral("trailing_bytes")].toInt(), 0);
        }
    }
    // The same seed gives the same strokes; another seed others.
    const QString a = files.path(QStringLiteral("a.bin")), b = files.path(QStringLiteral("b.bin")),
                  c = files.path(QStringLiteral("c.bin"));
    // Two files share seed 7 and the third has seed 8. The pairs hold copies of the paths, and the
    // values are given in both spellings, --shape=strokes and --seed 7.
    for (const auto& [out, seed] : {std::pair{a, "7"}, std::pair{b, "7"}, std::pair{c, "8"}})
        ASSERT_EQ(make({QStringLiteral("--shape=strokes"), QStringLiteral("--seed"), QLatin1String(seed), out}), 0);
    EXPECT_EQ(bytes(a), bytes(b));
    EXPECT_NE(bytes(a), bytes(c));
    // An unknown shape and a negative count end with 2, the same code kerfline-cli uses for usage
    // errors.
    EXPECT_EQ(make({QStringLiteral("--shape=spiral"), a}), 2);
    EXPECT_EQ(make({QStringLiteral("--shape=hatch"), QStringLiteral("--records=-1"), a}), 2);
}

TEST(Cli, SizeIsReadLikeTheDialogReadsIt)
{
    // A C-locale number, leading blanks skipped, trailing text ignored, 1 to 11.5.
    struct Case {
        const char* size;
        int exitCode;
    };
    // Reading stops at the first character that does not belong to a number: "3xyz" is 3, and
    // "1,5" is 1 because the comma is no decimal point in the C locale. Both are in range. "nan"
    // is refused although it can be read as a floating-point value, and 11.6 lies just above the
    // limit.
    const Case cases[] = {{"3xyz", 0}, {" 2.5", 0}, {"1,5", 0}, {"11.5", 0}, {"nan", 2}, {"11.6", 2}};
    for (const auto& c : cases) {
        // inspect takes --size as cut does but needs no port, so the reading of the number is
        // tried without a cutter.
        const CliRun r = cli({QStringLiteral("inspect"), kDemo, QStringLiteral("--size"),
                              QString::fromUtf8(c.size), QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.size << r.err.toStdString();
    }
    // At size 2.3 the coordinate 115 goes out as 22: 2.3 is 2.2999999523 in single precision.
    JobFiles files;
    // Worked out: 115 * 2.3 / 11.5 is exactly 23, but with 2.2999999523 the result falls just
    // short of it and is cut down to 22. In the frame, 00 after 68 is the code and 16 00 is 22 in
    // hexadecimal, low byte first. Double precision or rounding to nearest would send 17 00 and
    // change what existing jobs cut.
    const CliRun r = cli({QStringLiteral("cut"), files.write(QStringLiteral("one.bin"), JobBytes(1).record(0, {115, 0}).bytes),
                          QStringLiteral("--port"), QStringLiteral("sim"), QStringLiteral("--size"),
                          QStringLiteral("2.3"), QStringLiteral("--trace"), QStringLiteral("--quiet")});
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("tx FE FE FE 68 00 16 00 00 00 "))) << r.out.toStdString();
}

TEST(Cli, ConsoleTracesAndAcknowledges)
{
    CliRun r = cli({QStringLiteral("console"), QStringLiteral("change-sheet"),
                    QStringLiteral("--port"), QStringLiteral("sim"), QStringLiteral("--trace"),
                    QStringLiteral("--quiet")});
    EXPECT_EQ(r.exitCode, 0);
    // The whole output is compared, so the order counts: frame out, reply in, then the tone and
    // the closing "receive". The lines appear despite --quiet, which therefore does not silence
    // the trace. The command's code, 0E, stands twice in the sent frame, while the reply carries
    // 00 in the second place.
    EXPECT_EQ(r.out, QStringLiteral("tx FE FE FE 68 0E 0E 16\nrx FE FE FE 68 0E 00 16\n"
                                    "tone 2000 100\nreceive\n"));

    // A field that names no port: what it names, and the forms the field takes.
    r = cli({QStringLiteral("console"), QStringLiteral("set-origin"), QStringLiteral("--port=ttyUSB0")});
    // Exit 1 and not 2: the command line is well formed, and it is opening the port that fails.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("kerfline-cli: Cannot open the port ttyUSB0: it names no port."));
    EXPECT_TRUE(r.err.section(QLatin1Char('\n'), 1, 1).startsWith(
        QStringLiteral("kerfline-cli: The port field takes a port number (1 for /dev/ttyS0), a device")));
    // Exactly two newlines, so no third line such as a usage hint follows the explanation.
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 2);
}

TEST(Cli, CutSendsTheDemoAndReportsFailures)
{
    CliRun r = cli({QStringLiteral("cut"), kDemo, QStringLiteral("--port"), QStringLiteral("sim"),
                    QStringLiteral("--trace"), QStringLiteral("--quiet")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The demo's 15 records give 14 frames, as one record is skipped, and each frame sounds two
    // tones, hence 28 below.
    EXPECT_EQ(r.out.count(QStringLiteral("tx ")), 14);
    EXPECT_EQ(r.out.count(QStringLiteral("tone ")), 28);

    r = cli({QStringLiteral("cut"), QStringLiteral("/nonexistent/job.bin"), QStringLiteral("--port"),
             QStringLiteral("sim")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("/nonexistent/job.bin")));

    JobFiles files;
    // The header announces two records and one is present. The check on standard output further
    // down, made with --trace on, shows that the job is examined as a whole before the first frame
    // goes out.
    const QString cutShort = files.write(QStringLiteral("short.bin"), JobBytes(2).record(1, {1, 2}).bytes);
    r = cli({QStringLiteral("cut"), cutShort, QStringLiteral("--port"), QStringLiteral("sim"),
             QStringLiteral("--trace")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(cutShort));
    EXPECT_EQ(r.out, QString()) << "nothing may be sent from an incomplete job";

    r = cli({QStringLiteral("cut"), kDemo, QStringLiteral("--port"), QStringLiteral("sim")},
            QStringLiteral("--hang-up-after 3"));
    EXPECT_EQ(r.exitCode, 1);
    // The message gives both the name the operator typed, sim, and the pseudo-terminal behind it;
    // the built-in cutter is reached through a real terminal device.
    EXPECT_TRUE(r.err.contains(QStringLiteral("The line to sim (/dev/pts/"))) << r.err.toStdString();
}

TEST(Cli, EndReportDoesNotHideSilence)
{
    // The demo sends 14 frames. Exit 3: the run completed, but not every frame was acknowledged.
    struct Case {
        const char* name;
        QStringList command;
        const char* cutter;
        int exitCode;
        const char* says;
        bool resume = false; // frames were left unfinished
    };
    const QStringList cut{QStringLiteral("cut"), kDemo};
    const QStringList console{QStringLiteral("console"), QStringLiteral("reset-relay")};
    // --silent-from counts frames from 0: with 10, frames 0 to 9 are answered and 14 - 10 = 4 are
    // not; with 13 a single one is left, which also tries the singular "was". Acknowledged and
    // finished are counted apart, as a cutter may take a frame and not report it done, or refuse
    // it and still report it done. The resume line depends on the second count.
    const Case cases[] = {
        {"cut, all acknowledged", cut, "", 0, ""},
        {"cut, some", cut, "--silent-from 10", 3,
         "4 of 14 frames were not acknowledged. 4 of 14 records were not reported finished.", true},
        {"cut, the last", cut, "--silent-from 13", 3,
         "1 of 14 frames was not acknowledged. 1 of 14 records was not reported finished.", true},
        // Every frame taken, none reported done: not a clean end either.
        {"cut, none finished", cut, "--short 6", 3, "14 of 14 records were not reported finished.",
         true},
        // Refused, yet each second reply says done: nothing to resume.
        {"cut, none", cut, "--refuse", 3, "14 of 14 frames were not acknowledged."},
        {"console, acknowledged", console, "", 0, ""},
        {"console, refused", console, "--refuse", 3, "The cutter did not acknowledge the command."},
        {"console, silent", console, "--silent", 3, "The cutter did not acknowledge the command."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun r = cli(c.command + QStringList{QStringLiteral("--port"), QStringLiteral("sim"),
                                                     QStringLiteral("--quiet"),
                                                     // waited out by the silent cases only, and
                                                     // long enough that no stall of a busy machine
                                                     // makes a reply that came late
                                                     QStringLiteral("--reply-timeout=1000")},
                             QString::fromLatin1(c.cutter));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        if (*c.says) {
            // The sentence, then, for a cut, where to resume.
            EXPECT_EQ(r.err.section(QLatin1Char('\n'), 0, 0),
                      QStringLiteral("kerfline-cli: ") + QString::fromLatin1(c.says));
            // Comparing the two truth values checks both directions: a resume line where records
            // were left unfinished, and none where they were not. The leading newline requires it
            // to start a line after the sentence.
            EXPECT_EQ(r.err.contains(QStringLiteral("\nresume: kerfline-cli cut ")), c.resume);
        } else {
            EXPECT_EQ(r.err, QString());
        }
    }
}

TEST(Cli, LogFileHoldsTheWholeTraceWithTimes)
{
    JobFiles files;
    const QString log = files.path(QStringLiteral("cut.log"));
    CliRun r = cli({QStringLiteral("cut"), kDemo, QStringLiteral("--port"), QStringLiteral("sim"),
                    QStringLiteral("--quiet"), QStringLiteral("--trace"), QStringLiteral("--log"), log});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Each trace line, led by its time and in order; a tx line with its frame decoded.
    const QStringList trace = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The log has one line more than the trace, the "end:" line. ASSERT guards the loop below,
    // which uses the same index for both lists.
    ASSERT_EQ(lines.size(), trace.size() + 1);
    double before = 0;
    // A time has three decimals and is separated from the traced text by one blank; the second
    // group is everything after that blank.
    const QRegularExpression timed(QStringLiteral("^(\\d+\\.\\d{3}) (.*)$"));
    for (int i = 0; i < trace.size(); ++i) {
        const auto m = timed.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        // Equal times are allowed, since two lines may be written within the same thousandth.
        EXPECT_GE(m.captured(1).toDouble(), before);
        before = m.captured(1).toDouble();
        // The start is compared, not the whole, because the log adds the decoded frame behind the
        // bytes of a tx line.
        EXPECT_TRUE(m.captured(2).startsWith(trace[i])) << lines[i].toStdString();
    }
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("  code 0 (-139, -104)"))) << lines[0].toStdString();
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("end: completed, 14 frames, all acknowledged and finished")));

    // A line failure still leaves the log whole, with how it ended.
    r = cli({QStringLiteral("cut"), kDemo, QStringLiteral("--port"), QStringLiteral("sim"),
             QStringLiteral("--quiet"), QStringLiteral("--log"), log},
            QStringLiteral("--hang-up-after 2"));
    EXPECT_EQ(r.exitCode, 1);
    // An open QFile refuses to be opened again, so it is closed before the second reading, which
    // then starts at the beginning.
    f.close();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString failed = QString::fromUtf8(f.readAll());
    // The cutter goes away after two frames; the third is logged as sent and then the line fails.
    // The blanks around tx match the word behind a time and not letters inside a message.
    EXPECT_EQ(failed.count(QStringLiteral(" tx ")), 3);
    EXPECT_TRUE(failed.contains(QStringLiteral("end: failed: The line to sim ("))) << failed.toStdString();
}

TEST(Cli, InterruptStopsAtASafePoint)
{
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    // Slows the answers down so that the signal arrives while the first one is still outstanding;
    // a quick cutter could have several frames done by then.
    env.insert(QStringLiteral("KERFLINE_SIM_OPTIONS"), QStringLiteral("--delay 300"));
    p.setProcessEnvironment(env);
    JobFiles files;
    const QString log = files.path(QStringLiteral("stopped.log"));
    p.start(QStringLiteral(KERFLINE_CLI), {QStringLiteral("cut"), kDemo, QStringLiteral("--port"),
                                           QStringLiteral("sim"), QStringLiteral("--trace"),
                                           QStringLiteral("--quiet"), QStringLiteral("--log"), log});
    // The first output is the trace of the first frame, so waiting for it makes sure that the run
    // has begun. A signal sent right after the start could hit the program before it had anything
    // to stop.
    ASSERT_TRUE(p.waitForReadyRead(10000));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(10000));
    // The shell convention for an end caused by a signal, 128 plus its number: 128 + 2 for SIGINT.
    EXPECT_EQ(p.exitCode(), 130);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(out.count(QStringLiteral("tx ")), 1) << "stopped while the first frame's answer was awaited";
    // Nothing was done: every record is left, from the first.
    const QString said = QString::fromUtf8(p.readAllStandardError());
    // 15 and not 14: the records of the job are counted, including the one that sends no frame.
    // Records are numbered from 1, so resuming from the start is "--from 1".
    EXPECT_TRUE(said.contains(QStringLiteral("stopped with 15 records left; the port is closed.")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("--from 1"))) << said.toStdString();
    // The log was flushed on the way out, and tells the same.
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(f.readAll());
    // Trace and log are compared with each other and not with a fixed number; a frame that was
    // sent must show up in both even when the run is cut off.
    EXPECT_EQ(logged.count(QStringLiteral(" tx ")), out.count(QStringLiteral("tx ")));
    EXPECT_TRUE(logged.contains(QStringLiteral("end: stopped, 15 records left, resume at record 1")))
        << logged.toStdString();
}

TEST(Cli, InspectTellsWhatWouldBeSent)
{
    CliRun r = cli({QStringLiteral("inspect"), kDemo, QStringLiteral("--json"),
                    QStringLiteral("--size"), QStringLiteral("11.5")});
    ASSERT_EQ(r.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    // The three counts belong together: 15 records are 14 frames plus 1 skipped record.
    EXPECT_EQ(o[QStringLiteral("count")].toInt(), 15);
    EXPECT_EQ(o[QStringLiteral("verdict")].toString(), QStringLiteral("complete"));
    EXPECT_EQ(o[QStringLiteral("frames")].toInt(), 14);
    EXPECT_EQ(o[QStringLiteral("skipped_records")].toInt(), 1);

    JobFiles files;
    // The second record, code 2, has two values and two stray bytes behind them and still counts
    // as cut off, so that code takes more than two values. Offset 16 is where it begins, right
    // after the header and the first record. Its code can still be reported because it stands at
    // the start of the record.
    const QString cutShort = files.write(
        QStringLiteral("short.bin"), JobBytes(3).record(1, {1, 2}).record(2, {7, 8}).bytes + QByteArray(2, 0));
    r = cli({QStringLiteral("inspect"), cutShort, QStringLiteral("--json")});
    // The job is judged bad by the exit code, yet the JSON is written all the same, so a script
    // can learn where the file breaks off.
    EXPECT_EQ(r.exitCode, 1);
    const QJsonObject bad = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(bad[QStringLiteral("verdict")].toString(), QStringLiteral("incomplete"));
    EXPECT_EQ(bad[QStringLiteral("complete_records")].toInt(), 1);
    EXPECT_EQ(bad[QStringLiteral("cut_record_offset")].toInt(), 16);
    EXPECT_EQ(bad[QStringLiteral("cut_record_code")].toInt(), 2);
}

TEST(Cli, PreviewWritesThePictureHeadless)
{
    JobFiles files;
    const QString png = files.path(QStringLiteral("demo.png"));
    // No display: the picture is drawn offscreen whatever the environment says.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Asks for the X11 platform after both display variables were removed. A tool that followed
    // the request could not start, so a picture proves that the setting was overridden.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KERFLINE_CLI), {QStringLiteral("preview"), kDemo, QStringLiteral("--size"),
                                           QStringLiteral("11.5"), QStringLiteral("--png"), png,
                                           QStringLiteral("--width=640"), QStringLiteral("--height"),
                                           QStringLiteral("480")});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QImage image(png);
    ASSERT_EQ(image.size(), QSize(640, 480));
    // The view the picture was drawn with maps its path back onto the job's extent at 11.5:
    // x -2000 to 2000, y -1200 to 1200 (the demo's outline).
    const QStringList view = image.text(QStringLiteral("Kerfline-View")).split(QLatin1Char(' '));
    ASSERT_EQ(view.size(), 5);
    const double cx = view[0].toDouble(), cy = view[1].toDouble(), upp = view[2].toDouble();
    const int w = view[3].toInt(), h = view[4].toInt();
    // The path is drawn in colour, anti-aliased; the axes and the background are grey. A pixel
    // counts once the path covers about half of it.
    QRect drawn;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QColor c = image.pixelColor(x, y);
            // Grey has equal red, green and blue, so the difference between the largest and the
            // smallest channel tells colour from the axes. The limit of 60 out of 255 leaves out
            // pixels that the path merely touches. The rectangle starts empty and grows by one
            // pixel at a time until it bounds the path.
            if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60)
                drawn |= QRect(x, y, 1, 1);
        }
    // A pixel's distance from the middle of the picture times the units per pixel, added to the
    // centre. With a centre of 0, a width of 640 and 10 units per pixel, pixel 120 would be (120 -
    // 320) * 10 = -2000.
    auto unitsX = [&](double px) { return cx + (px - w / 2.0) * upp; };
    // The sign is reversed because pixel rows count downwards while the job's y grows upwards.
    auto unitsY = [&](double py) { return cy - (py - h / 2.0) * upp; };
    EXPECT_NEAR(unitsX(drawn.left()), -2000, 1.01 * upp);
    // QRect::right() and bottom() name the last pixel inside the rectangle, so 1 is added to reach
    // its outer edge. The tolerance is about one pixel expressed in units, as fine as a picture
    // can show.
    EXPECT_NEAR(unitsX(drawn.right() + 1), 2000, 1.01 * upp);
    EXPECT_NEAR(unitsY(drawn.top()), 1200, 1.01 * upp);
    EXPECT_NEAR(unitsY(drawn.bottom() + 1), -1200, 1.01 * upp);

    struct Case {
        const char* name;
        QByteArray job;
        int exitCode;
        const char* says;
    };
    // Both jobs give a picture with the message stored in it. An empty job is valid and ends with
    // 0, an incomplete one with 1.
    const Case cases[] = {
        {"empty", JobBytes(0).bytes, 0, "An empty job: nothing to send."},
        {"incomplete", JobBytes(2).record(1, {1, 2}).bytes, 1, "is incomplete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString job = files.write(QString::fromLatin1(c.name), c.job);
        const CliRun r = cli({QStringLiteral("preview"), job, QStringLiteral("--png"), png});
        EXPECT_EQ(r.exitCode, c.exitCode);
        // Read afresh from the same file, which the run just before has overwritten; the earlier
        // picture of the demo carries no such message to be mistaken for it.
        const QString says = QImage(png).text(QStringLiteral("Kerfline-Message"));
        EXPECT_TRUE(says.contains(QString::fromLatin1(c.says))) << says.toStdString();
    }
    EXPECT_EQ(cli({QStringLiteral("preview"), kDemo}).exitCode, 2) << "--png is needed";
    EXPECT_EQ(cli({QStringLiteral("preview"), kDemo, QStringLiteral("--png"), png,
                   QStringLiteral("--width"), QStringLiteral("0")})
                  .exitCode,
              2);
    EXPECT_EQ(cli({QStringLiteral("preview"), QStringLiteral("/nonexistent.bin"),
                   QStringLiteral("--png"), png})
                  .exitCode,
              1);
}

namespace {
// The frames a --trace run wrote, and whether the cutter finished each (its second reply said 1).
struct TracedFrame {
    // The complete trace line with its "tx " in front, so two runs can be compared frame by frame
    // as text.
    QString tx;
    bool finished = false;
};
// Walks the trace once. A tx line opens a new frame and resets the count of replies; the second rx
// line after it decides whether the frame is finished. Other lines, such as tones, are passed
// over, and so is a reply before the first frame. A frame whose second reply never came stays
// unfinished.
std::vector<TracedFrame> tracedFrames(const QString& out)
{
    std::vector<TracedFrame> frames;
    int replies = 0;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QStringLiteral("tx "))) {
            frames.push_back({line, false});
            replies = 0;
        } else if (line.startsWith(QStringLiteral("rx")) && !frames.empty() && ++replies == 2) {
            // Dropping "rx " leaves the bytes, and index 5 is the one behind the code: in "FE FE
            // FE 68 0E 00 16" it is 00, not finished. The size check covers replies that came
            // short or empty.
            const QStringList bytes = line.mid(3).split(QLatin1Char(' '));
            frames.back().finished = bytes.size() > 5 && bytes[5] == QStringLiteral("01");
        }
    }
    return frames;
}
} // namespace

// Stops a real run, takes the resume line it prints and runs that line in a shell. The frames
// finished before the stop and those sent afterwards must together equal an uninterrupted run: no
// frame lost and none cut twice.
TEST(Cli, ResumeLineGoesOnWhereCtrlCStopped)
{
    JobFiles files;
    // A name the shell must have quoted.
    QFile demo(kDemo);
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    // The copy's name has a blank and an apostrophe, so the printed line works in a shell just
    // when both are quoted correctly.
    const QString job = files.write(QStringLiteral("the job's file.bin"), demo.readAll());
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KERFLINE_SIM_OPTIONS"), QStringLiteral("--delay 150"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KERFLINE_CLI), {QStringLiteral("cut"), job, QStringLiteral("--port"),
                                           QStringLiteral("sim"), QStringLiteral("--size"),
                                           QStringLiteral("11.5"), QStringLiteral("--blade-enter"),
                                           QStringLiteral("--trace"), QStringLiteral("--quiet")});
    // Stop once a few frames are out.
    QString out;
    // Reading empties the process's buffer, so the pieces are collected in out and counted over
    // the whole text. qWaitFor keeps events running meanwhile, which lets the output arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        out += QString::fromUtf8(p.readAllStandardOutput());
        return out.count(QStringLiteral("tx ")) >= 4;
    }, 10000));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 130);
    // Picks up what was written between the last look and the end; without it the final replies,
    // and with them a finished frame, could be missing from the comparison.
    out += QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // Standard error has other lines besides this one, so the multiline option lets ^ and $ match
    // at line ends. The group leaves out the program's name, because the test puts the path of the
    // built tool in its place.
    const QRegularExpression resume(QStringLiteral("^resume: kerfline-cli (cut .*)$"),
                                    QRegularExpression::MultilineOption);
    const auto m = resume.match(err);
    ASSERT_TRUE(m.hasMatch()) << err.toStdString();
    // The swap to code 15 (record 2) is done and finished: the resumed run does not repeat it.
    EXPECT_FALSE(m.captured(1).contains(QStringLiteral("--blade-enter")));
    EXPECT_TRUE(m.captured(1).contains(QStringLiteral("/the job'\\''s file.bin' --port sim")))
        << m.captured(1).toStdString();

    // Pasted back into a shell, it sends the rest.
    QProcess again;
    // The plain environment, without the delay of the first run, as there is nothing left to
    // interrupt.
    again.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    again.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral(KERFLINE_CLI) + QLatin1Char(' ') + m.captured(1) +
                                           QStringLiteral(" --trace --quiet")});
    ASSERT_TRUE(again.waitForFinished(30000));
    ASSERT_EQ(again.exitCode(), 0) << again.readAllStandardError().toStdString();
    const QString rest = QString::fromUtf8(again.readAllStandardOutput());

    // What the first run finished, then what the second sent: the whole job, each frame once.
    QStringList covered;
    // The list is cut at the first unfinished frame, since that is where the resumed run has to
    // begin; a frame that was sent but not reported done is expected again from the second run.
    for (const TracedFrame& f : tracedFrames(out)) {
        if (!f.finished)
            break;
        covered << f.tx;
    }
    for (const TracedFrame& f : tracedFrames(rest))
        covered << f.tx;
    // The reference is the same job with the same size and options, run through without a stop, so
    // the test needs no list of frames of its own.
    const CliRun whole = cli({QStringLiteral("cut"), job, QStringLiteral("--port"), QStringLiteral("sim"),
                              QStringLiteral("--size"), QStringLiteral("11.5"),
                              QStringLiteral("--blade-enter"), QStringLiteral("--trace"),
                              QStringLiteral("--quiet")});
    QStringList expected;
    for (const TracedFrame& f : tracedFrames(whole.out))
        expected << f.tx;
    EXPECT_EQ(covered, expected);
}

TEST(Cli, FromShowsAndSendsWhatARunFromThereWould)
{
    JobFiles files;
    const QString png = files.path(QStringLiteral("from.png"));
    // Starting at record 11 of 15 leaves records 11 to 15, which is 5, and all 5 become frames:
    // the one skipped record is among the first ten. The offset is where record 11 begins in the
    // file.
    const CliRun inspect = cli({QStringLiteral("inspect"), kDemo, QStringLiteral("--from"),
                                QStringLiteral("11"), QStringLiteral("--json")});
    ASSERT_EQ(inspect.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(inspect.out.toUtf8()).object();
    EXPECT_EQ(o[QStringLiteral("from")].toInt(), 11);
    EXPECT_EQ(o[QStringLiteral("from_offset")].toInt(), 148);
    EXPECT_EQ(o[QStringLiteral("frames")].toInt(), 5);
    EXPECT_EQ(o[QStringLiteral("skipped_records")].toInt(), 0);

    const CliRun cut = cli({QStringLiteral("cut"), kDemo, QStringLiteral("--port"), QStringLiteral("sim"),
                            QStringLiteral("--from=11"), QStringLiteral("--trace"), QStringLiteral("--quiet")});
    EXPECT_EQ(cut.exitCode, 0);
    EXPECT_EQ(cut.out.count(QStringLiteral("tx ")), 5);
    EXPECT_TRUE(cut.out.startsWith(QStringLiteral("tx FE FE FE 68 00 "))) << "record 11 is a code 0";

    EXPECT_EQ(cli({QStringLiteral("preview"), kDemo, QStringLiteral("--from"), QStringLiteral("11"),
                   QStringLiteral("--png"), png}).exitCode, 0);
    // The stored view is proof enough that a real picture was drawn from the remaining records;
    // its extent is checked in another test.
    EXPECT_TRUE(QImage(png).text(QStringLiteral("Kerfline-View")).size() > 0);

    // Outside the job, or not a record number: a usage error, and nothing sent.
    const QString empty = files.write(QStringLiteral("empty.bin"), JobBytes(0).bytes);
    // The job has 15 records, so 16 is one past the end and 0 is below the first. Because records
    // are counted from 1, neither is corrected silently: a wrong start could cut a sheet twice or
    // leave a gap.
    for (const QStringList& args :
         {QStringList{QStringLiteral("cut"), kDemo, QStringLiteral("--port"), QStringLiteral("sim"),
                      QStringLiteral("--from"), QStringLiteral("16"), QStringLiteral("--trace")},
          QStringList{QStringLiteral("cut"), kDemo, QStringLiteral("--port"), QStringLiteral("sim"),
                      QStringLiteral("--from"), QStringLiteral("0")},
          QStringList{QStringLiteral("inspect"), kDemo, QStringLiteral("--from"), QStringLiteral("16")},
          QStringList{QStringLiteral("preview"), kDemo, QStringLiteral("--from"), QStringLiteral("x"),
                      QStringLiteral("--png"), png},
          // An empty job has no record 3 either, for every command alike.
          QStringList{QStringLiteral("cut"), empty, QStringLiteral("--port"), QStringLiteral("sim"),
                      QStringLiteral("--from"), QStringLiteral("3")},
          QStringList{QStringLiteral("inspect"), empty, QStringLiteral("--from"), QStringLiteral("3")},
          QStringList{QStringLiteral("preview"), empty, QStringLiteral("--from"), QStringLiteral("3"),
                      QStringLiteral("--png"), png}}) {
        const CliRun r = cli(args);
        // 2 although the job file had to be read to find the number out of range: the mistake is
        // in the argument, not in the file.
        EXPECT_EQ(r.exitCode, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("kerfline-cli: --from"))) << r.err.toStdString();
        EXPECT_EQ(r.out, QString());
    }
}

TEST(Cli, AFileTheSystemMakesAsItIsReadIsNoJobAnywhere)
{
    // /proc files say they have no size, yet have content.
    const QString proc = QStringLiteral("/proc/self/status");
    for (const QStringList& args :
         {QStringList{QStringLiteral("inspect"), proc},
          QStringList{QStringLiteral("preview"), proc, QStringLiteral("--png"), QStringLiteral("/dev/null")},
          QStringList{QStringLiteral("cut"), proc, QStringLiteral("--port"), QStringLiteral("sim"),
                      QStringLiteral("--trace")}}) {
        const CliRun r = cli(args);
        EXPECT_EQ(r.exitCode, 1) << args.join(QLatin1Char(' ')).toStdString();
        // The sentence is the same for inspect, preview and cut. A job that looks empty by its
        // size and has content all the same must not pass for an empty job, which would end with
        // success.
        EXPECT_EQ(r.err.section(QLatin1Char('\n'), 0, 0),
                  QStringLiteral("kerfline-cli: Cannot open the job file /proc/self/status: not a "
                                 "regular file with a size."));
        EXPECT_FALSE(r.out.contains(QStringLiteral("tx "))) << "nothing sent";
    }
}

TEST(Cli, AResumeLineForAJobNamedLikeAnOptionWorksWhenPasted)
{
    JobFiles files;
    QFile demo(kDemo);
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    files.write(QStringLiteral("-j.bin"), demo.readAll());
    // Like cli(), but through a shell and from within the scratch directory, so that a command is
    // tried as an operator would paste it and the bare name -j.bin is found.
    auto run = [&](const QString& command, const QString& simOptions) {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KERFLINE_SIM_OPTIONS"), simOptions);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(files.path(QString()));
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        EXPECT_TRUE(p.waitForFinished(30000));
        return CliRun{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                      QString::fromUtf8(p.readAllStandardError())};
    };
    const QString cliPath = QStringLiteral(KERFLINE_CLI);
    // The cutter hangs up after three frames.
    const CliRun first = run(cliPath + QStringLiteral(" cut --port sim --quiet -- -j.bin"),
                             QStringLiteral("--hang-up-after 3"));
    ASSERT_EQ(first.exitCode, 1) << first.err.toStdString();
    const QRegularExpression resume(QStringLiteral("^resume: kerfline-cli (cut .*)$"),
                                    QRegularExpression::MultilineOption);
    const auto m = resume.match(first.err);
    ASSERT_TRUE(m.hasMatch()) << first.err.toStdString();
    // The printed line writes ./-j.bin instead, which cannot be taken for an option wherever it
    // stands on the line.
    EXPECT_TRUE(m.captured(1).startsWith(QStringLiteral("cut ./-j.bin "))) << m.captured(1).toStdString();
    // Run from the same directory, as the path in the line is relative, and with a cutter that no
    // longer hangs up.
    const CliRun again = run(cliPath + QLatin1Char(' ') + m.captured(1) + QStringLiteral(" --quiet --trace"), {});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    // 14 frames in all, less the 3 done before the cutter hung up.
    EXPECT_EQ(again.out.count(QStringLiteral("tx ")), 11) << "records 4 to 14 that carry coordinates";
}

TEST(Cli, NamesWithPercentSignsAreNeverSubstitutedInto)
{
    JobFiles files;
    QFile demo(kDemo);
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    // "%4" is what QString::arg looks for in a template. If the name were inserted first and
    // further values filled in afterwards, one of them would replace this part of the name and the
    // line would point to a file that does not exist.
    const QString resumable = files.write(QStringLiteral("a%4b.bin"), demo.readAll());
    const CliRun failed = cli({QStringLiteral("cut"), resumable, QStringLiteral("--port"), QStringLiteral("sim"),
                               QStringLiteral("--quiet")},
                              QStringLiteral("--hang-up-after 3"));
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.err.contains(QStringLiteral("resume: kerfline-cli cut %1 --port sim").arg(resumable)))
        << failed.err.toStdString();
    const QString truncated = files.write(QStringLiteral("x%2.bin"), JobBytes(4).record(1, {1, 1}).bytes);
    const CliRun refused = cli({QStringLiteral("cut"), truncated, QStringLiteral("--port"), QStringLiteral("sim")});
    // This message has numbers to fill in besides the name, the case where "%2" in the name is
    // most easily replaced. It also fixes the wording: 4 records, but 1 complete record in the
    // singular.
    EXPECT_EQ(refused.err.section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("kerfline-cli: The job file %1 is incomplete: its header counts 4 records, "
                             "it holds 1 complete record.").arg(truncated));
}

TEST(Cli, AJobWhoseNameIsNotUtf8Opens)
{
    // Arguments in bytes, as a shell passes them: QProcess would convert them through UTF-8.
    JobFiles files;
    QFile demo(kDemo);
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    files.write(QStringLiteral("demo.bin"), demo.readAll());
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KERFLINE_SIM_OPTIONS"), QStringLiteral("--hang-up-after 3"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(files.path(QString()));
    // The shell builds the name itself: \377 is the byte FF, which occurs nowhere in valid UTF-8.
    // The tool's path is passed behind the script and becomes $0. Exit code 9 sets a failure of
    // inspect apart from the 1 that cut is expected to give when the cutter hangs up.
    p.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("name=$(printf 'j\\377.bin'); mv demo.bin \"$name\"; "
                            "\"$0\" inspect \"$name\" >/dev/null || exit 9; "
                            "\"$0\" cut \"$name\" --port sim --quiet"),
             QStringLiteral(KERFLINE_CLI)});
    ASSERT_TRUE(p.waitForFinished(20000));
    // Kept as bytes, since decoding to a QString would replace the very byte that the check looks
    // for.
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 1) << err.toStdString() << " (9: inspect could not open it)";
    // The resume line gives the name's own bytes back, to be pasted.
    EXPECT_TRUE(err.contains("resume: kerfline-cli cut 'j\xff.bin' --port sim")) << err.toStdString();
}

TEST(Cli, TheLogReachesTheFileAsTheRunGoes)
{
    JobFiles files;
    const QString log = files.path(QStringLiteral("live.log"));
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    // Frames are counted from 0, so two are answered and the third is sent and waited for, which
    // makes three tx lines in the log.
    env.insert(QStringLiteral("KERFLINE_SIM_OPTIONS"), QStringLiteral("--silent-from 2"));
    p.setProcessEnvironment(env);
    // The cutter falls silent at the third frame and the wait is long: the run is still going
    // when the log is read, and is then killed, which no end line could survive.
    p.start(QStringLiteral(KERFLINE_CLI), {QStringLiteral("cut"), kDemo, QStringLiteral("--port"),
                                           QStringLiteral("sim"), QStringLiteral("--quiet"),
                                           QStringLiteral("--reply-timeout"), QStringLiteral("60000"),
                                           QStringLiteral("--log"), log});
    // Opens the file anew for each look, so it sees what the other process has written so far;
    // before the log exists it returns an empty text and the wait goes on.
    auto logged = [&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return logged().count(QStringLiteral(" tx ")) >= 3; }, 10000))
        << logged().toStdString();
    // Shows that the three lines were read from a run still under way and not from a log written
    // out at its end.
    EXPECT_EQ(p.state(), QProcess::Running);
    // A kill leaves the program no chance to flush anything, so what is found afterwards had
    // already reached the file.
    p.kill();
    p.waitForFinished(10000);
    const QString kept = logged();
    EXPECT_EQ(kept.count(QStringLiteral(" tx ")), 3);
    EXPECT_FALSE(kept.contains(QStringLiteral("end:")));
}

TEST(Cli, APipedJobIsRefusedNotSentAsNothing)
{
    QFile demo(kDemo);
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    QProcess p;
    p.start(QStringLiteral(KERFLINE_CLI), {QStringLiteral("cut"), QStringLiteral("/dev/stdin"),
                                           QStringLiteral("--port"), QStringLiteral("sim"),
                                           QStringLiteral("--trace"), QStringLiteral("--quiet")});
    // The process must be running before the job is written to its standard input.
    ASSERT_TRUE(p.waitForStarted());
    p.write(demo.readAll());
    // Closes the pipe so that the tool would meet an end of file; a version that tried to read the
    // job would then finish and fail the checks instead of waiting for more.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), QString()) << "nothing sent";
    // A pipe reports no size, so taken at its word it would be an empty job and a cut of nothing
    // would look like a success.
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError())
                    .contains(QStringLiteral("Cannot open the job file /dev/stdin: not a regular file")));
}

// True once one of the process's threads sits in poll(), as the kernel tells; false after
// timeoutMs without. Only the command's thread polls: the others wait on their own.
static bool waitsInPoll(qint64 pid, int timeoutMs)
{
    // QElapsedTimer is monotonic, so a change of the system's clock does not alter the limit.
    QElapsedTimer clock;
    clock.start();
    // The kernel keeps one directory per thread here. Should the process end meanwhile, there is
    // nothing left to list and the function runs to its limit and returns false.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    while (clock.elapsed() < timeoutMs) {
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(tasks.filePath(task + QStringLiteral("/syscall")));
            // A thread may end between being listed and being read, so a file that cannot be
            // opened is passed over and is no failure.
            if (!f.open(QIODevice::ReadOnly))
                continue;
            // The first field is the number of the system call the thread is blocked in; a thread
            // that is running has a word there instead, which matches neither number.
            const QByteArray call = f.readAll().split(' ').value(0);
#ifdef SYS_poll
            // Some architectures have no poll call and offer ppoll alone, so the constant may be
            // undefined; ppoll is checked in either case.
            if (call == QByteArray::number(SYS_poll))
                return true;
#endif
            if (call == QByteArray::number(SYS_ppoll))
                return true;
        }
        // A short pause between looks, so that watching does not take the processor from the
        // program being watched.
        QThread::msleep(1);
    }
    return false;
}

TEST(Cli, SignalsEndAnyWaitQuicklyWithThePortClosedAndTheLogWritten)
{
    struct Case {
        QStringList args;
        int signal;
        int exitCode;
    };
    JobFiles files;
    const QString log = files.path(QStringLiteral("signal.log"));
    // The exit codes are 128 plus the signal's number: 143 for SIGTERM, which is 15, and 130 for
    // SIGINT, which is 2.
    const Case cases[] = {
        {{QStringLiteral("cut"), kDemo}, SIGTERM, 143},
        {{QStringLiteral("cut"), kDemo}, SIGINT, 130},
        {{QStringLiteral("console"), QStringLiteral("set-origin")}, SIGTERM, 143},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        // A silent cutter and the line's real 100 s wait: only the signal can end it.
        CutterMode silent;
        silent.reply = CutterMode::Reply::Silent;
        // A cutter inside the test process and not the tool's own sim: its device outlives the
        // command, so the test can open the same port afterwards and see that it was released.
        VirtualCutter cutter(silent);
        ASSERT_TRUE(cutter.start());
        QProcess p;
        p.start(QStringLiteral(KERFLINE_CLI),
                c.args + QStringList{QStringLiteral("--port"), cutter.devicePath(), QStringLiteral("--trace"),
                                     QStringLiteral("--quiet"), QStringLiteral("--log"), log});
        // The frame is out and the command waits for its reply, in poll(): the signal finds
        // it waiting.
        ASSERT_TRUE(p.waitForReadyRead(10000));
        // Output alone shows that the frame was traced, not that the command has reached its wait;
        // a signal sent in between would test another path.
        ASSERT_TRUE(waitsInPoll(p.processId(), 10000)) << "the command never waited on its line";
        ::kill(static_cast<pid_t>(p.processId()), c.signal);
        ASSERT_TRUE(p.waitForFinished(10000));
        // The command must catch the signal and leave by itself. Ended by the signal's default
        // action it would count as a crash, with no closed port and no last log line.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.exitCode);
        // From the signal's arrival to the end of the command, the port closed, by the
        // command's own clock: the stop took effect within a wait's slice, well inside the
        // 100 ms an operator may wait.
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // At least a frame, the note of the request and the end line; the lines below index from
        // both ends of the list.
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines.first().section(QLatin1Char(' '), 1, 1), QStringLiteral("tx")) << lines.first().toStdString();
        // The line before the last must be the request itself, so nothing else was logged between
        // the signal and the end, no further frame in particular.
        const QString& asked = lines[lines.size() - 2];
        ASSERT_TRUE(asked.endsWith(QStringLiteral(" stop asked"))) << asked.toStdString();
        EXPECT_TRUE(lines.last().contains(QStringLiteral("end: stopped"))) << "the log was written to its end";
        // The first field of a log line is its time in milliseconds. Using the command's own times
        // keeps the start and end of the process, which vary with the machine's load, out of the
        // measurement.
        const auto at = [](const QString& line) { return line.section(QLatin1Char(' '), 0, 0).toDouble(); };
        const std::string all = lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_LT(at(lines.last()) - at(asked), 100.0) << "ms from the signal to the stop\n" << all;
        // The port was let go: it opens again, exclusively, at once.
        SerialLink again;
        // The cutter is still alive at this point, so the device exists and a failure to open it
        // would mean that the port is still held.
        EXPECT_NO_THROW(again.open(resolvePortName(cutter.devicePath())));
        again.close();
    }
}

TEST(Cli, AFifoWithNoWriterNeverBlocksACommand)
{
    JobFiles files;
    const QString fifo = files.path(QStringLiteral("fifo.bin"));
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and here
    // nobody does. The name is encoded as Qt encodes file names, so mkfifo and the tool mean the
    // same file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QStringList commands[] = {
        {QStringLiteral("inspect"), fifo},
        {QStringLiteral("cut"), fifo, QStringLiteral("--port"), QStringLiteral("sim")},
        {QStringLiteral("preview"), fifo, QStringLiteral("--png"), files.path(QStringLiteral("f.png"))},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0].toStdString());
        QElapsedTimer clock;
        clock.start();
        const CliRun r = cli(args);
        // Far below the 60 s that cli() waits, so a command that blocks and is given up on fails
        // here as well.
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QStringLiteral("not a regular file"))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("QFSFileEngine"))) << "no Qt warnings";
    }
}

TEST(Cli, TheBuiltInCutterTakesItsOptionsLogIncluded)
{
    JobFiles files;
    const QString frames = files.path(QStringLiteral("frames.log"));
    const CliRun r = cli({QStringLiteral("console"), QStringLiteral("set-origin"), QStringLiteral("--port"),
                          QStringLiteral("sim"), QStringLiteral("--quiet")},
                         QStringLiteral("--refuse --log ") + frames);
    EXPECT_EQ(r.exitCode, 3) << "refused";
    QFile f(frames);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // One command gives one frame and so one line. 0C is 12 in hexadecimal, the decoded code at
    // its end. The cutter logs the frame it received even though it refuses it.
    EXPECT_EQ(f.readAll(), QByteArray("rx FE FE FE 68 0C 0C 16  code 12\n"));
}

TEST(Cli, InspectCountsAgreeAndColumnsAlign)
{
    JobFiles files;
    struct Case {
        QByteArray job;
        QStringList says;
    };
    // The first job is two bytes long, too short for a header, and is treated as empty and not as
    // an error. The second has one complete record and one byte behind it, which is reported and
    // ignored; it also tries the singular forms "1 byte", "1 record" and "1 frame".
    const Case cases[] = {
        {QByteArray(2, '\x01'), {QStringLiteral("(2 bytes)"), QStringLiteral("shorter than a header: an empty job")}},
        {JobBytes(1).record(1, {5, 6}).bytes + QByteArray(1, '\x00'),
         {QStringLiteral("1 byte (never read)"), QStringLiteral("1 (1 with two values, 0 with four); 0 records skipped"),
          QStringLiteral("1 record, 1 frame")}},
    };
    for (const auto& c : cases) {
        const CliRun r = cli({QStringLiteral("inspect"), files.write(QStringLiteral("j.bin"), c.job)});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        for (const QString& s : c.says)
            EXPECT_TRUE(r.out.contains(s)) << s.toStdString() << "\n" << r.out.toStdString();
        // Every value starts in the same column.
        for (const QString& line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Labels take columns 0 to 15, two blanks follow, and values start at column 18. A
            // longer label would run into the blanks, and a value padded differently would fail
            // the next check.
            EXPECT_EQ(line.mid(16, 2), QStringLiteral("  ")) << line.toStdString();
            EXPECT_NE(line.at(18), QLatin1Char(' ')) << line.toStdString();
        }
    }
}

TEST(Cli, TheProgressLineTellsASilentCutter)
{
    // The progress line is for a terminal: run under one.
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    // The test is skipped and not failed where the program is absent, as it is just the means to
    // get a terminal.
    if (script.isEmpty())
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KERFLINE_SIM_OPTIONS"), QStringLiteral("--silent"));
    p.setProcessEnvironment(env);
    JobFiles files;
    const QString job = files.write(QStringLiteral("one.bin"), JobBytes(1).record(0, {1, 1}).bytes);
    // script runs the command under a pseudo-terminal: -q drops its own messages, -e passes on the
    // exit code, -c gives the command, and /dev/null receives the recording. A frame waits for two
    // replies, so with 2600 ms each the run lasts about 5.2 s, long enough for the message to
    // reach 4 s.
    p.start(script, {QStringLiteral("-qec"),
                     QStringLiteral("%1 cut %2 --port sim --quiet --reply-timeout 2600")
                         .arg(QStringLiteral(KERFLINE_CLI), job),
                     QStringLiteral("/dev/null")});
    ASSERT_TRUE(p.waitForFinished(20000));
    // Under the terminal both of the tool's streams arrive on the standard output of script, so
    // the progress line is looked for there.
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("0 of 1 records")));
    EXPECT_TRUE(out.contains(QStringLiteral("no reply from the cutter for 2 s"))) << out.toStdString();
    // The second reply's wait begins after 2.6 s; a count that started over with it would end at 2
    // s and never show 4.
    EXPECT_TRUE(out.contains(QStringLiteral("no reply from the cutter for 4 s"))) << "it counts on";
}
