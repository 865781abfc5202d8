#include "jobfixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <csignal>

namespace {
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

CliRun cli(const QStringList& args, const QString& simOptions = {})
{
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KERFLINE_SIM_OPTIONS"), simOptions);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KERFLINE_CLI), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

const QString kDemo = QStringLiteral(KERFLINE_DEMO_JOB);
} // namespace

TEST(Cli, UsageErrorsExitTwo)
{
    const QStringList cases[] = {
        {},
        {QStringLiteral("frobnicate")},
        {QStringLiteral("console"), QStringLiteral("set-origin")},
        {QStringLiteral("console"), QStringLiteral("fly"), QStringLiteral("--port"), QStringLiteral("sim")},
        {QStringLiteral("cut"), kDemo},
        {QStringLiteral("cut"), kDemo, QStringLiteral("--port")},
        {QStringLiteral("inspect")},
    };
    for (const auto& args : cases)
        EXPECT_EQ(cli(args).exitCode, 2) << args.join(QLatin1Char(' ')).toStdString();
}

TEST(Cli, SizeIsReadLikeTheDialogReadsIt)
{
    struct Case {
        const char* size;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"abc", 2, "Enter a number."},
        {"12", 2, "Enter a number between 1 and 11.5."},
        {"nan", 2, "Enter a number between 1 and 11.5."},
        {"3xyz", 0, ""},
    };
    for (const auto& c : cases) {
        const CliRun r = cli({QStringLiteral("cut"), kDemo, QStringLiteral("--port"),
                              QStringLiteral("sim"), QStringLiteral("--quiet"),
                              QStringLiteral("--size"), QString::fromUtf8(c.size)});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.size;
        if (*c.message) {
            EXPECT_EQ(r.err.trimmed(), QString::fromUtf8(c.message)) << c.size;
        }
    }
}

TEST(Cli, ConsoleTracesAndAcknowledges)
{
    CliRun r = cli({QStringLiteral("console"), QStringLiteral("change-sheet"),
                    QStringLiteral("--port"), QStringLiteral("sim"), QStringLiteral("--trace"),
                    QStringLiteral("--quiet")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringLiteral("tx FE FE FE 68 0E 0E 16\nrx FE FE FE 68 0E 00 16\n"
                                    "tone 2000 100\nreceive\n"));

    r = cli({QStringLiteral("console"), QStringLiteral("reset-relay"), QStringLiteral("--port"),
             QStringLiteral("sim"), QStringLiteral("--quiet")},
            QStringLiteral("--refuse"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QString());

    r = cli({QStringLiteral("console"), QStringLiteral("set-origin"), QStringLiteral("--port=0")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("COM0"))) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1);
}

TEST(Cli, CutSendsTheDemoAndReportsFailures)
{
    CliRun r = cli({QStringLiteral("cut"), kDemo, QStringLiteral("--port"), QStringLiteral("sim"),
                    QStringLiteral("--trace"), QStringLiteral("--quiet")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.count(QStringLiteral("tx ")), 14);
    EXPECT_EQ(r.out.count(QStringLiteral("tone ")), 28);

    r = cli({QStringLiteral("cut"), QStringLiteral("/nonexistent/job.bin"), QStringLiteral("--port"),
             QStringLiteral("sim")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("/nonexistent/job.bin")));

    JobFiles files;
    const QString cutShort = files.write(QStringLiteral("short.bin"), JobBytes(2).record(1, {1, 2}).bytes);
    r = cli({QStringLiteral("cut"), cutShort, QStringLiteral("--port"), QStringLiteral("sim"),
             QStringLiteral("--trace")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(cutShort));
    EXPECT_EQ(r.out, QString()) << "nothing may be sent from an incomplete job";

    r = cli({QStringLiteral("cut"), kDemo, QStringLiteral("--port"), QStringLiteral("sim")},
            QStringLiteral("--hang-up-after 3"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("COMsim")));
}

TEST(Cli, InterruptStopsAtASafePoint)
{
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KERFLINE_SIM_OPTIONS"), QStringLiteral("--delay 300"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KERFLINE_CLI), {QStringLiteral("cut"), kDemo, QStringLiteral("--port"),
                                           QStringLiteral("sim"), QStringLiteral("--trace"),
                                           QStringLiteral("--quiet")});
    ASSERT_TRUE(p.waitForReadyRead(10000));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 130);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_LT(out.count(QStringLiteral("tx ")), 14);
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("stopped")));
}

TEST(Cli, InspectTellsWhatWouldBeSent)
{
    CliRun r = cli({QStringLiteral("inspect"), kDemo, QStringLiteral("--json"),
                    QStringLiteral("--size"), QStringLiteral("11.5")});
    ASSERT_EQ(r.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(o[QStringLiteral("count")].toInt(), 15);
    EXPECT_EQ(o[QStringLiteral("verdict")].toString(), QStringLiteral("complete"));
    EXPECT_EQ(o[QStringLiteral("frames")].toInt(), 14);
    EXPECT_EQ(o[QStringLiteral("skipped_records")].toInt(), 1);

    JobFiles files;
    const QString cutShort = files.write(
        QStringLiteral("short.bin"), JobBytes(3).record(1, {1, 2}).record(2, {7, 8}).bytes + QByteArray(2, 0));
    r = cli({QStringLiteral("inspect"), cutShort, QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 1);
    const QJsonObject bad = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(bad[QStringLiteral("verdict")].toString(), QStringLiteral("incomplete"));
    EXPECT_EQ(bad[QStringLiteral("complete_records")].toInt(), 1);
    EXPECT_EQ(bad[QStringLiteral("cut_record_offset")].toInt(), 16);
    EXPECT_EQ(bad[QStringLiteral("cut_record_code")].toInt(), 2);
}
