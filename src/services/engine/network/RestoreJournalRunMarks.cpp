/*
 * Keeps two short lists in the machine store, run marks and fresh folder names, each as one text
 * separated by spaces. A change reads the whole list, alters it and writes it back, and is skipped
 * when nothing would differ. This process's own mark lives in a static Run, made on first use and
 * flagged once stored. Without a store the lists read as empty and the keeping calls succeed.
 */
#include "services/engine/network/RestoreJournalRunMarks.h"

#include "platform/MachineStore.h"

#include <QRandomGenerator>

namespace {
struct Run
{
    QString mark;
    bool kept = false;
};

Run& run()
{
    static Run current;
    return current;
}

MachineStore* store()
{
    return MachineStore::installed();
}

// Each word is padded to 8 hex digits (0x1f becomes "0000001f"), so a mark has 32 characters and
// no space that would split it in the stored list.
QString newMark()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString mark;
    for (const quint32 word : words)
        mark += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return mark;
}

bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// Needs an installed store; the callers return early without one.
bool write(const QStringList& marks, QString* error, const char* name = RestoreJournalRunMarks::storeName)
{
    QString why;
    if (store()->write(QString::fromLatin1(name), marks.join(QLatin1Char(' ')), &why))
        return true;
    return fail(error, QStringLiteral("the run's mark could not be kept in the machine store: ") + why);
}

std::optional<QStringList> readList(const char* name, QString* error)
{
    if (!store())
        return QStringList();
    const MachineStore::Read read = store()->read(QString::fromLatin1(name));
    if (read.failed) {
        fail(error, QStringLiteral("the machine store could not be read: ") + read.error);
        return std::nullopt;
    }
    // A value never written reads as an empty list. Only a failed read gives nothing, so callers
    // do not overwrite a list they could not see.
    return read.value.value_or(QString()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}
} // namespace

bool RestoreJournalRunMarks::areKept()
{
    return store() != nullptr;
}

QString RestoreJournalRunMarks::thisRun()
{
    if (run().mark.isEmpty())
        run().mark = newMark();
    return run().mark;
}

std::optional<QStringList> RestoreJournalRunMarks::kept(QString* error)
{
    return readList(storeName, error);
}

QStringList RestoreJournalRunMarks::keptPlaces()
{
    return readList(placesName, nullptr).value_or(QStringList());
}

bool RestoreJournalRunMarks::keepPlace(const QString& name, QString* error)
{
    if (!store())
        return true;
    std::optional<QStringList> names = readList(placesName, error);
    if (!names)
        return false;
    if (names->contains(name))
        return true;
    names->prepend(name);
    // The newest name is in front, so with 8 kept a ninth pushes out the oldest.
    while (names->size() > maximumKept)
        names->removeLast();
    return write(*names, error, placesName);
}

bool RestoreJournalRunMarks::keepOnlyPlaces(const QStringList& names, QString* error)
{
    if (!store())
        return true;
    const std::optional<QStringList> kept = readList(placesName, error);
    if (!kept)
        return false;
    if (*kept == names)
        return true;
    return write(names, error, placesName);
}

bool RestoreJournalRunMarks::keepThisRun(QString* error)
{
    if (!store() || run().kept)
        return true;
    std::optional<QStringList> marks = kept(error);
    if (!marks)
        return false;
    const QString mark = thisRun();
    if (!marks->contains(mark)) {
        marks->prepend(mark);
        while (marks->size() > maximumKept)
            marks->removeLast();
        if (!write(*marks, error))
            return false;
    }
    // Set only once the mark is in the store, so a failed write is tried again at the next call.
    run().kept = true;
    return true;
}

bool RestoreJournalRunMarks::keepOnly(const QStringList& owed, QString* error)
{
    if (!store())
        return true;
    const std::optional<QStringList> marks = kept(error);
    if (!marks)
        return false;
    QStringList left;
    if (run().kept)
        left << thisRun();
    // Only marks already in the store stay: an owed mark it does not hold is not added.
    for (const QString& mark : owed)
        if (!left.contains(mark) && marks->contains(mark))
            left << mark;
    if (left == *marks)
        return true;
    return write(left, error);
}

void RestoreJournalRunMarks::forgetThisRun()
{
    run() = Run();
}
