#pragma once

#include "base/Timings.h"
#include "platform/CommandResult.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class CommandRunner;
class RegistryReader;

// The per-user Internet Settings values (the system proxy) in the registry, through reg.exe
// with the key as one argument and every value as plain argument text. Reads go through the
// platform's exact registry reader where there is one (Windows: type and stored bytes, never
// the console code page), else through reg.exe's output; a value that cannot be read exactly
// (replacement characters in reg.exe's text, a type or data reg.exe cannot write back) is a
// failed read, so nothing is ever written back for it.
//
// reg.exe's text shows a value whose data holds a line break over several lines, which no
// reading of that text can join back exactly: that too is a failed read.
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
        std::optional<QString> text;  // a REG_SZ or REG_EXPAND_SZ, not blank, trimmed
        QString type;                 // of a value found: "REG_SZ", "REG_EXPAND_SZ", "REG_DWORD", ...
        QString data;                 // its data exactly as stored (a REG_DWORD in decimal)
        QString error;                // why the read failed
        // A failed read of a value that is there but cannot be read or written back exactly.
        bool inexact = false;

        bool failed() const { return status == ReadStatus::failed; }
    };

    struct Write
    {
        int exitCode = 1;
        bool succeeded = false; // a delete of a value that is not there succeeds too
        QString error;
    };

    // The reader: the installed platform's.
    explicit InternetSettings(std::shared_ptr<CommandRunner> runner);
    InternetSettings(std::shared_ptr<CommandRunner> runner, std::shared_ptr<RegistryReader> reader);

    QCoro::Task<Reading> read(QString name, Millis timeout) const;
    QCoro::Task<Write> setNumber(QString name, qint64 value, Millis timeout) const;
    QCoro::Task<Write> setText(QString name, QString text, Millis timeout) const;
    // Any type with its data as reg.exe takes it ("/t type /d data"), e.g. a value read before.
    QCoro::Task<Write> setValue(QString name, QString type, QString data, Millis timeout) const;
    QCoro::Task<Write> remove(QString name, Millis timeout) const;

    // The value named in reg.exe's listing (of one value or of the whole key), with its type
    // and exact data ("    name    TYPE    data": blanks inside the data are kept); number
    // from a REG_DWORD's whole hexadecimal run, text from a REG_SZ or REG_EXPAND_SZ that is not
    // blank. Absent when no line names it.
    //
    // A query of the one value that exits 0 without naming it is a failed read, not an absent
    // value: acting on it would delete what the user has.
    static Reading readingIn(const QString& regOutput, const QString& name);
    // reg.exe's own "no such value" answer (English, Chinese, Wine), on either output.
    static bool saysNotFound(const CommandResult& result);

    // The reading of an exact reader's answer (a REG_DWORD's data in decimal): the data as it
    // is stored, line breaks and blanks included.
    static Reading readingOf(const QString& name, const QString& type, const QString& data);

    // Why reg.exe could not be given this value to write exactly (a command line longer than
    // Windows carries, a character no command line can carry); nothing when it can.
    static std::optional<QString> writeProblem(const QString& name, const QString& type, const QString& data);

private:
    QCoro::Task<Reading> readFromRegExe(QString name, Millis timeout) const;
    QCoro::Task<Reading> readFromKeyListing(QString name, Millis timeout) const;
    QCoro::Task<Write> write(QStringList args, Millis timeout) const;

    std::shared_ptr<CommandRunner> _runner;
    std::shared_ptr<RegistryReader> _reader;
};
