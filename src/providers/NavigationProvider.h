#pragma once

#include <QObject>

// The selected tab of the main screen: 0 home, 1 servers, 2 plans, 3 news, 4 help,
// 5 vouchers, 6 profile, 7 settings. Any integer is kept (the main screen shows home for one
// it does not know); nothing is stored, every start begins at home.
class NavigationProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setIndex NOTIFY changed)
public:
    explicit NavigationProvider(QObject* parent = nullptr);

    int currentIndex() const { return _currentIndex; }
    // Notifies only when the index changes.
    Q_INVOKABLE void setIndex(int index);

signals:
    void changed();

private:
    int _currentIndex = 0;
};
