#include "treestream.h"

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonDocument>

#include <yajl/yajl_parse.h>

#include <cstring>

namespace {

using namespace treereader;

// As deep as a JSON document read whole may nest its arrays and objects.
constexpr int kMaxNesting = 1024;

const std::pair<QLatin1StringView, ListKind> kLists[] = {
    {QLatin1StringView("groups"), ListKind::Groups},
    {QLatin1StringView("hosts"), ListKind::Hosts},
    {QLatin1StringView("plugins"), ListKind::Checks},
    {QLatin1StringView("ports"), ListKind::Ports},
};

std::optional<ListKind> listNamed(QLatin1StringView key)
{
    for (const auto &[name, kind] : kLists) {
        if (name == key)
            return kind;
    }
    return std::nullopt;
}

// Checks the bytes as they come for UTF-8 as strictly as a JSON document read whole does: the parser
// below lets overlong forms, surrogates and code points past U+10FFFF through. A sequence cut by the end
// of one piece is finished by the next.
class Utf8Check
{
public:
    bool add(const char *data, qsizetype size)
    {
        if (!carry.isEmpty()) {
            const qsizetype take = std::min(size, qsizetype(4 - carry.size()));
            carry.append(data, take);
            const qsizetype complete = completePart(carry.constData(), carry.size());
            if (complete == 0 && carry.size() < 4 && take == size)
                return true;
            if (complete == 0 || !QByteArrayView(carry.constData(), complete).isValidUtf8())
                return false;
            const qsizetype used = complete - (carry.size() - take);
            carry.clear();
            data += used;
            size -= used;
        }
        const qsizetype complete = completePart(data, size);
        if (!QByteArrayView(data, complete).isValidUtf8())
            return false;
        carry = QByteArray(data + complete, size - complete);
        return true;
    }

    bool atEnd() const { return carry.isEmpty(); }

private:
    // How many bytes from the start hold only whole sequences: the tail is a lead byte and fewer
    // continuation bytes than it announces.
    static qsizetype completePart(const char *data, qsizetype size)
    {
        for (qsizetype back = 1; back <= std::min<qsizetype>(3, size); ++back) {
            const auto byte = quint8(data[size - back]);
            if ((byte & 0xC0) == 0x80)
                continue;
            const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return length > back ? size - back : size;
        }
        return size;
    }

    QByteArray carry;
};

} // namespace

// Follows the parser's events: the four lists of the top-level object, each element's fields, and
// nothing below them but how deep they nest.
class TreeStreamReader::Parser
{
public:
    Parser() : handle(yajl_alloc(&kCallbacks, nullptr, this)) { records.tree.nodes.emplace_back(); }
    ~Parser() { yajl_free(handle); }
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;

    bool read(const char *data, qsizetype size)
    {
        if (failed || !utf8.add(data, size) || holdsLooseSpace(data, size))
            return fail();
        if (yajl_parse(handle, reinterpret_cast<const unsigned char *>(data), size_t(size)) != yajl_status_ok)
            return fail();
        noteLastByte(data, size);
        return true;
    }

    std::optional<RowTree> finish()
    {
        if (failed || !utf8.atEnd() || yajl_complete_parse(handle) != yajl_status_ok || !topWasObject ||
            lastByte != '}')
            return std::nullopt;
        return rowsOf(std::move(records));
    }

private:
    bool fail()
    {
        failed = true;
        return false;
    }

    // The parser takes vertical tabs and form feeds for white space, which JSON does not; inside a
    // string it refuses them as control characters, so wherever they stand the answer is refused.
    static bool holdsLooseSpace(const char *data, qsizetype size)
    {
        return std::memchr(data, '\f', size_t(size)) || std::memchr(data, '\v', size_t(size));
    }

    // The parser lets a token that the end cuts short pass after a whole object ("{}\""): an object
    // that stands alone ends in its closing brace, white space aside.
    void noteLastByte(const char *data, qsizetype size)
    {
        for (qsizetype i = size - 1; i >= 0; --i) {
            if (data[i] != ' ' && data[i] != '\t' && data[i] != '\n' && data[i] != '\r') {
                lastByte = data[i];
                return;
            }
        }
    }

    static Parser &of(void *context) { return *static_cast<Parser *>(context); }

    // Depth 1 is inside the top-level object, 2 inside one of its lists, 3 inside a list element.
    int opened(bool isObject)
    {
        switch (depth) {
        case 0:
            topWasObject = isObject;
            break;
        case 1:
            // An object where a list belongs reads as an empty list.
            if (isObject)
                list.reset();
            break;
        case 2:
            if (!list)
                break;
            if (isObject)
                beginElement();
            else
                plainElement(); // an array element reads as an empty object
            break;
        case 3:
            if (wanted())
                fields[size_t(*field)].kind = FieldValue::Container;
            break;
        default:
            break;
        }
        ++depth;
        return depth <= kMaxNesting;
    }

    int closed()
    {
        --depth;
        if (depth == 2 && element)
            endElement();
        else if (depth == 1)
            list.reset();
        return 1;
    }

    void beginElement()
    {
        fields = RecordFields();
        element = true;
        field.reset();
    }

    void endElement()
    {
        element = false;
        switch (*list) {
        case ListKind::Groups:
            records.groups.push_back(groupRecord(fields));
            break;
        case ListKind::Hosts:
            records.hosts.push_back(hostRow(texts, fields, newRow()));
            records.hosts.back().node = lastNode();
            break;
        case ListKind::Checks:
        case ListKind::Ports: {
            std::vector<LeafPlace> &places = *list == ListKind::Checks ? records.checks : records.ports;
            places.push_back(leafRow(texts, fields, *list, newRow()));
            places.back().node = lastNode();
            break;
        }
        }
    }

    // The rows are made where they stay, after the root; a list named again leaves its earlier rows
    // unplaced, and the tree made from the records drops them.
    RowContent &newRow() { return records.tree.nodes.emplace_back().row; }
    int lastNode() const { return int(records.tree.nodes.size() - 1); }

    // A list element that is a plain value reads as an empty object.
    void plainElement()
    {
        beginElement();
        endElement();
    }

    int key(const unsigned char *text, size_t length)
    {
        const QLatin1StringView name(reinterpret_cast<const char *>(text), qsizetype(length));
        if (depth == 1) {
            // The last of two equal keys counts, as in a document read whole.
            list = listNamed(name);
            if (list)
                clearList(*list);
        } else if (depth == 3 && element) {
            field = fieldNamed(name);
        }
        return 1;
    }

    void clearList(ListKind kind)
    {
        switch (kind) {
        case ListKind::Groups:
            records.groups.clear();
            break;
        case ListKind::Hosts:
            records.hosts.clear();
            break;
        case ListKind::Checks:
            records.checks.clear();
            break;
        case ListKind::Ports:
            records.ports.clear();
            break;
        }
    }

    // A plain value: a list element of its own, a field of an element, or nothing the rows read.
    int value(FieldValue &&read)
    {
        if (depth == 0)
            topWasObject = false;
        else if (depth == 1)
            list.reset();
        else if (depth == 2 && list)
            plainElement();
        else if (depth == 3 && element && field)
            fields[size_t(*field)] = std::move(read);
        return 1;
    }

    bool wanted() const { return depth == 3 && element && field; }

    static int onNull(void *context) { return of(context).plain(FieldValue::Null); }
    static int onBoolean(void *context, int truth)
    {
        return of(context).plain(truth ? FieldValue::True : FieldValue::False);
    }
    static int onNumber(void *context, const char *text, size_t length)
    {
        return of(context).number(text, qsizetype(length));
    }
    static int onString(void *context, const unsigned char *text, size_t length)
    {
        Parser &parser = of(context);
        FieldValue read;
        read.kind = FieldValue::String;
        if (parser.wanted())
            read.text = QString::fromUtf8(reinterpret_cast<const char *>(text), qsizetype(length));
        return parser.value(std::move(read));
    }
    static int onKey(void *context, const unsigned char *text, size_t length)
    {
        return of(context).key(text, length);
    }
    static int onStartMap(void *context) { return of(context).opened(true); }
    static int onStartArray(void *context) { return of(context).opened(false); }
    static int onEnd(void *context) { return of(context).closed(); }

    int plain(FieldValue::Kind kind)
    {
        FieldValue read;
        read.kind = kind;
        return value(std::move(read));
    }

    int number(const char *text, qsizetype length)
    {
        FieldValue read;
        read.kind = FieldValue::Number;
        if (!readNumber(text, length, read))
            return 0;
        return value(std::move(read));
    }

    // Most numbers are whole and short, read here at once; any other is read as a document read whole
    // reads it, which also refuses what it cannot hold.
    static bool readNumber(const char *text, qsizetype length, FieldValue &read)
    {
        const bool negative = length > 0 && text[0] == '-';
        const qsizetype digits = length - (negative ? 1 : 0);
        if (digits > 0 && digits <= 18 &&
            std::all_of(text + length - digits, text + length, [](char c) { return c >= '0' && c <= '9'; })) {
            qint64 integer = 0;
            for (qsizetype i = length - digits; i < length; ++i)
                integer = integer * 10 + (text[i] - '0');
            read.isInteger = true;
            read.integer = negative ? -integer : integer;
            read.number = double(read.integer);
            return true;
        }
        QByteArray wrapped = QByteArray(text, length).prepend('[').append(']');
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
        if (error.error != QJsonParseError::NoError)
            return false;
        read = FieldValue::fromJson(document.array().at(0));
        return true;
    }

    static const yajl_callbacks kCallbacks;

    yajl_handle handle;
    Utf8Check utf8;
    bool failed = false;
    bool topWasObject = false;
    char lastByte = 0; // the last byte read that is no white space
    int depth = 0;
    std::optional<ListKind> list; // the list whose array is open at depth 2
    bool element = false;         // an object element of that list is open at depth 3
    std::optional<Field> field;   // the field whose value comes next
    RecordFields fields;
    TextPool texts;
    SiteRecords records;
};

const yajl_callbacks TreeStreamReader::Parser::kCallbacks = {
    &Parser::onNull,   &Parser::onBoolean,  nullptr,        nullptr,        &Parser::onNumber,
    &Parser::onString, &Parser::onStartMap, &Parser::onKey, &Parser::onEnd, &Parser::onStartArray,
    &Parser::onEnd,
};

TreeStreamReader::TreeStreamReader() : parser(std::make_unique<Parser>()) {}

TreeStreamReader::~TreeStreamReader() = default;

bool TreeStreamReader::read(const char *data, qsizetype size)
{
    return parser->read(data, size);
}

bool TreeStreamReader::finish()
{
    std::optional<RowTree> read = parser->finish();
    parser.reset();
    if (!read)
        return false;
    rows = std::move(*read);
    return true;
}

std::optional<RowTree> TreeStreamReader::readAll(const QByteArray &answer, qsizetype piece)
{
    if (piece <= 0)
        piece = std::max<qsizetype>(1, answer.size());
    TreeStreamReader reader;
    for (qsizetype at = 0; at < answer.size(); at += piece) {
        if (!reader.read(answer.constData() + at, std::min(piece, answer.size() - at)))
            return std::nullopt;
    }
    if (!reader.finish())
        return std::nullopt;
    return reader.takeRows();
}
