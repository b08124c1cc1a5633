// Records: member order and null omission when encoding, what decoding accepts and refuses,
// nested boxes, the class-name registry, and the argument objects of the endpoint table.

#include "endpoints.h"
#include "fixtures.h"
#include "protocol.h"
#include "samples.h"

#include <QHash>
#include <QTest>

using namespace zelvora;
using fixtures::at;

/// A registry value as a test-data column.
struct AnyValue {
    // Wrapped in a struct so the variant can be declared as a Qt metatype and used as a QTest
    // column; classNameForObject_data stores every kind of protocol value through this one field.
    zelvora::ProtocolValue value;
};
// Registers AnyValue with Qt's meta-type system, which QTest::addColumn<AnyValue> and QFETCH need
// in order to store and fetch the column.
Q_DECLARE_METATYPE(AnyValue)

namespace {

using Recode = QByteArray (*)(const QByteArray &);

// Decodes the text as T through the shared Protocol instance and writes it straight back, so a
// test can compare canonical output text instead of field values; any DecodingException from the
// decode passes through to the caller.
template <class T> QByteArray recode(const QByteArray &json) {
    return Protocol::serialize(Protocol::instance().deserialize<T>(json));
}

/// Typed decode-and-encode by class name, the way callers decode results.
Recode recoderFor(const QString &className) {
    // Built once on first use from the ZELVORA_ALL_RECORDS list, each entry mapping a record's
    // name to the recode instantiation for that record type.
    static const QHash<QString, Recode> table{
#define RECODER(Name) {QStringLiteral(#Name), &recode<Name>},
        ZELVORA_ALL_RECORDS(RECODER)
#undef RECODER
    };
    // QHash::value returns a default-constructed, null function pointer for a name the list does
    // not hold.
    return table.value(className);
}

// Joins the parts by plain concatenation: the class name is not escaped and data is spliced in as
// raw JSON, so envelope("int", "5") yields {"className":"int","data":5}, with className first,
// which is the order wrapWithClassName is compared against byte by byte.
QByteArray envelope(std::string_view className, std::string_view data) {
    return "{\"className\":\"" + QByteArray(className.data(), qsizetype(className.size())) +
           "\",\"data\":" + QByteArray(data.data(), qsizetype(data.size())) + '}';
}

// Copies exactly size() bytes, so the view need not end in a NUL.
QByteArray bytes(std::string_view text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Has no __className__ member and a date without fractional seconds; the "missing hopSessions" row
// shows both added back on encoding, as the class name and ".000Z".
const char *kMinimalGroup = R"({"name":"G","code":7,"createdById":101,"dateCreated":"2024-05-17T07:00:00Z"})";

} // namespace

// Qt Test picks up each private slot as a test; a slot ending in _data fills the rows that QFETCH
// reads in the slot of the same name without the suffix.
class TestRecords : public QObject {
    Q_OBJECT
private slots:
    void encode_data();
    void encode();
    void decodeCanonical_data();
    void decodeCanonical();
    void decodeRefused_data();
    void decodeRefused();
    void invalidJsonRefused_data();
    void invalidJsonRefused();
    void decodesWithinTheTextsLength();
    void collections();
    void nestedRoundTrip();
    void recursiveNesting();
    void everyRecordThroughRegistry_data();
    void everyRecordThroughRegistry();
    void byClassName_data();
    void byClassName();
    void byClassNameRefused_data();
    void byClassNameRefused();
    void classNameForObject_data();
    void classNameForObject();
    void classNameFromObjectJson_data();
    void classNameFromObjectJson();
    void wrapWithClassName();
    void argumentsDecoded();
};

// The rows hold toJson output already computed here, so encode compares whole texts and checks
// member order, the class-name member and the omission of absent members all at once.
void TestRecords::encode_data() {
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");
    // Optional members left unset are left out of the text entirely rather than written as null.
    const GroupUser withoutLocation{.id = 11, .userId = 101, .groupId = 1};
    QTest::newRow("GroupUser without location writes no location member")
        << withoutLocation.toJson()
        << QByteArray(R"({"__className__":"GroupUser","id":11,"userId":101,"groupId":1})");
    // The expected text shows at(9, 30, 123456) written with six fractional digits, while
    // whole-second instants such as at(8) get three, as ".000Z".
    const GroupUser located{.id = 11,
                            .userId = 101,
                            .user = User{.id = 101, .uid = QStringLiteral("u"), .dateCreated = at(8)},
                            .groupId = 1,
                            .groupName = QStringLiteral("Ája"),
                            .isLocationSharingEnabled = true,
                            .locationLatitude = 50.0,
                            .locationLongitude = 14.25,
                            .locationUpdatedAt = at(9, 30, 123456)};
    const QByteArray locatedJson(
        R"({"__className__":"GroupUser","id":11,"userId":101,"user":{"__className__":"User","id":101,"uid":"u","dateCreated":"2024-05-17T08:00:00.000Z"},"groupId":1,"groupName":"Ája","isLocationSharingEnabled":true,"locationLatitude":50.0,"locationLongitude":14.25,"locationUpdatedAt":"2024-05-17T09:30:00.123456Z"})");
    QTest::newRow("GroupUser with location and nested user") << located.toJson() << locatedJson;
    // toString gives the same text as toJson; it is compared after conversion to UTF-8.
    QTest::newRow("text form is the JSON") << located.toString().toUtf8() << locatedJson;
    // The five members are the four data members plus __className__, which is always written
    // first.
    QTest::newRow("TemporaryMuteExpiryFutureCallData writes exactly five members")
        << TemporaryMuteExpiryFutureCallData{.hopSessionId = 21,
                                             .targetGroupUserId = 12,
                                             .discordUserId = QStringLiteral("777"),
                                             .expiresAt = at(20, 2)}
               .toJson()
        << QByteArray(
               R"({"__className__":"TemporaryMuteExpiryFutureCallData","hopSessionId":21,"targetGroupUserId":12,"discordUserId":"777","expiresAt":"2024-05-17T20:02:00.000Z"})");
    // No id member is written because it was never set, but agenda appears as "" and isEnded as
    // false, so non-optional members are written even at their default values.
    QTest::newRow("unsaved HopSession: no id, false and empty text written")
        << HopSession{.groupId = 1,
                      .createdById = 11,
                      .proposedTime = at(20),
                      .isEnded = false,
                      .dateCreated = at(10)}
               .toJson()
        << QByteArray(
               R"({"__className__":"HopSession","groupId":1,"createdById":11,"proposedTime":"2024-05-17T20:00:00.000Z","agenda":"","isEnded":false,"dateCreated":"2024-05-17T10:00:00.000Z"})");
    // The Duration is written in whole milliseconds, dropping the fraction toward zero:
    // -300,000,999 becomes -300,000.999 ms and is written as -300000, not -300001; an empty list
    // that was set stays as [] instead of being omitted.
    QTest::newRow("Attendance: negative delay in ms, empty list kept")
        << Attendance{.id = 31,
                      .hopSessionId = 21,
                      .groupUserId = 11,
                      .isAttending = true,
                      .delay = Duration(-300'000'999),
                      .voiceIntervals = QList<AttendanceVoiceInterval>{},
                      .dateCreated = at(10, 5)}
               .toJson()
        << QByteArray(
               R"({"__className__":"Attendance","id":31,"hopSessionId":21,"groupUserId":11,"isAttending":true,"delay":-300000,"voiceIntervals":[],"dateCreated":"2024-05-17T10:05:00.000Z"})");
    // A QList of integers is written as a JSON array and a StringMap as an object with string
    // values.
    QTest::newRow("NotificationFutureCallData: list and map")
        << NotificationFutureCallData{.hopSessionId = 21,
                                      .userIds = {101, 102},
                                      .title = QStringLiteral("Hop"),
                                      .body = QStringLiteral("Začíná"),
                                      .data = StringMap{{QStringLiteral("groupId"), QStringLiteral("1")}}}
               .toJson()
        << QByteArray(
               R"({"__className__":"NotificationFutureCallData","hopSessionId":21,"userIds":[101,102],"title":"Hop","body":"Začíná","data":{"groupId":"1"}})");
    // Quotes inside the message are escaped as \" in the output.
    QTest::newRow("OperationNotAllowedException")
        << OperationNotAllowedException(QStringLiteral("Hop \"x\" ended")).toJson()
        << QByteArray(R"({"__className__":"OperationNotAllowedException","message":"Hop \"x\" ended"})");
}

void TestRecords::encode() {
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    QCOMPARE(actual, expected);
}

// Decoded and written again: what decoding keeps, normalises and ignores.
void TestRecords::decodeCanonical_data() {
    // Each row decodes input as the named type and expects one canonical text back, so several
    // spellings of one record can share the same expected output.
    QTest::addColumn<QString>("className");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("canonical");
    // The canonical form every plain Group row below must decode and re-encode to.
    const QByteArray group(
        R"({"__className__":"Group","name":"G","code":7,"createdById":101,"dateCreated":"2024-05-17T07:00:00.000Z"})");
    // An absent optional list stays absent after the round trip; the next row contrasts this with
    // an empty list, which is kept.
    QTest::newRow("missing hopSessions stays null") << "Group" << QByteArray(kMinimalGroup) << group;
    QTest::newRow("empty hopSessions stays empty")
        << "Group"
        << QByteArray(
               R"({"name":"G","code":7,"createdById":101,"hopSessions":[],"dateCreated":"2024-05-17T07:00:00Z"})")
        << QByteArray(
               R"({"__className__":"Group","name":"G","code":7,"createdById":101,"hopSessions":[],"dateCreated":"2024-05-17T07:00:00.000Z"})");
    // Members come back in the record's own order with __className__ first, and an unknown member
    // is skipped whole, even one containing nested arrays, nulls and escapes.
    QTest::newRow("members in any order, unknown members ignored")
        << "Group"
        << QByteArray(
               R"({"dateCreated":"2024-05-17T07:00:00.000Z","extra":{"a":[1,2.5,{"b":null}],"c":"\u00e9"},"code":7,"createdById":101,"name":"G","__className__":"Group"})")
        << group;
    // An explicit null in an optional member counts the same as leaving the member out.
    QTest::newRow("explicit nulls read as absent")
        << "Group"
        << QByteArray(
               R"({"id":null,"name":"G","code":7,"discordRoleId":null,"createdById":101,"createdBy":null,"hopSessions":null,"dateCreated":"2024-05-17T07:00:00.000Z"})")
        << group;
    // Member names are matched after their escapes are resolved.
    QTest::newRow("member names written with escapes")
        << "Group"
        << QByteArray(
               R"({"n\u0061me":"G","\u0063ode":7,"createdById":101,"dateCreated":"2024-05-17T07:00:00.000Z"})")
        << group;
    QTest::newRow("blanks around members and values")
        << "Group"
        << QByteArray("{ \"name\" : \"G\" ,\n\t\"code\" : 7 , \"createdById\":101 ,\"dateCreated\" :\r\n "
                      "\"2024-05-17T07:00:00.000Z\" }")
        << group;
    QTest::newRow("text values with escapes")
        << "Group"
        << QByteArray(
               R"({"name":"G\"\\\/\u00e9\ud83d\ude00","code":7,"createdById":101,"dateCreated":"2024-05-17T07:00:00.000Z"})")
        << QByteArray(
               R"({"__className__":"Group","name":"G\"\\/é😀","code":7,"createdById":101,"dateCreated":"2024-05-17T07:00:00.000Z"})");
    // A class name that no registered type uses is ignored, and the output takes the decoded
    // type's own name; the refused rows below show that a registered but different name is
    // rejected instead.
    QTest::newRow("unknown class name ignored")
        << "Group"
        << QByteArray(
               R"({"__className__":"LegacyGroup","name":"G","code":7,"createdById":101,"dateCreated":"2024-05-17T07:00:00.000Z"})")
        << group;
    // The registry holds bare names only, so a prefixed name is unknown and therefore ignored.
    QTest::newRow("prefixed class name is unknown, so ignored")
        << "Group"
        << QByteArray(
               R"({"__className__":"zelvora.Group","name":"G","code":7,"createdById":101,"dateCreated":"2024-05-17T07:00:00.000Z"})")
        << group;
    // Integer literals are accepted for double members and written back with ".0".
    QTest::newRow("double member given as integer")
        << "GroupUser"
        << QByteArray(R"({"userId":1,"groupId":2,"locationLatitude":50,"locationLongitude":-14})")
        << QByteArray(
               R"({"__className__":"GroupUser","userId":1,"groupId":2,"locationLatitude":50.0,"locationLongitude":-14.0})");
    // A literal beyond the 64-bit integer range is read as a double and written as 1e+20, oversize
    // numbers in an ignored member are skipped without error, and digits inside a string after an
    // escaped quote are not taken as a number.
    QTest::newRow("integers beyond 64 bits in double members; digits in text untouched")
        << "GroupUser"
        << QByteArray(
               R"({"userId":1,"groupId":2,"groupName":"a\"12345678901234567890123","extra":[-123456789012345678901234,1.5e21],"locationLatitude":100000000000000000000,"locationLongitude":-14})")
        << QByteArray(
               R"({"__className__":"GroupUser","userId":1,"groupId":2,"groupName":"a\"12345678901234567890123","locationLatitude":1e+20,"locationLongitude":-14.0})");
    // The +02:00 offset is converted, so 12:00 local becomes 10:00 UTC; the missing optional
    // groupId stays absent.
    QTest::newRow("RealtimeEvent without groupId")
        << "RealtimeEvent"
        << QByteArray(
               R"({"id":"e","type":"groupsInvalidated","occurredAt":"2024-05-17T12:00:00+02:00","highFrequency":false})")
        << QByteArray(
               R"({"__className__":"RealtimeEvent","id":"e","type":"groupsInvalidated","occurredAt":"2024-05-17T10:00:00.000Z","highFrequency":false})");
    // A nested record whose own __className__ matches its declared type is accepted.
    QTest::newRow("nested record with its own class name")
        << "AuthSessionResult"
        << QByteArray(
               R"({"authKey":"k","user":{"__className__":"User","uid":"u","dateCreated":"2024-05-17T08:00:00Z"}})")
        << QByteArray(
               R"({"__className__":"AuthSessionResult","authKey":"k","user":{"__className__":"User","uid":"u","dateCreated":"2024-05-17T08:00:00.000Z"}})");
}

void TestRecords::decodeCanonical() {
    QFETCH(QString, className);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, canonical);
    // Any DecodingException fails the row, since this slot expects every input to decode.
    QCOMPARE(recoderFor(className)(input), canonical);
}

void TestRecords::decodeRefused_data() {
    QTest::addColumn<QString>("className");
    QTest::addColumn<QByteArray>("input");
    // The text that must appear in the exception message; an empty fragment accepts any message,
    // which the rows about malformed text rely on.
    QTest::addColumn<QString>("fragment");
    auto row = [](const char *name, const char *cls, const QByteArray &in, const char *fragment) {
        QTest::newRow(name) << QString::fromLatin1(cls) << in << QString::fromUtf8(fragment);
    };
    // A non-optional bool is required even though false would be its default value.
    row("HopSession without isEnded", "HopSession",
        R"({"groupId":1,"createdById":11,"proposedTime":"2024-05-17T20:00:00Z","agenda":"a","dateCreated":"2024-05-17T10:00:00Z"})",
        "isEnded");
    // A null is refused for a non-optional record member just as a missing member is.
    row("AuthSessionResult with null user", "AuthSessionResult", R"({"authKey":"k","user":null})", "user");
    row("AuthSessionResult without user", "AuthSessionResult", R"({"authKey":"k"})", "user");
    row("non-null text given null", "User", R"({"uid":null,"dateCreated":"2024-05-17T08:00:00Z"})", "uid");
    row("name not a string", "Group",
        R"({"name":5,"code":7,"createdById":1,"dateCreated":"2024-05-17T07:00:00Z"})", "name");
    // An integer member refuses a number with a fraction rather than truncating it.
    row("code with a fraction", "Group",
        R"({"name":"G","code":7.5,"createdById":1,"dateCreated":"2024-05-17T07:00:00Z"})", "code");
    row("list given as object", "Group",
        R"({"name":"G","code":7,"createdById":1,"hopSessions":{},"dateCreated":"2024-05-17T07:00:00Z"})",
        "hopSessions");
    // The list member itself is optional, but once present its elements must not be null.
    row("null element in a list of records", "Group",
        R"({"name":"G","code":7,"createdById":1,"groupUsers":[null],"dateCreated":"2024-05-17T07:00:00Z"})",
        "groupUsers");
    // The error names the inner member that is missing, not only the outer list member.
    row("nested record missing a member", "Group",
        R"({"name":"G","code":7,"createdById":1,"groupUsers":[{"id":1,"groupId":1}],"dateCreated":"2024-05-17T07:00:00Z"})",
        "userId");
    // Numbers are not coerced to bool.
    row("bool given as number", "DiscordGateStatus", R"({"isLinked":1,"isGuildMember":false})", "isLinked");
    // A fractional Duration is refused on decoding, unlike encoding, which drops the
    // sub-millisecond part.
    row("Duration with fraction", "Attendance",
        R"({"hopSessionId":1,"groupUserId":1,"isAttending":true,"delay":1.5,"dateCreated":"2024-05-17T07:00:00Z"})",
        "delay");
    row("bad instant", "User", R"({"uid":"u","dateCreated":"2024-05-17T25:00:00Z"})", "dateCreated");
    // Enum decoding reports the offending value and the enum's name in this exact form.
    row("GroupMemory mediaType audio", "GroupMemory",
        R"({"groupId":1,"mediaUrl":"m","mediaType":"audio","fileSizeBytes":1,"dateCreated":"2024-05-17T07:00:00Z"})",
        R"(Value "audio" cannot be converted to "GroupMemoryMediaType")");
    row("RealtimeEvent of an unknown type", "RealtimeEvent",
        R"({"id":"e","type":"groupDeleted","occurredAt":"2024-05-17T12:00:00Z","highFrequency":false})",
        R"(Value "groupDeleted" cannot be converted to "RealtimeEventType")");
    row("list of int missing", "EndHopFutureCallData", R"({"hopSessionId":21})", "userIds");
    // Map values must be strings; a number is refused.
    row("map value not a string", "ExpirationCheckFutureCallData",
        R"({"hopSessionId":21,"userIds":[],"data":{"k":1}})", "data");
    // A registered name that differs from the type being decoded is refused, and the message
    // carries that name; compare the ignored unknown names in decodeCanonical_data.
    row("another registered class", "User",
        R"({"__className__":"Group","uid":"u","dateCreated":"2024-05-17T08:00:00Z"})", "Group");
    row("another registered class, nested", "Group",
        R"({"name":"G","code":7,"createdById":1,"createdBy":{"__className__":"GroupUser","uid":"u","dateCreated":"2024-05-17T08:00:00Z"},"dateCreated":"2024-05-17T07:00:00Z"})",
        "GroupUser");
    // The class-name member is recognised after unescaping its name, so escapes cannot hide it.
    row("class-name member written with escapes", "User",
        R"({"\u005f_className__":"Group","uid":"u","dateCreated":"2024-05-17T08:00:00Z"})", "Group");
    // Enum names count as registered class names, so one used as a record's class name is refused
    // as well.
    row("registered enum name as class name", "User",
        R"({"__className__":"RealtimeEventType","uid":"u","dateCreated":"2024-05-17T08:00:00Z"})",
        "RealtimeEventType");
    // From here on the rows are structural failures; only the exception type is checked, not the
    // message.
    row("not an object", "Group", "[]", "");
    row("null for a record", "Group", "null", "");
    row("truncated", "User", R"({"uid":"u","dateCreated":"2024-05-17T08:00:00Z")", "");
    row("content after the record", "User", R"({"uid":"u","dateCreated":"2024-05-17T08:00:00Z"} {})", "");
    row("malformed ignored member", "User", R"({"uid":"u","extra":tru,"dateCreated":"2024-05-17T08:00:00Z"})",
        "");
    row("malformed number in ignored member", "User",
        R"({"uid":"u","extra":[1.2.3],"dateCreated":"2024-05-17T08:00:00Z"})", "");
    row("bad escape in ignored member", "User",
        R"({"uid":"u","extra":"\x","dateCreated":"2024-05-17T08:00:00Z"})", "");
    // The string holds a lone 0xff byte, which can never occur in valid UTF-8.
    row("invalid UTF-8", "User", "{\"uid\":\"\xff\",\"dateCreated\":\"2024-05-17T08:00:00Z\"}", "");
    row("empty text", "User", "", "");
}

void TestRecords::decodeRefused() {
    QFETCH(QString, className);
    QFETCH(QByteArray, input);
    QFETCH(QString, fragment);
    try {
        const QByteArray out = recoderFor(className)(input);
        // On unexpected success the failure message shows what the input was re-encoded as.
        QFAIL(qPrintable("accepted as " + out));
    } catch (const DecodingException &e) {
        // On a mismatch the full toString of the exception is printed, not only its message.
        QVERIFY2(e.message().contains(fragment), qPrintable(e.toString()));
    }
}

// Malformed text anywhere is refused as such, before any member is looked at: in members no
// record knows, after the value, in texts of every entry point.
void TestRecords::invalidJsonRefused_data() {
    // Selects the entry point: the typed record decoder, the class-name envelope decoder, or an
    // endpoint's argument decoder.
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QByteArray>("input");
    // A well-formed member reused by several rows so that only the malformed part differs between
    // them.
    const QByteArray date = R"("dateCreated":"2024-05-17T08:00:00Z")";
    auto row = [](const char *name, const char *reader, const QByteArray &in) {
        QTest::newRow(name) << QString::fromLatin1(reader) << in;
    };
    row("garbage in an ignored member", "record", R"({"uid":"u","extra":{"a":[1,2,}]},)" + date + '}');
    row("unclosed array in an ignored member", "record", R"({"uid":"u","extra":[1,2,)" + date + '}');
    row("leading zero in an ignored member", "record", R"({"uid":"u","extra":012,)" + date + '}');
    row("invalid UTF-8 in an ignored member", "record",
        "{\"uid\":\"u\",\"extra\":\"\xc3\x28\"," + date + '}');
    // A raw tab inside a string is malformed JSON; it must be written as an escape.
    row("raw control character in a text", "record", "{\"uid\":\"a\tb\"," + date + '}');
    row("second value after the record", "record", R"({"uid":"u",)" + date + R"(} {"uid":"v"})");
    // uid 5 would already be a type error, but the expected message is "Invalid JSON", so the
    // whole text is validated before any member is checked.
    row("wrong type before the malformed part", "record", R"({"uid":5,"extra":[})");
    row("garbage after the envelope", "envelope", R"({"className":"int","data":5}])");
    // The class name Mystery is unknown, yet the malformed later member wins: the result is
    // "Invalid JSON" and not the unknown-name format error.
    row("malformed member after the data", "envelope", R"({"className":"Mystery","data":5,"x":nul})");
    row("malformed member of the arguments", "arguments",
        R"({"hopSessionId":21,"delayMinutes":-5,"x":[1,"method":"setDelayStatus"})");
}

void TestRecords::invalidJsonRefused() {
    QFETCH(QString, reader);
    QFETCH(QByteArray, input);
    try {
        if (reader == u"record")
            (void)Protocol::instance().deserialize<User>(input);
        else if (reader == u"envelope")
            (void)Protocol::instance().deserializeByClassName(input);
        else
            (void)endpoints::group_setDelayStatus::decodeArgs(input);
        QFAIL("accepted");
    } catch (const DecodingException &e) {
        // Exact message, so every malformed-text row must fail in the same way regardless of where
        // the fault sits.
        QCOMPARE(e.message(), QStringLiteral("Invalid JSON"));
    }
}

// A text with spare capacity after it is parsed where it is: nothing after its length counts.
void TestRecords::decodesWithinTheTextsLength() {
    const QByteArray whole = R"({"uid":"u","dateCreated":"2024-05-17T08:00:00Z"})";
    QByteArray roomy = whole;
    // Gives the array spare capacity after its text; the check below makes sure the room really
    // exists so the test cannot pass by accident.
    roomy.reserve(whole.size() + 256);
    QVERIFY(roomy.capacity() - roomy.size() >= 64);
    QCOMPARE(Protocol::instance().deserialize<User>(roomy).uid, QStringLiteral("u"));

    // The same text cut short keeps its end in the array's spare bytes; it stays cut short.
    for (const qsizetype cut : {whole.size() - 1, whole.indexOf("08:00")}) {
        QByteArray shortened = whole;
        shortened.reserve(whole.size() + 256);
        // truncate shortens size() but leaves the old bytes in the allocation, which is the
        // situation the test needs.
        shortened.truncate(cut);
        QVERIFY(shortened.capacity() - shortened.size() >= 64);
        // Refusal shows the decoder stops at size() and never reads the leftover bytes.
        QVERIFY_THROWS_EXCEPTION(DecodingException, Protocol::instance().deserialize<User>(shortened));
    }

    // Leading bytes removed: the array keeps that room at its front, not after the text, and
    // the text is copied rather than read with the parser's padding running past the allocation.
    QByteArray consumed(1000 + whole.size(), ' ');
    consumed.replace(1000, whole.size(), whole);
    consumed.remove(0, 1000);
    QCOMPARE(consumed, whole);
    // capacity() counts the room at the front, so the array looks roomy even though little space
    // follows the text.
    QVERIFY(consumed.capacity() - consumed.size() >= 1000);
    // spareAfterText measures only the bytes after the text, which is below 64 here; the decode on
    // the next line has to work in that case too.
    QVERIFY(Protocol::spareAfterText(consumed) < 64);
    QCOMPARE(Protocol::instance().deserialize<User>(consumed).uid, QStringLiteral("u"));
}

// Typed lists and the nullable variants used by results.
void TestRecords::collections() {
    const auto &protocol = Protocol::instance();
    const Group g = fixtures::group();
    // Joins two encoded groups into a JSON array by hand to feed the typed list decoder.
    const QByteArray list = '[' + g.toJson() + ',' + fixtures::group(2).toJson() + ']';
    const QList<Group> groups = protocol.deserialize<QList<Group>>(list);
    QCOMPARE(groups.size(), 2);
    QVERIFY(groups[0] == g);
    QCOMPARE(groups[1].id, std::optional<qint64>(2));
    QCOMPARE(protocol.deserialize<QList<Group>>("[]").size(), 0);
    // A nullable result decodes null as an empty optional instead of throwing.
    QVERIFY(!protocol.deserialize<std::optional<Group>>("null"));
    QVERIFY(protocol.deserialize<std::optional<Group>>(g.toJson()) == g);
    QVERIFY(!protocol.deserialize<std::optional<QList<HopSession>>>("null"));
    // A non-optional list refuses null rather than reading it as empty.
    QVERIFY_THROWS_EXCEPTION(DecodingException, protocol.deserialize<QList<Group>>("null"));
}

// A nested group survives the trip through JSON, equality looks into every box, and a copy
// shares its nested records instead of copying them.
void TestRecords::nestedRoundTrip() {
    const Group g = fixtures::group();
    const QByteArray json = g.toJson();
    const Group back = Group::fromJson(json);
    QVERIFY(back == g);
    // Re-encoding the decoded group reproduces the original text byte for byte.
    QCOMPARE(back.toJson(), json);

    Group changed = back;
    // A copied Group points at the same nested User as its source, so copying does not duplicate
    // nested records.
    QCOMPARE(changed.createdBy.operator->(), back.createdBy.operator->());
    // The nested lists are copied out, edited and assigned back level by level, leaving back and g
    // unchanged; this needs the fixture's first hop to have an attendance with at least two voice
    // intervals.
    auto hops = *changed.hopSessions;
    auto attendances = *hops[0].attendances;
    auto stays = *attendances[0].voiceIntervals;
    stays[1].leftAt = at(22);
    attendances[0].voiceIntervals = stays;
    hops[0].attendances = attendances;
    changed.hopSessions = hops;
    // The change sits three levels down, so the inequality shows that equality compares all the
    // way through the nested lists.
    QVERIFY(!(changed == g));
    QVERIFY(Group::fromJson(changed.toJson()) == changed);

    Group flareChanged = back;
    auto hops2 = *flareChanged.hopSessions;
    GroupUser sender = *hops2[0].flareSender;
    sender.groupName = QStringLiteral("Bobek");
    hops2[0].flareSender = sender;
    flareChanged.hopSessions = hops2;
    // Only the Box contents differ here, so equality compares what boxes hold, not their pointers.
    QVERIFY(!(flareChanged == g));

    // Two empty boxes are equal, empty and filled differ, and two separately built boxes with
    // equal content are equal.
    QVERIFY(Box<User>() == Box<User>());
    QVERIFY(!(Box<User>() == Box<User>(fixtures::user(1))));
    QVERIFY(Box<User>(fixtures::user(1)) == Box<User>(fixtures::user(1)));
}

// Records nest recursively (member -> group -> member -> ...).
void TestRecords::recursiveNesting() {
    GroupUser inner{.id = 1, .userId = 1, .groupId = 1};
    // Each pass wraps the previous member in a group's groupUsers list inside a new member, adding
    // three JSON nesting levels, so the final text nests 60 × 3 + 1 = 181 levels deep.
    for (int depth = 0; depth < 60; ++depth) {
        Group g{.name = QStringLiteral("level %1").arg(depth),
                .code = depth,
                .createdById = 1,
                .groupUsers = QList<GroupUser>{inner},
                .dateCreated = at(7)};
        // Ids start at 2, so no level repeats the innermost member's id of 1.
        inner = GroupUser{.id = depth + 2, .userId = 1, .groupId = depth, .group = g};
    }
    const QByteArray json = inner.toJson();
    QVERIFY(GroupUser::fromJson(json) == inner);
}

// Every registered record through the registry: decoded by class name, named, written back
// exactly, wrapped in the same envelope; and through the typed decoder.
void TestRecords::everyRecordThroughRegistry_data() {
    QTest::addColumn<QString>("className");
    QTest::addColumn<QByteArray>("json");
    // One row per sample record, named after its class.
    for (const auto &sample : samples::kRecords)
        QTest::newRow(sample.className.data())
            << QString::fromLatin1(bytes(sample.className)) << bytes(sample.json);
}

void TestRecords::everyRecordThroughRegistry() {
    QFETCH(QString, className);
    QFETCH(QByteArray, json);
    const auto &protocol = Protocol::instance();
    // Envelope built by hand, so wrapWithClassName is checked against an exact expected text.
    const QByteArray wrapped = envelope(className.toStdString(), json.toStdString());
    const ProtocolValue value = protocol.deserializeByClassName(wrapped);
    QCOMPARE(protocol.getClassNameForObject(value), std::optional<QString>(className));
    // The sample text must already be in canonical form, since it is compared with the re-encoded
    // value byte for byte.
    QCOMPARE(Protocol::serializeValue(value), json);
    QCOMPARE(protocol.wrapWithClassName(value), wrapped);
    // The typed decoder for the same name must agree with the registry path.
    QCOMPARE(recoderFor(className)(json), json);
    QVERIFY(Protocol::isRecordClassName(className));
}

void TestRecords::byClassName_data() {
    QTest::addColumn<QByteArray>("envelope");
    QTest::addColumn<QString>("resultName");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("int") << QByteArray(R"({"className":"int","data":5})") << "int" << QByteArray("5");
    // An integer literal is accepted as a double, and it is written back as 5.0.
    QTest::newRow("double from integer")
        << QByteArray(R"({"className":"double","data":5})") << "double" << QByteArray("5.0");
    // The envelope's member order does not matter; data may come before className.
    QTest::newRow("String") << QByteArray(R"({"data":"é","className":"String"})") << "String"
                            << QByteArray("\"é\"");
    QTest::newRow("bool") << QByteArray(R"({"className":"bool","data":false})") << "bool"
                          << QByteArray("false");
    // DateTime values are converted to UTC and written with milliseconds.
    QTest::newRow("DateTime") << QByteArray(R"({"className":"DateTime","data":"2024-05-17T10:00:00+02:00"})")
                              << "DateTime" << QByteArray(R"("2024-05-17T08:00:00.000Z")");
    // The ByteData text is carried through verbatim as a JSON string.
    QTest::newRow("ByteData") << QByteArray(R"j({"className":"ByteData","data":"decode('aGk=', 'base64')"})j")
                              << "ByteData" << QByteArray(R"j("decode('aGk=', 'base64')")j");
    QTest::newRow("Duration") << QByteArray(R"({"className":"Duration","data":1900})") << "Duration"
                              << QByteArray("1900");
    QTest::newRow("UuidValue")
        << QByteArray(R"({"className":"UuidValue","data":"123e4567-e89b-12d3-a456-426614174000"})")
        << "UuidValue" << QByteArray(R"("123e4567-e89b-12d3-a456-426614174000")");
    QTest::newRow("Uri") << QByteArray("{\"className\":\"Uri\",\"data\":\"https://example.com/x\"}") << "Uri"
                         << QByteArray("\"https://example.com/x\"");
    // BigInt travels as a decimal string, not a JSON number, so it is not limited to 64 bits.
    QTest::newRow("BigInt") << QByteArray(R"({"className":"BigInt","data":"123456789012345678901234567890"})")
                            << "BigInt" << QByteArray(R"("123456789012345678901234567890")");
    QTest::newRow("RealtimeEventType")
        << QByteArray(R"({"className":"RealtimeEventType","data":"userInvalidated"})") << "RealtimeEventType"
        << QByteArray(R"("userInvalidated")");
    QTest::newRow("GroupMemoryMediaType")
        << QByteArray(R"({"className":"GroupMemoryMediaType","data":"video"})") << "GroupMemoryMediaType"
        << QByteArray(R"("video")");
    // The class name "null" gives a null value whatever data holds.
    QTest::newRow("null ignores data")
        << QByteArray(R"({"className":"null","data":5})") << "null" << QByteArray("null");
    QTest::newRow("null without data")
        << QByteArray(R"({"className":"null"})") << "null" << QByteArray("null");
    // A primitive class name with null data yields null, named "null" rather than "int".
    QTest::newRow("primitive with null data")
        << QByteArray(R"({"className":"int","data":null})") << "null" << QByteArray("null");
    // An absent data member is treated like null data for primitives; records instead refuse it,
    // as byClassNameRefused_data shows.
    QTest::newRow("primitive without data")
        << QByteArray(R"({"className":"DateTime"})") << "null" << QByteArray("null");
}

void TestRecords::byClassName() {
    QFETCH(QByteArray, envelope);
    QFETCH(QString, resultName);
    QFETCH(QByteArray, data);
    const auto &protocol = Protocol::instance();
    const ProtocolValue value = protocol.deserializeByClassName(envelope);
    QCOMPARE(protocol.getClassNameForObject(value), std::optional<QString>(resultName));
    QCOMPARE(Protocol::serializeValue(value), data);
    // Wrapping the value and decoding the envelope again gives back an equal value.
    QVERIFY(protocol.deserializeByClassName(protocol.wrapWithClassName(value)) == value);
}

// Unknown names are format errors (callers fall back to the expected type on those);
// known names with bad data are ordinary decoding failures.
void TestRecords::byClassNameRefused_data() {
    QTest::addColumn<QByteArray>("envelope");
    QTest::addColumn<bool>("formatError");
    QTest::addColumn<QString>("fragment");
    QTest::newRow("unknown name") << QByteArray(R"({"className":"Mystery","data":1})") << true
                                  << "No deserialization found for type named Mystery";
    QTest::newRow("prefixed name") << QByteArray(R"({"className":"zelvora.Group","data":{}})") << true
                                   << "No deserialization found for type named zelvora.Group";
    // A non-string name is still reported, shown as its JSON text.
    QTest::newRow("name not a string")
        << QByteArray(R"({"className":42,"data":1})") << true << "No deserialization found for type named 42";
    // An absent name is reported as null.
    QTest::newRow("no name") << QByteArray(R"({"data":1})") << true
                             << "No deserialization found for type named null";
    // A structured name is shown re-encoded compactly, with its string escapes kept.
    QTest::newRow("name a structure, shown as compact JSON")
        << QByteArray(R"({"className": [1, "a\"b\n", true, null, {"k": -2.5}, []], "data":1})") << true
        << R"(No deserialization found for type named [1,"a\"b\n",true,null,{"k":-2.5},[]])";
    // 18446744073709551615 does not fit a signed 64-bit integer, yet the message shows its digits
    // exactly.
    QTest::newRow("name an integer beyond 63 bits")
        << QByteArray(R"({"className":18446744073709551615})") << true
        << "No deserialization found for type named 18446744073709551615";
    // A known record with bad data fails as an ordinary DecodingException naming the missing
    // member, not as a format error.
    QTest::newRow("record with bad data")
        << QByteArray(R"({"className":"Group","data":{"name":"G"}})") << false << "code";
    // A record name with no data is refused, whereas a primitive name without data gives null.
    QTest::newRow("record without data") << QByteArray(R"({"className":"User"})") << false << "";
    QTest::newRow("record with null data")
        << QByteArray(R"({"className":"User","data":null})") << false << "";
    // A string is not converted to int, even when it holds digits.
    QTest::newRow("primitive of another type")
        << QByteArray(R"({"className":"int","data":"5"})") << false << "";
    QTest::newRow("enum constant unknown")
        << QByteArray(R"({"className":"RealtimeEventType","data":"x"})") << false
        << R"(Value "x" cannot be converted to "RealtimeEventType")";
    QTest::newRow("not an object") << QByteArray("[]") << false << "";
    QTest::newRow("content after the envelope")
        << QByteArray(R"({"className":"int","data":5} 6)") << false << "";
    QTest::newRow("malformed other member")
        << QByteArray(R"({"className":"int","data":5,"x":[1,}])") << false << "";
}

void TestRecords::byClassNameRefused() {
    QFETCH(QByteArray, envelope);
    QFETCH(bool, formatError);
    QFETCH(QString, fragment);
    try {
        const ProtocolValue value = Protocol::instance().deserializeByClassName(envelope);
        QFAIL(qPrintable("accepted as " + Protocol::serializeValue(value)));
    } catch (const DecodingException &e) {
        // FormatException rows also reach this handler, so FormatException must derive from
        // DecodingException; the cast tells the two kinds apart.
        QCOMPARE(dynamic_cast<const FormatException *>(&e) != nullptr, formatError);
        QVERIFY2(e.message().contains(fragment), qPrintable(e.toString()));
    }
}

void TestRecords::classNameForObject_data() {
    QTest::addColumn<AnyValue>("value");
    // A null QString, as opposed to an empty one, marks rows where no class name is expected.
    QTest::addColumn<QString>("name"); // a null string: no class name
    auto row = [](const char *label, ProtocolValue v, const char *name) {
        // A null name pointer turns into a null QString, which the test reads as "no name".
        QTest::newRow(label) << AnyValue{std::move(v)} << (name ? QString::fromLatin1(name) : QString());
    };
    row("null", std::monostate{}, "null");
    row("int", qint64(5), "int");
    row("double", 5.0, "double");
    row("String", QStringLiteral("x"), "String");
    row("bool", false, "bool");
    row("DateTime", at(8), "DateTime");
    row("ByteData", ByteData{"x"}, "ByteData");
    row("Duration", Duration(5), "Duration");
    // A random UUID is used because the name depends only on the value's type.
    row("UuidValue", QUuid::createUuid(), "UuidValue");
    row("Uri", QUrl(QStringLiteral("https://example.com")), "Uri");
    row("BigInt", BigInt{QStringLiteral("1")}, "BigInt");
    row("enum", RealtimeEventType::userInvalidated, "RealtimeEventType");
    row("record", fixtures::group(), "Group");
    row("refusal", OperationNotAllowedException(QStringLiteral("no")), "OperationNotAllowedException");
    // For raw object text the prefixed name is reported as the bare "Group", unlike
    // getClassNameFromObjectJson, which keeps the prefix.
    row("raw object, prefixed name", JsonObjectText{R"({"x":1,"__className__":"zelvora.Group"})"}, "Group");
    // An unregistered name in a raw object is reported as it stands.
    row("raw object, own name", JsonObjectText{R"({"__className__":"Custom"})"}, "Custom");
    row("raw object without name", JsonObjectText{"{}"}, nullptr);
    row("raw object, name not a string", JsonObjectText{R"({"__className__":5})"}, nullptr);
    // Only a top-level object is searched; a class-name member inside an array element gives no
    // name.
    row("raw array", JsonObjectText{R"([{"__className__":"Group"}])"}, nullptr);
}

void TestRecords::classNameForObject() {
    QFETCH(AnyValue, value);
    QFETCH(QString, name);
    const auto found = Protocol::instance().getClassNameForObject(value.value);
    // When no name is expected the result must be empty, and any name found is printed on failure.
    if (name.isNull())
        QVERIFY2(!found, qPrintable(found.value_or(QString())));
    else
        QCOMPARE(found, std::optional<QString>(name));
}

void TestRecords::classNameFromObjectJson_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("name"); // a null string: none
    QTest::newRow("string member") << QByteArray(R"({"a":1,"__className__":"Group"})") << "Group";
    // The name is returned as written, prefix included.
    QTest::newRow("prefix kept") << QByteArray(R"({"__className__":"zelvora.Group"})") << "zelvora.Group";
    QTest::newRow("no member") << QByteArray("{}") << QString();
    QTest::newRow("not a string") << QByteArray(R"({"__className__":null})") << QString();
    QTest::newRow("array") << QByteArray(R"(["__className__"])") << QString();
    QTest::newRow("string") << QByteArray(R"("Group")") << QString();
    // Malformed text gives no name rather than an exception.
    QTest::newRow("invalid JSON") << QByteArray(R"({"__className__":)") << QString();
}

void TestRecords::classNameFromObjectJson() {
    QFETCH(QByteArray, json);
    QFETCH(QString, name);
    const auto found = Protocol::instance().getClassNameFromObjectJson(json);
    if (name.isNull())
        QVERIFY(!found);
    else
        QCOMPARE(found, std::optional<QString>(name));
}

void TestRecords::wrapWithClassName() {
    const auto &protocol = Protocol::instance();
    // A raw object is wrapped as its own text under data, with the name taken from its
    // __className__ member.
    QCOMPARE(protocol.wrapWithClassName(JsonObjectText{R"({"__className__":"Custom","x":[1]})"}),
             QByteArray(R"({"className":"Custom","data":{"__className__":"Custom","x":[1]}})"));
    QCOMPARE(protocol.wrapWithClassName(std::monostate{}), QByteArray(R"({"className":"null","data":null})"));
    try {
        // A raw object with no class name cannot be wrapped and raises FormatException.
        protocol.wrapWithClassName(JsonObjectText{R"({"x":1})"});
        QFAIL("wrapped a value without a class name");
    } catch (const FormatException &e) {
        // Only the start and end of the message are checked; the part between them shows the
        // value.
        QVERIFY2(e.message().startsWith(QLatin1String("Could not find class name for ")) &&
                     e.message().endsWith(QLatin1String(" in serialization.")),
                 qPrintable(e.message()));
    }
    QCOMPARE(Protocol::getClassNameForType<HopSession>(),
             std::optional<QString>(QStringLiteral("HopSession")));
    // qint64 has no class name as a type, even though a qint64 value is named "int" by
    // getClassNameForObject.
    QVERIFY(!Protocol::getClassNameForType<qint64>());
}

// The server side of the endpoint table: argument objects in any order, absent = null.
void TestRecords::argumentsDecoded() {
    using namespace endpoints;
    // Members may come in any order; absent optional arguments decode as std::nullopt, as the
    // expected Args shows.
    const auto delay = group_setDelayStatus::decodeArgs(
        R"({"method":"setDelayStatus","delayMinutes":-5,"hopSessionId":21})");
    QVERIFY(delay == (group_setDelayStatus::Args{21, -5, std::nullopt, std::nullopt}));
    const group_createNewHopSession::Args hop{
        1, at(18, 30, 250), QStringLiteral("Pivo 🍺"), true, std::nullopt, 50.0, 14.25};
    // encodeArgs and decodeArgs must be inverses, including an instant with a fractional part and
    // non-ASCII text.
    QVERIFY(group_createNewHopSession::decodeArgs(group_createNewHopSession::encodeArgs(hop)) == hop);
    // The encoded arguments carry a "method" member holding the endpoint's name, which
    // methodOfArguments reads back.
    QCOMPARE(methodOfArguments(group_createNewHopSession::encodeArgs(hop)),
             std::optional<QString>("createNewHopSession"));
    // Text that is not an object yields no method name rather than an exception.
    QVERIFY(!methodOfArguments("[]"));
    // A required argument that is missing is refused.
    QVERIFY_THROWS_EXCEPTION(DecodingException, group_setDelayStatus::decodeArgs(R"({"delayMinutes":-5})"));
    // An integer argument given as a string is refused, not converted.
    QVERIFY_THROWS_EXCEPTION(DecodingException,
                             group_setDelayStatus::decodeArgs(R"({"hopSessionId":"21","delayMinutes":-5})"));
    // Arguments must be a JSON object; an array is refused.
    QVERIFY_THROWS_EXCEPTION(DecodingException, group_getGroups::decodeArgs("[]"));
}

// Generates main with a QCoreApplication, so no GUI is needed to run the tests.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
