#ifndef NETPAGE_H
#define NETPAGE_H

#include "loopbackport.h"
#include "netfixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextEdit>

// Reaching the network page's widgets by name, and its data lines.

template <typename T> inline T* child(QWidget* page, const char* name)
{
    T* widget = page->findChild<T*>(name);
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

inline QPushButton* button(QWidget* page, const char* name)
{
    return child<QPushButton>(page, name);
}

inline QString lastLine(QTextEdit* view)
{
    return view->document()->lastBlock().text();
}

// The payload part of a data line, checked for its time prefix.
inline QString payloadOf(const QString& line)
{
    static const QRegularExpression prefix("^\\d\\d:\\d\\d:\\d\\d-->");
    QRegularExpressionMatch match = prefix.match(line);
    return match.hasMatch() ? line.mid(match.capturedLength()) : QStringLiteral("<no time prefix: %1>").arg(line);
}

// The page listening on a free loopback port; the page listens within the click.
inline quint16 listenOnPage(QWidget* page)
{
    LoopbackPort held(LoopbackPort::HandOver);
    child<QComboBox>(page, "tcp_CmB_hostIP")->setEditText("127.0.0.1");
    child<QLineEdit>(page, "tcp_LnE_hostPort")->setText(QString::number(held.port()));
    button(page, "tcp_btn_listen")->click();
    return held.port();
}

inline quint16 bindOnPage(QWidget* page, const QString& address)
{
    quint16 port = freeUdpPort();
    child<QComboBox>(page, "udp_CmB_localIp")->setEditText(address);
    child<QLineEdit>(page, "udp_LnE_localPort")->setText(QString::number(port));
    button(page, "udp_btn_binding")->click();
    return port;
}

#endif // NETPAGE_H
