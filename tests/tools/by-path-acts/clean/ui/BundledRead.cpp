// Compiled by tests/tools/CMakeLists.txt: reads its allow entries name as reads, each open's
// mode spelled read-only at the call; and loads from bytes in memory, which name no file.
#include <QFile>
#include <QFontDatabase>
#include <QResource>
#include <QTranslator>

QByteArray readBundled(const QString& p)
{
    QFile list(p);
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QFile other(p);
    other.open(QFile::ReadOnly);
    return list.readAll() + other.readAll();
}

void loadFromBytes(const QByteArray& font, const uchar* resource, const uchar* translation, int size)
{
    QFontDatabase::addApplicationFontFromData(font);
    QResource::registerResource(resource);
    QTranslator translator;
    translator.load(translation, size);
}
