/*
 * Answers host lookups from a script, recording each host and then waiting on a timer for the
 * scripted delay or the caller's timeout.
 */
#include "support/FakeHostNameResolver.h"

#include <QCoroTimer>

FakeHostNameResolver::Script FakeHostNameResolver::scriptFor(const QString& host) const
{
    Script unknown;
    unknown.error = QStringLiteral("Host not found");
    return _scripts.value(host, unknown);
}

QCoro::Task<HostNameResolver::Answer> FakeHostNameResolver::lookup(QString host, Millis timeout)
{
    _lookups << host;
    const Script script = scriptFor(host);
    // The bound itself counts as too late: with a timeout of 100 ms, a delay of 100 times out and
    // 99 still answers.
    if (script.hang || script.delay >= timeout) {
        co_await QCoro::sleepFor(timeout);
        Answer late;
        late.timedOut = true;
        late.error = QStringLiteral("Host lookup timed out");
        co_return late;
    }
    co_await QCoro::sleepFor(script.delay);
    Answer answer;
    answer.addresses = script.addresses;
    if (script.addresses.isEmpty())
        answer.error = script.error;
    co_return answer;
}
