/*
 * Tests CanDataSolve, which decodes the CAN messages of two radar sensors into Chinese text, one
 * line per field. A message is chosen by sensor index and id together; a pair that does not match
 * gives an empty string. The helpers rebuild the expected text from values alone, so the rows in
 * solve_data list just the numbers. Further tests check the name and id tables and data that is
 * shorter or longer than 8 bytes.
 */
#include "candatasolve.h"

#include <QTest>

namespace {

// Decoded messages end with a line of 36 dashes. The empty result for an unknown message has no
// such line, so those rows do not use this helper.
QString text(const QStringList& lines)
{
    return lines.join(u'\n') + u'\n' + QString(36, u'-');
}

// Pairs 20 values with the labels by position, so the order has to match the output. Note that the
// flags put output power before output type, while the values at indexes 10 and 11 come the other
// way round.
QStringList configLines(const QList<int>& values)
{
    static const char* labels[] = {
        "修改最大扫描距离有效位：%1", "修改传感器ID有效位：%1", "修改雷达输出功率有效位：%1",
        "修改输出类型有效位：%1", "修改质量信息有效位：%1", "修改扩展信息有效位：%1",
        "修改排序索引有效位：%1", "修改存储配置有效位：%1", "最大扫描距离：%1 m", "传感器ID：%1",
        "输出类型：%1", "雷达输出功率：%1", "修改继电器控制输出有效位：%1", "继电器控制输出：%1",
        "质量信息：%1", "扩展信息：%1", "排序索引：%1", "存储配置：%1", "修改RCS阈值有效位：%1",
        "RCS阈值：%1"};
    QStringList lines;
    for (int i = 0; i < 20; ++i)
        lines << QString::fromUtf8(labels[i]).arg(values.at(i));
    return lines;
}

// Takes seven texts, not numbers, so that a row can spell out the exact digits expected of a
// double.
QStringList generalLines(const QStringList& v)
{
    return {"目标ID：" + v[0], "目标x坐标：" + v[1] + " m", "目标y坐标：" + v[2] + " m",
            "目标纵向相对速度：" + v[3] + " m/s", "目标横向相对速度：" + v[4] + " m/s",
            "目标动态特性：" + v[5], "雷达散射截面积：" + v[6] + " dBm2"};
}

QStringList targetLines(const QStringList& v)
{
    return {"目标ID：" + v[0], "目标距离：" + v[1] + " m", "目标速度：" + v[2] + " m/s",
            "目标角度：" + v[3] + " deg", "目标横向相对速度：" + v[4] + " m/s",
            "目标动态特性：" + v[5], "SNR：" + v[6] + " dB"};
}

} // namespace

class TestCanDataSolve : public QObject
{
    Q_OBJECT

private slots:
    void tables();
    void solve_data();
    void solve();
    void shortAndLongData_data();
    void shortAndLongData();
};

// Positions in names() are the sensor indexes used by ids() and solve(). An index past the end
// gives an empty list.
void TestCanDataSolve::tables()
{
    CanDataSolve solver;
    QCOMPARE(solver.names(), QStringList({"ARS408 77GHz", "MRR400 77GHz"}));
    QCOMPARE(solver.ids(0), QStringList({"200", "60A", "60B"}));
    QCOMPARE(solver.ids(1), QStringList({"6A0", "6B0"}));
    QCOMPARE(solver.ids(2), QStringList());
}

void TestCanDataSolve::solve_data()
{
    QTest::addColumn<int>("sensor");
    QTest::addColumn<uint>("id");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");

    const QByteArray zeros(8, 0);
    QTest::newRow("config flags") << 0 << 0x200u << QByteArray::fromHex("FF00000000000000")
        << text(configLines({1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The distance has ten one bits, 1023, in steps of 2 m, hence 2046. Byte 0 is zero and clears
    // the first eight flags; the relay and RCS flags are still 1, as they lie in other bytes.
    QTest::newRow("config maxima") << 0 << 0x200u << QByteArray::fromHex("00FFC000FFFF0F00")
        << text(configLines({0, 0, 0, 0, 0, 0, 0, 0, 2046, 7, 3, 7, 1, 1, 1, 1, 7, 1, 1, 7}));
    QTest::newRow("list status") << 0 << 0x60Au << QByteArray::fromHex("0500102000000000")
        << text({"目标数量：5", "测量循环计数器：16", "CAN接口版本：2"});
    // 0x80 must read as 128, not as a negative char. The message has just four bytes.
    QTest::newRow("list status 128") << 0 << 0x60Au << QByteArray::fromHex("80FFFFF0")
        << text({"目标数量：128", "测量循环计数器：65535", "CAN接口版本：15"});
    // Raw zeros show the offset of each scaled field.
    QTest::newRow("general zeros") << 0 << 0x60Bu << zeros
        << text(generalLines({"0", "-500", "-204.6", "-128", "-64", "0", "-64"}));
    // 0xFF in byte 6 shows up in two fields: the lateral speed, 7 * 0.25 - 64 = -62.25, and the
    // dynamic property, 7.
    QTest::newRow("general x zero") << 0 << 0x60Bu << QByteArray::fromHex("2A4E20000000FF00")
        << text(generalLines({"42", "0", "-204.6", "-128", "-62.25", "7", "-64"}));
    // The digits are those of plain double arithmetic without rounding, so even reordering the
    // scaling may change them.
    QTest::newRow("general long numbers") << 0 << 0x60Bu << QByteArray::fromHex("004E2BFFFFFFFFFF")
        << text(generalLines({"0", "0.20000000000004547", "2.842170943040401e-14", "127.75",
                              "63.75", "7", "63.5"}));
    QTest::newRow("mrr status") << 1 << 0x6A0u << QByteArray::fromHex("0301023000123400")
        << text({"目标数量：3", "测量周期计数器：258", "CAN接口版本：3", "场景标识：4660"});
    // The speed is an 11-bit two's complement number: 0x400 is -1024, times 0.2 gives -204.8.
    QTest::newRow("mrr target negative") << 1 << 0x6B0u << QByteArray::fromHex("0100040000000000")
        << text(targetLines({"1", "0", "-204.8", "0", "0", "0", "0"}));
    QTest::newRow("mrr target signs") << 1 << 0x6B0u << QByteArray::fromHex("00001FFFFFFFE0C8")
        << text(targetLines({"0", "0.6000000000000001", "-0.2", "-0.25", "-0.2", "0", "100"}));
    // fromHex skips the blank. Only the nine bits of the lateral speed are set, so its neighbours
    // must stay 0.
    QTest::newRow("mrr lateral alone") << 1 << 0x6B0u << QByteArray::fromHex("0000000000 3FE000")
        << text(targetLines({"0", "0", "0", "0", "-0.2", "0", "0"}));
    QTest::newRow("ars with mrr id") << 0 << 0x6A0u << zeros << QString();
    QTest::newRow("mrr with ars id") << 1 << 0x200u << zeros << QString();
    QTest::newRow("unknown id") << 0 << 0x123u << zeros << QString();
    QTest::newRow("unknown sensor") << 2 << 0x200u << zeros << QString();
}

void TestCanDataSolve::solve()
{
    QFETCH(int, sensor);
    QFETCH(uint, id);
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    CanDataSolve solver;
    QCOMPARE(solver.solve(sensor, id, data), expected);
}

void TestCanDataSolve::shortAndLongData_data()
{
    QTest::addColumn<int>("sensor");
    QTest::addColumn<uint>("id");
    const QList<QPair<int, uint>> messages = {{0, 0x200}, {0, 0x60A}, {0, 0x60B}, {1, 0x6A0}, {1, 0x6B0}};
    // Row names show the id in hex, as in "0/60a".
    for (const auto& m : messages)
        QTest::addRow("%d/%x", m.first, m.second) << m.first << m.second;
}

// Missing bytes read as 0 and a ninth byte is ignored: a short message
// decodes as its zero-padded copy, a long one as its first 8 bytes.
void TestCanDataSolve::shortAndLongData()
{
    QFETCH(int, sensor);
    QFETCH(uint, id);
    CanDataSolve solver;
    // Nine bytes, none of them zero, so that a cut or an extra byte has something to alter.
    const QByteArray full = QByteArray::fromHex("F3A55AC33CFFE70181");
    // Starts at 0, so empty data is covered as well.
    for (int n = 0; n <= 7; ++n) {
        QByteArray padded = full.left(n);
        padded.append(8 - n, '\0');
        QCOMPARE(solver.solve(sensor, id, full.left(n)), solver.solve(sensor, id, padded));
    }
    const QString eight = solver.solve(sensor, id, full.left(8));
    // Without this and the next check, a solver that always returned an empty string would pass
    // the comparisons.
    QVERIFY(eight.endsWith(QString(36, u'-')));
    QVERIFY(eight != solver.solve(sensor, id, QByteArray(8, 0)));
    QCOMPARE(solver.solve(sensor, id, full), eight);
}

QTEST_GUILESS_MAIN(TestCanDataSolve)
#include "tst_candatasolve.moc"
