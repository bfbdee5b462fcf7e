/*
 * Checks how typed text for an identifier, data bytes and a repeat count turns into CAN transmit
 * records, and which error comes back when the text does not fit. Each slot ending in _data fills
 * a table of rows, and Qt Test runs the slot of the same name once per row. The rows feed fresh
 * Input and Output objects to static functions, so no state passes from one row to the next and
 * their order does not matter. Expected values are written out as literals, including the zero
 * bytes behind the payload, so stale or missing padding shows up as a difference.
 */
#include <QtTest>

#include "cansendbuilder.h"

using Builder = CanSendBuilder;

class TstCanSendBuilder : public QObject
{
    Q_OBJECT

private slots:
    void identifier_data();
    void identifier();
    void data_data();
    void data();
    void classicFrame_data();
    void classicFrame();
    void fdDeviceFrame_data();
    void fdDeviceFrame();
    void countText_data();
    void countText();
};

void TstCanSendBuilder::identifier_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("extended");
    // The error travels as an int, because a column of the enum type would need that type to be
    // known to Qt's meta-type system. QFETCH must name exactly the type given here, which is why
    // the identifier is uint in both places.
    QTest::addColumn<int>("error");
    QTest::addColumn<uint>("id");

    // 7FF is the largest value of 11 bits; the next row, 800, needs a twelfth and must be refused.
    QTest::newRow("standard 7FF") << "7FF" << false << int(Builder::NoError) << 0x7FFu;
    QTest::newRow("standard 800") << "800" << false << int(Builder::StandardIdRange) << 0u;
    // The same text is accepted further down with the extended flag set, so the flag picks the
    // limit and the number of digits does not.
    QTest::newRow("standard 1FFFFFFF") << "1FFFFFFF" << false << int(Builder::StandardIdRange) << 0u;
    // An empty identifier field counts as 0 and is no error.
    QTest::newRow("standard empty") << "" << false << int(Builder::NoError) << 0u;
    // Eight digits for a standard identifier are fine as long as the value fits: the limit is on
    // the number, not on the length of the text.
    QTest::newRow("standard leading zeros") << "0000007f" << false << int(Builder::NoError) << 0x7Fu;
    QTest::newRow("extended 1FFFFFFF") << "1FFFFFFF" << true << int(Builder::NoError) << 0x1FFFFFFFu;
    QTest::newRow("extended 20000000") << "20000000" << true << int(Builder::ExtendedIdRange) << 0u;
    // This is 2 to the power of 64. A 64-bit accumulator would wrap to 0 and pass the range test,
    // so the row demands a range error instead of identifier 0.
    QTest::newRow("extended 17 digits") << "10000000000000000" << true << int(Builder::ExtendedIdRange) << 0u;
    QTest::newRow("extended 0") << "0" << true << int(Builder::NoError) << 0u;
    // General number parsers tend to accept a prefix or a sign in base 16. Here both are bad text,
    // so a plain conversion call would not be enough.
    QTest::newRow("0x prefix") << "0x12" << false << int(Builder::BadIdText) << 0u;
    QTest::newRow("sign") << "+12" << false << int(Builder::BadIdText) << 0u;
    QTest::newRow("not hexadecimal") << "12g" << true << int(Builder::BadIdText) << 0u;
}

void TstCanSendBuilder::identifier()
{
    QFETCH(QString, text);
    QFETCH(bool, extended);
    QFETCH(int, error);
    QFETCH(uint, id);
    Builder::Input input;
    input.idText = text;
    input.extended = extended;
    // Valid data keeps the data field from causing an error, so the result depends on the
    // identifier alone.
    input.dataText = "01";
    Builder::Output output;
    QCOMPARE(int(Builder::build(input, &output)), error);
    if (error == Builder::NoError) {
        QCOMPARE(output.frame.id, id);
        QCOMPARE(output.frame.extendedFlag, uint8_t(extended));
    } else {
        // A refused input is tested only for having a message; the contents of the output are left
        // open in that case.
        QVERIFY(!Builder::errorText(Builder::Error(error)).isEmpty());
    }
}

void TstCanSendBuilder::data_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isValid");
    QTest::addColumn<QByteArray>("bytes");
    // The length is passed along because the bytes are raw data, not text. Both letter cases of
    // the digits occur in the input.
    QTest::newRow("two bytes") << "0a FF" << true << QByteArray("\x0a\xff", 2);
    // A single digit between blanks is a whole byte: "1 2" gives 01 02, not 12.
    QTest::newRow("lone digits") << "1 2" << true << QByteArray("\x01\x02", 2);
    QTest::newRow("extra blanks") << "  01   02 " << true << QByteArray("\x01\x02", 2);
    QTest::newRow("empty") << "" << true << QByteArray();
    QTest::newRow("letter") << "0g" << false << QByteArray();
    // Three digits in a row are refused as a whole, not split into 12 and 3.
    QTest::newRow("three digits") << "123" << false << QByteArray();
    QTest::newRow("comma") << "01,02" << false << QByteArray();
    QTest::newRow("0x prefix") << "0x01" << false << QByteArray();
}

void TstCanSendBuilder::data()
{
    QFETCH(QString, text);
    QFETCH(bool, isValid);
    QFETCH(QByteArray, bytes);
    QByteArray parsed;
    QCOMPARE(Builder::parseData(text, &parsed), isValid);
    if (isValid)
        QCOMPARE(parsed, bytes);

    // The same text goes through build as well. The identifier is valid, so BadDataText must
    // appear exactly when parseData said no; this ties the two functions together.
    Builder::Input input;
    input.idText = "1";
    input.dataText = text;
    Builder::Output output;
    QCOMPARE(Builder::build(input, &output) == Builder::BadDataText, !isValid);
}

void TstCanSendBuilder::classicFrame_data()
{
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("data");
    // Eight bytes, which is what remains of the nine typed ones: the ninth is dropped without an
    // error.
    const QByteArray nine("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    for (int type : {int(UsbCan2Device), int(Vorn1Device)}) {
        const QByteArray name = type == UsbCan2Device ? "USB-CAN2: " : "VORN-1: ";
        QTest::newRow(name + "nine bytes") << type << false << "1 2 3 4 5 6 7 8 9" << 8 << nine;
        QTest::newRow(name + "two bytes") << type << false << "aa bb" << 2 << QByteArray("\xaa\xbb", 2);
        // A remote frame keeps the typed byte count as its length, 2 here, but its data area must
        // stay zero.
        QTest::newRow(name + "remote, two bytes") << type << true << "aa bb" << 2 << QByteArray();
        QTest::newRow(name + "no bytes") << type << false << "" << 0 << QByteArray();
    }
}

void TstCanSendBuilder::classicFrame()
{
    QFETCH(int, deviceType);
    QFETCH(bool, remote);
    QFETCH(QString, text);
    QFETCH(int, length);
    QFETCH(QByteArray, data);
    Builder::Input input;
    input.deviceType = deviceType;
    // This value needs 29 bits, so it is accepted only because the extended flag is set below.
    input.idText = "18FF0001";
    input.extended = true;
    input.remote = remote;
    input.dataText = text;
    Builder::Output output;
    QCOMPARE(Builder::build(input, &output), Builder::NoError);
    const VCI_CAN_OBJ& frame = output.frame;
    QCOMPARE(frame.id, 0x18FF0001u);
    QCOMPARE(frame.extendedFlag, uint8_t(1));
    QCOMPARE(frame.remoteFlag, uint8_t(remote));
    QCOMPARE(int(frame.dataLength), length);
    QCOMPARE(frame.timeStamp, 0u);
    QCOMPARE(frame.timeFlag, uint8_t(0));
    QCOMPARE(frame.sendType, uint8_t(0));
    // Filled up to the full eight bytes, so that the comparison covers the unused tail too: aa bb
    // must be followed by six zeros.
    QByteArray expected = data;
    expected.append(QByteArray(8 - data.size(), '\0'));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(frame.data), 8), expected);
}

void TstCanSendBuilder::fdDeviceFrame_data()
{
    QTest::addColumn<bool>("asFd");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("bitRateSwitch");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("error");
    QTest::addColumn<uint>("canId");
    QTest::addColumn<QByteArray>("data");

    // On this device the chosen length wins over the typed one: three bytes typed and 12 chosen
    // give a length of 12 with nine zeros behind. The top bit of 0x80000123 marks the extended
    // identifier 0x123.
    QTest::newRow("FD, 12 chosen, 3 typed, switch")
        << true << false << true << 12 << "1 2 3" << int(Builder::NoError) << 0x80000123u
        << QByteArray("\x01\x02\x03", 3) + QByteArray(9, '\0');
    // The other direction: with 3 chosen, the fourth and fifth typed bytes are cut off.
    QTest::newRow("FD, 3 chosen, 5 typed") << true << false << false << 3 << "1 2 3 4 5"
                                           << int(Builder::NoError) << 0x80000123u
                                           << QByteArray("\x01\x02\x03", 3);
    QTest::newRow("FD, 64 chosen, none typed") << true << false << false << 64 << ""
                                               << int(Builder::NoError) << 0x80000123u << QByteArray(64, '\0');
    // The identifier and data columns are fillers here, since the test returns before it reads
    // them.
    QTest::newRow("FD remote refused") << true << true << false << 8 << "1" << int(Builder::FdRemote) << 0u
                                       << QByteArray();
    QTest::newRow("CAN, 8 chosen, 10 typed")
        << false << false << false << 8 << "1 2 3 4 5 6 7 8 9 a" << int(Builder::NoError) << 0x80000123u
        << QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    // 0xC0000123 is the extended bit plus the remote bit over 0x123. Unlike the classic device
    // record, this one keeps the typed bytes in a remote frame.
    QTest::newRow("CAN remote") << false << true << false << 2 << "1 2" << int(Builder::NoError) << 0xC0000123u
                                << QByteArray("\x01\x02", 2);
}

void TstCanSendBuilder::fdDeviceFrame()
{
    QFETCH(bool, asFd);
    QFETCH(bool, remote);
    QFETCH(bool, bitRateSwitch);
    QFETCH(int, chosen);
    QFETCH(QString, text);
    QFETCH(int, error);
    QFETCH(uint, canId);
    QFETCH(QByteArray, data);

    Builder::Input input;
    input.deviceType = CanFdDevice;
    input.idText = "123";
    input.extended = true;
    input.remote = remote;
    input.asFd = asFd;
    input.bitRateSwitch = bitRateSwitch;
    input.fdLength = chosen;
    input.dataText = text;
    Builder::Output output;
    QCOMPARE(int(Builder::build(input, &output)), error);
    if (error != Builder::NoError)
        return;
    // The output tells which of its two records was filled, and only that one is looked at below.
    QCOMPARE(output.asFd, asFd);
    if (asFd) {
        const VORN_SendFD_Data& fd = output.fdFrame;
        QCOMPARE(fd.can_id, canId);
        // The row's data already includes its padding, so its size is the length the frame must
        // announce.
        QCOMPARE(int(fd.len), data.size());
        QCOMPARE(fd.flags, uint8_t(bitRateSwitch ? 1 : 0));
        QCOMPARE(fd.transmitKind, 0u);
        QByteArray all = data + QByteArray(64 - data.size(), '\0');
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(fd.data), 64), all);
    } else {
        const VORN_Send_Data& can = output.canFrame;
        QCOMPARE(can.can_id, canId);
        QCOMPARE(int(can.can_dlc), data.size());
        QCOMPARE(can.transmitKind, 0u);
        QByteArray all = data + QByteArray(8 - data.size(), '\0');
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(can.data), 8), all);
    }
}

void TstCanSendBuilder::countText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("leading zeros") << "000120" << 120;
    QTest::newRow("largest") << "2147483647" << 2147483647;
    // Values that do not fit stop at the largest int. This one is 2 to the power of 31 and would
    // turn negative if it were merely narrowed.
    QTest::newRow("one beyond") << "2147483648" << 2147483647;
    // The low 32 bits of this number are all zero, so cutting it down would give a count of 0.
    QTest::newRow("beyond 32 bits") << "4294967296" << 2147483647;
    // Too long even for a 64-bit conversion; a failed conversion must not be mistaken for 0.
    QTest::newRow("beyond 64 bits") << "99999999999999999999999" << 2147483647;
}

void TstCanSendBuilder::countText()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(Builder::countFromText(text), value);
}

// No application object is created, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TstCanSendBuilder)
#include "tst_cansendbuilder.moc"
