#pragma once

#include <QImage>
#include <QString>

// The text as a QR code, one pixel a module with a quiet zone of four; null when it does not
// fit in one.
QImage qrCode(const QString& text);
