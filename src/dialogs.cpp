#include "dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QLineEdit>

// ---- Details of an item action ---------------------------------------------

const QList<QPair<QString, int>> DndDialog::Presets{
    {QStringLiteral("1 timme"), 60},     {QStringLiteral("4 timmar"), 240},
    {QStringLiteral("8 timmar"), 480},   {QStringLiteral("24 timmar"), 1440},
    {QStringLiteral("Tills vidare"), 0},
};

QString askAckComment(QWidget *parent, const QString &name, bool *ok)
{
    bool confirmed = false;
    const QString comment =
        QInputDialog::getText(parent, QStringLiteral("Kvittera larm"),
                              QStringLiteral("Kvittera %1.\nKommentar (valfri):").arg(name),
                              QLineEdit::Normal, QString(), &confirmed);
    if (ok)
        *ok = confirmed;
    return confirmed ? comment.trimmed() : QString();
}

DndDialog::DndDialog(const QString &name, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Stör ej – %1").arg(name));
    auto *form = new QFormLayout(this);
    lengthBox = new QComboBox(this);
    lengthBox->setObjectName(QStringLiteral("lengthBox"));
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
    const int index = lengthBox->currentIndex();
    return index >= 0 && index < Presets.size() ? Presets.at(index).second : 0;
}

QString DndDialog::reason() const
{
    return reasonEdit->text().trimmed();
}
