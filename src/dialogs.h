#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

class QComboBox;
class QLineEdit;
class QWidget;

// ---- Details of an item action ---------------------------------------------
// They only collect what the user entered; the caller sends it.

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
