// A DOS date and time, read as local time, as a file's times on Linux.
#include "platform/posix/posix_internal.h"

#include <string.h>
#include <sys/stat.h>
#include <time.h>

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
static long daysFromCivil(long year, unsigned month, unsigned day) {
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long>(dayOfEra) - 719468;
}

// A local time as seconds since the epoch. mktime looks at the time-zone
// file on every call; the local offset changes only at the hour or minute
// of a daylight-saving switch, so it is asked once per date and minute and
// remembered (the entries of one archive share few of them).
static time_t localToUnixTime(struct tm& t, uint16_t dosDate, uint16_t dosTime) {
    struct Remembered { uint32_t key; long offset; };
    static Remembered remembered[64];
    const uint32_t key = (static_cast<uint32_t>(dosDate) << 16 | (dosTime & 0xFFE0u)) + 1;   // 0: empty
    Remembered& slot = remembered[(key ^ (key >> 6) ^ (key >> 16)) & 63];
    const long asUtc = daysFromCivil(1900L + t.tm_year, static_cast<unsigned>(t.tm_mon + 1),
                                     static_cast<unsigned>(t.tm_mday)) * 86400L +
                       t.tm_hour * 3600L + t.tm_min * 60L + t.tm_sec;
    if (slot.key != key) {
        time_t when = mktime(&t);
        if (when == static_cast<time_t>(-1))
            return when;
        slot.key = key;
        slot.offset = static_cast<long>(when) - asUtc;
    }
    return static_cast<time_t>(asUtc + slot.offset);
}

void setDosFileTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = 80 + (dosDate >> 9);
    t.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    t.tm_mday = dosDate & 0x1F;
    t.tm_hour = dosTime >> 11;
    t.tm_min = (dosTime >> 5) & 0x3F;
    t.tm_sec = (dosTime & 0x1F) * 2;
    t.tm_isdst = -1;
    static const int days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > days[t.tm_mon])
        return;                          // no such day: the times stay as they are
    time_t when = localToUnixTime(t, dosDate, dosTime);
    if (when == static_cast<time_t>(-1))
        return;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    futimens(descriptorOf(file), times);
}
