#ifndef UNREADBYTES_H
#define UNREADBYTES_H

class QAbstractSocket;

// True while received bytes wait unread: in the socket's buffer, or still in
// the kernel because the event loop has not yet taken them in.
bool hasUnreadBytes(const QAbstractSocket* socket);

#endif // UNREADBYTES_H
