#pragma once

#include <QString>

// The one form of an IPv4 address that may enter a Windows command line: four decimal numbers
// of 0 to 255 joined by dots, without signs, blanks or leading zeros (which some tools read as
// octal), so that an address can never turn into a switch or a second value.
class Ipv4Text
{
public:
    static bool isStrictDottedQuad(const QString& text);
};
