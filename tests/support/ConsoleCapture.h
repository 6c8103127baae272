#pragma once

#include <QStringList>

// Captures every console line while it lives; echo to stderr is kept unless told otherwise.
class ConsoleCapture
{
public:
    explicit ConsoleCapture(bool echo = true);
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    const QStringList& lines() const { return _lines; }
    QString text() const { return _lines.join('\n'); }
    bool contains(const QString& fragment) const;

private:
    QStringList _lines;
    int _sinkId = 0;
    bool _restoreEcho = true;
};
