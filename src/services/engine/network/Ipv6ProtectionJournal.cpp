#include "services/engine/network/Ipv6ProtectionJournal.h"

namespace {
// The owed settings without the transition states that are not ours to set back: one with no
// state recorded from before or no record of the state the protection set, or one that holds
// another state now than the protection set. Those are left as they are; one whose state could
// not be read goes into unread, still owed.
QCoro::Task<QStringList> transitionStatesStillOurs(Ipv6LeakSettings settings, Json entry,
                                                   std::optional<Ipv6LeakSettings::Previous> previous, QStringList owed,
                                                   Ipv6LeakSettings::Timings timings, Ipv6ProtectionJournal::Log log,
                                                   std::shared_ptr<QStringList> unread);

// Windows' own limits (an interface alias is at most 256 characters; an IPv6 prefix in text
// at most 43) and far more adapters than a machine has: a journal beyond them is not ours, and
// what it names never reaches a command line.
constexpr std::size_t maximumAdapterNameLength = 256;
constexpr qsizetype maximumAdapters = 64;
constexpr std::size_t maximumPrefixLength = 43;
constexpr std::size_t maximumStateLength = 32;
// A precedence or label no policy table of Windows or of a user's tweak holds: beyond it the
// value is not one the client found, and Windows' own default goes back instead.
constexpr int maximumPolicyValue = 255;

// The states netsh itself reports and takes for each technology: the journal can set no other.
bool isTransitionState(const QString& technology, const QString& state)
{
    static const QStringList teredo{"default", "disabled", "client", "enterpriseclient", "natawareclient", "server"};
    static const QStringList others{"default", "disabled", "enabled"};
    return (technology == QLatin1String("teredo") ? teredo : others).contains(state.toLower());
}

bool isPolicyValue(const Json& value)
{
    return value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= maximumPolicyValue;
}

// A string of 1 to maximumLength characters (its UTF-8 bytes checked first, unconverted).
bool isBoundedText(const Json& value, std::size_t maximumLength)
{
    if (!value.is_string())
        return false;
    const std::string& text = value.get_ref<const std::string&>();
    return !text.empty() && text.size() <= 4 * maximumLength && std::size_t(JsonUtil::toQString(text).size()) <= maximumLength;
}
} // namespace

Json Ipv6ProtectionJournal::entry(const QStringList& adapterNames, const std::optional<Ipv6LeakSettings::Previous>& previous,
                                  const std::optional<QStringList>& settings)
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
        Json set = Json::object();
        for (const QString& technology : Ipv6LeakSettings::transitionTechnologies())
            set[JsonUtil::toStd(technology)] = JsonUtil::toStd(Ipv6LeakSettings::protectionTransitionState());
        entry["set"] = set;
    }
    if (settings) {
        Json owed = Json::array();
        for (const QString& setting : *settings)
            owed.push_back(JsonUtil::toStd(setting));
        entry["settings"] = owed;
    }
    return entry;
}

QStringList Ipv6ProtectionJournal::settingsIn(const Json& entry)
{
    const Json* owed = JsonUtil::find(entry, "settings");
    if (!owed || !owed->is_array())
        return Ipv6LeakSettings::settingNames();
    QStringList settings;
    for (const Json& setting : *owed)
        if (setting.is_string() && Ipv6LeakSettings::settingNames().contains(JsonUtil::toQString(setting.get<std::string>())))
            settings << JsonUtil::toQString(setting.get<std::string>());
    return settings;
}

QMap<QString, QString> Ipv6ProtectionJournal::setStatesIn(const Json& entry)
{
    QMap<QString, QString> states;
    const Json* set = JsonUtil::find(entry, "set");
    if (!set || !set->is_object())
        return states;
    for (const QString& technology : Ipv6LeakSettings::transitionTechnologies()) {
        const Json* state = JsonUtil::find(*set, JsonUtil::toStd(technology));
        if (state && state->is_string()
            && JsonUtil::toQString(state->get<std::string>()) == Ipv6LeakSettings::protectionTransitionState())
            states.insert(technology, Ipv6LeakSettings::protectionTransitionState());
    }
    return states;
}

std::optional<Ipv6LeakSettings::Previous> Ipv6ProtectionJournal::previousIn(const Json& entry)
{
    const Json* previous = JsonUtil::find(entry, "previous");
    if (!previous || !previous->is_object())
        return std::nullopt;
    Ipv6LeakSettings::Previous read;
    if (const Json* states = JsonUtil::find(*previous, "transitionStates"); states && states->is_object())
        for (const auto& [name, state] : states->items())
            if (QStringList{"teredo", "6to4", "isatap"}.contains(JsonUtil::toQString(name)) && isBoundedText(state, maximumStateLength)
                && isTransitionState(JsonUtil::toQString(name), JsonUtil::toQString(state.get<std::string>())))
                read.transitionStates.insert(JsonUtil::toQString(name), JsonUtil::toQString(state.get<std::string>()));
    // Only the prefixes the protection changes are ever set back (Ipv6LeakSettings::restoreCommands).
    if (const Json* policies = JsonUtil::find(*previous, "prefixPolicies"); policies && policies->is_object())
        for (const auto& [prefix, policy] : policies->items())
            if (prefix.size() <= maximumPrefixLength && policy.is_array() && policy.size() == 2 && isPolicyValue(policy[0])
                && isPolicyValue(policy[1]))
                read.prefixPolicies.insert(JsonUtil::toQString(prefix), {policy[0].get<int>(), policy[1].get<int>()});
    return read;
}

QStringList Ipv6ProtectionJournal::adaptersIn(const Json& entry)
{
    QStringList names;
    const Json* adapters = JsonUtil::find(entry, "adapters");
    if (!adapters || !adapters->is_array())
        return names;
    for (const Json& name : *adapters) {
        if (names.size() == maximumAdapters)
            break;
        if (!isBoundedText(name, maximumAdapterNameLength))
            continue;
        // The protection never unbinds a tunnel's adapter: another VPN keeps its own IPv6 off.
        const QString read = JsonUtil::toQString(name.get<std::string>());
        if (!Ipv6LeakSettings::isTunnelAdapterName(read))
            names << read;
    }
    return names;
}

RestoreJournal::Kind Ipv6ProtectionJournal::handlers(std::shared_ptr<CommandRunner> runner, Log log,
                                                     Ipv6LeakSettings::Timings timings, std::shared_ptr<RestoreJournal> journal)
{
    RestoreJournal::Kind kind;
    kind.name = QString::fromLatin1(Ipv6ProtectionJournal::kind);
    kind.replay = [runner, log, timings, journal](Json entry) -> QCoro::Task<bool> {
        const QStringList names = adaptersIn(entry);
        QStringList owed = settingsIn(entry);
        const std::optional<Ipv6LeakSettings::Previous> previous = previousIn(entry);
        log(QStringLiteral("Restore journal: an earlier run left IPv6 leak protection on; restoring IPv6"));
        const Ipv6LeakSettings settings(runner);
        const auto unread = std::make_shared<QStringList>();
        owed = co_await transitionStatesStillOurs(settings, entry, previous, owed, timings, log, unread);
        const QStringList failed =
            co_await settings.restore(Ipv6LeakSettings::restoreCommands(timings, previous.value_or(Ipv6LeakSettings::Previous()), owed))
            + *unread;
        const QStringList unbound = co_await settings.rebind(names, timings.bindingCommand);
        if (failed.isEmpty() && unbound.isEmpty())
            co_return true;
        if (!failed.isEmpty())
            log(QStringLiteral("Restore journal: IPv6 settings not restored: %1; the entry keeps them").arg(failed.join(QStringLiteral(", "))));
        if (!unbound.isEmpty())
            log(QStringLiteral("Restore journal: the IPv6 bindings could not be re-enabled on %1; the entry keeps them")
                    .arg(unbound.join(QStringLiteral(", "))));
        if (journal)
            journal->update(QString::fromLatin1(Ipv6ProtectionJournal::kind), [&](std::optional<Json> current) -> std::optional<Json> {
                // A protection applied meanwhile owns the entry now.
                if (current != std::optional<Json>(entry))
                    return current;
                return Ipv6ProtectionJournal::entry(unbound, previous, failed);
            });
        co_return false;
    };
    // Without the entry nothing says which bindings were ours: none is touched.
    kind.recoverUnrecorded = []() -> QCoro::Task<void> { co_return; };
    return kind;
}

namespace {
QCoro::Task<QStringList> transitionStatesStillOurs(Ipv6LeakSettings settings, Json entry,
                                                   std::optional<Ipv6LeakSettings::Previous> previous, QStringList owed,
                                                   Ipv6LeakSettings::Timings timings, Ipv6ProtectionJournal::Log log,
                                                   std::shared_ptr<QStringList> unread)
{
    QStringList technologies;
    for (const QString& technology : Ipv6LeakSettings::transitionTechnologies())
        if (owed.contains(technology))
            technologies << technology;
    if (technologies.isEmpty())
        co_return owed;
    const QMap<QString, QString> set = Ipv6ProtectionJournal::setStatesIn(entry);
    const QMap<QString, QString> now = co_await settings.transitionStates(timings);
    QStringList left;
    for (const QString& technology : technologies) {
        const bool recorded = previous && previous->transitionStates.contains(technology) && set.contains(technology);
        if (recorded && now.value(technology).compare(set.value(technology), Qt::CaseInsensitive) == 0)
            continue;
        owed.removeAll(technology);
        if (recorded && !now.contains(technology)) {
            *unread << technology;
            continue;
        }
        left << technology;
    }
    if (!left.isEmpty())
        log(QStringLiteral("Restore journal: IPv6 transition states left as they are: %1 (not recorded as set by the protection, "
                           "or changed since)")
                .arg(left.join(QStringLiteral(", "))));
    co_return owed;
}
} // namespace
