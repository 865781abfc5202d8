#pragma once

#include "bytelink.h"

// Reads the cutter's replies in step with it. While each reply comes whole, a read takes the
// line from its next byte, as the replies follow each other on the wire. A reply that ended
// early (a pause longer than the line allows between two bytes, or none at all) may still
// come in full, late: its remainder, or whatever the line adds after it, must never be read
// as the beginning of a later reply. So the next read begins where a reply begins, at the
// preamble every reply on this line starts with (FE FE FE 68, as the frames), and drops what
// comes before it. A command's first reply begins there too: what a command before it left
// on the line may come after the port was opened and cleared. The time-outs still decide
// where each reply ends; a line that behaves pays nothing.
class ReplyReader {
public:
    // events hears what is dropped before a reply.
    ReplyReader(ByteLink& line, LinkEvents& events) : m_line(line), m_events(events) {}

    // Reads one reply of n bytes; fewer when it was cut short (ByteLink::read).
    qint64 read(quint8* reply, qint64 n);

private:
    ByteLink& m_line;
    LinkEvents& m_events;
    bool m_inStep = false; // a reply came whole, and every one after it
};
