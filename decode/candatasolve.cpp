/*
 * Turns the bytes of one CAN message into labelled text. solve copies the data into a zero-filled
 * buffer of eight bytes and picks a decoder by sensor index and identifier. The decoder hands
 * decodeFields a list that pairs a label with a small function extracting the raw number, and the
 * lines come out in list order. The decoders check no length, so a direct caller must pass a
 * pointer to eight readable bytes.
 */
#include "candatasolve.h"

#include <QLocale>

#include <cstring>
#include <initializer_list>

namespace {

const QString dashes = QString(36, u'-');

using Raw = int (*)(const uchar* d);

// Printed as the plain integer. The label must hold %1, which the number replaces. The function is
// a bare pointer, so the lambdas given for it cannot capture anything.
struct IntegerField
{
    const char* label;
    Raw value;
};

// Printed as raw × factor − offset, in double precision.
struct ScaledField
{
    const char* label;
    Raw raw;
    double factor;
    double offset;
};

// Common form of both field kinds. The constructors are deliberately not explicit, so that one
// braced list can mix IntegerField and ScaledField entries.
struct Field
{
    Field(IntegerField f) : label(f.label), raw(f.value), isScaled(false) {}
    Field(ScaledField f) : label(f.label), raw(f.raw), factor(f.factor), offset(f.offset), isScaled(true) {}
    const char* label;
    Raw raw;
    double factor = 1;
    double offset = 0;
    bool isScaled;
};

QString decodeFields(const uchar* d, std::initializer_list<Field> fields)
{
    QString text;
    for (const Field& f : fields) {
        const QString label = QString::fromUtf8(f.label);
        if (f.isScaled)
            // The shortest text that reads back as the same double, small errors included.
            text += label.arg(QString::number(f.raw(d) * f.factor - f.offset, 'g',
                                              QLocale::FloatingPointShortest));
        else
            text += label.arg(f.raw(d), 0, 10, QLatin1Char(' '));
    }
    return text + dashes;
}

// Two's complement of the low `width` bits.
int signedField(int raw, int width)
{
    // raw must have no bits set above width, or the subtraction gives a wrong number. With width
    // 11, 1023 stays 1023, 1024 becomes 1024 - 2048 = -1024 and 2047 becomes -1.
    return raw & (1 << (width - 1)) ? raw - (1 << width) : raw;
}

// n counts from the least significant bit, 0 to 7.
int bit(const uchar* d, int byte, int n) { return (d[byte] >> n) & 1; }

} // namespace

// The two lists run in parallel: a position in sensorNames selects the identifiers at the same
// position in sensorIds, and solve takes that same index. The identifiers are hexadecimal text and
// match the case labels in solve, so a new message needs an entry in both places.
CanDataSolve::CanDataSolve(QObject* parent)
    : QObject(parent)
    , sensorNames{QStringLiteral("ARS408 77GHz"), QStringLiteral("MRR400 77GHz")}
    , sensorIds{{QStringLiteral("200"), QStringLiteral("60A"), QStringLiteral("60B")},
                {QStringLiteral("6A0"), QStringLiteral("6B0")}}
{
}

QStringList CanDataSolve::names() const
{
    return sensorNames;
}

QStringList CanDataSolve::ids(int sensorIndex) const
{
    return sensorIndex >= 0 && sensorIndex < sensorIds.size() ? sensorIds.at(sensorIndex) : QStringList();
}

QString CanDataSolve::solve(int sensorIndex, uint id, QByteArray data) const
{
    // The decoders read as far as d[7] whatever the message length, so the buffer always has eight
    // bytes and a short message leaves the rest 0.
    uchar d[8] = {};
    std::memcpy(d, data.constData(), size_t(qMin<qsizetype>(data.size(), 8)));
    if (sensorIndex == 0) {
        switch (id) {
        case 0x200: return decodeRadarConfig(d);
        case 0x60A: return decodeObjectListStatus(d);
        case 0x60B: return decodeObjectGeneral(d);
        }
    } else if (sensorIndex == 1) {
        switch (id) {
        case 0x6A0: return decodeMrrStatus(d);
        case 0x6B0: return decodeMrrTarget(d);
        }
    }
    return {};
}

// Bit fields are cut out by shift and mask. The distance has 10 bits, eight from d[1] and the top
// two of d[2], in steps of 2 m: d[1] = 0x32 and d[2] = 0 give (50 << 2) * 2 = 400 m. It is scaled
// inside its lambda because the result stays a whole number.
QString CanDataSolve::decodeRadarConfig(const uchar* d)
{
    return decodeFields(d, {
        IntegerField{"修改最大扫描距离有效位：%1\n", [](const uchar* d) { return bit(d, 0, 0); }},
        IntegerField{"修改传感器ID有效位：%1\n", [](const uchar* d) { return bit(d, 0, 1); }},
        IntegerField{"修改雷达输出功率有效位：%1\n", [](const uchar* d) { return bit(d, 0, 2); }},
        IntegerField{"修改输出类型有效位：%1\n", [](const uchar* d) { return bit(d, 0, 3); }},
        IntegerField{"修改质量信息有效位：%1\n", [](const uchar* d) { return bit(d, 0, 4); }},
        IntegerField{"修改扩展信息有效位：%1\n", [](const uchar* d) { return bit(d, 0, 5); }},
        IntegerField{"修改排序索引有效位：%1\n", [](const uchar* d) { return bit(d, 0, 6); }},
        IntegerField{"修改存储配置有效位：%1\n", [](const uchar* d) { return bit(d, 0, 7); }},
        IntegerField{"最大扫描距离：%1 m\n", [](const uchar* d) { return ((d[1] << 2) | (d[2] >> 6)) * 2; }},
        IntegerField{"传感器ID：%1\n", [](const uchar* d) { return d[4] & 7; }},
        IntegerField{"输出类型：%1\n", [](const uchar* d) { return (d[4] >> 3) & 3; }},
        IntegerField{"雷达输出功率：%1\n", [](const uchar* d) { return (d[4] >> 5) & 7; }},
        IntegerField{"修改继电器控制输出有效位：%1\n", [](const uchar* d) { return bit(d, 5, 0); }},
        IntegerField{"继电器控制输出：%1\n", [](const uchar* d) { return bit(d, 5, 1); }},
        IntegerField{"质量信息：%1\n", [](const uchar* d) { return bit(d, 5, 2); }},
        IntegerField{"扩展信息：%1\n", [](const uchar* d) { return bit(d, 5, 3); }},
        IntegerField{"排序索引：%1\n", [](const uchar* d) { return (d[5] >> 4) & 7; }},
        IntegerField{"存储配置：%1\n", [](const uchar* d) { return bit(d, 5, 7); }},
        IntegerField{"修改RCS阈值有效位：%1\n", [](const uchar* d) { return bit(d, 6, 0); }},
        IntegerField{"RCS阈值：%1\n", [](const uchar* d) { return (d[6] >> 1) & 7; }},
    });
}

// The counter has its high byte first: d[1] = 1 and d[2] = 2 give 258.
QString CanDataSolve::decodeObjectListStatus(const uchar* d)
{
    return decodeFields(d, {
        IntegerField{"目标数量：%1\n", [](const uchar* d) { return int(d[0]); }},
        IntegerField{"测量循环计数器：%1\n", [](const uchar* d) { return (d[1] << 8) | d[2]; }},
        IntegerField{"CAN接口版本：%1\n", [](const uchar* d) { return d[3] >> 4; }},
    });
}

// Neighbouring fields share bytes: d[2] ends the 13-bit x and begins the 11-bit y, and d[5] and
// d[6] are split the same way. Raw values are unsigned, and the subtracted offset makes negatives
// possible. For the first speed, d[4] = 0x80 with the top bits of d[5] clear is raw 512, so 512 *
// 0.25 - 128 = 0 m/s.
QString CanDataSolve::decodeObjectGeneral(const uchar* d)
{
    return decodeFields(d, {
        IntegerField{"目标ID：%1\n", [](const uchar* d) { return int(d[0]); }},
        ScaledField{"目标x坐标：%1 m\n", [](const uchar* d) { return (d[1] << 5) | (d[2] >> 3); }, 0.2, 500.0},
        ScaledField{"目标y坐标：%1 m\n", [](const uchar* d) { return ((d[2] & 7) << 8) | d[3]; }, 0.2, 204.6},
        ScaledField{"目标纵向相对速度：%1 m/s\n", [](const uchar* d) { return (d[4] << 2) | (d[5] >> 6); }, 0.25, 128.0},
        ScaledField{"目标横向相对速度：%1 m/s\n", [](const uchar* d) { return ((d[5] & 0x3F) << 3) | (d[6] >> 5); }, 0.25, 64.0},
        IntegerField{"目标动态特性：%1\n", [](const uchar* d) { return d[6] & 7; }},
        ScaledField{"雷达散射截面积：%1 dBm2\n", [](const uchar* d) { return int(d[7]); }, 0.5, 64.0},
    });
}

QString CanDataSolve::decodeMrrStatus(const uchar* d)
{
    return decodeFields(d, {
        IntegerField{"目标数量：%1\n", [](const uchar* d) { return int(d[0]); }},
        IntegerField{"测量周期计数器：%1\n", [](const uchar* d) { return (d[1] << 8) | d[2]; }},
        IntegerField{"CAN接口版本：%1\n", [](const uchar* d) { return d[3] >> 4; }},
        IntegerField{"场景标识：%1\n", [](const uchar* d) { return (d[5] << 8) | d[6]; }},
    });
}

// The bits are cut as in decodeObjectGeneral, but negatives come from two's complement instead of
// an offset. The width given to signedField must equal the number of bits joined, or the sign is
// taken from the wrong bit. For the angle, d[4] = 0xFF with the top bits of d[5] clear is raw
// 1020, so 1020 - 1024 = -4 and the line shows -1 deg.
QString CanDataSolve::decodeMrrTarget(const uchar* d)
{
    return decodeFields(d, {
        IntegerField{"目标ID：%1\n", [](const uchar* d) { return int(d[0]); }},
        ScaledField{"目标距离：%1 m\n", [](const uchar* d) { return (d[1] << 5) | (d[2] >> 3); }, 0.2, 0.0},
        ScaledField{"目标速度：%1 m/s\n",
                    [](const uchar* d) { return signedField(((d[2] & 7) << 8) | d[3], 11); }, 0.2, 0.0},
        ScaledField{"目标角度：%1 deg\n",
                    [](const uchar* d) { return signedField((d[4] << 2) | (d[5] >> 6), 10); }, 0.25, 0.0},
        ScaledField{"目标横向相对速度：%1 m/s\n",
                    [](const uchar* d) { return signedField(((d[5] & 0x3F) << 3) | (d[6] >> 5), 9); }, 0.2, 0.0},
        IntegerField{"目标动态特性：%1\n", [](const uchar* d) { return d[6] & 7; }},
        ScaledField{"SNR：%1 dB\n", [](const uchar* d) { return int(d[7]); }, 0.5, 0.0},
    });
}
