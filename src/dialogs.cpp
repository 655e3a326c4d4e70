#include "dialogs.h"

#include "settings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QSpinBox>

namespace {

constexpr int MaxFontSize = 24;
constexpr int MinRefreshSeconds = 5;
constexpr int MaxRefreshSeconds = 300;

} // namespace

SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent)
    , softAlarmBox(
          new QCheckBox(QStringLiteral("Larma redan vid mjuka larm (försök 1/3, innan mail skickas)"), this))
    , fontBox(new QFontComboBox(this))
    , fontSizeBox(new QSpinBox(this))
    , refreshBox(new QSpinBox(this))
{
    setWindowTitle(QStringLiteral("Inställningar – Tevra GUI"));
    softAlarmBox->setObjectName(QStringLiteral("softAlarmBox"));
    fontBox->setObjectName(QStringLiteral("fontBox"));
    fontSizeBox->setObjectName(QStringLiteral("fontSizeBox"));
    refreshBox->setObjectName(QStringLiteral("refreshBox"));

    softAlarmBox->setChecked(settings::alarmOnSoft());
    // Without a stored family the box keeps the family it starts with, and
    // OK stores that one.
    const QString family = settings::fontFamily();
    if (!family.isEmpty())
        fontBox->setCurrentFont(QFont(family));
    fontSizeBox->setRange(0, MaxFontSize);
    fontSizeBox->setSpecialValueText(QStringLiteral("Systemets standard"));
    fontSizeBox->setValue(settings::fontSize());
    refreshBox->setRange(MinRefreshSeconds, MaxRefreshSeconds);
    refreshBox->setSuffix(QStringLiteral(" s"));
    refreshBox->setValue(settings::refreshSeconds());

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *form = new QFormLayout(this);
    form->addRow(QStringLiteral("Larmtröskel"), softAlarmBox);
    form->addRow(QStringLiteral("Font"), fontBox);
    form->addRow(QStringLiteral("Fontstorlek"), fontSizeBox);
    form->addRow(QStringLiteral("Uppdateringsintervall"), refreshBox);
    form->addRow(buttons);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::save()
{
    settings::setAlarmOnSoft(softAlarmBox->isChecked());
    settings::setFont(fontBox->currentFont().family(), fontSizeBox->value());
    settings::setRefreshSeconds(refreshBox->value());
}
