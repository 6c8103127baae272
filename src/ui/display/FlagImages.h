#pragma once

#include <QString>

// The country flags of the bundle ("assets/flags/<cc>.png" under the assets folder): the
// image's URL for a view, or nothing when the bundle has no flag for the code.
class FlagImages
{
public:
    static QString source(const QString& countryCode);
};
