#pragma once

#include <QString>
#include <QVariantList>
#include <functional>

// The main screen's drawer: its ten entries in order, and the tab view each navigation index
// shows.
class MainScreenDrawer
{
public:
    // The two entries that open something instead of a tab.
    static constexpr int shareIndex = 999;
    static constexpr int checkForUpdatesIndex = 998;

    using Pick = std::function<QString(const QString& english, const QString& chinese)>;

    // Each entry as the view draws it ("index", "title", "icon" (outlined), "selectedIcon" (filled),
    // "shownIcon" (the one of its state), "isSettingsGroup", "selected").
    static QVariantList items(int selectedIndex, const Pick& pick);
    // Any index outside 0 to 7 shows the home tab.
    static QString fragmentFor(int index);
    // The tab's view file under the views' root ("home/HomeFragment.qml").
    static QString fragmentViewFor(int index);
};
