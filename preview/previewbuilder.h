#pragma once

#include "canceltoken.h"
#include "jobpicture.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <functional>

// Builds job pictures on a thread of its own, so the caller never waits for one. A new request
// abandons the build under way; only the latest request's picture is delivered.
class PreviewBuilder : public QThread {
    Q_OBJECT
public:
    // How a picture is built; a test may put its own in buildPicture's place.
    using Build = std::function<PicturePtr(const PictureRequest&, const CancelToken*, BuildProgress*)>;
    explicit PreviewBuilder(QObject* parent = nullptr, Build build = buildPicture);
    ~PreviewBuilder() override; // abandons the build under way and waits for the thread

    void request(const PictureRequest& request);
    // Gives up the build under way, if any, and forgets how far it had got.
    void abandon();
    // How far the build under way has got.
    const BuildProgress& progress() const { return m_progress; }
    // How many requests came, for a caller that paces them.
    int requests() const { return m_requests; }

signals:
    // Queued to the builder's owner.
    void built(PicturePtr picture);

protected:
    void run() override;

private:
    Build m_build;
    QMutex m_mutex;
    QWaitCondition m_wake;
    PictureRequest m_next;
    bool m_pending = false;
    bool m_quit = false;
    CancelToken m_abandon;
    BuildProgress m_progress;
    std::atomic<int> m_requests{0};
};
