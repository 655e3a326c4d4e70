#pragma once

#include "apiclient.h"
#include "treereader.h"

#include <memory>

// Reads the server's tree answer into its rows as its bytes arrive, so that neither the answer's text nor
// a parsed document of it is ever held whole: only the rows being made. The rows are those the same
// answer gives when read as a JSON document (treereader::read), and an answer is refused where reading
// it as a document fails.
class TreeStreamReader : public AnswerReader
{
public:
    TreeStreamReader();
    ~TreeStreamReader() override;
    TreeStreamReader(const TreeStreamReader &) = delete;
    TreeStreamReader &operator=(const TreeStreamReader &) = delete;

    bool read(const char *data, qsizetype size) override;
    bool finish() override;

    // The rows, after finish() succeeded; left empty once taken.
    treereader::RowTree takeRows() { return std::move(rows); }

    // Reads a whole answer, handed over in pieces of `piece` bytes as a network would (0: at once);
    // nullopt where it is no valid tree document.
    static std::optional<treereader::RowTree> readAll(const QByteArray &answer, qsizetype piece = 0);

private:
    class Parser;
    std::unique_ptr<Parser> parser;
    treereader::RowTree rows;
};
