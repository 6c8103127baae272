// Compiled by tests/tools/CMakeLists.txt. Its allow entries (allow.txt) let its opens read: an
// open for writing is refused however its mode is given, and so is a load the entry calls a read.
#include <QFile>
#include <QLibrary>
#include <cstdio>

void readsAllowed(const QString& p, QIODevice::OpenMode mode, const char* a)
{
    QFile settings(p);
    settings.open(QIODevice::ReadOnly | QIODevice::Text);
    QFile log(p);
    log.open(QIODevice::WriteOnly | QIODevice::Append); // planted
    QFile other(p);
    other.open(mode); // planted
    std::fclose(std::fopen(a, "rb"));
    std::fclose(std::fopen(a, "a")); // planted
    QLibrary plugin(p); // planted
}
