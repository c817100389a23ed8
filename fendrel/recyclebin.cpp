// The bins' record formats: .trashinfo text and Windows $I records.
#include "recyclebin.h"

#include "hexdigit.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace recyclebin {

namespace {

// Returns false when the platform's reentrant conversion fails, and FormatTrashInfo then keeps its
// fixed fallback date; the two branches differ only in how success is reported, as zero or as a
// non-null pointer.
bool LocalTime(std::int64_t seconds, std::tm& out) {
    const std::time_t t = static_cast<std::time_t>(seconds);
#if defined(_WIN32)
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

// "YYYY-MM-DDThh:mm:ss" in local time; anything else (a zone suffix, a
// missing field, a month 13) is refused rather than guessed.
bool ParseDate(const std::string& text, std::int64_t& seconds) {
    // Each 'd' stands for one digit and every other character must match as written; sizeof minus
    // one drops the terminator, so the text must be exactly 19 characters.
    static const char kShape[] = "dddd-dd-ddTdd:dd:dd";
    if (text.size() != sizeof kShape - 1)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i])
            return false;
    }
    // std::stoi cannot throw here because every field was already checked to be digits, and
    // leading zeros are fine: "08" gives 8.
    const auto number = [&](std::size_t at, std::size_t length) { return std::stoi(text.substr(at, length)); };
    std::tm tm{};
    tm.tm_year = number(0, 4) - 1900;
    tm.tm_mon = number(5, 2) - 1;
    tm.tm_mday = number(8, 2);
    tm.tm_hour = number(11, 2);
    tm.tm_min = number(14, 2);
    tm.tm_sec = number(17, 2);
    // Seconds up to 60 allow a leap second; the day is only checked against 31, so a date such as
    // the 31st of February reaches mktime, which carries it into the next month.
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
        return false;
    // With -1, mktime itself decides whether daylight saving applied at that local time, so summer
    // and winter dates both come back correct.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return false;
    seconds = static_cast<std::int64_t>(t);
    return true;
}

// Encodes one code point as UTF-8; for example, 0xE9 becomes 0xC3 (0xC0 | 3) and then 0xA9 (0x80 |
// 0x29); callers pass no surrogates, since ParseRecycleRecord refuses them.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Walks from the last byte down so the first byte ends up lowest: {0x02, 0x01} read with length 2
// gives 0x0102, which is 258; there is no bounds check, so the caller must keep at + length within
// the vector.
std::uint64_t ReadLittle(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t length) {
    std::uint64_t value = 0;
    for (std::size_t i = length; i-- > 0;)
        value = (value << 8) | bytes[at + i];
    return value;
}

}  // namespace

// Only unreserved characters and '/' pass unchanged; every other byte, including each byte of a
// multibyte character, becomes '%' plus two uppercase hex digits, so "/a b" becomes "/a%20b".
std::string PercentEncode(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

// On false, path keeps whatever was decoded before the bad escape.
bool PercentDecode(const std::string& text, std::string& path) {
    path.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            path.push_back(text[i]);
            continue;
        }
        // An escape cut short at the end of the text gives -1 here; %00 is refused too, since it
        // would put a NUL inside the path.
        const int high = i + 2 < text.size() ? fendrel::HexDigitValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? fendrel::HexDigitValue(text[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return false;
        path.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

bool ParseTrashInfo(const std::string& text, std::string& path, std::int64_t& deletedAt) {
    bool inGroup = false, sawGroup = false, havePath = false, haveDate = false;
    std::size_t start = 0;
    // Using <= keeps a last line that has no newline; start becomes size + 1 after the final line,
    // which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // The record's group must come first; later groups are not ours.
            inGroup = !sawGroup && line == "[Trash Info]";
            // Any group header before a valid one fails the whole record; after that, every
            // further header simply switches inGroup off.
            if (!inGroup && !sawGroup)
                return false;
            sawGroup = true;
            continue;
        }
        if (!inGroup)
            continue;
        // Lines without '=', and keys other than Path and DeletionDate, are ignored; keys are
        // compared exactly, so "Path " with a trailing space does not count.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        // A key given twice makes the record ambiguous.
        if (key == "Path") {
            if (havePath || value.empty() || !PercentDecode(value, path))
                return false;
            havePath = true;
        } else if (key == "DeletionDate") {
            if (haveDate || !ParseDate(value, deletedAt))
                return false;
            haveDate = true;
        }
    }
    return havePath && haveDate;
}

std::string FormatTrashInfo(const std::string& path, std::int64_t deletedAt) {
    std::tm tm{};
    // If the local-time conversion fails, this fixed date is written instead.
    char date[64] = "1970-01-01T00:00:00";
    if (LocalTime(deletedAt, tm))
        std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return "[Trash Info]\nPath=" + PercentEncode(path) + "\nDeletionDate=" + date + "\n";
}

// A file on the home trash's device goes to the home trash; otherwise it goes to the volume's
// shared trash when that is usable, and to a per-user trash on the volume when it is not.
TrashChoice ChooseTrash(std::uint64_t fileDevice, std::uint64_t homeTrashDevice, bool sharedUsable) {
    if (fileDevice == homeTrashDevice)
        return TrashChoice::Home;
    return sharedUsable ? TrashChoice::VolumeShared : TrashChoice::VolumeUser;
}

// The layout is version in bytes 0–7, size in bytes 8–15 and FILETIME in bytes 16–23, followed by
// UTF-16 path units.
bool ParseRecycleRecord(const std::vector<std::uint8_t>& bytes, std::string& path, std::uint64_t& size,
                        std::int64_t& deletedAt) {
    constexpr std::size_t kFixed = 24;          // header, size, FILETIME
    constexpr std::size_t kVersion1Chars = 260; // MAX_PATH characters
    constexpr std::uint64_t kLongestPath = 32767;
    if (bytes.size() < kFixed)
        return false;
    const std::uint64_t version = ReadLittle(bytes, 0, 8);
    std::size_t at = kFixed, chars = 0;
    if (version == 1) {
        // Version 1 must be exactly 24 + 260 * 2 = 544 bytes.
        if (bytes.size() != kFixed + kVersion1Chars * 2)
            return false;
        chars = kVersion1Chars;
    } else if (version == 2) {
        if (bytes.size() < kFixed + 4)
            return false;
        const std::uint64_t length = ReadLittle(bytes, kFixed, 4);
        at = kFixed + 4;
        // The exact size match refuses trailing bytes as well as short records: a length of 5
        // needs 28 + 10 = 38 bytes.
        if (length == 0 || length > kLongestPath || bytes.size() != at + length * 2)
            return false;
        chars = static_cast<std::size_t>(length);
    } else {
        return false;
    }
    size = ReadLittle(bytes, 8, 8);
    // FILETIME: 100 ns steps since 1601; a time before 1970 is no deletion time.
    constexpr std::uint64_t kEpochTicks = 116444736000000000ull;
    const std::uint64_t ticks = ReadLittle(bytes, 16, 8);
    if (ticks < kEpochTicks)
        return false;
    // As an example, ticks of kEpochTicks + 10,000,000 give deletedAt 1; any fraction of a second
    // is dropped.
    deletedAt = static_cast<std::int64_t>((ticks - kEpochTicks) / 10000000ull);

    path.clear();
    bool ended = false;
    for (std::size_t i = 0; i < chars; ++i) {
        char32_t c = static_cast<char32_t>(ReadLittle(bytes, at + i * 2, 2));
        if (c == 0) {
            ended = true;
            break;
        }
        // A surrogate pair joins into one code point: D83D followed by DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600. A high surrogate in the last unit, or any lone low surrogate,
        // reaches the next branch and is refused.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < chars) {
            const char32_t low = static_cast<char32_t>(ReadLittle(bytes, at + (i + 1) * 2, 2));
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return false;
        }
        AppendUtf8(path, c);
    }
    // Version 1 pads its fixed field with NULs; version 2 counts the final NUL.
    // A record whose path never ends was cut or overwritten.
    if (!ended || path.size() < 3)
        return false;
    return true;
}

}  // namespace recyclebin
