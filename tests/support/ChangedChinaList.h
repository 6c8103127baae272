#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class Paths;

// The China address list a later version ships, in place of the one the bundle holds now:
// `dropped` of its ranges (spread over the list) left out and `added` ranges it did not name
// put in, with the list cache cleared as a new process would have it. The list before comes
// back when the object goes.
class ChangedChinaList
{
public:
    ChangedChinaList(const Paths& paths, int dropped, int added);
    ~ChangedChinaList();
    ChangedChinaList(const ChangedChinaList&) = delete;
    ChangedChinaList& operator=(const ChangedChinaList&) = delete;

    const QStringList& before() const { return _before; }
    const QStringList& dropped() const { return _dropped; }
    const QStringList& added() const { return _added; }

    // n /24 ranges, none of them covering another, for a list of the size wanted.
    static QStringList ranges(int n, int firstOctet = 58);

private:
    QString _asset;
    QByteArray _bytesBefore;
    QStringList _before;
    QStringList _dropped;
    QStringList _added;
};
