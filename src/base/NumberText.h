#pragma once

#include <QString>

namespace NumberText {

// A number in its shortest decimal form with at least one decimal: 10 gives "10.0".
// Positional from 1e-6 up to below 1e21 (100000 is "100000.0", not "1e+05"), exponential
// outside ("1.5e-7", "1e+21"); "NaN", "Infinity", "-Infinity" for the rest.
QString shortestDecimal(double value);

} // namespace NumberText
