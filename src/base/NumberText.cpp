#include "base/NumberText.h"

#include <charconv>
#include <cmath>

namespace NumberText {

QString shortestDecimal(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    // Positional notation from 1e-6 up to below 1e21, exponential outside; plain to_chars
    // would pick "1e+05" for 100000 because it is shorter.
    const double magnitude = std::fabs(value);
    const bool exponential = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      exponential ? std::chars_format::scientific : std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    if (exponential) {
        // "1.5e-07" is written "1.5e-7", "1e+21" stays.
        const qsizetype e = text.indexOf('e');
        qsizetype digits = e + 2;
        while (digits < text.size() - 1 && text.at(digits) == '0')
            text.remove(digits, 1);
        return text;
    }
    if (!text.contains('.'))
        text += ".0";
    return text;
}

} // namespace NumberText
