#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <deque>

// Byte chunks read as one stream: what a relay direction holds back until it may send.
// Chunks are kept as received (implicitly shared, never copied on the way in) or as a
// window onto one, so a shaped download is written out of the very arrays it arrived in.
class ByteQueue
{
public:
    // A window onto a shared chunk; the chunk stays alive as long as the piece.
    struct Piece
    {
        QByteArray chunk;
        qsizetype offset = 0;
        qsizetype size = 0;

        QByteArrayView view() const { return QByteArrayView(chunk.constData() + offset, size); }
        bool isWholeChunk() const { return offset == 0 && size == chunk.size(); }
    };

    void add(const QByteArray& chunk);
    void add(Piece piece);

    QByteArray peek(qsizetype n) const;
    QByteArray take(qsizetype n);
    // Consumes like take() but hands the bytes over without copying them.
    QList<Piece> takeViews(qsizetype n);
    void clear();

    qsizetype length() const { return _length; }
    bool isEmpty() const { return _length == 0; }

private:
    void consume(qsizetype n);

    std::deque<Piece> _chunks;
    qsizetype _headOffset = 0; // bytes of the first chunk already consumed
    qsizetype _length = 0;
};
