/*
 * Turns two constant tables, the drawer's rows and the tab views, into what the view reads. The
 * item list is built afresh on each call, with titles chosen by the caller's pick function and the
 * selection found by comparing navigation indexes. Both fragment lookups go through one
 * bounds-checked helper, so they agree on the tab for an index.
 */
#include "ui/shell/MainScreenDrawer.h"

#include <QVariantMap>
#include <iterator>

namespace {

struct DrawerEntry
{
    int index;
    const char* english;
    const char* chinese;
    const char* icon;         // the outlined form, shown while the entry is not selected
    const char* selectedIcon; // the filled form
    bool isSettingsGroup;
};

// Array order is the order on screen; the index field ties an entry to its tab. Profile stands
// ninth yet carries index 6, because the two entries before it open no tab and use indexes far
// outside the tab table.
constexpr DrawerEntry drawerEntries[] = {
    {0, "Home", "首页", "home_outlined", "home", false},
    {1, "Servers", "服务器", "dns_outlined", "dns", false},
    {2, "Subscription", "订阅", "card_membership_outlined", "card_membership", false},
    {3, "News", "新闻", "article_outlined", "article", false},
    {4, "Help & Support", "帮助与支持", "help_outlined", "help", false},
    {5, "Vouchers", "代金券", "local_offer_outlined", "local_offer", false},
    {MainScreenDrawer::shareIndex, "Share", "分享", "share_outlined", "share", false},
    {MainScreenDrawer::checkForUpdatesIndex, "Check for Updates", "检查更新", "system_update_outlined", "system_update", false},
    {6, "Profile", "个人资料", "person_outlined", "person", true},
    {7, "Settings", "设置", "settings_outlined", "settings", true},
};

struct Tab
{
    const char* fragment;
    const char* folder; // of src/qml, the part of the window the tab belongs to
};

// A tab's position is its navigation index, so reordering or inserting rows must be matched in
// drawerEntries.
constexpr Tab tabs[] = {{"HomeFragment", "home"},         {"ServersFragment", "servers"},
                        {"SubscriptionFragment", "plans"}, {"NewsFragment", "news"},
                        {"HelpFragment", "help"},          {"VouchersFragment", "account"},
                        {"ProfileFragment", "account"},    {"SettingsFragment", "settings"}};

const Tab& tabFor(int index)
{
    // With eight tabs, 7 gives SettingsFragment, while -1, 8 and shareIndex (999) fall back to
    // tabs[0].
    return index < 0 || index >= int(std::size(tabs)) ? tabs[0] : tabs[index];
}

} // namespace

QVariantList MainScreenDrawer::items(int selectedIndex, const Pick& pick)
{
    QVariantList items;
    for (const DrawerEntry& entry : drawerEntries) {
        QVariantMap item;
        item.insert("index", entry.index);
        item.insert("title", pick(QString::fromUtf8(entry.english), QString::fromUtf8(entry.chinese)));
        // An index that no entry carries, such as 42, leaves every row unselected and outlined,
        // although fragmentFor answers the home tab for it.
        const bool selected = entry.index == selectedIndex;
        item.insert("icon", QString::fromLatin1(entry.icon));
        item.insert("selectedIcon", QString::fromLatin1(entry.selectedIcon));
        item.insert("shownIcon", QString::fromLatin1(selected ? entry.selectedIcon : entry.icon));
        item.insert("isSettingsGroup", entry.isSettingsGroup);
        item.insert("selected", selected);
        items.append(item);
    }
    return items;
}

QString MainScreenDrawer::fragmentFor(int index)
{
    return QString::fromLatin1(tabFor(index).fragment);
}

QString MainScreenDrawer::fragmentViewFor(int index)
{
    const Tab& tab = tabFor(index);
    return QString::fromLatin1(tab.folder) + QLatin1Char('/') + QString::fromLatin1(tab.fragment) + QStringLiteral(".qml");
}
