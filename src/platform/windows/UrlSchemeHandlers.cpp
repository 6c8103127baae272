/*
 * Passes the scheme as a wide string to the Win32 layer's lookup.
 */
#include "platform/qt/UrlSchemeHandlers.h"

#include "platform/windows/win32/UrlProtocolRegistry.h"

bool UrlSchemeHandlers::hasHandlerFor(const QString& scheme)
{
    return win32::UrlProtocolRegistry::hasHandlerFor(scheme.toStdWString());
}
