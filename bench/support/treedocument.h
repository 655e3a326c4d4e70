#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QtGlobal>

class QStandardItem;

// The size of an installation to measure.
struct SiteSize
{
    int groups;
    int hosts;
    int checksPerHost;
    int portsPerHost;
    quint32 seed;
};

// The large installation every benchmark measures on.
inline constexpr SiteSize LargeSite{200, 20000, 10, 2, 20240514};

// A tree document (the server's answer with "groups", "hosts", "plugins" and "ports") of the given size,
// with texts of realistic length: Swedish group names, host names and addresses, check outputs of 30 to
// 80 characters, times as "yyyy-MM-dd HH:mm:ss", a sprinkling of acknowledgements, do-not-disturb
// periods, suppressions and soft states. Groups nest a few levels deep and are listed by name, so many
// children come before their parents; a few hosts have a null or no "group_id". Every host gets
// `checksPerHost` checks and `portsPerHost` ports. The same size and seed give the same bytes.
QByteArray generateTreeDocument(const SiteSize &site);

// The large site's tree document, made once per run: its bytes, the parsed document and how many rows
// it gives in the item model.
struct LargeDocument
{
    QByteArray bytes;
    QJsonObject tree;
    qint64 rows = 0;
};
const LargeDocument &largeDocument();

// The document with about one check in a hundred showing another status and output; `round` picks which
// checks and what output, so consecutive rounds change different rows.
QJsonObject withChangedChecks(const QJsonObject &tree, int round);

// The rows below `root`, at every depth.
qint64 countRows(const QStandardItem *root);
