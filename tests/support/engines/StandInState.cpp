/*
 * Turns the state into a compact JSON object and back, with one file per process id. The keys in
 * write() and read() must stay the same, since a key that read() does not find silently becomes 0
 * or false.
 */
#include "StandInState.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

QString StandInState::pathFor(const QString& directory, qint64 pid)
{
    return directory + QStringLiteral("/standin-") + QString::number(pid) + QStringLiteral(".json");
}

bool StandInState::write(const QString& path) const
{
    const QJsonObject object{{QStringLiteral("control"), controlPort},
                             {QStringLiteral("entry"), entryPort},
                             {QStringLiteral("uplink"), uplink},
                             {QStringLiteral("downlink"), downlink},
                             {QStringLiteral("receiveStalled"), receiveStalled}};
    // Writes to a temporary file that replaces the target only in commit(). commit() also fails if
    // an earlier write failed, so its result covers the unchecked write() call.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    return file.commit();
}

std::optional<StandInState> StandInState::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    StandInState state;
    state.controlPort = quint16(object.value(QStringLiteral("control")).toInt());
    state.entryPort = quint16(object.value(QStringLiteral("entry")).toInt());
    // Byte counts need the 64-bit conversion: toInt() would give 0 for a count above 2147483647.
    state.uplink = object.value(QStringLiteral("uplink")).toInteger();
    state.downlink = object.value(QStringLiteral("downlink")).toInteger();
    state.receiveStalled = object.value(QStringLiteral("receiveStalled")).toBool();
    return state;
}
