/*
 * Turns what was typed into the send form into a frame ready for the chosen device. build() checks
 * identifier, data and frame kind in that order and returns the first error, with the output
 * untouched. Only then does it fill one of three records: the classic one for the other adapters,
 * or a CAN or CAN FD one for the CAN FD device; asFd tells the caller whether to take fdFrame.
 */
#include "cansendbuilder.h"

#include "hextext.h"
#include "kivcanfd.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Indexed directly with the Error value, so the order must follow the enum.
const QString errorTexts[] = {
    QString(),
    QStringLiteral("发送失败，标准帧ID范围为0~0x7FF！"),
    QStringLiteral("发送失败，扩展帧ID范围为0~0x1FFFFFFF！"),
    QStringLiteral("发送失败，帧ID必须是十六进制数！"),
    QStringLiteral("发送失败，数据必须是以空格分隔的十六进制字节（如 01 a2 ff）！"),
    QStringLiteral("发送失败，CAN FD帧不能是远程帧！"),
};

// Takes its length from the typed bytes and cuts it at 8, so nine bytes send the first eight.
void buildClassic(const CanSendBuilder::Input& input, uint32_t id, const QByteArray& bytes,
                  VCI_CAN_OBJ& frame)
{
    frame = VCI_CAN_OBJ{};
    frame.id = id;
    frame.extendedFlag = input.extended ? 1 : 0;
    frame.remoteFlag = input.remote ? 1 : 0;
    frame.dataLength = uint8_t(std::min<int>(int(bytes.size()), 8));
    // A remote frame asks for that many bytes and carries none.
    if (!input.remote)
        std::memcpy(frame.data, bytes.constData(), frame.dataLength);
}

} // namespace

// Each piece is one or two hex digits, so "1 a2" passes and "1a2" fails. Empty text is valid and
// means no data. On failure *bytes keeps its old value.
bool CanSendBuilder::parseData(const QString& text, QByteArray* bytes)
{
    static const QRegularExpression piece(QStringLiteral("^[0-9A-Fa-f]{1,2}$"));
    for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!piece.match(part).hasMatch())
            return false;
    }
    *bytes = hexTextToBytes(text);
    return true;
}

CanSendBuilder::Error CanSendBuilder::build(const Input& input, Output* output)
{
    static const QRegularExpression hexNumber(QStringLiteral("^[0-9A-Fa-f]*$"));
    const QString idText = input.idText.trimmed();
    if (!hexNumber.match(idText).hasMatch())
        return BadIdText;
    // An empty identifier is 0; digits past what fits are out of range, not garbage.
    bool fits = false;
    // Only hex digits get this far, so a failed conversion means more than 64 bits, such as 17
    // digits starting with 1, and is reported as a range error.
    const qulonglong value = idText.isEmpty() ? 0 : idText.toULongLong(&fits, 16);
    if ((!idText.isEmpty() && !fits) || value > 0x1FFFFFFFu)
        return input.extended ? ExtendedIdRange : StandardIdRange;
    const uint32_t id = uint32_t(value);
    if (!input.extended && id > 0x7FF)
        return StandardIdRange;

    QByteArray bytes;
    if (!parseData(input.dataText, &bytes))
        return BadDataText;

    // The other adapters have no CAN FD frames: asFd, fdLength and bitRateSwitch are ignored here,
    // and the length follows the data.
    if (input.deviceType != CanFdDevice) {
        output->asFd = false;
        buildClassic(input, id, bytes, output->frame);
        return NoError;
    }
    if (input.asFd && input.remote)
        return FdRemote;

    // Here the chosen length decides, not the data: with 12 chosen and 3 bytes typed, 9 zeros are
    // added; with 2 chosen, the third byte is cut. Cutting first keeps the number of zeros from
    // going negative.
    const int length = std::clamp(input.fdLength, 0, input.asFd ? 64 : 8);
    bytes = bytes.left(length);
    bytes.append(QByteArray(length - int(bytes.size()), '\0'));
    const uint32_t canId = KivCanFD::makeCanId(id, input.extended, input.remote, false);
    output->asFd = input.asFd;
    if (input.asFd) {
        output->fdFrame = VORN_SendFD_Data{};
        output->fdFrame.can_id = canId;
        output->fdFrame.len = uint8_t(length);
        output->fdFrame.flags = input.bitRateSwitch ? 1 : 0;
        std::memcpy(output->fdFrame.data, bytes.constData(), size_t(length));
    } else {
        output->canFrame = VORN_Send_Data{};
        output->canFrame.can_id = canId;
        output->canFrame.can_dlc = uint8_t(length);
        std::memcpy(output->canFrame.data, bytes.constData(), size_t(length));
    }
    return NoError;
}

// Anything but plain digits, such as "-3" or empty text, gives 0. Numbers too large for an int are
// held at INT_MAX, so 5000000000 becomes 2147483647.
int CanSendBuilder::countFromText(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!digits.match(trimmed).hasMatch())
        return 0;
    bool fits = false;
    const qulonglong value = trimmed.toULongLong(&fits);
    return !fits || value > qulonglong(INT_MAX) ? INT_MAX : int(value);
}

QString CanSendBuilder::errorText(Error error)
{
    return errorTexts[error];
}
