#include "app/TrayIcon.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <stdexcept>

TrayIcon::TrayIcon(Actions actions, QObject* parent)
    : QObject(parent), _actions(std::move(actions)), _icon(std::make_unique<QSystemTrayIcon>())
{
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::initialize(const QString& assetsFolder)
{
    const QString logo = QDir(assetsFolder).filePath(QStringLiteral("images/logo.png"));
    const QIcon image(logo);
    if (!QFileInfo::exists(logo) || image.isNull())
        throw std::runtime_error("Tray icon image not found: " + logo.toStdString());
    _icon->setIcon(image);

    _menu = std::make_unique<QMenu>();
    const auto add = [this](const QString& key, const QString& label) {
        QAction* action = _menu->addAction(label);
        action->setData(key);
        connect(action, &QAction::triggered, this, [this, key] { onMenuEntry(key); });
    };
    add(QStringLiteral("show_window"), QStringLiteral("Show Window"));
    _menu->addSeparator();
    add(QStringLiteral("exit_app"), QStringLiteral("Exit"));
    _icon->setContextMenu(_menu.get());

    connect(_icon.get(), &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
    _icon->show();
}

QAction* TrayIcon::entry(const QString& key) const
{
    if (!_menu)
        return nullptr;
    for (QAction* action : _menu->actions())
        if (action->data().toString() == key)
            return action;
    return nullptr;
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    // The secondary click opens the context menu through the tray itself.
    if (reason == QSystemTrayIcon::Trigger && _actions.showWindow)
        _actions.showWindow();
}

void TrayIcon::onMenuEntry(const QString& key)
{
    if (key == QLatin1String("show_window") && _actions.showWindow)
        _actions.showWindow();
    else if (key == QLatin1String("exit_app") && _actions.exitApp)
        _actions.exitApp();
}
