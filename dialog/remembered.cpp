/*
 * Loads and saves what the dialog remembers through short-lived QSettings objects, so no settings
 * object is shared between calls. Each station has a group of its own, while the list of stations,
 * the language and the broker's fields are values common to all windows. station() gives a copy;
 * callers change it, for instance with useJob(), and nothing is stored until saveStation() gets it
 * back. takeOldSettings() turns the older layout into a station by way of the same two methods.
 */
#include "remembered.h"

#include "portname.h"
#ifdef KERFLINE_HAVE_BUS
#include "busoptions.h"
#endif

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QUrl>

namespace {
// Off until setEnabled(true): a load before that gives defaults, and a save does nothing.
bool g_enabled = false;

// A group's name for a port: one level, whatever the port's name holds ('/', ':').
QString groupOf(const QString& port)
{
    // QSettings takes '/' as a step into a deeper group, so the key is percent-encoded:
    // "/dev/ttyS0" becomes "%2Fdev%2FttyS0". The result is plain ASCII, so Latin-1 loses nothing.
    return QStringLiteral("stations/") + QString::fromLatin1(QUrl::toPercentEncoding(portKey(port)));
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
    // An empty path stays empty, which useJob() relies on to skip it. cleanPath() folds "." and
    // "..", so "/a/../b" and "/b" compare equal in the list of jobs.
    return path.isEmpty() ? path : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

void Remembered::useJob(Station& station, const QString& path)
{
    const QString at = absolute(path);
    if (at.isEmpty())
        return;
    // Removed before it is put in front, so a job used again moves instead of appearing twice: A,
    // B, C with C used gives C, A, B. A ninth job pushes the oldest out.
    station.jobs.removeAll(at);
    station.jobs.prepend(at);
    while (station.jobs.size() > kRecentJobs)
        station.jobs.removeLast();
}

Remembered::Station Remembered::station(const QString& port)
{
    Station st;
    st.port = port;
    if (!g_enabled)
        return st;
    QSettings s;
    s.beginGroup(groupOf(port));
    // saveStation() writes "port" with each station, so its presence tells a saved station from an
    // empty group. The spelling stored then replaces the caller's.
    st.known = s.contains(QStringLiteral("port"));
    if (st.known)
        st.port = s.value(QStringLiteral("port")).toString();
    st.fileName = s.value(QStringLiteral("fileName")).toString();
    st.size = s.value(QStringLiteral("size")).toString();
    st.bladeEnter = s.value(QStringLiteral("bladeEnter"), false).toBool();
    st.logShown = s.value(QStringLiteral("logShown"), false).toBool();
    st.geometry = s.value(QStringLiteral("geometry")).toByteArray();
    // The latest jobs come first, so cutting from the end drops the oldest.
    st.jobs = s.value(QStringLiteral("jobs")).toStringList().mid(0, kRecentJobs);
    return st;
}

QStringList Remembered::stations()
{
    if (!g_enabled)
        return {};
    QSettings s;
    return s.value(QStringLiteral("stationsUsed")).toStringList();
}

void Remembered::saveStation(const Station& st)
{
    if (!g_enabled)
        return;
    // The list of stations is one value that every window rewrites: read and written under a
    // lock, or two windows saving at once keep only the one that wrote last.
    const QString file = QSettings().fileName();
    // The lock file is created beside the settings, which needs the folder to exist, even before
    // the first save.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QLockFile lock(file + QStringLiteral(".stations-lock"));
    lock.tryLock(5000); // a window that holds it longer has hung: saving goes on without
    // Opened only after the wait for the lock, so the list read below holds what another window
    // has just saved.
    QSettings s;
    s.beginGroup(groupOf(st.port));
    s.setValue(QStringLiteral("port"), st.port);
    s.setValue(QStringLiteral("fileName"), st.fileName);
    s.setValue(QStringLiteral("size"), st.size);
    s.setValue(QStringLiteral("bladeEnter"), st.bladeEnter);
    s.setValue(QStringLiteral("logShown"), st.logShown);
    s.setValue(QStringLiteral("geometry"), st.geometry);
    s.setValue(QStringLiteral("jobs"), st.jobs);
    // Back to the top level: the list belongs to all stations, and inside the group it would be
    // read and written as this station's own.
    s.endGroup();
    // The stations, the one used last first: a new window opens on it unless another holds it.
    QStringList used = s.value(QStringLiteral("stationsUsed")).toStringList();
    used.removeAll(st.port);
    used.prepend(st.port);
    // Past 32 stations the one used longest ago leaves the list, but its group of fields stays and
    // station() still finds it.
    s.setValue(QStringLiteral("stationsUsed"), used.mid(0, 32));
    // Written out while the lock is still held; the lock goes when the function returns.
    s.sync();
}

std::optional<OperatorLanguage::Language> Remembered::language()
{
    if (!g_enabled)
        return std::nullopt;
    const QString language = QSettings().value(QStringLiteral("language")).toString();
    if (language == QLatin1String("en"))
        return OperatorLanguage::Language::English;
    if (language == QLatin1String("zh"))
        return OperatorLanguage::Language::Chinese;
    // No choice stored, or a value other than these two: the caller decides on the language.
    return std::nullopt;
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

Remembered::Bus Remembered::bus()
{
    Bus b;
    if (!g_enabled)
        return b;
    QSettings s;
    b.on = s.value(QStringLiteral("bus/on"), false).toBool();
    b.url = s.value(QStringLiteral("bus/url")).toString();
    b.station = s.value(QStringLiteral("bus/station")).toString();
    b.user = s.value(QStringLiteral("bus/user")).toString();
    b.passwordFile = s.value(QStringLiteral("bus/passwordFile")).toString();
    b.allowStop = s.value(QStringLiteral("bus/allowStop"), false).toBool();
    return b;
}

void Remembered::saveBus(const Bus& bus)
{
    if (!g_enabled)
        return;
    QSettings s;
    s.setValue(QStringLiteral("bus/on"), bus.on);
    // A secret in the URL is never written down, whoever let it through.
#ifdef KERFLINE_HAVE_BUS
    s.setValue(QStringLiteral("bus/url"), BusOptions::hasUserInfo(bus.url) ? QString() : bus.url);
#else
    s.setValue(QStringLiteral("bus/url"), bus.url);
#endif
    s.setValue(QStringLiteral("bus/station"), bus.station);
    s.setValue(QStringLiteral("bus/user"), bus.user);
    s.setValue(QStringLiteral("bus/passwordFile"), bus.passwordFile);
    s.setValue(QStringLiteral("bus/allowStop"), bus.allowStop);
    s.sync();
}

QList<Remembered::OldPlace> Remembered::takeOldSettings()
{
    QList<OldPlace> places;
    if (!g_enabled)
        return places;
    QSettings s;
    // Signs of the older layout. They are removed below, so a later call ends here with no places.
    if (!s.contains(QStringLiteral("fields/comPort")) && !s.childGroups().contains(QStringLiteral("jobs")) &&
        !s.childGroups().contains(QStringLiteral("resume")))
        return places;
    Station st;
    st.port = s.value(QStringLiteral("fields/comPort"), QStringLiteral("1")).toString();
    st.fileName = s.value(QStringLiteral("fields/fileName")).toString();
    st.size = s.value(QStringLiteral("fields/size")).toString();
    st.logShown = s.value(QStringLiteral("window/logShown"), false).toBool();
    st.geometry = s.value(QStringLiteral("window/geometry")).toByteArray();
    // Reads the entry at the settings' current group or array index, so the caller must have moved
    // there first. The size's key is passed in because the array and the single "resume" group
    // name it differently.
    auto take = [&](const QString& sizeKey) {
        const QString job = s.value(QStringLiteral("path")).toString();
        if (job.isEmpty())
            return;
        st.jobs.append(job);
        const qint64 startAt = s.value(QStringLiteral("startAt")).toLongLong();
        // A start of 1 or less, or none stored, is the job's beginning: the job joins the recent
        // ones, but there is no place to go on from. A start of 250 gives both.
        if (startAt > 1)
            places.append({st.port, job, s.value(sizeKey).toString(),
                           s.value(QStringLiteral("length")).toLongLong(),
                           s.value(QStringLiteral("modified")).toLongLong(), startAt,
                           s.value(QStringLiteral("sentBefore")).toBool()});
    };
    const int n = s.beginReadArray(QStringLiteral("jobs"));
    // Entries without a path add no job, so they do not count towards the limit.
    for (int i = 0; i < n && st.jobs.size() < kRecentJobs; ++i) {
        s.setArrayIndex(i);
        take(QStringLiteral("resumeSize"));
    }
    s.endArray();
    s.beginGroup(QStringLiteral("resume"));
    // The single entry counts only when the array gave no job.
    if (st.jobs.isEmpty())
        take(QStringLiteral("size"));
    s.endGroup();
    // remove() works relative to the current group, so the array and the group must both be closed
    // by now.
    for (const char* old : {"fields", "jobs", "resume", "window"})
        s.remove(QLatin1String(old));
    s.sync();
    // A station already saved in the present layout keeps its fields; the old ones do not
    // overwrite it. The places are handed back either way.
    if (!station(st.port).known)
        saveStation(st);
    return places;
}
