#pragma once

#include <QFile>

// An act in inline code of a header is found in every object that uses it.
inline bool dropByName(const QString& path)
{
    return QFile::remove(path); // planted
}
