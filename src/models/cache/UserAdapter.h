#pragma once

#include "models/User.h"
#include "storage/records/RecordAdapter.h"

// The layout of a User in the record store, type id 0: the field count 26, then the fields
// 0 to 25 in the order of User's members. Registered at start-up; no box of users is opened
// today, so the defaults for absent later fields only matter for another writer's records
// (they are kept as that layout has them: a 1 GiB monthly limit, 5000 kbit/s).
class UserAdapter final : public RecordAdapter<User>
{
public:
    static constexpr int defaultTypeId = 0;
    static constexpr quint8 fieldCount = 26;

    explicit UserAdapter(int typeId = defaultTypeId) : RecordAdapter(typeId) {}

    void write(RecordWriter& writer, const User& user) const override;
    // Raises RecordFormatError when the data ends early, a field 0 to 12 is missing or a
    // value is of another kind.
    User read(RecordReader& reader) const override;
};
