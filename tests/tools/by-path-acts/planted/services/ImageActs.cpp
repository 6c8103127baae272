/*
 * Saves, loads and sets up writing of images through Qt classes given a file name.
 */
#include <QImage>
#include <QImageWriter>
#include <QPixmap>

void imagesByName(const QString& p)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.save(p); // planted
    QImage loaded(p); // planted
    QPixmap pixmap;
    pixmap.load(p); // planted
    QImageWriter writer(p); // planted
}
