#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class Paths;

// The VPN log "vpn_log.txt" in the documents folder, as the engine and the HTTP-to-SOCKS
// proxy write it: "<local ISO time>: [<Class>] <message>" on the console and in the file,
// appended through LogWriter without the writer waiting. On every 500th line of the engine's
// own, a file above 5,242,880 bytes becomes "vpn_log.old.txt" and the line starts a new one.
class EngineLog
{
public:
    using Log = std::function<void(const QString& message)>;

    static constexpr int rotationLineInterval = 500;
    static constexpr qint64 rotationBytes = 5242880;
    static constexpr auto engineTag = "V2RayService";

    // The process-wide log, on the installed platform's folders; it lives as long as the process.
    static EngineLog& current();

    explicit EngineLog(std::shared_ptr<Paths> paths);
    EngineLog(const EngineLog&) = delete;
    EngineLog& operator=(const EngineLog&) = delete;

    static QString lineFor(const QString& tag, const QString& message);

    // An engine line under "[V2RayService]": printed, and appended without waiting; it counts
    // toward the rotation check.
    void engineLine(const QString& message);
    // A finished engine line for the file only; counts toward the rotation check.
    QCoro::Task<void> appendEngineLine(QString line);

    // A line of another class under its own "[tag]": printed, and appended in order with the
    // engine's lines; it does not count toward the rotation check.
    void classLine(const QString& tag, const QString& message);
    // A log function writing classLine under tag, for a class that logs into this file.
    Log writerFor(QString tag);

    int lineCount() const { return _logLineCount; }
    // The documents folder, once a line has found one.
    std::optional<QString> logDirPath() const { return _logDirPath; }

private:
    QCoro::Task<void> appendLine(QString line, bool counted);
    bool fileKnown();
    QString filePath() const;
    QString oldFilePath() const;
    QCoro::Task<void> rotateAndAppend(QString file, QString line);

    std::shared_ptr<Paths> _paths;
    std::optional<QString> _logDirPath; // looked up at the first line and kept
    int _logLineCount = 0;               // engine lines handed to the file since the start
    bool _logRotating = false;           // the rotating line waits for the file's release
    QStringList _logLinesHeldForRotation; // lines logged meanwhile, in order
};
