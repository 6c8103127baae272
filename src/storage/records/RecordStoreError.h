#pragma once

#include <QString>

// Why a box could not be opened.
struct RecordStoreError
{
    enum class Kind {
        none,
        invalidName, // box names are 1 to 64 of a-z, 0-9, "_" and "-"
        noAdapter,   // no adapter registered for the record type
        wrongType,   // the box is open already for another record type
        locked,      // another process holds "<box>.lock"
        unreadable,  // the data file is torn or corrupt, or a record cannot be read
        ioError,     // the folder or the data file cannot be written
    };

    Kind kind = Kind::none;
    QString message;

    bool isError() const { return kind != Kind::none; }
};
