#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Reads the argument list of one simulated Windows command the way Windows tools do: switches
// are case-insensitive and may be written with "/" or "-" ("/FO", "-fo").
class SimCommandArgs
{
public:
    explicit SimCommandArgs(QStringList args) : _args(std::move(args)) {}

    const QStringList& all() const { return _args; }
    int size() const { return int(_args.size()); }
    bool isEmpty() const { return _args.isEmpty(); }
    QString at(int i) const { return i >= 0 && i < _args.size() ? _args.at(i) : QString(); }

    // The word at i, case-insensitively ("add", "print").
    bool is(int i, const QString& word) const;
    // A switch such as "/F" or "/nh" anywhere in the list.
    bool hasSwitch(const QString& name) const;
    // The argument after the first occurrence of the switch ("/v" "ProxyEnable").
    std::optional<QString> valueOf(const QString& name) const;
    // Every argument after each occurrence of the switch ("/FI" twice).
    QStringList valuesOf(const QString& name) const;
    // The arguments that are neither switches nor the values of the given valued switches.
    QStringList positional(const QStringList& valuedSwitches = {}) const;

    static bool isSwitch(const QString& arg);
    static bool sameSwitch(const QString& arg, const QString& name);

private:
    QStringList _args;
};
