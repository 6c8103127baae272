#include "services/engine/network/Ipv6ProtectionJournal.h"

Json Ipv6ProtectionJournal::entry(const QStringList& adapterNames)
{
    Json names = Json::array();
    for (const QString& name : adapterNames)
        names.push_back(JsonUtil::toStd(name));
    return Json{{"adapters", names}};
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
        co_await settings.runAll(Ipv6LeakSettings::restoreCommands(timings));
        const bool rebound = co_await settings.setBindings(true, names, timings.bindingCommand);
        if (!rebound)
            log(QStringLiteral("Restore journal: the IPv6 bindings could not be re-enabled; the entry is kept"));
        co_return rebound;
    };
    // Without the entry nothing says which bindings were ours: none is touched.
    kind.recoverUnrecorded = []() -> QCoro::Task<void> { co_return; };
    return kind;
}
