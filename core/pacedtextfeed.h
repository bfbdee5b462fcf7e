#ifndef PACEDTEXTFEED_H
#define PACEDTEXTFEED_H

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QTextDocument;
class QTimer;

// Moves received text into a view's document from the event loop, a bounded
// slice at a time and only for a short time per pass, so that a fast source
// never holds the window: a trickle is laid out about ten times a second, a
// batch at a time, instead of once per read. Long paragraphs are broken as
// appendLogText does.
// Line breaks come as LF alone (as ReceivedText gives them), so that no slice
// can end between the two halves of one.
// While more than a bound waits (isFull) the source should stop reading and
// let the system's buffers hold the rest, so that nothing is lost.
class PacedTextFeed : public QObject
{
    Q_OBJECT

public:
    explicit PacedTextFeed(QTextDocument* document, QObject* parent = nullptr);

    // Queues text that continues the last paragraph.
    void append(const QString& text);
    // Queues text that starts a paragraph of its own.
    void appendParagraph(const QString& text);
    // Puts everything queued into the document now.
    void flush();
    // Drops everything queued.
    void clear();
    // Drops the oldest queued paragraphs that would leave a view holding at
    // most `paragraphs` anyway: what is queued after them fills it alone.
    void keepNewest(int paragraphs);
    // Characters inserted at a time, 16384 unless set. Smaller slices hold the
    // event loop for less; a view with a paragraph cap wants larger ones, as it
    // drops its oldest paragraphs on every insert that overflows it.
    void setSliceChars(qsizetype chars);
    // Runs right before each queued paragraph starts in the document; while
    // one is set, every paragraph is inserted by itself.
    void setParagraphHook(std::function<void()> hook);

    qsizetype pendingSize() const { return pendingChars; }
    bool isFull() const { return full; }

    static constexpr qsizetype fullChars = 256 * 1024;

signals:
    // Reading should stop (true) or may go on (false).
    void fullChanged(bool isFull);
    // Around each pass that changes the document, for a view that follows its end.
    void aboutToInsert();
    void inserted();

private:
    struct Piece
    {
        QString text;
        bool isParagraph = false; // its start is not in the document yet
    };

    void schedulePass();
    void showSome(bool all);
    QString takeSlice(bool* startsParagraph);
    void updateFull();

    QTextDocument* document;
    QTimer* passTimer;
    QElapsedTimer lastPass;
    std::function<void()> paragraphHook;
    qsizetype sliceChars = 16384;
    QList<Piece> pieces;
    // Characters of the first piece already in the document.
    qsizetype headShown = 0;
    qsizetype pendingChars = 0;
    bool full = false;
};

#endif // PACEDTEXTFEED_H
