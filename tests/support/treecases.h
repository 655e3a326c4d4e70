#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace testsupport {

// A tree document followed by another: the refreshes that changing rows in place can get wrong.
struct TreeRefresh
{
    QString name;
    QJsonObject before;
    QJsonObject after;
};

// A site of four groups and 24 hosts ("web-…" and "db-…"), each with three checks and a port: large
// enough that one change touches a small part of its rows.
QJsonObject smallSite();

QList<TreeRefresh> treeRefreshes();

// The columns "before", "after" and "search" of a data-driven test, and a row for each refresh, once
// without a search text and once while "web" is searched.
void addTreeRefreshRows();

} // namespace testsupport
