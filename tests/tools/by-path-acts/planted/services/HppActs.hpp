/*
 * Makes a folder and any missing parents by path, inline.
 */
#pragma once

#include <QDir>

inline bool makeByName(const QString& path)
{
    return QDir().mkpath(path); // planted
}

#include "services/InlineActs.inl"
