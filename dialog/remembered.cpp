#include "remembered.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSettings>

namespace {
bool g_enabled = false;
} // namespace

bool Remembered::enabled()
{
    return g_enabled;
}

void Remembered::setEnabled(bool enabled)
{
    g_enabled = enabled;
}

std::optional<Remembered::Resume> Remembered::jobNow(const QString& path, const QString& size)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return std::nullopt;
    Resume r;
    r.path = info.absoluteFilePath();
    r.size = size;
    r.length = info.size();
    r.modified = info.lastModified().toMSecsSinceEpoch();
    return r;
}

std::optional<Remembered::Resume> Remembered::resumeFor(const QString& path, const QString& size) const
{
    const std::optional<Resume> now = jobNow(path, size);
    if (!resume || !now)
        return std::nullopt;
    Resume same = *now;
    same.startAt = resume->startAt;
    same.sentBefore = resume->sentBefore;
    if (!(same == *resume))
        return std::nullopt;
    return resume;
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
    if (s.contains(QStringLiteral("resume/startAt"))) {
        s.beginGroup(QStringLiteral("resume"));
        Resume resume;
        resume.path = s.value(QStringLiteral("path")).toString();
        resume.size = s.value(QStringLiteral("size")).toString();
        resume.length = s.value(QStringLiteral("length")).toLongLong();
        resume.modified = s.value(QStringLiteral("modified")).toLongLong();
        resume.startAt = s.value(QStringLiteral("startAt")).toLongLong();
        resume.sentBefore = s.value(QStringLiteral("sentBefore")).toBool();
        s.endGroup();
        if (resume.startAt > 1)
            r.resume = resume;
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
    if (r.language)
        s.setValue(QStringLiteral("language"), *r.language == OperatorLanguage::Language::English
                                                   ? QStringLiteral("en")
                                                   : QStringLiteral("zh"));
    s.setValue(QStringLiteral("window/geometry"), r.geometry);
    s.setValue(QStringLiteral("window/logShown"), r.logShown);
    s.remove(QStringLiteral("resume"));
    if (r.resume) {
        s.beginGroup(QStringLiteral("resume"));
        s.setValue(QStringLiteral("path"), r.resume->path);
        s.setValue(QStringLiteral("size"), r.resume->size);
        s.setValue(QStringLiteral("length"), r.resume->length);
        s.setValue(QStringLiteral("modified"), r.resume->modified);
        s.setValue(QStringLiteral("startAt"), r.resume->startAt);
        s.setValue(QStringLiteral("sentBefore"), r.resume->sentBefore);
        s.endGroup();
    }
    s.sync();
}
