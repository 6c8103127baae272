#pragma once

#include "base/Timings.h"
#include "platform/CommandResult.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class CommandRunner;

// The per-user Internet Settings values (the system proxy) in the registry, through reg.exe
// with the key as one argument and every value as plain argument text.
//
// A read tells three outcomes apart: a value, no such value, and a read that failed (time-out,
// refused, an answer that cannot be understood). reg.exe answers a missing value with exit code
// 1 and a message in the display language; a message that is not recognised is settled by
// listing the whole key, whose exit code does not depend on the language.
class InternetSettings
{
public:
    static QString key(); // "HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"

    enum class ReadStatus { found, absent, failed };

    struct Reading
    {
        ReadStatus status = ReadStatus::failed;
        std::optional<qint64> number; // a REG_DWORD
        std::optional<QString> text;  // a REG_SZ, not empty
        QString error;                // why the read failed

        bool failed() const { return status == ReadStatus::failed; }
    };

    struct Write
    {
        int exitCode = 1;
        bool succeeded = false; // a delete of a value that is not there succeeds too
        QString error;
    };

    explicit InternetSettings(std::shared_ptr<CommandRunner> runner);

    QCoro::Task<Reading> read(QString name, Millis timeout) const;
    QCoro::Task<Write> setNumber(QString name, qint64 value, Millis timeout) const;
    QCoro::Task<Write> setText(QString name, QString text, Millis timeout) const;
    QCoro::Task<Write> remove(QString name, Millis timeout) const;

    // The value named in reg.exe's listing (of one value or of the whole key): a REG_DWORD
    // from its whole hexadecimal run, a REG_SZ trimmed. Absent when no line names it, when its
    // text is empty, or when it has another type.
    static Reading readingIn(const QString& regOutput, const QString& name);
    // reg.exe's own "no such value" answer (English, Chinese, Wine), on either output.
    static bool saysNotFound(const CommandResult& result);

private:
    QCoro::Task<Reading> readFromKeyListing(QString name, Millis timeout) const;
    QCoro::Task<Write> write(QStringList args, Millis timeout) const;

    std::shared_ptr<CommandRunner> _runner;
};
