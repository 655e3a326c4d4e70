#pragma once

#include "apiclient.h"
#include "targetrecord.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariant>

class QChartView;
class QCheckBox;
class QComboBox;
class QFontComboBox;
class QJsonValue;
class QLabel;
class QLineEdit;
class QSpinBox;
class QWidget;

// ---------------------------------------------------------------------------
// Metric charts
// ---------------------------------------------------------------------------

// The divisor (a power of 1000) and the unit text that make a series'
// largest value readable: 2.5 "Mbit/s" rather than 2500000 "bps".
QPair<double, QString> scaleSeries(const QList<double> &values, const QString &unit);

// A check's or a switch port's recorded metrics as a line chart. Every server
// call runs in the background; answers that come after the user has moved on
// are dropped.
class ChartDialog : public QDialog
{
    Q_OBJECT
public:
    // Period lengths in hours with their labels, in the order offered.
    static const QList<QPair<int, QString>> HoursChoices;

    // `access` lets each background call make its own client.
    ChartDialog(const ServerAccess &access, const TargetRecord &target, QWidget *parent);

    void setLoading(const QString &text);
    void loadLabels();
    void labelsLoaded(const QJsonValue &document);
    void reload();
    void seriesLoaded(int seq, const QJsonValue &document);

private:
    const ServerAccess access;
    TargetRecord target;
    QComboBox *metricBox = nullptr;
    QComboBox *periodBox = nullptr;
    QChartView *chartView = nullptr;
    QLabel *statusLabel = nullptr;
    int requestSeq = 0;
};

// ---------------------------------------------------------------------------
// Details of an item action: they only collect what the user entered; the
// caller sends it.
// ---------------------------------------------------------------------------

// The comment for acknowledging the alarm of the item called `name`; `*ok`
// tells whether the user confirmed. An empty comment is a valid answer.
QString askAckComment(QWidget *parent, const QString &name, bool *ok);

// The length and reason of a do-not-disturb period for the item called `name`.
class DndDialog : public QDialog
{
    Q_OBJECT
public:
    // The choices of length, in the order shown: label and minutes, 0 for an
    // open-ended period.
    static const QList<QPair<QString, int>> Presets;

    DndDialog(const QString &name, QWidget *parent);
    ~DndDialog() override;

    int minutes() const;
    QString reason() const;

private:
    QComboBox *lengthBox;
    QLineEdit *reasonEdit;
};

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

// The user's own settings: soft alarms in the tray, the font and the poll
// interval. Filled from the settings store when built; writes only in save(),
// which the window calls after OK, and applying the values is the window's job.
class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget *parent);
    ~SettingsDialog() override;

    void save();

private:
    QCheckBox *softAlarmBox;
    QCheckBox *criticalOnlyBox;
    QFontComboBox *fontBox;
    QSpinBox *fontSizeBox;
    QSpinBox *refreshBox;
};
