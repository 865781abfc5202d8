/*
 * Separates a telnet stream into the serial line's data and the protocol's own commands, and
 * builds the commands the client sends. feed() runs received bytes through a state machine: plain
 * bytes go to data, option requests to negotiate(), and finished subnegotiations to
 * subnegotiation(), which records the values the server reports. The state outlives a call, so a
 * sequence may be split between two reads. The caller sends what feed() puts in answer. An error
 * is kept, and every later feed() then returns false.
 */
#include "telnet.h"

#include "messages.h"

QByteArray TelnetClient::escape(QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size() + 4);
    for (char c : data) {
        out += c;
        // 0xFF begins a telnet command, so as data it is sent twice; feed() undoes the same
        // doubling on the way in.
        if (static_cast<quint8>(c) == kIac)
            out += c;
    }
    return out;
}

QByteArray TelnetClient::greeting()
{
    // Noted as said before the server replies, so that its DO or WILL in return is taken as
    // agreement and negotiate() does not repeat the offer.
    m_saidWill[kBinary] = m_saidDo[kBinary] = m_saidWill[kComPort] = true;
    const char bytes[] = {char(kIac), char(kWill), char(kBinary), char(kIac), char(kDo),
                          char(kBinary), char(kIac), char(kWill), char(kComPort)};
    return QByteArray(bytes, sizeof bytes);
}

QByteArray TelnetClient::comPortCommand(quint8 command, quint32 value)
{
    QByteArray payload;
    if (command == kSetBaudRate) {
        // Four bytes, highest first: 9600 is 0x2580 and goes out as 00 00 25 80.
        for (int shift = 24; shift >= 0; shift -= 8) // network order
            payload += char((value >> shift) & 0xFF);
    } else {
        payload += char(value & 0xFF);
    }
    QByteArray out;
    out += char(kIac);
    out += char(kSb);
    out += char(kComPort);
    out += char(command);
    // Only the payload is escaped. The IAC bytes around it must stay single, or the server would
    // read them as data.
    out += escape(payload);
    out += char(kIac);
    out += char(kSe);
    return out;
}

bool TelnetClient::feed(QByteArrayView in, QByteArray& data, QByteArray& answer)
{
    // After an error the position in the stream is no longer reliable, so nothing more is decoded.
    if (!m_error.isEmpty())
        return false;
    auto subByte = [&](char ch) {
        // Checked before the byte is added, so a server that never ends its subnegotiation cannot
        // make the buffer grow without limit.
        if (m_sub.size() >= kMaxSubnegotiation) {
            m_error = OperatorText::tr("the server sent a subnegotiation longer than %1 bytes")
                          .arg(kMaxSubnegotiation);
            return false;
        }
        m_sub += ch;
        return true;
    };
    for (char ch : in) {
        const auto b = static_cast<quint8>(ch);
        switch (m_state) {
        case State::Data:
            if (b == kIac)
                m_state = State::Iac;
            else
                data += ch;
            break;
        case State::Iac:
            if (b == kIac) {
                data += ch; // a doubled 0xFF is one data byte
                m_state = State::Data;
            } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
                // The option follows in the next byte, which may come with a later call, so the
                // verb is kept in a member.
                m_verb = b;
                m_state = State::Verb;
            } else if (b == kSb) {
                // Clears what the previous subnegotiation left behind, as subnegotiation() reads
                // the buffer from its first byte.
                m_sub.clear();
                m_state = State::Sub;
            } else {
                m_state = State::Data; // NOP, GA and the rest: nothing to do
            }
            break;
        case State::Verb:
            negotiate(m_verb, b, answer);
            m_state = State::Data;
            break;
        case State::Sub:
            if (b == kIac)
                m_state = State::SubIac;
            else if (!subByte(ch))
                return false;
            break;
        case State::SubIac:
            // Only IAC SE ends a subnegotiation; a lone SE value inside it is ordinary content.
            if (b == kSe) {
                if (!subnegotiation())
                    return false;
                m_state = State::Data;
            } else {
                if (!subByte(ch)) // a doubled 0xFF inside
                    return false;
                m_state = State::Sub;
            }
            break;
        }
    }
    return true;
}

// Each answer is given once per option and remembered. Without that, two sides that each answer
// the other's answer could go on for ever.
void TelnetClient::negotiate(quint8 verb, quint8 option, QByteArray& answer)
{
    auto say = [&](quint8 v) {
        answer += char(kIac);
        answer += char(v);
        answer += char(option);
    };
    const bool ours = option == kBinary || option == kSuppressGoAhead || option == kComPort;
    switch (verb) {
    case kDo: // the server asks us to
        // The server's reply to the offer in greeting(). It is recorded even when no answer is
        // due.
        if (option == kComPort)
            m_comPort = Agreed;
        if (ours && !m_saidWill[option]) {
            m_saidWill[option] = true;
            say(kWill);
        } else if (!ours && !m_saidWont[option]) {
            m_saidWont[option] = true;
            say(kWont);
        }
        break;
    case kDont:
        if (option == kComPort)
            m_comPort = Refused;
        break;
    case kWill: // the server offers to; an echo of our own bytes would pass for replies
        // An offer of the COM port option gets no answer: this branch leaves it out, and the next
        // takes only options that are not ours.
        if (option != kComPort && ours && !m_saidDo[option]) {
            m_saidDo[option] = true;
            say(kDo);
        } else if (!ours && !m_saidDont[option]) {
            m_saidDont[option] = true;
            say(kDont);
        }
        break;
    default: // WONT: nothing to say
        break;
    }
}

bool TelnetClient::subnegotiation()
{
    // Too short to hold an option and a command, or about another option: passed over without an
    // error.
    if (m_sub.size() < 2 || static_cast<quint8>(m_sub[0]) != kComPort)
        return true;
    const auto command = static_cast<quint8>(m_sub[1]);
    // The replies to the line's settings carry a value of a fixed length: 4 bytes for the
    // baud rate, 1 for the rest. Another length is no value of ours.
    const qsizetype length = m_sub.size() - 2;
    // The server answers a command with its code plus 100. A wanted length of -1 marks a command
    // whose length is not checked.
    const qsizetype wanted = command == kSetBaudRate + 100 ? 4
                             : command >= kSetDataSize + 100 && command <= kSetStopSize + 100 ? 1
                                                                                              : -1;
    if (wanted >= 0 && length != wanted) {
        m_error = OperatorText::tr("the server's reply to COM port command %1 holds %2 bytes, not %3")
                      .arg(QString::number(command - 100), QString::number(length),
                           QString::number(wanted));
        return false;
    }
    qint64 value = 0;
    // Highest byte first, starting after the option and the command: 00 00 25 80 gives 9600.
    for (qsizetype i = 2; i < m_sub.size(); ++i)
        value = (value << 8) | static_cast<quint8>(m_sub[i]);
    // Stored under the reply's code, the command plus 100; a later report of the same code
    // replaces it.
    m_reported[command] = value;
    return true;
}
