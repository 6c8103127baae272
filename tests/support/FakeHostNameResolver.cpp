#include "support/FakeHostNameResolver.h"

#include <QCoroTimer>

QCoro::Task<HostNameResolver::Answer> FakeHostNameResolver::lookup(QString host, Millis timeout)
{
    _lookups << host;
    const Script script = _scripts.value(host, Script{{}, QStringLiteral("Host not found"), false, Millis(0)});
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
    answer.error = script.addresses.isEmpty() ? script.error : QString();
    co_return answer;
}
