// The file layer itself acts on names inside held folders and is not checked.
void SafeFolder::removeLeftover(const QString& path)
{
    QFile::remove(path);
    ::unlink("leftover");
}
