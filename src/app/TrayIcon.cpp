#include "app/TrayIcon.h"

#include "base/SafeFolder.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

namespace {
constexpr qint64 maximumLogoBytes = 4 * 1024 * 1024;
} // namespace

TrayIcon::TrayIcon(Actions actions, QObject* parent)
    : QObject(parent), _actions(std::move(actions)), _icon(std::make_unique<QSystemTrayIcon>())
{
}

TrayIcon::~TrayIcon() = default;

QIcon TrayIcon::standInImage()
{
    // The brand red in a rounded square: enough to find the icon and reach its menu.
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xE5, 0x39, 0x35));
    painter.drawRoundedRect(QRectF(4, 4, 56, 56), 14, 14);
    painter.end();
    return QIcon(pixmap);
}

QString TrayIcon::initialize(const QString& assetsFolder)
{
    const QString logo = QDir(assetsFolder).filePath(QStringLiteral("images/logo.png"));
    // Read through the layer, so a link or a FIFO at the name is never followed or waited on.
    const SafeFolder::Read read = SafeFolder::readFileAt(logo, maximumLogoBytes);
    const QImage loaded = read.bytes ? QImage::fromData(*read.bytes) : QImage();
    QIcon image(QPixmap::fromImage(loaded));
    QString warning;
    if (loaded.isNull()) {
        // Without the image the tray still comes up, so Show Window and Exit stay reachable.
        warning = QStringLiteral("Tray icon image not found: ") + QDir::toNativeSeparators(logo)
            + QStringLiteral("; the tray shows a plain icon");
        image = standInImage();
    }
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
    return warning;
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
