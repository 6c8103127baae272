/*
 * Converts the path to native separators, loads through the Win32 layer and returns the library
 * together with the error text.
 */
#include "platform/windows/WintunLibraryLoader.h"

#include "platform/windows/win32/WintunLibrary.h"

#include <QDir>

WintunBinding WintunLibraryLoader::load(const QString& fullPath)
{
    win32::WintunLibrary::Loaded loaded = win32::WintunLibrary::load(QDir::toNativeSeparators(fullPath).toStdWString());
    return {std::move(loaded.library), QString::fromStdWString(loaded.error)};
}
