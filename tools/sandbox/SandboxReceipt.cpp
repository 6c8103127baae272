/*
 * Paints a fixed 360 by 640 receipt picture and saves it as a PNG in the given folder, which is
 * created if needed. The file name is constant, so another call for the same folder writes to the
 * same path.
 */
#include "SandboxReceipt.h"

#include <QColor>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>

namespace SandboxReceipt {

QString write(const QString& folder)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("sandbox-receipt.png"));
    QImage image(360, 640, QImage::Format_RGB32);
    image.fill(QColor("#F4F6FA"));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 360, 96), QColor("#26A17B"));
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("sans"), 20, QFont::Bold));
    painter.drawText(QRect(0, 0, 360, 96), Qt::AlignCenter, QStringLiteral("Transfer sent"));
    painter.setPen(QColor("#333333"));
    painter.setFont(QFont(QStringLiteral("sans"), 16));
    painter.drawText(QRect(24, 140, 312, 40), Qt::AlignLeft, QStringLiteral("9.99 USDT"));
    painter.drawText(QRect(24, 190, 312, 40), Qt::AlignLeft, QStringLiteral("Network: TRC20"));
    // Ends painting before the image is saved; the painter's destructor would run only after the
    // return.
    painter.end();
    image.save(path);
    return path;
}

} // namespace SandboxReceipt
