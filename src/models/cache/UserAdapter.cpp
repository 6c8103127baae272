/*
 * Stores a User as a numbered-field record and rebuilds it. write() puts the field count first,
 * then each value behind its number; read() gathers the fields through RecordFields and picks them
 * out by number. The numbers alone tie the two methods together, so a changed number or value kind
 * must change in both, and records already stored keep the old layout.
 */
#include "models/cache/UserAdapter.h"

#include "storage/records/RecordFields.h"

void UserAdapter::write(RecordWriter& writer, const User& u) const
{
    // Must equal the number of writeField() calls below: 26 for the numbers 0 to 25. A new field
    // would take number 26 and raise fieldCount to 27.
    writer.writeByte(fieldCount);
    writer.writeField(0, u.id);
    writer.writeField(1, u.email);
    writer.writeField(2, u.name);
    writer.writeField(3, u.profileImage);
    writer.writeField(4, u.subscriptionPlan);
    writer.writeField(5, u.subscriptionExpiry);
    writer.writeField(6, u.daysLeft);
    writer.writeField(7, u.isActive);
    writer.writeField(8, u.createdAt);
    writer.writeField(9, u.updatedAt);
    writer.writeField(10, u.deviceIds);
    writer.writeField(11, u.maxDevices);
    writer.writeField(12, u.currentDeviceId);
    writer.writeField(13, u.userGroup);
    writer.writeField(14, u.dailyTimeLimit);
    writer.writeField(15, u.dailyTimeUsed);
    writer.writeField(16, u.freeTimeRemaining);
    writer.writeField(17, u.speedThrottled);
    writer.writeField(18, u.lastCheckinDate);
    writer.writeField(19, u.checkinStreak);
    writer.writeField(20, u.zunoBalance);
    writer.writeField(21, u.monthlyDataUsed);
    writer.writeField(22, u.monthlyDataLimit);
    writer.writeField(23, u.zunoRate);
    writer.writeField(24, u.throttledSpeedKbps);
    writer.writeField(25, u.freeTimeGrantedAt);
}

User UserAdapter::read(RecordReader& reader) const
{
    const RecordFields f = RecordFields::read(reader);
    // The initializers have to stay in the order of User's members, as C++ demands of designated
    // initializers. The Or forms fill in for a record that lacks the field: without field 13 the
    // group becomes "free", without field 24 the speed becomes 5000.
    return User{
        .id = f.text(0),
        .email = f.text(1),
        .name = f.text(2),
        .profileImage = f.optionalText(3),
        .subscriptionPlan = f.text(4),
        .subscriptionExpiry = f.optionalDateTime(5),
        .daysLeft = f.integer(6),
        .isActive = f.boolean(7),
        .createdAt = f.dateTime(8),
        .updatedAt = f.dateTime(9),
        .deviceIds = f.textList(10),
        .maxDevices = f.integer(11),
        .currentDeviceId = f.optionalText(12),
        .userGroup = f.textOr(13, QStringLiteral("free")),
        .dailyTimeLimit = f.integerOr(14, 0),
        .dailyTimeUsed = f.integerOr(15, 0),
        .freeTimeRemaining = f.integerOr(16, 0),
        .speedThrottled = f.booleanOr(17, false),
        .lastCheckinDate = f.optionalDateTime(18),
        .checkinStreak = f.integerOr(19, 0),
        .zunoBalance = f.realOr(20, 0.0),
        .monthlyDataUsed = f.integerOr(21, 0),
        .monthlyDataLimit = f.integerOr(22, 1073741824LL),
        .zunoRate = f.realOr(23, 0.1),
        .throttledSpeedKbps = f.integerOr(24, 5000),
        .freeTimeGrantedAt = f.optionalDateTime(25),
    };
}
