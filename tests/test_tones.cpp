// Tones through the sound system, measured from what ALSA's file plugin wrote.
#include "jobfixture.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {
// A measured or an expected tone; a measured hz of 0 means too few zero crossings to tell.
struct Tone {
    double hz;
    double ms;
};

// A rate of 0 or no samples marks a file that could not be read, which measureTones() turns into
// an empty list.
struct Wav {
    int rate = 0;
    std::vector<double> samples; // mono, -1..1
};

// Mono 16-bit PCM; the data chunk is read to the end of the file.
Wav readWav(const QString& path)
{
    Wav wav;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return wav;
    const QByteArray b = f.readAll();
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(b.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(b.constData() + at); };
    // Chunks start after the 12-byte RIFF header. Each has a four-letter id and a little-endian
    // size, then its content, so at + 8 is where the content begins.
    for (qsizetype at = 12; at + 8 <= b.size();) {
        const QByteArray id = b.mid(at, 4);
        const qsizetype size = u32(at + 4);
        if (id == "fmt ") {
            EXPECT_EQ(u16(at + 8), 1) << "PCM";
            EXPECT_EQ(u16(at + 10), 1) << "mono";
            EXPECT_EQ(u16(at + 22), 16) << "16 bits";
            wav.rate = static_cast<int>(u32(at + 12));
        } else if (id == "data") {
            // Stopping at i + 1 < size drops an odd last byte. Dividing by 32768 maps -32768 to
            // exactly -1.
            for (qsizetype i = at + 8; i + 1 < b.size(); i += 2)
                wav.samples.push_back(qFromLittleEndian<qint16>(b.constData() + i) / 32768.0);
            break;
        }
        at += 8 + size;
    }
    return wav;
}

// Splits back-to-back tones where their fades meet (the loudness dips to near nothing), then
// measures each: length from its samples, frequency from interpolated rising zero crossings.
std::vector<Tone> measureTones(const Wav& wav)
{
    std::vector<Tone> tones;
    const auto n = static_cast<qsizetype>(wav.samples.size());
    if (n == 0 || wav.rate == 0)
        return tones;
    // At 48000 Hz this is 24 samples to either side. The window has to span a good part of a wave,
    // or the zero crossings inside a tone would look like gaps between tones.
    const qsizetype half = wav.rate / 2000; // a moving maximum over 1 ms
    std::vector<double> loud(static_cast<size_t>(n));
    double peak = 0;
    for (qsizetype i = 0; i < n; ++i) {
        double m = 0;
        for (qsizetype j = std::max<qsizetype>(0, i - half); j <= std::min(n - 1, i + half); ++j)
            m = std::max(m, std::abs(wav.samples[static_cast<size_t>(j)]));
        loud[static_cast<size_t>(i)] = m;
        peak = std::max(peak, m);
    }
    // Each neighbouring pair of cuts bounds one candidate tone, hence the 0 here and the n added
    // after the loop.
    std::vector<qsizetype> cuts{0};
    for (qsizetype i = 1; i + 1 < n; ++i) {
        // The threshold is relative to the loudest sample, so the playing volume does not matter.
        if (loud[static_cast<size_t>(i)] >= 0.2 * peak)
            continue;
        // Runs on to the last sample of this quiet stretch, so that one dip yields one cut.
        qsizetype end = i;
        while (end + 1 < n && loud[static_cast<size_t>(end + 1)] < 0.2 * peak)
            ++end;
        const auto first = loud.begin() + i, last = loud.begin() + end + 1;
        // The quietest point; on a flat stretch its middle.
        const double low = *std::min_element(first, last);
        // Both ends walk inward to the outermost samples at the minimum. The walks stop because
        // low was taken from this very range. With a = 100 and b = 103 the cut falls at 102.
        qsizetype a = i, b = end;
        while (loud[static_cast<size_t>(a)] > low)
            ++a;
        while (loud[static_cast<size_t>(b)] > low)
            --b;
        cuts.push_back((a + b + 1) / 2);
        // Resumes behind the dip; otherwise its remaining samples would each add a cut.
        i = end;
    }
    cuts.push_back(n);
    for (size_t c = 0; c + 1 < cuts.size(); ++c) {
        const qsizetype from = cuts[c], to = cuts[c + 1];
        // A fade at the start or end of the file also makes a cut, leaving a sliver there. Under
        // half a millisecond it is no tone.
        if (to - from < half)
            continue; // the quiet edge of the file itself
        std::vector<double> rising;
        for (qsizetype i = from + 1; i < to; ++i) {
            const double x0 = wav.samples[static_cast<size_t>(i - 1)];
            const double x1 = wav.samples[static_cast<size_t>(i)];
            // The crossing is placed between the two samples by a straight line: x0 = -0.2 and x1
            // = 0.6 put it 0.25 after sample i - 1. The strict x0 < 0 keeps the divisor from being
            // zero.
            if (x0 < 0 && x1 >= 0)
                rising.push_back(static_cast<double>(i - 1) + x0 / (x0 - x1));
        }
        // N crossings enclose N - 1 periods: 20 crossings spanning 456 samples at 48000 Hz give 19
        // * 48000 / 456 = 2000 Hz. Fewer than two leave nothing to divide by.
        const double hz = rising.size() > 1 ? (rising.size() - 1) * wav.rate /
                                                  (rising.back() - rising.front())
                                            : 0;
        tones.push_back({hz, (to - from) * 1000.0 / wav.rate});
    }
    return tones;
}

struct Cli {
    int exitCode = -1;
    QString out, err;
};

// Runs kerfline-cli with ALSA set up by the given configuration text (nothing: no config).
Cli runWithAlsa(const QStringList& args, const QString& config, QTemporaryDir& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (config.isEmpty()) {
        // Nothing creates this file. Pointing ALSA at it keeps the machine's own configuration out
        // of the test.
        env.insert(QStringLiteral("ALSA_CONFIG_PATH"), dir.filePath(QStringLiteral("none.conf")));
    } else {
        QFile f(dir.filePath(QStringLiteral("asound.conf")));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(config.toUtf8());
        // Closed before the process starts, so that the text is on disk when ALSA reads it.
        f.close();
        env.insert(QStringLiteral("ALSA_CONFIG_PATH"), f.fileName());
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KERFLINE_CLI), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Replaces the default device with one that writes a WAV and passes the sound on to a null device,
// so no sound card is needed.
QString fileSinkConfig(const QString& wavPath)
{
    return QStringLiteral("pcm.!default {\n  type file\n  slave { pcm { type null } }\n"
                          "  file \"%1\"\n  format \"wav\"\n}\n")
        .arg(wavPath);
}

void expectTones(const std::vector<Tone>& got, const std::vector<Tone>& want)
{
    // Has to be fatal, since the loop indexes got by want's length. It leaves only this function;
    // the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        // Two percent allows 40 Hz at 2000 and 60 Hz at 3000.
        EXPECT_NEAR(got[i].hz, want[i].hz, want[i].hz * 0.02) << "tone " << i;
        EXPECT_NEAR(got[i].ms, want[i].ms, 1.0) << "tone " << i;
    }
}
} // namespace

TEST(Tones, ConsoleAcknowledgementSoundsTwoThousandHertzForATenthOfASecond)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("tones.wav"));
    const Cli r = runWithAlsa({QStringLiteral("console"), QStringLiteral("set-origin"),
                               QStringLiteral("--port"), QStringLiteral("sim")},
                              fileSinkConfig(wav), dir);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringLiteral("receive\n"));
    EXPECT_EQ(r.err, QString());
    expectTones(measureTones(readWav(wav)), {{2000, 100}});
}

TEST(Tones, CutRunSoundsEachAcknowledgement)
{
    QTemporaryDir dir;
    JobFiles files;
    const QString job = files.write(QStringLiteral("j.bin"),
                                    JobBytes(2).record(1, {5, 5}).record(3, {5, 5, 5, 5}).bytes);
    const QString wav = dir.filePath(QStringLiteral("tones.wav"));
    const Cli r = runWithAlsa({QStringLiteral("cut"), job, QStringLiteral("--port"), QStringLiteral("sim")},
                              fileSinkConfig(wav), dir);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Each of the two frames is acknowledged twice, so each pitch comes in a pair: 2000 Hz for
    // code 1, then 3000 Hz for code 3.
    expectTones(measureTones(readWav(wav)), {{2000, 10}, {2000, 10}, {3000, 10}, {3000, 10}});

    // --quiet never reaches the sound system.
    QFile::remove(wav);
    EXPECT_EQ(runWithAlsa({QStringLiteral("cut"), job, QStringLiteral("--port"), QStringLiteral("sim"),
                           QStringLiteral("--quiet")},
                          fileSinkConfig(wav), dir)
                  .exitCode,
              0);
    // Means something only because the first run's file was removed above.
    EXPECT_FALSE(QFile::exists(wav));
}

TEST(Tones, WithoutASoundDeviceCommandsSucceedSilently)
{
    // A valid configuration whose card is absent: here opening the device fails, whereas the empty
    // string makes runWithAlsa() leave ALSA without any configuration.
    const QString noCard = QStringLiteral("pcm.!default { type hw card 63 }\n");
    for (const QString& config : {QString(), noCard}) {
        SCOPED_TRACE(config.isEmpty() ? "no configuration" : "no card");
        QTemporaryDir dir;
        JobFiles files;
        Cli r = runWithAlsa({QStringLiteral("console"), QStringLiteral("reset-relay"),
                             QStringLiteral("--port"), QStringLiteral("sim")},
                            config, dir);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, QStringLiteral("receive\n"));
        // Said once, in our words; none of ALSA's own.
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("kerfline-cli: no sound device")));

        JobBytes job(20);
        for (int i = 0; i < 20; ++i)
            job.record(2, {i, i, i, i});
        r = runWithAlsa({QStringLiteral("cut"), files.write(QStringLiteral("j.bin"), job.bytes),
                         QStringLiteral("--port"), QStringLiteral("sim"), QStringLiteral("--trace")},
                        config, dir);
        EXPECT_EQ(r.exitCode, 0);
        // Two tones for each of the 20 records. The trace lists them even though none can sound.
        EXPECT_EQ(r.out.count(QStringLiteral("tone 3000 10")), 40);
        // One notice for the whole run, not one for each of the 40 tones.
        EXPECT_EQ(r.err.count(QStringLiteral("no sound device")), 1);
    }
}
