// The tree answer as the window reads it: read as it arrives, in pieces, and
// as a document read whole, then built into the one item model that is
// refilled in place, as every poll does. The two readings must agree.
#include "fuzzsupport.h"
#include "treemodel.h"
#include "treestream.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardItemModel>

namespace {

// A surrogate's escape without its pair is no character: the two readings
// may well stand in for it differently.
bool escapesASurrogate(const QByteArray &answer)
{
    static const QRegularExpression escape(QStringLiteral("\\\\u[dD][89a-fA-F]"));
    return QString::fromLatin1(answer).contains(escape);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QStandardItemModel model;
    const QByteArray answer = fuzzsupport::bytes(data, size);
    // The first byte says where the pieces break.
    const std::optional<treereader::RowTree> streamed =
        TreeStreamReader::readAll(answer, 1 + (size ? data[0] % 64 : 0));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(answer, &error);
    const bool refused = error.error != QJsonParseError::NoError || !document.isObject();
    if (streamed && refused)
        std::abort();
    if (refused)
        return 0;
    if (streamed && !escapesASurrogate(answer) &&
        !treereader::sameRows(*streamed, treereader::read(document.object())))
        std::abort();
    treemodel::buildTreeModel(document.object(), &model);
    treemodel::waitForReleasedRows();
    return 0;
}
