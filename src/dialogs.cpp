/*
 * Builds the metric chart window, the prompts for acknowledging an alarm and for do-not-disturb,
 * and the settings form. The chart works in two background steps: loadLabels() fills the metric
 * box, then reload() fetches the chosen series, and does so again when the metric or the period
 * changes. Each fetch takes a new requestSeq, and only the answer with the latest number reaches
 * the chart. seriesLoaded() reads the times, scales the values and swaps in a freshly built
 * QChart. The other dialogs hold the user's input in their widgets until it is read or saved after
 * the dialog closes.
 */
#include "dialogs.h"

#include "apiclient.h"
#include "apiworker.h"
#include "charttrace.h"
#include "icons.h"
#include "poller.h"
#include "settings.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHash>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QLegend>
#include <QLineEdit>
#include <QLineSeries>
#include <QPen>
#include <QPointF>
#include <QSpinBox>
#include <QTime>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

// ---------------------------------------------------------------------------
// Metric charts
// ---------------------------------------------------------------------------

namespace {

constexpr int ChartWidth = 860;
constexpr int ChartHeight = 480;
constexpr double SeriesPenWidth = 1.6;
// Periods up to a day show the clock only; longer ones need the day too.
constexpr int ClockOnlyHours = 24;
// An index into ChartDialog::HoursChoices, counted from 0, so it selects 24 hours; it has to
// follow if that list is reordered.
constexpr int DefaultPeriodIndex = 2;
// A month at one-minute resolution, the longest series a server records,
// holds 43 200 points; every drawn point costs the chart far more than its
// bytes in the answer, so a longer series is cut here.
constexpr qsizetype MaxSeriesPoints = 100000;

const QString BitRateUnit = QStringLiteral("bps");
const QString TitleText = QStringLiteral("Graf – %1");
const QString LoadingLabelsText = QStringLiteral("⏳ Hämtar mätvärden…");
const QString LoadingSeriesText = QStringLiteral("⏳ Hämtar grafdata…");
const QString NoLabelsText = QStringLiteral("Inga mätvärden för den här checken.");

// Reads exactly two characters, so the caller must have checked the length. "07" gives 7, while
// "4x" gives -1, as does a digit outside ASCII.
int twoDigits(const QChar *text)
{
    const int high = text[0].unicode() - '0';
    const int low = text[1].unicode() - '0';
    if (high < 0 || high > 9 || low < 0 || low > 9)
        return -1;
    return high * 10 + low;
}

// Turns "yyyy-MM-dd HH:mm:ss" of the local time zone into milliseconds since
// the epoch. A series of a month holds tens of thousands of such texts, and
// the toolkit's general format parser and time-zone lookup per point would
// cost many times the parse of the whole document; so the digits are read
// here, and the zone's offset is looked up once per local day when it is the
// same at both ends of the day, else once per local hour (offsets only change
// on whole hours, and at most once a day).
class LocalTimeReader
{
public:
    std::optional<qint64> msecs(const QString &text)
    {
        // The fixed length comes first, because the reads below index up to position 18 without
        // further checks. Text of another length or with other separators yields nullopt, and the
        // caller leaves that point out.
        if (text.size() != 19)
            return std::nullopt;
        const QChar *c = text.constData();
        if (c[4] != QLatin1Char('-') || c[7] != QLatin1Char('-') || c[10] != QLatin1Char(' ') ||
            c[13] != QLatin1Char(':') || c[16] != QLatin1Char(':'))
            return std::nullopt;
        const int century = twoDigits(c);
        const int yearInCentury = twoDigits(c + 2);
        const int month = twoDigits(c + 5);
        const int day = twoDigits(c + 8);
        const int hour = twoDigits(c + 11);
        const int minute = twoDigits(c + 14);
        const int second = twoDigits(c + 17);
        if (century < 0 || yearInCentury < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
            return std::nullopt;
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
        const QDate date(century * 100 + yearInCentury, month, day);
        if (!date.isValid())
            return std::nullopt;

        const qint64 dayNumber = date.toJulianDay();
        // The result is cached even when it is nullopt, so a day on which the offset changes is
        // examined once and its points then go straight to the hourly lookup.
        if (dayNumber != cachedDay) {
            cachedDay = dayNumber;
            cachedDayOffset = steadyOffsetMs(date);
        }
        // The largest clock time, 23:59:59, gives 86 399 000, so the int arithmetic cannot
        // overflow. As an example of the sum below, 1970-01-02 01:00:00 at one hour ahead of UTC
        // is 1 day (86 400 000) plus 3 600 000 minus 3 600 000, which is 86 400 000.
        const qint64 clockMs = (hour * 3600 + minute * 60 + second) * 1000;
        if (cachedDayOffset)
            return (dayNumber - EpochJulianDay) * DayMs + clockMs - *cachedDayOffset;

        // Day and hour in one number, so the same hour on two days cannot share a cache entry.
        // With this key unchanged, a point costs only the minutes and seconds added to the cached
        // start.
        const qint64 hourKey = dayNumber * 24 + hour;
        if (hourKey != cachedHourKey) {
            // An hour whose start Qt does not accept as a valid local time drops the point and
            // leaves the cache as it was.
            const QDateTime start(date, QTime(hour, 0));
            if (!start.isValid())
                return std::nullopt;
            cachedHourKey = hourKey;
            cachedHourStart = start.toMSecsSinceEpoch();
        }
        return cachedHourStart + (minute * 60 + second) * 1000;
    }

private:
    static constexpr qint64 EpochJulianDay = 2440588; // 1970-01-01
    static constexpr qint64 DayMs = 24 * 3600 * 1000;

    // The zone's offset from UTC for the whole local day, when it is the same
    // at its start and at the start of the next.
    static std::optional<qint64> steadyOffsetMs(const QDate &date)
    {
        const QDateTime start(date, QTime(0, 0));
        const QDateTime end(date.addDays(1), QTime(0, 0));
        // A day that starts one hour ahead of UTC and ends two hours ahead has no single offset,
        // so it returns nullopt and msecs() goes by the hour instead.
        if (!start.isValid() || !end.isValid() || start.offsetFromUtc() != end.offsetFromUtc())
            return std::nullopt;
        return qint64(start.offsetFromUtc()) * 1000;
    }

    // No date that msecs() accepts has a negative day number, so -1 means nothing is cached yet.
    qint64 cachedDay = -1;
    std::optional<qint64> cachedDayOffset;
    qint64 cachedHourKey = -1;
    qint64 cachedHourStart = 0;
};

} // namespace

// The largest absolute value decides, so a deep negative swing scales the series as a positive one
// would. The values are not changed; the caller divides them by the returned divisor.
QPair<double, QString> scaleSeries(const QList<double> &values, const QString &unit)
{
    if (values.isEmpty())
        return {1, unit};
    double largest = 0;
    for (double value : values)
        largest = std::max(largest, std::abs(value));

    QStringList ladder;
    if (unit == BitRateUnit) {
        // Bit rates are relabelled even when they need no scaling: 500 "bps" becomes divisor 1 and
        // "bit/s". Other units keep their own text below 1000 and get a prefix from there on, so
        // 1500 "B" leads to divisor 1000 and "kB".
        ladder = {QStringLiteral("bit/s"), QStringLiteral("kbit/s"), QStringLiteral("Mbit/s"),
                  QStringLiteral("Gbit/s"), QStringLiteral("Tbit/s")};
    } else if (largest >= 1000) {
        ladder = {unit, QLatin1Char('k') + unit, QLatin1Char('M') + unit, QLatin1Char('G') + unit,
                  QLatin1Char('T') + unit};
    } else {
        return {1, unit};
    }

    // 2 500 000 goes to 2500 and then 2.5, which leaves step 2 and divisor 1 000 000. The limit of
    // 4 is the last index of the five-entry ladder, so 5e15 bps stays at 5000 "Tbit/s" instead of
    // running off the end.
    int step = 0;
    double divisor = 1;
    while (step < 4 && largest >= 1000) {
        largest /= 1000;
        divisor *= 1000;
        ++step;
    }
    return {divisor, ladder.at(step)};
}

const QList<QPair<int, QString>> ChartDialog::HoursChoices = {
    {1, QStringLiteral("1 timme")},   {8, QStringLiteral("8 timmar")},   {24, QStringLiteral("24 timmar")},
    {168, QStringLiteral("7 dagar")}, {720, QStringLiteral("30 dagar")},
};

ChartDialog::ChartDialog(const ServerAccess &access, const TargetRecord &target, QWidget *parent)
    : QDialog(parent), access(access), target(target)
{
    setWindowTitle(TitleText.arg(target.name));
    resize(ChartWidth, ChartHeight);

    auto *layout = new QVBoxLayout(this);
    auto *choices = new QHBoxLayout;
    layout->addLayout(choices);
    metricBox = new QComboBox(this);
    metricBox->setObjectName(QStringLiteral("metricBox"));
    periodBox = new QComboBox(this);
    periodBox->setObjectName(QStringLiteral("periodBox"));
    choices->addWidget(new QLabel(QStringLiteral("Metric:"), this));
    choices->addWidget(metricBox);
    choices->addWidget(new QLabel(QStringLiteral("Tidsperiod:"), this));
    choices->addWidget(periodBox);
    choices->addStretch();

    chartView = new QChartView(this);
    chartView->setObjectName(QStringLiteral("chartView"));
    chartView->setRenderHint(QPainter::Antialiasing);
    layout->addWidget(chartView);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // Errors carry the server's own text: shown as it is, never read as markup.
    statusLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(statusLabel);

    // The hours are stored as item data, and reload() and seriesLoaded() read them from there, so
    // the labels can be reworded freely.
    for (const auto &[hours, label] : HoursChoices)
        periodBox->addItem(label, hours);
    periodBox->setCurrentIndex(DefaultPeriodIndex);

    // Connected only now, so that filling the selectors asks the server for nothing.
    connect(metricBox, &QComboBox::currentIndexChanged, this, &ChartDialog::reload);
    connect(periodBox, &QComboBox::currentIndexChanged, this, &ChartDialog::reload);

    loadLabels();
}

// Despite its name this sets the status line to whatever it is given: progress, the message of a
// failed call, or an empty string once a series has arrived.
void ChartDialog::setLoading(const QString &text)
{
    statusLabel->setText(text);
}

void ChartDialog::loadLabels()
{
    setLoading(LoadingLabelsText);
    metricBox->setEnabled(false);
    // The ids are copied so that the job captures no pointer to the dialog, which may be closed
    // while the call runs. The results come back through connections with the dialog as receiver,
    // and Qt cuts those when it is destroyed.
    const int hostId = target.hostId;
    const int pluginId = target.pluginId;
    const int portId = target.portId;
    auto *worker = new ApiWorker(
        [hostId, pluginId, portId](ApiClient &client) {
            return QJsonValue(client.metricLabels(hostId, pluginId, portId));
        },
        access);
    connect(worker, &ApiWorker::done, this, &ChartDialog::labelsLoaded);
    connect(worker, &ApiWorker::failed, this, &ChartDialog::setLoading);
    worker->startTracked();
}

void ChartDialog::labelsLoaded(const QJsonValue &document)
{
    metricBox->setEnabled(true);
    // Adding the first item to an empty combo box selects it and would start a fetch through
    // currentIndexChanged. With signals blocked, the explicit reload() below is the only one.
    const bool wasBlocked = metricBox->blockSignals(true);
    metricBox->clear();
    // A missing or mistyped "labels" turns into an empty array, so it ends in the same message as
    // a check without metrics.
    const QJsonArray labels = document.toObject().value(QLatin1String("labels")).toArray();
    for (const QJsonValue &label : labels)
        metricBox->addItem(label.toString());
    if (metricBox->count() > 0)
        reload();
    else
        setLoading(NoLabelsText);
    metricBox->blockSignals(wasBlocked);
}

void ChartDialog::reload()
{
    const QString label = metricBox->currentText();
    if (label.isEmpty())
        return;
    const int hours = periodBox->currentData().toInt();
    setLoading(LoadingSeriesText);
    // Each request remembers its own number. If 7 days is asked for as number 3 and 30 days as
    // number 4, both the answer and the error of number 3 are ignored, whichever arrives first.
    const int seq = ++requestSeq;
    const int hostId = target.hostId;
    const int pluginId = target.pluginId;
    const int portId = target.portId;
    auto *worker = new ApiWorker(
        [hostId, pluginId, portId, label, hours](ApiClient &client) {
            return QJsonValue(client.metricSeries(hostId, pluginId, portId, label, hours));
        },
        access);
    connect(worker, &ApiWorker::done, this,
            [this, seq](const QJsonValue &document) { seriesLoaded(seq, document); });
    connect(worker, &ApiWorker::failed, this, [this, seq](const QString &message) {
        if (seq == requestSeq)
            setLoading(message);
    });
    worker->startTracked();
}

void ChartDialog::seriesLoaded(int seq, const QJsonValue &document)
{
    if (seq != requestSeq)
        return;
    // The boxes still show what was asked for: changing either one runs reload(), which raises
    // requestSeq and would have made this answer stale.
    const QString label = metricBox->currentText();
    const int hours = periodBox->currentData().toInt();
    setLoading(QString());

    const QJsonObject series = document.toObject();
    const QJsonArray points = series.value(QLatin1String("points")).toArray();
    QList<qint64> times;
    QList<double> values;
    times.reserve(std::min(points.size(), MaxSeriesPoints));
    values.reserve(std::min(points.size(), MaxSeriesPoints));
    LocalTimeReader reader;
    for (const QJsonValue &entry : points) {
        // The limit counts accepted points, not entries, so skipped entries do not use it up. The
        // points kept are those that come first in the answer.
        if (times.size() == MaxSeriesPoints)
            break;
        const QJsonObject point = entry.toObject();
        const QJsonValue time = point.value(QLatin1String("t"));
        const QJsonValue value = point.value(QLatin1String("v"));
        // An entry without a "v" is left out, while a value that is there but is not a number
        // counts as 0. times and values are appended to together, so one index serves both lists
        // below.
        if (!time.isString() || value.isUndefined())
            continue;
        const std::optional<qint64> msecs = reader.msecs(time.toString());
        if (!msecs)
            continue;
        times.append(*msecs);
        values.append(value.toDouble(0));
    }

    // The series is scaled as a whole, so that all points share one divisor and one unit text.
    const auto [divisor, unitText] = scaleSeries(values, series.value(QLatin1String("unit")).toString());

    auto *line = new QLineSeries;
    // The chart draws names and titles as rich text; the server's texts are
    // shown as they are, never read as markup (nor as images to load).
    line->setName(unitText.isEmpty() ? label.toHtmlEscaped()
                                     : QStringLiteral("%1 (%2)").arg(label, unitText).toHtmlEscaped());
    QPen pen = line->pen();
    pen.setColor(icons::statusColor(QStringLiteral("ok")));
    pen.setWidthF(SeriesPenWidth);
    line->setPen(pen);

    // Handed over whole: appending point by point makes the series signal
    // each point, which costs many times the rest of the drawing.
    QList<QPointF> plotted;
    plotted.reserve(times.size());
    double largest = 0;
    for (qsizetype i = 0; i < times.size(); ++i) {
        const double y = values.at(i) / divisor;
        // Tracked after the division, because the axis below is in the scaled unit.
        largest = i == 0 ? y : std::max(largest, y);
        plotted.append(QPointF(double(times.at(i)), y));
    }
    line->replace(plotted);

    auto *timeAxis = new QDateTimeAxis;
    timeAxis->setFormat(hours <= ClockOnlyHours ? QStringLiteral("HH:mm") : QStringLiteral("MM-dd HH:mm"));

    auto *valueAxis = new QValueAxis;
    if (!unitText.isEmpty())
        valueAxis->setTitleText(unitText.toHtmlEscaped());
    // The top gets a tenth of headroom: a largest value of 2.5 gives an axis from 0 to 2.75 with
    // one decimal, and 250 gives 0 to 275 without decimals. A series of zeros gets 0 to 1, since a
    // range of 0 to 0 would have no height. Without points the axis keeps its defaults.
    if (!plotted.isEmpty()) {
        valueAxis->setRange(0, largest > 0 ? largest * 1.1 : 1);
        valueAxis->setLabelFormat(largest < 100 ? QStringLiteral("%.1f") : QStringLiteral("%.0f"));
    }

    // Axes first, then the series, then the attachments: the chart lays out
    // a long series fewer times in this order than adding each axis after it.
    auto *chart = new QChart;
    // The chart takes ownership of the axes and the series, which is why they are made without a
    // parent. attachAxis() works only once both sides belong to the same chart.
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(valueAxis, Qt::AlignLeft);
    chart->addSeries(line);
    line->attachAxis(timeAxis);
    line->attachAxis(valueAxis);

    chart->legend()->setVisible(true);
    // The view does not delete the chart it let go of.
    QChart *previous = chartView->chart();
    // The old chart was fetched before this call, as the view forgets it here, and is deleted only
    // after the view has moved on to the new one.
    ChartTrace::showOn(chartView, chart, line);
    delete previous;
}

// ---------------------------------------------------------------------------
// Details of an item action
// ---------------------------------------------------------------------------

const QList<QPair<QString, int>> DndDialog::Presets{
    {QStringLiteral("1 timme"), 60},     {QStringLiteral("4 timmar"), 240},
    {QStringLiteral("8 timmar"), 480},   {QStringLiteral("24 timmar"), 1440},
    {QStringLiteral("Tills vidare"), 0},
};

// Returns the trimmed comment. A cancelled dialog and an empty comment both give an empty string,
// so a caller that must tell them apart has to pass `ok`; it may be null otherwise.
QString askAckComment(QWidget *parent, const QString &name, bool *ok)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Kvittera larm"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setLabelText(QStringLiteral("Kvittera %1.\nKommentar (valfri):").arg(name));
    // The name is the server's text: shown as it is, never read as markup.
    for (QLabel *label : dialog.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    const bool confirmed = dialog.exec() == QDialog::Accepted;
    if (ok)
        *ok = confirmed;
    return confirmed ? dialog.textValue().trimmed() : QString();
}

DndDialog::DndDialog(const QString &name, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Stör ej – %1").arg(name));
    auto *form = new QFormLayout(this);
    lengthBox = new QComboBox(this);
    lengthBox->setObjectName(QStringLiteral("lengthBox"));
    // Only the label goes into the box, in the order of Presets, so the row number is also the
    // index into Presets that minutes() relies on. Sorting or inserting rows here alone would pair
    // labels with the wrong lengths.
    for (const auto &preset : Presets)
        lengthBox->addItem(preset.first);
    lengthBox->setCurrentIndex(0);
    form->addRow(QStringLiteral("Längd"), lengthBox);
    reasonEdit = new QLineEdit(this);
    reasonEdit->setObjectName(QStringLiteral("reasonEdit"));
    form->addRow(QStringLiteral("Anledning (valfri)"), reasonEdit);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

DndDialog::~DndDialog() = default;

int DndDialog::minutes() const
{
    // Row 1, "4 timmar", gives 240. The bounds check covers the -1 that a combo box reports when
    // nothing is selected.
    const int index = lengthBox->currentIndex();
    return index >= 0 && index < Presets.size() ? Presets.at(index).second : 0;
}

QString DndDialog::reason() const
{
    return reasonEdit->text().trimmed();
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

namespace {

// Taken from the poller, so the form cannot offer an interval below the minimum the poller
// declares.
constexpr int MinRefreshSeconds = PollerThread::MinimumIntervalSeconds;
constexpr int MaxRefreshSeconds = 300;

} // namespace

SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent)
    , softAlarmBox(
          new QCheckBox(QStringLiteral("Larma redan vid mjuka larm (försök 1/3, innan mail skickas)"), this))
    , criticalOnlyBox(new QCheckBox(QStringLiteral("Avisera bara om nya kritiska larm"), this))
    , fontBox(new QFontComboBox(this))
    , fontSizeBox(new QSpinBox(this))
    , refreshBox(new QSpinBox(this))
{
    setWindowTitle(QStringLiteral("Inställningar – Tevra GUI"));
    softAlarmBox->setObjectName(QStringLiteral("softAlarmBox"));
    criticalOnlyBox->setObjectName(QStringLiteral("criticalOnlyBox"));
    fontBox->setObjectName(QStringLiteral("fontBox"));
    fontSizeBox->setObjectName(QStringLiteral("fontSizeBox"));
    refreshBox->setObjectName(QStringLiteral("refreshBox"));

    softAlarmBox->setChecked(settings::alarmOnSoft());
    criticalOnlyBox->setChecked(settings::notifyCriticalOnly());
    // Without a stored family the box keeps the family it starts with, and
    // OK stores that one.
    const QString family = settings::fontFamily();
    if (!family.isEmpty())
        fontBox->setCurrentFont(QFont(family));
    // The special text is shown in place of the smallest value, so 0 reads as the system default
    // and is saved as 0.
    fontSizeBox->setRange(0, settings::MaxFontSize);
    fontSizeBox->setSpecialValueText(QStringLiteral("Systemets standard"));
    fontSizeBox->setValue(settings::fontSize());
    // The range must be set before the value, because a spin box clamps what it is given and
    // starts with 0 to 99: a stored 120 would turn into 99. A stored value above 300 shows as 300,
    // and save() then writes 300.
    refreshBox->setRange(MinRefreshSeconds, MaxRefreshSeconds);
    refreshBox->setSuffix(QStringLiteral(" s"));
    refreshBox->setValue(settings::refreshSeconds());

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *form = new QFormLayout(this);
    form->addRow(QStringLiteral("Larmtröskel"), softAlarmBox);
    form->addRow(QStringLiteral("Aviseringar"), criticalOnlyBox);
    form->addRow(QStringLiteral("Font"), fontBox);
    form->addRow(QStringLiteral("Fontstorlek"), fontSizeBox);
    form->addRow(QStringLiteral("Uppdateringsintervall"), refreshBox);
    form->addRow(buttons);
}

SettingsDialog::~SettingsDialog() = default;

// Writes every field whether or not it was changed, so values that were clamped or filled in when
// the form was built are stored too.
void SettingsDialog::save()
{
    settings::setAlarmOnSoft(softAlarmBox->isChecked());
    settings::setNotifyCriticalOnly(criticalOnlyBox->isChecked());
    settings::setFont(fontBox->currentFont().family(), fontSizeBox->value());
    settings::setRefreshSeconds(refreshBox->value());
}
