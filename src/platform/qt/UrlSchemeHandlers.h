#pragma once

#include <QString>

// Whether the system has a program that opens links of a scheme other than http and https: one
// that registered itself as a URL protocol on Windows; mailto and file links elsewhere. One
// source per system.
class UrlSchemeHandlers
{
public:
    // scheme in lower case, without ":".
    static bool hasHandlerFor(const QString& scheme);
};
