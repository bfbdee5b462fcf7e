#ifndef HEXTEXT_H
#define HEXTEXT_H

#include <QByteArray>
#include <QString>

// Two lower-case digits and a blank per byte; the trailing blank is kept.
QString bytesToHexText(QByteArray data, int count);

// Blank-separated hex pieces to bytes. Never fails: every non-empty piece
// yields exactly one byte, so callers take the typed length from the result.
QByteArray hexTextToBytes(QString text);

#endif // HEXTEXT_H
