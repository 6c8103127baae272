// reg.exe: query, add and delete of registry values.
#include "support/windows/SimulatedWindows.h"

namespace {

// Answers reg query, add and delete on the values of the simulated registry. regCommand takes the
// operation from the first word and the key from the second, and hands the rest over as switches.
// Each operation runs its checks in a fixed order that decides which message appears, and the
// registry changes only after all of them pass. Failures become results with an error text, while
// nullopt is kept for forms that are not modelled.
QString notFound(const SimulatedWindows& host)
{
    return host.text(QStringLiteral("ERROR: The system was unable to find the specified registry key or value.\n"),
                     QStringLiteral("错误: 系统找不到指定的注册表项或值。\n"));
}

QString completed(const SimulatedWindows& host)
{
    return host.text(QStringLiteral("The operation completed successfully.\n\n"), QStringLiteral("操作成功完成。\n\n"));
}

QString invalidSyntax(const SimulatedWindows& host, const QString& operation)
{
    return host.text(QStringLiteral("ERROR: Invalid syntax.\nType \"REG %1 /?\" for usage.\n").arg(operation),
                     QStringLiteral("错误: 无效语法。\n键入 \"REG %1 /?\" 了解用法信息。\n").arg(operation));
}

// Number types are held as decimal text and shown in hexadecimal, so a stored "1280" prints as
// 0x500. Other types print as they are stored.
QString displayData(const SimRegistryValue& value)
{
    if (value.type == QLatin1String("REG_DWORD") || value.type == QLatin1String("REG_QWORD"))
        return QStringLiteral("0x") + QString::number(value.data.toULongLong(), 16);
    return value.data;
}

// A single arg() call fills the three places, so data such as "%1" is printed as it stands and not
// replaced.
QString valueLine(const QString& name, const SimRegistryValue& value)
{
    return QStringLiteral("    %1    %2    %3\n").arg(name, value.type, displayData(value));
}

// Only keys under HKEY_LOCAL_MACHINE need an elevated host. The test looks for the full hive name,
// so callers pass the key through canonicalKey first.
bool writable(const SimulatedWindows& host, const QString& key)
{
    return host.isAdministrator() || !key.startsWith(QLatin1String("HKEY_LOCAL_MACHINE"), Qt::CaseInsensitive);
}

CommandResult accessDenied(const SimulatedWindows& host)
{
    return host.error(host.text(QStringLiteral("ERROR: Access is denied.\n"), QStringLiteral("错误: 拒绝访问。\n")));
}

// With /v prints that one value, otherwise every value directly under the key. A missing key and a
// missing value give the same error.
CommandResult query(SimulatedWindows& host, const QString& key, const SimCommandArgs& args)
{
    const std::optional<QString> path = host.registryKeyPath(key);
    if (!path)
        return host.error(notFound(host));
    if (const std::optional<QString> name = args.valueOf(QStringLiteral("/v"))) {
        const std::optional<SimRegistryValue> value = host.registryValue(key, *name);
        if (!value)
            return host.error(notFound(host));
        // The lookup result carries no name, so the stored spelling is searched for: asking for
        // "path" prints "Path" if the value was written that way. The typed name remains as the
        // fallback.
        QString stored = *name;
        for (const auto& [valueName, v] : host.registryValues(key))
            if (valueName.compare(*name, Qt::CaseInsensitive) == 0)
                stored = valueName;
        return host.output(QStringLiteral("\n") + *path + QStringLiteral("\n") + valueLine(stored, *value) + QStringLiteral("\n"));
    }
    // A key without values still succeeds and prints just its path.
    QString out = QStringLiteral("\n") + *path + QStringLiteral("\n");
    for (const auto& [name, value] : host.registryValues(key))
        out += valueLine(name, value);
    out += QStringLiteral("\n");
    return host.output(out);
}

// A DWORD's data as reg.exe reads it: decimal or 0x hexadecimal.
std::optional<QString> dwordData(const QString& data)
{
    // Stays false for empty text, so a REG_DWORD added without /d is a syntax error and not a
    // zero.
    bool ok = false;
    const quint64 value = data.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? data.mid(2).toULongLong(&ok, 16)
                                                                                    : data.toULongLong(&ok, 10);
    // 4294967295 is the largest value that fits 32 bits; 4294967296 is refused rather than cut to
    // 0.
    if (!ok || value > 0xFFFFFFFFull)
        return std::nullopt;
    // Stored as decimal whatever the input form: "0x10" is kept as "16", and displayData turns it
    // back into 0x10.
    return QString::number(value);
}

// Checks the syntax first, then access, then the overwrite question, so a bad type is reported as
// such even on a protected key.
CommandResult add(SimulatedWindows& host, const QString& key, const SimCommandArgs& args)
{
    const std::optional<QString> name = args.valueOf(QStringLiteral("/v"));
    // Without /t and /d the value becomes an empty REG_SZ.
    const QString type = args.valueOf(QStringLiteral("/t")).value_or(QStringLiteral("REG_SZ")).toUpper();
    QString data = args.valueOf(QStringLiteral("/d")).value_or(QString());
    static const QStringList knownTypes = {QStringLiteral("REG_SZ"), QStringLiteral("REG_EXPAND_SZ"),
                                           QStringLiteral("REG_DWORD"), QStringLiteral("REG_QWORD"),
                                           QStringLiteral("REG_MULTI_SZ"), QStringLiteral("REG_BINARY")};
    if (!name || !knownTypes.contains(type))
        return host.error(invalidSyntax(host, QStringLiteral("ADD")));
    if (type == QLatin1String("REG_DWORD")) {
        const std::optional<QString> number = dwordData(data);
        if (!number)
            return host.error(invalidSyntax(host, QStringLiteral("ADD")));
        data = *number;
    }
    if (!writable(host, SimulatedWindows::canonicalKey(key)))
        return accessDenied(host);
    if (!args.hasSwitch(QStringLiteral("/f")) && host.registryValue(key, *name))
        // Without /f reg asks on the console; a child without input cancels.
        return host.result(1, host.text(QStringLiteral("Value %1 exists, overwrite(Yes/No)? ").arg(*name),
                                        QStringLiteral("值 %1 已存在，要覆盖吗(Yes/No)? ").arg(*name)),
                           host.text(QStringLiteral("ERROR: The operation was cancelled by the user.\n"),
                                     QStringLiteral("错误: 操作被用户取消。\n")));
    host.setRegistryValue(key, *name, {type, data});
    return host.output(completed(host));
}

std::optional<CommandResult> remove(SimulatedWindows& host, const QString& key, const SimCommandArgs& args)
{
    const std::optional<QString> name = args.valueOf(QStringLiteral("/v"));
    if (!name)
        return std::nullopt; // deleting whole keys is not modelled
    // Existence is checked before access, so a user who is not elevated gets "unable to find" for
    // a missing machine value and not "access denied".
    if (!host.registryValue(key, *name))
        return host.error(notFound(host));
    if (!writable(host, SimulatedWindows::canonicalKey(key)))
        return accessDenied(host);
    // Unlike add, which asks only when a value would be overwritten, a delete without /f is
    // cancelled each time.
    if (!args.hasSwitch(QStringLiteral("/f")))
        return host.result(1, host.text(QStringLiteral("Delete the registry value %1 (Yes/No)? ").arg(*name),
                                        QStringLiteral("删除注册表值 %1 吗(Yes/No)? ").arg(*name)),
                           host.text(QStringLiteral("ERROR: The operation was cancelled by the user.\n"),
                                     QStringLiteral("错误: 操作被用户取消。\n")));
    host.removeRegistryValue(key, *name);
    return host.output(completed(host));
}

// Every form needs an operation and a key. A switch in the key's place, as in "reg query /?", is
// declined.
std::optional<CommandResult> regCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    if (args.size() < 2 || SimCommandArgs::isSwitch(args.at(1)))
        return std::nullopt;
    const QString key = args.at(1);
    if (args.is(0, QStringLiteral("query")))
        return query(host, key, args);
    if (args.is(0, QStringLiteral("add")))
        return add(host, key, args);
    if (args.is(0, QStringLiteral("delete")))
        return remove(host, key, args);
    return std::nullopt;
}

} // namespace

QV_SIMULATED_COMMAND(reg, regCommand)
