#include "alarmview.h"

#include "apiclient.h"
#include "busy.h"
#include "icons.h"

#include <QBrush>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStringList>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int PageSize = 100;
// No log holds more alarms; a larger count from the server is shown as this
// one, so page numbers stay well within what the view counts pages in.
constexpr qint64 MaxTotal = 100000000000;
constexpr qint64 MaxPages = MaxTotal / PageSize;

const QStringList Columns = {
    QStringLiteral("Status"),        QStringLiteral("Enhet"),          QStringLiteral("Check"),
    QStringLiteral("Startad (UTC)"), QStringLiteral("Avslutad (UTC)"), QStringLiteral("Läge"),
    QStringLiteral("Notifierad"),    QStringLiteral("Kvitterad av"),   QStringLiteral("Kommentar"),
};

const char *const PageText = "Sida %1 / %2 (%3 larm)";
const QString FetchingPageText = QStringLiteral("Hämtar sida…");
const char *const OpenText = "pågår";

QStandardItem *cell(const QString &text)
{
    auto *item = new QStandardItem(text);
    item->setEditable(false);
    return item;
}

// The server sends null while an alarm is still open; a value of any other
// type says nothing we could show.
QString clearedText(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return QString::fromUtf8(OpenText);
    return value.toString();
}

QList<QStandardItem *> alarmRow(const QJsonObject &alarm)
{
    const QString status = alarm.value(QLatin1String("status")).toString();
    QStandardItem *statusCell = cell(status.toUpper());
    // The colour follows the word as the server sent it: the table of colours
    // knows only the lower-case words.
    statusCell->setForeground(QBrush(icons::statusColor(status)));
    return {
        statusCell,
        cell(alarm.value(QLatin1String("host_name")).toString()),
        cell(alarm.value(QLatin1String("target_name")).toString()),
        cell(alarm.value(QLatin1String("started_at")).toString()),
        cell(clearedText(alarm.value(QLatin1String("cleared_at")))),
        cell(alarm.value(QLatin1String("hard")).toBool() ? QStringLiteral("Hård") : QStringLiteral("Mjuk")),
        cell(alarm.value(QLatin1String("notified")).toBool() ? QStringLiteral("Ja") : QStringLiteral("Nej")),
        cell(alarm.value(QLatin1String("ack_by")).toString()),
        cell(alarm.value(QLatin1String("ack_comment")).toString()),
    };
}

// The server's count of matching alarms, within 0 and MaxTotal; a count too
// large for a whole number (1e300) is as large as any.
qint64 alarmTotal(const QJsonValue &value)
{
    if (value.isDouble() && value.toDouble() >= double(MaxTotal))
        return MaxTotal;
    return std::clamp(value.toInteger(0), qint64(0), MaxTotal);
}

} // namespace

AlarmLogView::AlarmLogView(ApiClient *api, QWidget *parent) : QWidget(parent), api(api)
{
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    layout->addLayout(row);

    searchEdit = new QLineEdit(this);
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    searchEdit->setPlaceholderText(QStringLiteral("Sök enhet/check…"));
    openOnlyBox = new QCheckBox(QStringLiteral("Endast öppna larm"), this);
    openOnlyBox->setObjectName(QStringLiteral("openOnlyBox"));
    auto *reloadButton = new QPushButton(QStringLiteral("Uppdatera"), this);
    reloadButton->setObjectName(QStringLiteral("reloadButton"));
    prevButton = new QPushButton(QStringLiteral("\u25C0"), this);
    prevButton->setObjectName(QStringLiteral("prevButton"));
    pageLabel = new QLabel(this);
    pageLabel->setObjectName(QStringLiteral("pageLabel"));
    // Errors carry the server's own text: shown as it is, never read as markup.
    pageLabel->setTextFormat(Qt::PlainText);
    nextButton = new QPushButton(QStringLiteral("\u25B6"), this);
    nextButton->setObjectName(QStringLiteral("nextButton"));

    row->addWidget(searchEdit);
    row->addWidget(openOnlyBox);
    row->addWidget(reloadButton);
    row->addStretch(1);
    row->addWidget(prevButton);
    row->addWidget(pageLabel);
    row->addWidget(nextButton);

    // Each load blocks the window, so typing alone must not fetch anything.
    connect(searchEdit, &QLineEdit::returnPressed, this, &AlarmLogView::reload);
    connect(openOnlyBox, &QCheckBox::toggled, this, &AlarmLogView::reload);
    connect(reloadButton, &QPushButton::clicked, this, &AlarmLogView::reload);
    connect(prevButton, &QPushButton::clicked, this, [this] { go(-1); });
    connect(nextButton, &QPushButton::clicked, this, [this] { go(1); });

    model = new QStandardItemModel(this);
    view = new QTreeView(this);
    view->setObjectName(QStringLiteral("alarmTable"));
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setAlternatingRowColors(true);
    // Rows keep the server's order: newest first, as the pages are cut.
    view->setSortingEnabled(false);
    layout->addWidget(view);
}

AlarmLogView::~AlarmLogView() = default;

void AlarmLogView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!loaded)
        reload();
}

void AlarmLogView::go(int delta)
{
    page = int(std::clamp(qint64(page) + delta, qint64(1), MaxPages));
    reload();
}

void AlarmLogView::reload()
{
    QJsonObject document;
    try {
        const BusyIndicator busy(pageLabel, FetchingPageText);
        document = api->alarmlog(page, PageSize, openOnlyBox->isChecked(), searchEdit->text().trimmed());
    } catch (const ApiError &error) {
        // The rows of the last good page stay, so the user keeps what was read.
        pageLabel->setText(error.message);
        return;
    }
    showPage(document);
}

void AlarmLogView::showPage(const QJsonObject &document)
{
    loaded = true;

    const qint64 total = alarmTotal(document.value(QLatin1String("total")));
    const qint64 pages = total <= PageSize ? 1 : (total - 1) / PageSize + 1;
    if (page > pages)
        page = int(pages);
    // The page the server names is shown, also one past the end, but never
    // one that cannot be.
    const qint64 answered =
        std::clamp(document.value(QLatin1String("page")).toInteger(page), qint64(1), MaxPages);
    pageLabel->setText(QString::fromUtf8(PageText).arg(answered).arg(pages).arg(total));

    model->clear();
    model->setHorizontalHeaderLabels(Columns);
    // A page shows one page of alarms, however many the server sent.
    const QJsonArray alarms = document.value(QLatin1String("items")).toArray();
    for (qsizetype i = 0; i < std::min<qsizetype>(alarms.size(), PageSize); ++i)
        model->appendRow(alarmRow(alarms.at(i).toObject()));
    for (int column = 0; column < Columns.size(); ++column)
        view->resizeColumnToContents(column);
}
