// The tree document as the window reads it: parsed, then built into the one
// item model that is refilled in place, as every poll does.
#include "fuzzsupport.h"
#include "treemodel.h"

#include <QJsonDocument>
#include <QStandardItemModel>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QStandardItemModel model;
    const QJsonDocument document = QJsonDocument::fromJson(fuzzsupport::bytes(data, size));
    if (!document.isObject())
        return 0;
    treemodel::buildTreeModel(document.object(), &model);
    treemodel::waitForReleasedRows();
    return 0;
}
