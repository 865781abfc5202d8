#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Stands between libmosquitto and the broker on a plain link. The library reads a packet's
// length and allocates all of it before anyone can look, however large the broker says it is:
// the guard reads the broker's bytes first, looks at each packet's length, and lets the
// library have only packets within the size asked for; a longer one closes the link before
// its body is read. What either side has not taken waits in small buffers, so a broker that
// floods, or never reads, is held back by TCP rather than by our memory.
//
// It works by handing the library one end of a local socket pair under the number of its own
// socket, so it needs a socket whose number can be taken over: on POSIX, and for a link
// without TLS (TLS is read inside the library).
class LinkGuard {
public:
    static constexpr qsizetype kBuffer = 16384; // what waits in each direction at most

    LinkGuard() = default;
    ~LinkGuard();
    LinkGuard(const LinkGuard&) = delete;
    LinkGuard& operator=(const LinkGuard&) = delete;

    // Whether this platform can have a guard at all.
    static bool available();
    // Takes the connecting socket over; false, leaving it as it was, when that cannot be done.
    bool install(int librarySocket, quint32 maxPacket);
    bool installed() const { return m_net >= 0; }
    // Moves what is ready either way, waiting up to timeoutMs for something to move or for the
    // library to have something to read. False, saying why, when the guard lets the link go
    // (a packet over the size asked for). When the broker closes the link, or the system
    // fails it, the library is given what came before and then finds its end closed, as it
    // would have; netError() says why.
    bool pump(int timeoutMs, QString* reason);
    QString netError() const { return m_netError; }
    // Lets go of the link; the library finds its end closed.
    void close();

private:
    bool fromNet(QString* reason);
    void toLibrary();
    void fromLibrary();
    void toNet();
    void netGone(const QString& why);
    bool look(const char* data, qsizetype size, QString* reason); // the broker's packets' lengths

    int m_net = -1;     // the broker's socket
    int m_inner = -1;   // our end of the pair
    int m_library = -1; // the library's number, now its end of the pair (the library owns it)
    quint32 m_maxPacket = 0;
    bool m_netGone = false;     // nothing more comes from the broker
    bool m_libraryTold = false; // and the library has been shown the end
    QString m_netError;
    QByteArray m_down; // the broker's bytes, looked at, for the library
    QByteArray m_up;   // the library's bytes for the broker
    // Where the look is in the broker's stream.
    enum class Part { Type, Length, Body } m_part = Part::Type;
    quint32 m_length = 0;
    int m_lengthBytes = 0;
    quint32 m_multiplier = 1;
    quint64 m_bodyLeft = 0;
};
