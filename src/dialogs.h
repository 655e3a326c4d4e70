#pragma once

#include <QDialog>

class QCheckBox;
class QFontComboBox;
class QSpinBox;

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
    QFontComboBox *fontBox;
    QSpinBox *fontSizeBox;
    QSpinBox *refreshBox;
};
