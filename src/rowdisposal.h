#pragma once

#include <QList>

class QStandardItem;

// Rows that left a model are freed off the GUI thread, through the background unit's pool, so that the
// window does not wait for a large tree to be deleted; the allocator's freed pages go back to the system
// when asked. Only plain data and shared references die there.
namespace rowdisposal {

using Row = QList<QStandardItem *>;

// Takes the rows, which belong to no model any more, and frees them, children before their parents.
void dispose(QList<Row> rows);

// Once the rows freed so far are gone, returns the allocator's free pages to the system.
void trimHeap();

// Until every row handed over so far is freed.
void waitUntilIdle();

} // namespace rowdisposal
