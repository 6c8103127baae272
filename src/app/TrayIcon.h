#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class QAction;
class QMenu;

// The tray icon with its menu "Show Window", a separator and "Exit" (English in both UI
// languages). A primary click shows the window; a secondary click opens the menu.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void()> showWindow;
        std::function<void()> exitApp;
    };

    explicit TrayIcon(Actions actions, QObject* parent = nullptr);
    ~TrayIcon() override;

    // _initSystemTray: the icon ("images/logo.png" in the assets folder), then the menu. An
    // image that cannot be read gives a plain stand-in icon and the warning returned (empty
    // when the logo was used).
    QString initialize(const QString& assetsFolder);

    QSystemTrayIcon& icon() { return *_icon; }
    QMenu* menu() const { return _menu.get(); }
    // The menu entries by key: "show_window", "exit_app".
    QAction* entry(const QString& key) const;

    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void onMenuEntry(const QString& key);

private:
    static QIcon standInImage();

    Actions _actions;
    std::unique_ptr<QSystemTrayIcon> _icon;
    std::unique_ptr<QMenu> _menu;
};
