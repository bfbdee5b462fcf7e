#ifndef NETNAMESPACE_H
#define NETNAMESPACE_H

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

// Broadcast and multicast leave by the real interface outside a namespace, so
// those cases run this program again, one test function, in a namespace of its
// own where loopback carries them.
inline bool insideTestNamespace()
{
    return qEnvironmentVariableIsSet("BREVANT_TEST_NETNS");
}

// Returns false after QSKIP-worthy trouble, with the reason in `why`.
inline bool runInTestNamespace(const char* function, QString* why, QByteArray* output)
{
    const QString script =
        "ip link set lo up && ip route add 224.0.0.0/4 dev lo src 127.0.0.1 && "
        "ip route add broadcast 255.255.255.255 dev lo src 127.0.0.1 table local && "
        "ip addr add 10.9.8.1/24 brd + dev lo || exit 77; echo namespace-ready; exec \"$0\" \"$1\"";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("BREVANT_TEST_NETNS", "1");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("unshare", {"-rn", "sh", "-c", script, QCoreApplication::applicationFilePath(), function});
    if (!child.waitForStarted()) {
        *why = "unshare cannot start: no network namespaces here";
        return false;
    }
    child.waitForFinished(120000);
    *output = child.readAll();
    if (!output->startsWith("namespace-ready")) {
        *why = "no network namespace here (unshare -rn or ip failed): " + QString::fromLocal8Bit(*output).trimmed();
        return false;
    }
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

// In a test function: run the body in the namespace, or skip when there is none.
#define IN_TEST_NAMESPACE()                                                                                            \
    if (!insideTestNamespace()) {                                                                                      \
        QString why;                                                                                                   \
        QByteArray output;                                                                                             \
        QByteArray name = QTest::currentTestFunction();                                                                \
        if (QTest::currentDataTag())                                                                                   \
            name += QByteArray(":") + QTest::currentDataTag();                                                         \
        bool passed = runInTestNamespace(name.constData(), &why, &output);                                             \
        if (!why.isEmpty())                                                                                            \
            QSKIP(qPrintable(why));                                                                                    \
        QVERIFY2(passed, output.constData());                                                                          \
        return;                                                                                                        \
    }

#endif // NETNAMESPACE_H
