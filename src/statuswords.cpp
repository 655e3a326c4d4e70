/*
 * Answers what a status word means from one constant table. Questions about a single word go
 * through lookUp, which falls back to a neutral entry for unknown text, so its callers need no
 * check of their own.
 */
#include "statuswords.h"

#include <QHash>

#include <array>

namespace statuswords {
namespace {

struct StatusWord
{
    const char *word;
    int priority;
    int alarmPriority;
    bool acknowledgeable;
    const char *colour;
};

// The size must match the rows: a larger one would add an entry whose word is a null pointer.
constexpr std::array<StatusWord, 8> Table{{
    {"stale", 6, 0, true, "#92400e"},
    {"critical", 5, 3, true, "#b91c1c"},
    {"warning", 4, 1, true, "#b45309"},
    {"unknown", 3, 2, true, "#6d28d9"},
    {"pending", 2, 0, false, "#6b7280"},
    {"ok", 1, 0, false, "#15803d"},
    {"ignored", 0, 0, false, "#6b7280"},
    {"none", -1, 0, false, "#9ca3af"},
}};

// What any other text, the empty one included, stands for.
constexpr StatusWord NoStatusWord{"", -1, 0, false, "#6b7280"};

const StatusWord &lookUp(const QString &word)
{
    // Built once, on the first call. The pointers stay valid because Table lives as long as the
    // program.
    static const QHash<QString, const StatusWord *> byWord = [] {
        QHash<QString, const StatusWord *> made;
        for (const StatusWord &entry : Table)
            made.insert(QLatin1String(entry.word), &entry);
        return made;
    }();
    return *byWord.value(word, &NoStatusWord);
}

} // namespace

int statusPriority(const QString &word)
{
    return lookUp(word).priority;
}

int alarmPriority(const QString &word)
{
    return lookUp(word).alarmPriority;
}

bool isAlarmWord(const QString &word)
{
    // "stale" has the highest statusPriority but alarm rank 0, so it is no alarm.
    return alarmPriority(word) > 0;
}

bool canAcknowledge(const QString &word)
{
    return lookUp(word).acknowledgeable;
}

QString colourName(const QString &word)
{
    return QLatin1String(lookUp(word).colour);
}

QStringList words()
{
    QStringList all;
    for (const StatusWord &entry : Table)
        all.append(QLatin1String(entry.word));
    return all;
}

} // namespace statuswords
