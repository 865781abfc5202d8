/*
 * Runs picture builds one at a time on a worker thread that sleeps until a request comes; the
 * mutex guards a single request slot, so a newer request overwrites one not yet taken.
 */
#include "previewbuilder.h"

PreviewBuilder::PreviewBuilder(QObject* parent, Build build)
    : QThread(parent), m_build(std::move(build))
{
    // Lets built() carry its picture to another thread through a queued connection.
    qRegisterMetaType<PicturePtr>();
}

PreviewBuilder::~PreviewBuilder()
{
    {
        QMutexLocker lock(&m_mutex);
        m_quit = true;
        m_abandon.request();
        m_wake.wakeOne();
    }
    // Waits with the mutex released, since run() needs it to see m_quit.
    wait();
}

void PreviewBuilder::request(const PictureRequest& request)
{
    QMutexLocker lock(&m_mutex);
    ++m_requests;
    m_next = request;
    m_pending = true;
    m_abandon.request();
    if (!isRunning())
        start(QThread::LowPriority);
    else
        m_wake.wakeOne();
}

void PreviewBuilder::abandon()
{
    QMutexLocker lock(&m_mutex);
    m_abandon.request();
    m_progress.records = 0;
    m_progress.count = 0;
}

void PreviewBuilder::run()
{
    for (;;) {
        PictureRequest request;
        {
            QMutexLocker lock(&m_mutex);
            while (!m_pending && !m_quit)
                m_wake.wait(&m_mutex);
            if (m_quit)
                return;
            request = m_next;
            m_pending = false;
            // Reset under the same lock that takes the request, so a later request() or abandon()
            // cancels this build and its signal is not wiped.
            m_abandon.reset();
        }
        PicturePtr picture = m_build(request, &m_abandon, &m_progress);
        QMutexLocker lock(&m_mutex);
        // A newer request, or the end, makes this picture stale.
        if (picture && !m_pending && !m_quit)
            emit built(picture);
    }
}
