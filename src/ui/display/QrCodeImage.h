#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

// The share dialog's QR code: the modules of a text (automatic version, error correction L)
// and the picture the dialog draws of them, a 200-point white square with a 10-point margin
// of its own inside an 8-point white border, 216 points in all.
class QrCodeImage
{
public:
    static constexpr int squarePoints = 216;
    static constexpr int borderPoints = 8;
    static constexpr int marginPoints = 10;

    // One text row per module row, '1' for a dark module; empty when the text cannot be
    // encoded.
    static QStringList modules(const QString& text);
    // The picture at pixelRatio pixels per point (3.0 gives 648 by 648); "Unable to generate
    // QR code" in place of the code when it cannot be encoded.
    static QImage render(const QString& text, qreal pixelRatio);
};
