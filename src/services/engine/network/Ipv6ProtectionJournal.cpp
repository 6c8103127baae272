#include "services/engine/network/Ipv6ProtectionJournal.h"

Json Ipv6ProtectionJournal::entry(const QStringList& adapterNames, const std::optional<Ipv6LeakSettings::Previous>& previous)
{
    Json names = Json::array();
    for (const QString& name : adapterNames)
        names.push_back(JsonUtil::toStd(name));
    Json entry{{"adapters", names}};
    if (previous) {
        Json states = Json::object();
        for (auto it = previous->transitionStates.cbegin(); it != previous->transitionStates.cend(); ++it)
            states[JsonUtil::toStd(it.key())] = JsonUtil::toStd(it.value());
        Json policies = Json::object();
        for (auto it = previous->prefixPolicies.cbegin(); it != previous->prefixPolicies.cend(); ++it)
            policies[JsonUtil::toStd(it.key())] = Json::array({it.value().first, it.value().second});
        entry["previous"] = Json{{"transitionStates", states}, {"prefixPolicies", policies}};
    }
    return entry;
}

std::optional<Ipv6LeakSettings::Previous> Ipv6ProtectionJournal::previousIn(const Json& entry)
{
    const Json* previous = JsonUtil::find(entry, "previous");
    if (!previous || !previous->is_object())
        return std::nullopt;
    Ipv6LeakSettings::Previous read;
    if (const Json* states = JsonUtil::find(*previous, "transitionStates"); states && states->is_object())
        for (const auto& [name, state] : states->items())
            if (state.is_string())
                read.transitionStates.insert(JsonUtil::toQString(name), JsonUtil::toQString(state.get<std::string>()));
    if (const Json* policies = JsonUtil::find(*previous, "prefixPolicies"); policies && policies->is_object())
        for (const auto& [prefix, policy] : policies->items())
            if (policy.is_array() && policy.size() == 2 && policy[0].is_number_integer() && policy[1].is_number_integer())
                read.prefixPolicies.insert(JsonUtil::toQString(prefix), {policy[0].get<int>(), policy[1].get<int>()});
    return read;
}

QStringList Ipv6ProtectionJournal::adaptersIn(const Json& entry)
{
    QStringList names;
    const Json* adapters = JsonUtil::find(entry, "adapters");
    if (!adapters || !adapters->is_array())
        return names;
    for (const Json& name : *adapters)
        if (name.is_string() && !name.get<std::string>().empty())
            names << JsonUtil::toQString(name.get<std::string>());
    return names;
}

RestoreJournal::Kind Ipv6ProtectionJournal::handlers(std::shared_ptr<CommandRunner> runner, Log log,
                                                     Ipv6LeakSettings::Timings timings)
{
    RestoreJournal::Kind kind;
    kind.name = QString::fromLatin1(Ipv6ProtectionJournal::kind);
    kind.replay = [runner, log, timings](Json entry) -> QCoro::Task<bool> {
        const QStringList names = adaptersIn(entry);
        log(QStringLiteral("Restore journal: an earlier run left IPv6 leak protection on; restoring IPv6"));
        const Ipv6LeakSettings settings(runner);
        co_await settings.runAll(Ipv6LeakSettings::restoreCommands(timings, previousIn(entry).value_or(Ipv6LeakSettings::Previous())));
        const bool rebound = co_await settings.setBindings(true, names, timings.bindingCommand);
        if (!rebound)
            log(QStringLiteral("Restore journal: the IPv6 bindings could not be re-enabled; the entry is kept"));
        co_return rebound;
    };
    // Without the entry nothing says which bindings were ours: none is touched.
    kind.recoverUnrecorded = []() -> QCoro::Task<void> { co_return; };
    return kind;
}
