#pragma once

#include <QString>
#include <memory>

class Paths;

// The tunnel service's log line: "<local time>: <message>" on the console, in "vpn_log.txt"
// in the documents folder and in "debug_log.txt" in the application-support folder, the
// files appended in call order without the caller waiting.
class VpnLog
{
public:
    explicit VpnLog(std::shared_ptr<Paths> paths);

    void write(const QString& message);
    // "2024-05-01 09:30:00.123", with three more digits when the microseconds are not zero.
    static QString timestamp();

private:
    std::shared_ptr<Paths> _paths;
};
