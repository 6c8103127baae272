/*
 * Looks up words, switches and switch values in a simulated command's arguments, ignoring case. A
 * switch starts with / or -, and the lookups by name rest on sameSwitch.
 */
#include "support/windows/SimCommandArgs.h"

bool SimCommandArgs::is(int i, const QString& word) const
{
    return at(i).compare(word, Qt::CaseInsensitive) == 0;
}

bool SimCommandArgs::isSwitch(const QString& arg)
{
    return arg.size() >= 2 && (arg.startsWith(QLatin1Char('/')) || arg.startsWith(QLatin1Char('-')));
}

bool SimCommandArgs::sameSwitch(const QString& arg, const QString& name)
{
    if (!isSwitch(arg))
        return false;
    // The name may come with or without its prefix: tn, /tn and -tn all match the argument /TN.
    const QString bare = name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('-')) ? name.mid(1) : name;
    return arg.mid(1).compare(bare, Qt::CaseInsensitive) == 0;
}

bool SimCommandArgs::hasSwitch(const QString& name) const
{
    for (const QString& arg : _args)
        if (sameSwitch(arg, name))
            return true;
    return false;
}

std::optional<QString> SimCommandArgs::valueOf(const QString& name) const
{
    // Stops before the last argument, as a switch there has no value after it.
    for (int i = 0; i + 1 < _args.size(); ++i)
        if (sameSwitch(_args.at(i), name))
            return _args.at(i + 1);
    return std::nullopt;
}

QStringList SimCommandArgs::valuesOf(const QString& name) const
{
    QStringList values;
    for (int i = 0; i + 1 < _args.size(); ++i)
        if (sameSwitch(_args.at(i), name))
            values << _args.at(++i);
    return values;
}

QStringList SimCommandArgs::positional(const QStringList& valuedSwitches) const
{
    QStringList out;
    for (int i = 0; i < _args.size(); ++i) {
        const QString& arg = _args.at(i);
        if (!isSwitch(arg)) {
            out << arg;
            continue;
        }
        for (const QString& valued : valuedSwitches)
            if (sameSwitch(arg, valued)) {
                // Skips the value too: with tn as a valued switch, /tn X run yields only run.
                ++i;
                break;
            }
    }
    return out;
}
