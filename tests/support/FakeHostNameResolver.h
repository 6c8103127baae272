#pragma once

#include "platform/HostNameResolver.h"

#include <QMap>

// The system resolver of a test machine: names answer as scripted, every other name fails as
// an unknown host, so no test ever asks a real resolver. Lookups are recorded.
class FakeHostNameResolver final : public HostNameResolver
{
public:
    struct Script
    {
        QStringList addresses;
        QString error;       // with no addresses: the lookup fails with this text
        bool hang = false;   // never answers: the caller's bound ends the lookup
        Millis delay{0};     // answers after this (at or past the bound it is a hang)
    };

    QCoro::Task<Answer> lookup(QString host, Millis timeout) override;

    void answer(const QString& host, QStringList addresses) { _scripts.insert(host, Script{std::move(addresses), {}, false, Millis(0)}); }
    void script(const QString& host, Script script) { _scripts.insert(host, std::move(script)); }
    void clear()
    {
        _scripts.clear();
        _lookups.clear();
    }
    const QStringList& lookups() const { return _lookups; }

private:
    Script scriptFor(const QString& host) const;

    QMap<QString, Script> _scripts;
    QStringList _lookups;
};
