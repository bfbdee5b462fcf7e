#include "pacedtextfeed.h"

#include "logtext.h"

#include <QElapsedTimer>
#include <QTextDocument>
#include <QTimer>

namespace {

// The first pass waits a little, so that a stream arrives in batches. While
// a trickle keeps coming, passes start this far apart at least: every pass
// costs the view a layout (and a trim of a capped document) and a paint, and
// ten a second keep up with the eye. A slice's worth waiting, or a backlog,
// still goes in at once.
constexpr int passDelayMs = 20;
constexpr int passSpacingMs = 100;
constexpr int passBudgetMs = 15;
// No paragraph of the view holds more (one more keeps a surrogate pair whole).
constexpr qsizetype blockChars = logParagraphLength + logBreakSlack + 1;

} // namespace

PacedTextFeed::PacedTextFeed(QTextDocument* document, QObject* parent)
    : QObject(parent), document(document), passTimer(new QTimer(this))
{
    passTimer->setSingleShot(true);
    connect(passTimer, &QTimer::timeout, this, [this] { showSome(false); });
}

void PacedTextFeed::append(const QString& text)
{
    if (text.isEmpty())
        return;
    if (pieces.isEmpty())
        pieces.append(Piece{text, false});
    else
        pieces.last().text += text;
    pendingChars += text.size();
    updateFull();
    schedulePass();
}

void PacedTextFeed::appendParagraph(const QString& text)
{
    pieces.append(Piece{text, true});
    pendingChars += text.size();
    updateFull();
    schedulePass();
}

void PacedTextFeed::schedulePass()
{
    const qint64 sinceLast = lastPass.isValid() ? lastPass.elapsed() : passSpacingMs;
    const int delay = pendingChars >= sliceChars ? passDelayMs
                                                 : int(qMax<qint64>(passDelayMs, passSpacingMs - sinceLast));
    if (passTimer->isActive() && passTimer->remainingTime() <= delay)
        return;
    passTimer->start(delay);
}

void PacedTextFeed::flush()
{
    showSome(true);
}

void PacedTextFeed::clear()
{
    passTimer->stop();
    pieces.clear();
    headShown = 0;
    pendingChars = 0;
    updateFull();
}

void PacedTextFeed::keepNewest(int paragraphs)
{
    // Every piece after the first starts a paragraph, and a paragraph holds at
    // most blockChars: the rest alone makes at least this many.
    while (pieces.size() > 1) {
        const qsizetype oldest = pieces.first().text.size() - headShown;
        if (pieces.size() - 1 < paragraphs && pendingChars - oldest < paragraphs * blockChars)
            break;
        pieces.removeFirst();
        headShown = 0;
        pendingChars -= oldest;
    }
    updateFull();
}

void PacedTextFeed::setSliceChars(qsizetype chars)
{
    sliceChars = qMax<qsizetype>(chars, 2);
}

void PacedTextFeed::setParagraphHook(std::function<void()> hook)
{
    paragraphHook = std::move(hook);
}

void PacedTextFeed::showSome(bool all)
{
    passTimer->stop();
    if (pieces.isEmpty())
        return;
    emit aboutToInsert();
    lastPass.start();
    QElapsedTimer spent;
    spent.start();
    while (!pieces.isEmpty() && (all || spent.elapsed() < passBudgetMs)) {
        if (pieces.first().isParagraph && paragraphHook)
            paragraphHook();
        bool startsParagraph = false;
        const QString slice = takeSlice(&startsParagraph);
        appendLogText(document, slice, startsParagraph);
    }
    if (!pieces.isEmpty())
        passTimer->start(0);
    updateFull();
    emit inserted();
}

QString PacedTextFeed::takeSlice(bool* startsParagraph)
{
    *startsParagraph = pieces.first().isParagraph;
    Piece& head = pieces.first();
    qsizetype count = qMin(sliceChars, head.text.size() - headShown);
    // Never between the halves of a surrogate pair.
    if (headShown + count < head.text.size() && head.text.at(headShown + count).isLowSurrogate())
        --count;
    QString slice = head.text.mid(headShown, count);
    headShown += count;
    pendingChars -= count;
    head.isParagraph = false;
    if (headShown < head.text.size()) {
        // A view that stays behind never empties the piece: drop what it took.
        if (headShown > head.text.size() / 2) {
            head.text.remove(0, headShown);
            headShown = 0;
        }
        return slice;
    }
    pieces.removeFirst();
    headShown = 0;
    // Whole paragraphs that still fit join the slice, unless each needs the hook.
    while (!paragraphHook && !pieces.isEmpty()
           && slice.size() + 1 + pieces.first().text.size() <= sliceChars) {
        slice += u'\n';
        slice += pieces.first().text;
        pendingChars -= pieces.first().text.size();
        pieces.removeFirst();
    }
    return slice;
}

void PacedTextFeed::updateFull()
{
    const bool isFull = pendingChars > fullChars;
    if (isFull == full)
        return;
    full = isFull;
    emit fullChanged(full);
}
