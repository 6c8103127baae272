/*
 * Encodes text into rows of '0' and '1' with libqrencode, then paints those rows as black squares
 * on a white image. An empty result from modules is the failure signal that makes render draw a
 * message instead.
 */
#include "ui/display/QrCodeImage.h"

#include <QPainter>
#include <cmath>
#include <memory>
#include <qrencode.h>

QStringList QrCodeImage::modules(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        return {};
    // The library allocates the code, so QRcode_free must release it; the unique_ptr does so on
    // each return path.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_L), &QRcode_free);
    if (!code)
        return {};
    QStringList rows;
    for (int y = 0; y < code->width; ++y) {
        QString row(code->width, '0');
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                row[x] = '1';
        rows.append(row);
    }
    return rows;
}

QImage QrCodeImage::render(const QString& text, qreal pixelRatio)
{
    const int side = int(std::lround(squarePoints * pixelRatio));
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const QStringList rows = modules(text);
    if (rows.isEmpty()) {
        painter.setPen(Qt::black);
        QFont font = painter.font();
        font.setPixelSize(int(14 * pixelRatio));
        painter.setFont(font);
        painter.drawText(image.rect(), Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("Unable to generate QR code"));
        return image;
    }
    const qreal origin = (borderPoints + marginPoints) * pixelRatio;
    const qreal moduleSide = (squarePoints - 2 * (borderPoints + marginPoints)) * pixelRatio / rows.size();
    // Neighbouring modules share a floored edge, so fractional sizes leave no gaps. At ratio 3
    // with 25 modules, each is 21.6 pixels and the edges run 54, 75, 97.
    const auto edge = [&](int index) { return int(std::floor(origin + index * moduleSide)); };
    for (int y = 0; y < rows.size(); ++y)
        for (int x = 0; x < rows[y].size(); ++x)
            if (rows[y][x] == '1')
                painter.fillRect(QRect(QPoint(edge(x), edge(y)), QPoint(edge(x + 1) - 1, edge(y + 1) - 1)), Qt::black);
    return image;
}
