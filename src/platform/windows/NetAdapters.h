#pragma once

#include "base/Timings.h"
#include "platform/CommandResult.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class CommandRunner;

// The network adapters as PowerShell's Get-NetAdapter lists them.
class NetAdapters
{
public:
    struct UpListing
    {
        bool ran = false;       // PowerShell ended on its own (false: could not start or timed out)
        int exitCode = 1;
        QStringList lines;      // "<Name>|<InterfaceDescription>", trimmed, not empty
        QString error;
    };

    struct IndexLookup
    {
        std::optional<int> index;
        QString error; // set when PowerShell could not run or timed out
    };

    // Which adapter an interface index names: its GUID tells it from an adapter that took
    // the index of a removed one, or another program's of the same name.
    struct Identity
    {
        int index = 0;
        QString guid; // "{...}", upper case
        QString name;
        bool operator==(const Identity&) const = default;
    };

    explicit NetAdapters(std::shared_ptr<CommandRunner> runner);

    // Every adapter with its index, GUID and name; nothing when PowerShell did not answer.
    QCoro::Task<std::optional<QList<Identity>>> identities(Millis timeout) const;
    static QString identitiesScript();
    // "<ifIndex>|<InterfaceGuid>|<Name>" lines; others are passed over.
    static QList<Identity> identitiesIn(const QString& output);

    // The adapters whose status is Up.
    QCoro::Task<UpListing> upAdapters(Millis timeout) const;
    // The interface index of the adapter with that name (or alias), or nothing.
    QCoro::Task<IndexLookup> interfaceIndexOf(QString name, Millis timeout) const;

    // The index of the Up adapter with that name, else of the first Up adapter whose
    // description matches one of the wildcard patterns ("*Wintun*"); nothing when none is Up.
    QCoro::Task<IndexLookup> liveAdapterIndex(QString name, QStringList descriptionPatterns, Millis timeout) const;
    // Restarts the first Up adapter whose name is none of the names and whose description
    // matches none of the patterns, writing "Restarting adapter: <name>" first; nothing
    // happens when none matches.
    QCoro::Task<CommandResult> restartFirstAdapterExcept(QStringList names, QStringList descriptionPatterns,
                                                         Millis timeout) const;

    static QString upAdaptersScript();
    static QString liveAdapterIndexScript(const QString& name, const QStringList& descriptionPatterns);
    static QString restartAdapterScript(const QStringList& names, const QStringList& descriptionPatterns);
    // The name enters the script quoted for PowerShell.
    static QString interfaceIndexScript(const QString& name);
    static QString failureText(const CommandResult& result);

private:
    std::shared_ptr<CommandRunner> _runner;
};
