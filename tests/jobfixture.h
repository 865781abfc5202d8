#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtEndian>
#include <initializer_list>
#include <vector>

// Builds job files byte by byte, for tests.
struct JobBytes {
    QByteArray bytes;

    explicit JobBytes(qint32 count) { put(static_cast<quint32>(count)); }
    JobBytes& put(quint32 v)
    {
        char b[4];
        qToLittleEndian(v, b);
        bytes.append(b, 4);
        return *this;
    }
    JobBytes& record(quint32 codeWord, std::initializer_list<qint32> coords = {})
    {
        put(codeWord);
        for (qint32 c : coords)
            put(static_cast<quint32>(c));
        return *this;
    }
    JobBytes& raw(const QByteArray& b)
    {
        bytes += b;
        return *this;
    }
};

// A folder of job files that goes away with the test.
class JobFiles {
public:
    QString write(const QString& name, const QByteArray& bytes);
    QString path(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};
