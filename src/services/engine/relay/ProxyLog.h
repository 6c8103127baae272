#pragma once

#include <QString>
#include <functional>

// The log of one loopback proxy. The engine installs a writer that puts the proxy's lines,
// under its class tag, into "vpn_log.txt" beside its own; until then a line goes to the
// console only, in the same form (local ISO-8601 time, ": ", the tag in brackets, the message).
class ProxyLog
{
public:
    using Writer = std::function<void(const QString& message)>;

    explicit ProxyLog(QString tag) : _tag(std::move(tag)) {}

    const QString& tag() const { return _tag; }
    void setWriter(Writer writer) { _writer = std::move(writer); }
    void write(const QString& message) const;

private:
    QString _tag;
    Writer _writer;
};
