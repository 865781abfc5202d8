#include "remembered.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {
bool g_enabled = false;

std::optional<Remembered::Resume> identify(const QString& path, const QString& size)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return std::nullopt;
    Remembered::Resume r;
    r.size = size;
    r.length = info.size();
    r.modified = info.lastModified().toMSecsSinceEpoch();
    return r;
}

void writeJobs(QSettings& s, const QList<Remembered::Job>& jobs)
{
    s.remove(QStringLiteral("jobs"));
    s.remove(QStringLiteral("resume")); // where older versions kept one job's
    s.beginWriteArray(QStringLiteral("jobs"), static_cast<int>(jobs.size()));
    for (int i = 0; i < jobs.size(); ++i) {
        s.setArrayIndex(i);
        const Remembered::Job& job = jobs[i];
        s.setValue(QStringLiteral("path"), job.path);
        if (!job.resume)
            continue;
        s.setValue(QStringLiteral("resumeSize"), job.resume->size);
        s.setValue(QStringLiteral("length"), job.resume->length);
        s.setValue(QStringLiteral("modified"), job.resume->modified);
        s.setValue(QStringLiteral("startAt"), job.resume->startAt);
        s.setValue(QStringLiteral("sentBefore"), job.resume->sentBefore);
    }
    s.endArray();
}

std::optional<Remembered::Resume> readResume(QSettings& s, const QString& sizeKey)
{
    if (!s.contains(QStringLiteral("startAt")))
        return std::nullopt;
    Remembered::Resume r;
    r.size = s.value(sizeKey).toString();
    r.length = s.value(QStringLiteral("length")).toLongLong();
    r.modified = s.value(QStringLiteral("modified")).toLongLong();
    r.startAt = s.value(QStringLiteral("startAt")).toLongLong();
    r.sentBefore = s.value(QStringLiteral("sentBefore")).toBool();
    if (r.startAt <= 1)
        return std::nullopt;
    return r;
}
} // namespace

bool Remembered::enabled()
{
    return g_enabled;
}

void Remembered::setEnabled(bool enabled)
{
    g_enabled = enabled;
}

QString Remembered::absolute(const QString& path)
{
    return path.isEmpty() ? path : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

std::optional<Remembered::Resume> Remembered::resumeFor(const QString& path, const QString& size) const
{
    const QString at = absolute(path);
    for (const Job& job : jobs) {
        if (job.path != at || !job.resume)
            continue;
        std::optional<Resume> now = identify(at, size);
        if (!now)
            return std::nullopt;
        now->startAt = job.resume->startAt;
        now->sentBefore = job.resume->sentBefore;
        return *now == *job.resume ? job.resume : std::nullopt;
    }
    return std::nullopt;
}

void Remembered::useJob(const QString& path)
{
    const QString at = absolute(path);
    if (at.isEmpty())
        return;
    Job job{at, {}};
    for (qsizetype i = 0; i < jobs.size(); ++i)
        if (jobs[i].path == at) {
            job = jobs.takeAt(i);
            break;
        }
    jobs.prepend(job);
    while (jobs.size() > kRecentJobs)
        jobs.removeLast();
}

void Remembered::keepJob(const QString& path, const QString& size, qint64 startAt, bool sentBefore)
{
    useJob(path);
    if (jobs.isEmpty())
        return;
    Job& job = jobs.front();
    job.resume.reset();
    if (startAt <= 1)
        return;
    job.resume = identify(job.path, size);
    if (job.resume) {
        job.resume->startAt = startAt;
        job.resume->sentBefore = sentBefore;
    }
}

Remembered Remembered::load()
{
    Remembered r;
    if (!g_enabled)
        return r;
    QSettings s;
    r.fileName = s.value(QStringLiteral("fields/fileName")).toString();
    r.comPort = s.value(QStringLiteral("fields/comPort")).toString();
    r.size = s.value(QStringLiteral("fields/size")).toString();
    const QString language = s.value(QStringLiteral("language")).toString();
    if (language == QLatin1String("en"))
        r.language = OperatorLanguage::Language::English;
    else if (language == QLatin1String("zh"))
        r.language = OperatorLanguage::Language::Chinese;
    r.geometry = s.value(QStringLiteral("window/geometry")).toByteArray();
    r.logShown = s.value(QStringLiteral("window/logShown"), false).toBool();
    r.bus.on = s.value(QStringLiteral("bus/on"), false).toBool();
    r.bus.url = s.value(QStringLiteral("bus/url")).toString();
    r.bus.station = s.value(QStringLiteral("bus/station")).toString();
    r.bus.user = s.value(QStringLiteral("bus/user")).toString();
    r.bus.passwordFile = s.value(QStringLiteral("bus/passwordFile")).toString();
    r.bus.allowStop = s.value(QStringLiteral("bus/allowStop"), false).toBool();
    const int n = s.beginReadArray(QStringLiteral("jobs"));
    for (int i = 0; i < n && r.jobs.size() < kRecentJobs; ++i) {
        s.setArrayIndex(i);
        const QString path = s.value(QStringLiteral("path")).toString();
        if (!path.isEmpty())
            r.jobs.append({path, readResume(s, QStringLiteral("resumeSize"))});
    }
    s.endArray();
    if (r.jobs.isEmpty()) {
        s.beginGroup(QStringLiteral("resume"));
        const QString path = s.value(QStringLiteral("path")).toString();
        if (!path.isEmpty())
            r.jobs.append({path, readResume(s, QStringLiteral("size"))});
        s.endGroup();
    }
    return r;
}

void Remembered::save(const Remembered& r)
{
    if (!g_enabled)
        return;
    QSettings s;
    s.setValue(QStringLiteral("fields/fileName"), r.fileName);
    s.setValue(QStringLiteral("fields/comPort"), r.comPort);
    s.setValue(QStringLiteral("fields/size"), r.size);
    s.setValue(QStringLiteral("window/geometry"), r.geometry);
    s.setValue(QStringLiteral("window/logShown"), r.logShown);
    writeJobs(s, r.jobs);
    s.sync();
}

void Remembered::saveBus(const Bus& bus)
{
    if (!g_enabled)
        return;
    QSettings s;
    s.setValue(QStringLiteral("bus/on"), bus.on);
    s.setValue(QStringLiteral("bus/url"), bus.url);
    s.setValue(QStringLiteral("bus/station"), bus.station);
    s.setValue(QStringLiteral("bus/user"), bus.user);
    s.setValue(QStringLiteral("bus/passwordFile"), bus.passwordFile);
    s.setValue(QStringLiteral("bus/allowStop"), bus.allowStop);
    s.sync();
}

void Remembered::saveJobs(const QList<Job>& jobs)
{
    if (!g_enabled)
        return;
    QSettings s;
    writeJobs(s, jobs);
    s.sync();
}

void Remembered::saveLanguage(OperatorLanguage::Language language)
{
    if (!g_enabled)
        return;
    QSettings s;
    s.setValue(QStringLiteral("language"),
               language == OperatorLanguage::Language::English ? QStringLiteral("en") : QStringLiteral("zh"));
    s.sync();
}
