#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

// Splits a child's output into lines while holding at most maxLineBytes of an unfinished
// line: a child that prints without end and without a line feed must not grow the client
// without bound. A longer line is handed on cut (at a character boundary) and marked; the
// rest of it, up to its line feed, is dropped.
class BoundedLineSplitter
{
public:
    explicit BoundedLineSplitter(qsizetype maxLineBytes);

    // The lines that chunk completes, without their line feeds, in order.
    QList<QByteArray> feed(QByteArrayView chunk);
    // At the end of the output: the unfinished last line, when there is one.
    std::optional<QByteArray> finish();

    // What follows the kept part of a cut line.
    static QByteArray cutMark(qsizetype maxLineBytes);

private:
    QByteArray cut(QByteArray line) const;

    qsizetype _maxLineBytes;
    QByteArray _pending;
    bool _droppingRest = false; // a cut line's remainder runs until the next line feed
};
