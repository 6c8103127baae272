#pragma once

#include <QString>
#include <functional>

// The log of one loopback proxy: lines of the engine's form (local ISO-8601 time, ": ",
// the class in brackets, the message), printed on the console and handed to the engine's
// "vpn_log.txt" through a sink the engine installs. Without a sink only the console sees them.
class ProxyLog
{
public:
    using FileSink = std::function<void(const QString& line)>;

    explicit ProxyLog(QString tag) : _tag(std::move(tag)) {}

    void setFileSink(FileSink sink) { _fileSink = std::move(sink); }
    void write(const QString& message) const;
    QString line(const QString& message) const;

private:
    QString _tag;
    FileSink _fileSink;
};
