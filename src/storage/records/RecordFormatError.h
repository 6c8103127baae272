#pragma once

#include <QString>
#include <stdexcept>

// Raised while reading stored records when the bytes are not what the layout expects (data
// that ends early, a value of another kind, an unknown value tag). The record store turns it
// into an unreadable box; adapters raise it for a missing required field.
class RecordFormatError : public std::runtime_error
{
public:
    explicit RecordFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};
