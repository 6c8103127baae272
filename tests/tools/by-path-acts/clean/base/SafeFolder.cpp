// A file of the file layer itself: it acts on names inside held folders and is not checked.
#include <QFile>
#include <unistd.h>

void removeLeftover(const QString& path)
{
    QFile::remove(path);
    ::unlink("leftover");
    const char* command = "Remove-Item leftover";
    (void)command;
}
