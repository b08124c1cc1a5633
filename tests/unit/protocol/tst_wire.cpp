// JSON conventions of single values, both directions: what is written, what is accepted,
// what is refused, and the text forms of enums and failures.

#include "errors.h"
#include "protocol.h"

#include <QDateTime>
#include <QHash>
#include <QTest>

#include <cmath>

using namespace zelvora;
using namespace std::chrono_literals;

namespace {

using Recode = QByteArray (*)(const QByteArray &);

/// Decodes as T and writes the value back.
template <class T> QByteArray recode(const QByteArray &json) {
    // The template parameter picks which decoder runs. Whatever the decoder throws passes through
    // to the caller unchanged, so the same function serves both the recode and refused tests.
    return Protocol::serialize(Protocol::instance().deserialize<T>(json));
}

// The table is a function-local static, so it is built once on first use. Its keys must match the
// type column of the recode and refused rows exactly, because lookups use value(type).
const QHash<QString, Recode> &recoders() {
    static const QHash<QString, Recode> table{
        {"int", &recode<qint64>},
        {"int?", &recode<std::optional<qint64>>},
        {"double", &recode<double>},
        {"bool", &recode<bool>},
        {"String", &recode<QString>},
        {"String?", &recode<std::optional<QString>>},
        {"DateTime", &recode<Instant>},
        {"Duration", &recode<Duration>},
        {"ByteData", &recode<ByteData>},
        {"UuidValue", &recode<QUuid>},
        {"Uri", &recode<QUrl>},
        {"BigInt", &recode<BigInt>},
        {"GroupMemoryMediaType", &recode<GroupMemoryMediaType>},
        {"RealtimeEventType", &recode<RealtimeEventType>},
        {"List<int>", &recode<IntList>},
        {"Map<String,String>", &recode<StringMap>},
        {"Map<String,String>?", &recode<OptStringMap>},
    };
    return table;
}

} // namespace

// QtTest runs each private slot as a test. initTestCase runs once before all others, and each slot
// with a matching _data slot runs once per row that the _data slot adds with QTest::newRow. QFETCH
// reads the current row's columns by name and type.
class TestWireConventions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void instantText_data();
    void instantText();
    void instantAccepted_data();
    void instantAccepted();
    void recode_data();
    void recode();
    void refused_data();
    void refused();
    void durationWritten_data();
    void durationWritten();
    void doubleWritten_data();
    void doubleWritten();
    void binaryDataBytes();
    void instantsOfOneAnswer_data();
    void instantsOfOneAnswer();
    void textsOfOneAnswer();
    void textForms_data();
    void textForms();
};

// This runs before every test, so each offset-less instant in the data rows is read with this
// zone's rules. The local-time rows of instantAccepted rely on this: 15:07 in March becomes 14:07Z
// (+1), and 16:07 in July becomes 14:07Z (+2).
void TestWireConventions::initTestCase() {
    // Offset-less instants are local time of the system zone.
    qputenv("TZ", "Europe/Prague");
}

// Each row stores the instant as a raw microsecond count, so the table needs only a qint64 column.
// instantText rebuilds the Instant from that count.
void TestWireConventions::instantText_data() {
    QTest::addColumn<qint64>("microsSinceEpoch");
    QTest::addColumn<QString>("text");
    auto row = [](const char *name, Instant t, const char *text) {
        // time_since_epoch().count() is the microsecond count that instantText later passes back
        // to Duration to rebuild the same Instant.
        QTest::newRow(name) << qint64(t.time_since_epoch().count()) << QString::fromLatin1(text);
    };
    // The fraction always has at least three digits. It grows to six only when the microseconds
    // are not a whole number of milliseconds: 123000 µs prints .123, 123456 prints .123456, and 1
    // prints .000001.
    row("whole seconds keep three zeros", makeInstant(2024, 3, 5, 14, 7, 9), "2024-03-05T14:07:09.000Z");
    row("milliseconds", makeInstant(2024, 3, 5, 14, 7, 9, 123000), "2024-03-05T14:07:09.123Z");
    row("microseconds", makeInstant(2024, 3, 5, 14, 7, 9, 123456), "2024-03-05T14:07:09.123456Z");
    row("one microsecond", makeInstant(2024, 3, 5, 14, 7, 9, 1), "2024-03-05T14:07:09.000001Z");
    row("before 1970", makeInstant(1969, 12, 31, 23, 59, 59, 999999), "1969-12-31T23:59:59.999999Z");
    row("last four-digit year", makeInstant(9999, 12, 31, 23, 59, 59, 999000), "9999-12-31T23:59:59.999Z");
    row("year 0", makeInstant(0, 1, 1), "0000-01-01T00:00:00.000Z");
    // Years outside 0 to 9999 get an explicit sign and six digits. Year 10000 becomes +010000, and
    // year -1 (row below) becomes -000001.
    row("year 10000", makeInstant(10000, 1, 1), "+010000-01-01T00:00:00.000Z");
    row("year 275760", makeInstant(275760, 9, 13), "+275760-09-13T00:00:00.000Z");
    row("year -1", makeInstant(-1, 12, 31, 12), "-000001-12-31T12:00:00.000Z");
    row("year -271821", makeInstant(-271821, 4, 20), "-271821-04-20T00:00:00.000Z");
}

void TestWireConventions::instantText() {
    QFETCH(qint64, microsSinceEpoch);
    QFETCH(QString, text);
    // Each row is checked three ways: the plain text form, the JSON form (the same text in
    // quotes), and decoding that JSON back to the identical microsecond count.
    const Instant t{Duration(microsSinceEpoch)};
    QCOMPARE(formatInstant(t), text);
    const QByteArray json = '"' + text.toLatin1() + '"';
    QCOMPARE(Protocol::serialize(t), json);
    QCOMPARE(Protocol::instance().deserialize<Instant>(json), t);
}

// Other ISO 8601 spellings are accepted and come out as the same instant in UTC.
void TestWireConventions::instantAccepted_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("utc");
    // A missing fraction or missing seconds is filled with zeros. The output is always rewritten
    // in the canonical three-or-six-digit fraction form.
    QTest::newRow("no fraction") << QByteArray("2024-03-05T14:07:09Z") << "2024-03-05T14:07:09.000Z";
    QTest::newRow("no seconds") << QByteArray("2024-03-05T14:07Z") << "2024-03-05T14:07:00.000Z";
    QTest::newRow("short fraction") << QByteArray("2024-03-05T14:07:09.5Z") << "2024-03-05T14:07:09.500Z";
    // Digits past the sixth are cut, not rounded: .1234569 gives .123456, not .123457.
    QTest::newRow("fraction past microseconds is cut")
        << QByteArray("2024-03-05T14:07:09.1234569Z") << "2024-03-05T14:07:09.123456Z";
    QTest::newRow("comma fraction") << QByteArray("2024-03-05T14:07:09,25Z") << "2024-03-05T14:07:09.250Z";
    QTest::newRow("blank separator") << QByteArray("2024-03-05 14:07:09Z") << "2024-03-05T14:07:09.000Z";
    QTest::newRow("basic format") << QByteArray("20240305T140709Z") << "2024-03-05T14:07:09.000Z";
    QTest::newRow("offset +02:00") << QByteArray("2024-03-05T16:07:09+02:00") << "2024-03-05T14:07:09.000Z";
    QTest::newRow("offset -0430") << QByteArray("2024-03-05T09:37:09.000001-0430")
                                  << "2024-03-05T14:07:09.000001Z";
    // Subtracting the +05 offset from 02:00 on 1 March 2024 lands at 21:00 on the previous day.
    // That day is 29 February, because 2024 is a leap year.
    QTest::newRow("offset +05 across midnight")
        << QByteArray("2024-03-01T02:00:00+05") << "2024-02-29T21:00:00.000Z";
    // Hour 24 with zero minutes and seconds means midnight at the end of the day. On 31 December
    // it rolls over into the next year.
    QTest::newRow("24:00 ends the day") << QByteArray("2024-12-31T24:00:00Z") << "2025-01-01T00:00:00.000Z";
    QTest::newRow("24:00 in the written form")
        << QByteArray("2024-12-31T24:00:00.000Z") << "2025-01-01T00:00:00.000Z";
    QTest::newRow("29 February of a leap year")
        << QByteArray("2024-02-29T23:59:59.999999Z") << "2024-02-29T23:59:59.999999Z";
    QTest::newRow("six-digit year") << QByteArray("+010000-01-01T00:00:00.000Z")
                                    << "+010000-01-01T00:00:00.000Z";
    QTest::newRow("negative year") << QByteArray("-000001-12-31T12:00:00Z") << "-000001-12-31T12:00:00.000Z";
    QTest::newRow("local winter time") << QByteArray("2024-03-05T15:07:09") << "2024-03-05T14:07:09.000Z";
    QTest::newRow("local summer time") << QByteArray("2024-07-05T16:07:09.25") << "2024-07-05T14:07:09.250Z";
    QTest::newRow("local microseconds")
        << QByteArray("2024-03-05T15:07:09.000123") << "2024-03-05T14:07:09.000123Z";
    // Local time before 1970 keeps its microseconds. 01:00 local minus the one-hour winter offset
    // gives 00:00:00.000500Z, a negative epoch count.
    QTest::newRow("local before 1970 with microseconds")
        << QByteArray("1969-12-31T01:00:00.000500") << "1969-12-31T00:00:00.000500Z";
}

void TestWireConventions::instantAccepted() {
    QFETCH(QByteArray, text);
    QFETCH(QString, utc);
    // The text is wrapped in quotes to make a JSON string. Only the formatted result is compared,
    // so each row tests both the reader and the canonical writer.
    QCOMPARE(formatInstant(Protocol::instance().deserialize<Instant>('"' + text + '"')), utc);
}

// A value decoded and written back: the canonical form of each kind of value.
void TestWireConventions::recode_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    // Each row names the key into recoders(), the JSON to decode, and the exact bytes expected
    // after writing it back.
    auto row = [](const char *name, const char *type, const QByteArray &in, const QByteArray &out) {
        QTest::newRow(name) << QString::fromLatin1(type) << in << out;
    };
    row("int", "int", "-42", "-42");
    // The int64 minimum must survive both directions without overflow.
    row("int minimum", "int", "-9223372036854775808", "-9223372036854775808");
    row("int? null", "int?", "null", "null");
    // A JSON integer is accepted as a double, but it is written back with ".0" so the type stays
    // visible: 5 becomes 5.0, and 1e2 becomes 100.0.
    row("double from JSON integer", "double", "5", "5.0");
    row("double negative integer", "double", "-3", "-3.0");
    row("double exponent", "double", "1e2", "100.0");
    row("double fraction", "double", "14.421", "14.421");
    row("double beyond 64-bit integers", "double", "18446744073709551616", "18446744073709551616.0");
    row("bool", "bool", "false", "false");
    row("String escapes and UTF-8", "String", "\"q\\\" b\\\\ n\\n t\\t c\\u0001 \\u00e9 \\ud83d\\ude00 /\"",
        "\"q\\\" b\\\\ n\\n t\\t c\\u0001 \xc3\xa9 \xf0\x9f\x98\x80 /\"");
    row("String? null", "String?", "null", "null");
    // Duration is a JSON integer. durationWritten shows that its unit is milliseconds.
    row("Duration", "Duration", "1900", "1900");
    row("Duration negative", "Duration", "-300000", "-300000");
    // Binary data travels as a JSON string of the form decode('<base64>', 'base64'). An empty
    // payload keeps that wrapper with nothing between the first quotes.
    row("ByteData", "ByteData", R"j("decode('aGk=', 'base64')")j", R"j("decode('aGk=', 'base64')")j");
    row("ByteData empty", "ByteData", R"j("decode('', 'base64')")j", R"j("decode('', 'base64')")j");
    // UUID text is accepted in upper case but always written in lower case.
    row("UUID upper case", "UuidValue", R"("123E4567-E89B-12D3-A456-426614174000")",
        R"("123e4567-e89b-12d3-a456-426614174000")");
    row("UUID nil", "UuidValue", R"("00000000-0000-0000-0000-000000000000")",
        R"("00000000-0000-0000-0000-000000000000")");
    row("URI", "Uri", "\"https://example.com/a/b?x=1&y=%C3%A9#top\"",
        "\"https://example.com/a/b?x=1&y=%C3%A9#top\"");
    row("URI without authority", "Uri", R"("mailto:hop@example.com")", R"("mailto:hop@example.com")");
    row("BigInt beyond 64 bits", "BigInt", R"("-123456789012345678901234567890")",
        R"("-123456789012345678901234567890")");
    // BigInt is a JSON string holding a decimal. On output a plus sign and leading zeros are
    // dropped, and a negative zero is written as 0.
    row("BigInt leading zeros and plus", "BigInt", R"("+007")", R"("7")");
    row("BigInt negative zero", "BigInt", R"("-000")", R"("0")");
    row("enum image", "GroupMemoryMediaType", R"("image")", R"("image")");
    row("enum userInvalidated", "RealtimeEventType", R"("userInvalidated")", R"("userInvalidated")");
    // Whitespace around the list and its elements is accepted, and the output is compact.
    row("list with blanks", "List<int>", " [ 1 , 2,3 ] ", "[1,2,3]");
    row("empty list", "List<int>", "[]", "[]");
    row("map", "Map<String,String>", R"({"a":"1","é":"ü"})", R"({"a":"1","é":"ü"})");
    row("empty map", "Map<String,String>", "{}", "{}");
    row("nullable map null", "Map<String,String>?", "null", "null");
}

void TestWireConventions::recode() {
    QFETCH(QString, type);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    // The looked-up function pointer is called directly with the input bytes.
    QCOMPARE(recoders().value(type)(input), output);
}

// Everything that is not the expected kind of value fails as a decoding error, never with a
// default. `message`, when given, is the exact message.
void TestWireConventions::refused_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");
    // The message column is empty by default. An empty message means the row expects a
    // DecodingException; a non-empty one means an ArgumentError with exactly that text.
    auto row = [](const char *name, const char *type, const QByteArray &in, const QString &message = {}) {
        QTest::newRow(name) << QString::fromLatin1(type) << in << message;
    };
    // An int must be a JSON integer literal. 5.0 is refused even though its value is integral, and
    // so are a fraction and an exponent.
    row("int written as 5.0", "int", "5.0");
    row("int with fraction", "int", "5.5");
    row("int with exponent", "int", "1e3");
    // This is one above the int64 maximum, so it is refused rather than wrapped or clamped. The
    // same applies to the 24-digit rows, including inside a list.
    row("int above 64 bits", "int", "9223372036854775808");
    row("int of 24 digits", "int", "123456789012345678901234");
    row("int of 24 digits in a list", "List<int>", "[1,123456789012345678901234]");
    row("int as string", "int", R"("5")");
    row("int null", "int", "null");
    row("double as string", "double", R"("5")");
    row("double null", "double", "null");
    row("bool as number", "bool", "1");
    row("String as number", "String", "5");
    row("String null", "String", "null");
    row("month 13", "DateTime", R"("2024-13-01T00:00:00.000Z")");
    row("30 February", "DateTime", R"("2024-02-30T00:00:00.000Z")");
    row("29 February of a common year", "DateTime", R"("2023-02-29T00:00:00.000Z")");
    // Hour 24 is accepted only as exactly 24:00:00 with a zero fraction. Any later second or
    // millisecond is refused.
    row("24:00:01", "DateTime", R"("2024-03-05T24:00:01Z")");
    row("24:00:00.001", "DateTime", R"("2024-03-05T24:00:00.001Z")");
    row("letter in a date of the written length", "DateTime", R"("2024-0a-05T14:07:09.000Z")");
    row("letter in the microseconds", "DateTime", R"("2024-03-05T14:07:09.00012xZ")");
    row("minute 60", "DateTime", R"("2024-03-05T14:60:00Z")");
    row("empty fraction", "DateTime", R"("2024-03-05T14:07:09.Z")");
    row("one-digit offset", "DateTime", R"("2024-03-05T14:07:09+2")");
    row("text after the instant", "DateTime", R"("2024-03-05T14:07:09Zjunk")");
    row("not a date", "DateTime", R"("yesterday")");
    row("empty text", "DateTime", R"("")");
    row("milliseconds as number", "DateTime", "1709647629000");
    // Year 299999 is past the range a signed 64-bit microsecond count can hold, so reading it must
    // fail instead of overflowing. By contrast, year 275760 in instantText is still accepted.
    row("year past 64-bit microseconds", "DateTime", R"("+299999-01-01T00:00:00.000Z")");
    row("Duration with fraction", "Duration", "1.5");
    row("Duration as string", "Duration", R"("1900")");
    // This many milliseconds times 1000 is 9223372036854776000, which exceeds the int64 maximum of
    // 9223372036854775807 microseconds. So it must be refused.
    row("Duration overflowing microseconds", "Duration", "9223372036854776");
    // A bare Base64 string without the decode(...) wrapper is not binary data.
    row("ByteData without wrapper", "ByteData", R"("aGk=")");
    row("ByteData bad Base64", "ByteData", R"j("decode('a$k=', 'base64')")j");
    row("UUID in braces", "UuidValue", R"("{123e4567-e89b-12d3-a456-426614174000}")");
    row("UUID without dashes", "UuidValue", R"("123e4567e89b12d3a456426614174000")");
    row("UUID not hex", "UuidValue", R"("zzzzzzzz-e89b-12d3-a456-426614174000")");
    row("URI with blank host", "Uri", "\"http://exa mple.com/\"");
    row("URI unclosed IPv6", "Uri", "\"http://[::1/\"");
    row("BigInt with letter", "BigInt", R"("12a")");
    row("BigInt sign only", "BigInt", R"("-")");
    row("BigInt empty", "BigInt", R"("")");
    row("BigInt as number", "BigInt", "123");
    // Unknown enum names, including a known name in another letter case, fail with an
    // ArgumentError whose exact message is checked. They do not fail as a plain decoding error.
    row("enum audio", "GroupMemoryMediaType", R"("audio")",
        QStringLiteral(R"(Value "audio" cannot be converted to "GroupMemoryMediaType")"));
    row("enum in another case", "GroupMemoryMediaType", R"("Video")",
        QStringLiteral(R"(Value "Video" cannot be converted to "GroupMemoryMediaType")"));
    row("enum groupDeleted", "RealtimeEventType", R"("groupDeleted")",
        QStringLiteral(R"(Value "groupDeleted" cannot be converted to "RealtimeEventType")"));
    // An enum is read only by its name; a numeric index is refused.
    row("enum as index", "RealtimeEventType", "0");
    row("list element of another type", "List<int>", R"([1,"2"])");
    row("list element with fraction", "List<int>", "[1,2.5]");
    row("list as object", "List<int>", "{}");
    row("list null", "List<int>", "null");
    row("map value not a string", "Map<String,String>", R"({"a":1})");
    row("map as list", "Map<String,String>", "[]");
    // Empty, blank, or trailing input is refused even when a valid value comes first. This covers
    // "5 6" and "[1],[2]": the whole input must be exactly one value.
    row("empty input", "int", "");
    row("blank input", "int", "  ");
    row("two values", "int", "5 6");
    row("unclosed list", "List<int>", "[1");
    row("list then more", "List<int>", "[1],[2]");
    row("list then garbage", "List<int>", "[1] x");
    row("misspelt null", "int?", "nul");
}

void TestWireConventions::refused() {
    QFETCH(QString, type);
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    try {
        // Reaching the next line means the input was accepted, and the test fails showing what was
        // written.
        const QByteArray out = recoders().value(type)(input);
        QFAIL(qPrintable("accepted as " + out));
    } catch (const ArgumentError &e) {
        QVERIFY2(!message.isEmpty(), qPrintable(e.toString()));
        QCOMPARE(e.message(), message);
    } catch (const DecodingException &e) {
        // A DecodingException passes only for rows without a message; a row that expected a
        // specific ArgumentError fails here.
        QVERIFY2(message.isEmpty(), qPrintable(e.toString()));
    }
}

void TestWireConventions::durationWritten_data() {
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<QByteArray>("json");
    // Durations are written in whole milliseconds, truncating toward zero. 1999 µs gives 1 and 999
    // µs gives 0; on the negative side, -1999 gives -1 and -999 gives 0.
    QTest::newRow("1.9 s") << qint64(1900000) << QByteArray("1900");
    QTest::newRow("999 us") << qint64(999) << QByteArray("0");
    QTest::newRow("1999 us") << qint64(1999) << QByteArray("1");
    QTest::newRow("-999 us truncates toward zero") << qint64(-999) << QByteArray("0");
    QTest::newRow("-1999 us") << qint64(-1999) << QByteArray("-1");
    // 115 minutes is 115 × 60 × 1000 = 6900000 milliseconds.
    QTest::newRow("115 min") << qint64(115LL * 60 * 1000000) << QByteArray("6900000");
}

void TestWireConventions::durationWritten() {
    QFETCH(qint64, micros);
    QFETCH(QByteArray, json);
    QCOMPARE(Protocol::serialize(Duration(micros)), json);
}

// Doubles: integral values keep ".0"; every written value reads back as the same double.
void TestWireConventions::doubleWritten_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("json");
    // Integral doubles keep ".0", and negative zero keeps its sign as -0.0.
    QTest::newRow("5") << 5.0 << QByteArray("5.0");
    QTest::newRow("-2") << -2.0 << QByteArray("-2.0");
    QTest::newRow("-0") << -0.0 << QByteArray("-0.0");
    QTest::newRow("large integral") << 123456789.0 << QByteArray("123456789.0");
    QTest::newRow("0.1") << 0.1 << QByteArray("0.1");
    // Large values switch to exponent form. There, no ".0" is added: 1e21 is written as 1e+21.
    QTest::newRow("1e21") << 1e21 << QByteArray("1e+21");
    // Digits are the shortest that read back to the same double. Here that takes 17 significant
    // digits, and 1/3 takes 16.
    QTest::newRow("smallest normal") << 2.2250738585072014e-308 << QByteArray("2.2250738585072014e-308");
    QTest::newRow("a third") << 1.0 / 3 << QByteArray("0.3333333333333333");
}

void TestWireConventions::doubleWritten() {
    QFETCH(double, value);
    QFETCH(QByteArray, json);
    QCOMPARE(Protocol::serialize(value), json);
    const double back = Protocol::instance().deserialize<double>(json);
    // == treats 0.0 and -0.0 as equal, so signbit is compared as well. This is what makes the -0
    // row prove that the sign survives.
    QVERIFY(back == value && std::signbit(back) == std::signbit(value));
}

void TestWireConventions::binaryDataBytes() {
    // The explicit length of 11 keeps the leading NUL byte and everything after it. Without the
    // length, the const char* constructor would stop at the first \x00.
    const QByteArray bytes("\x00\xff\x10 zelvora", 11);
    const QByteArray json = Protocol::serialize(ByteData{bytes});
    // The expected Base64 is compared as exact text, and the next line checks that decoding
    // restores the same 11 bytes.
    QCOMPARE(json, QByteArray(R"j("decode('AP8QIHplbHZvcmE=', 'base64')")j"));
    QCOMPARE(Protocol::instance().deserialize<ByteData>(json).bytes, bytes);
}

// The reader keeps the day of the last instant: instants read one after the other must each
// still be read, and refused, on their own terms.
void TestWireConventions::instantsOfOneAnswer_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("same day, other times")
        << QStringList{"2024-01-31T10:00:00.000Z", "2024-01-31T23:59:59.999999Z", "2024-01-31T00:00:00.000Z"}
        << true;
    QTest::newRow("same day of other months and years")
        << QStringList{"2024-01-31T10:00:00.000Z", "2024-03-31T10:00:00.000Z", "2025-01-31T10:00:00.000Z",
                       "2024-01-31T10:00:00.000Z"}
        << true;
    QTest::newRow("same month, other days")
        << QStringList{"2024-02-28T10:00:00.000Z", "2024-02-29T10:00:00.000Z", "2024-02-01T10:00:00.000Z"}
        << true;
    QTest::newRow("a day the month lacks after a valid one")
        << QStringList{"2023-02-28T10:00:00.000Z", "2023-02-29T10:00:00.000Z"} << false;
    QTest::newRow("an hour past the day after a valid one")
        << QStringList{"2024-01-01T10:00:00.000Z", "2024-01-01T25:00:00.000Z"} << false;
    QTest::newRow("24:00 with minutes after a valid one")
        << QStringList{"2024-01-01T10:00:00.000Z", "2024-01-01T24:01:00.000Z"} << false;
}

void TestWireConventions::instantsOfOneAnswer() {
    QFETCH(QStringList, texts);
    QFETCH(bool, accepted);
    // The texts are joined with "," between them and wrapped in outer quotes, giving a
    // comma-separated list of JSON strings. Brackets are added where it is decoded.
    const QByteArray json = '"' + texts.join(QStringLiteral("\",\"")).toUtf8() + '"';
    const auto &protocol = Protocol::instance();
    if (!accepted) {
        // An invalid element must fail the whole list, even though the element before it was valid
        // and shares its date fields.
        QVERIFY_THROWS_EXCEPTION(DecodingException, protocol.deserialize<QList<Instant>>('[' + json + ']'));
        return;
    }
    const QList<Instant> read = protocol.deserialize<QList<Instant>>('[' + json + ']');
    QCOMPARE(read.size(), texts.size());
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // Milliseconds from Qt's own reader, then the written microseconds.
        const QDateTime milliseconds = QDateTime::fromString(texts[i].left(23) + u'Z', Qt::ISODateWithMs);
        QVERIFY(milliseconds.isValid());
        qint64 micros = milliseconds.toMSecsSinceEpoch() * 1000;
        // Length 27 means a six-digit fraction plus Z. Characters 23 to 25 are then the extra
        // microsecond digits: for ".999999Z", 999 is added to the milliseconds × 1000.
        if (texts[i].size() == 27)
            micros += texts[i].mid(23, 3).toLongLong();
        QCOMPARE(read[i].time_since_epoch().count(), micros);
    }
}

// Short texts are shared between the records of an answer: every text must still come back as
// it was, whatever else shares its place (many different texts, repeats, lengths around the
// limit of the shared ones, non-ASCII letters, the empty text).
void TestWireConventions::textsOfOneAnswer() {
    QStringList texts;
    // Lengths cycle from 0 to 29, so the list covers the empty text and every short length many
    // times. The number (i × 7919 mod 1000) varies the content between entries of equal length.
    for (int i = 0; i < 3000; ++i) {
        const int length = i % 30;
        QString text = QStringLiteral("Člen %1 ").arg(i * 7919 % 1000);
        // Padding runs until the UTF-8 size reaches the target, but left() then cuts in UTF-16
        // units. Because Č takes two UTF-8 bytes, byte and character lengths differ: i = 1 with
        // length 1 yields just "Č".
        while (text.toUtf8().size() < length)
            text += QChar(u'a' + i % 26);
        texts << text.left(length);
    }
    // This appends repeats of the first 500 texts, a null QString, and two equal "ON TIME"
    // entries, so shared and repeated entries must each decode to their own value.
    texts << texts.mid(0, 500) << QString() << QStringLiteral("ON TIME") << QStringLiteral("ON TIME");
    QStringList quoted;
    for (const QString &text : std::as_const(texts))
        quoted << '"' + text + '"';
    const QByteArray json = '[' + quoted.join(u',').toUtf8() + ']';
    // The whole list is compared at once, so a single text replaced by another shared one fails
    // the test.
    QCOMPARE(Protocol::instance().deserialize<QList<QString>>(json), texts);
}

void TestWireConventions::textForms_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The text form of an enum value is the enum's type name, a dot, and the value name.
    QTest::newRow("GroupMemoryMediaType")
        << toString(GroupMemoryMediaType::video) << "GroupMemoryMediaType.video";
    QTest::newRow("RealtimeEventType")
        << toString(RealtimeEventType::groupsInvalidated) << "RealtimeEventType.groupsInvalidated";
    QTest::newRow("refusal") << OperationNotAllowedException(QStringLiteral("Hop already ended")).toString()
                             << "OperationNotAllowedException(message: Hop already ended)";
    QTest::newRow("bad request without body") << ServerCallException::badRequest().toString()
                                              << "ServerCallException: Bad request, statusCode = 400";
    // The body is trimmed of trailing spaces and the newline before it is joined to "Bad request"
    // with a colon. Without a body, the colon is left out.
    QTest::newRow("bad request with body")
        << ServerCallException::badRequest(QStringLiteral("no such hop  \n")).toString()
        << "ServerCallException: Bad request: no such hop, statusCode = 400";
    // The message is trimmed at both ends but otherwise kept as given, including its trailing
    // colon.
    QTest::newRow("message trimmed")
        << ServerCallException(QStringLiteral("  Unknown error, data:  "), 418).toString()
        << "ServerCallException: Unknown error, data:, statusCode = 418";
    // %1 and %2 in the message appear literally, so the text is not passed through QString::arg
    // substitution.
    QTest::newRow("placeholders in the message stay")
        << ServerCallException(QStringLiteral("Unknown error, data: 100%1 %2"), 502).toString()
        << "ServerCallException: Unknown error, data: 100%1 %2, statusCode = 502";
    // A negative status code is printed as given.
    QTest::newRow("socket failure")
        << ServerCallException(QStringLiteral("Connection refused"), -1).toString()
        << "ServerCallException: Connection refused, statusCode = -1";
}

void TestWireConventions::textForms() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

// QTEST_GUILESS_MAIN creates a QCoreApplication with no GUI and runs all slots. The .moc include
// is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestWireConventions)
#include "tst_wire.moc"
