#include "dialogs.h"
#include "testmain.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace {

// Runs `answer` on the first modal dialog that shows while `run` runs; the
// dialog may come only after the call has started, so it looks again every few
// milliseconds.
template <typename Dialog>
bool answerDialog(const std::function<void(Dialog *)> &answer, const std::function<void()> &run)
{
    bool answered = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        if (answered || !dialog || !dialog->isVisible())
            return;
        answered = true;
        answer(dialog);
    });
    poll.start();
    run();
    return answered;
}

QString formLabel(const QFormLayout *form, int row)
{
    const QLayoutItem *item = form->itemAt(row, QFormLayout::LabelRole);
    const auto *label = item ? qobject_cast<const QLabel *>(item->widget()) : nullptr;
    return label ? label->text() : QString();
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dndPresets();
    void dndDialogLayout();
    void dndDialogAnswers_data();
    void dndDialogAnswers();
    void dndDialogButtons_data();
    void dndDialogButtons();
    void ackComment_data();
    void ackComment();
};

void TestDialogs::dndPresets()
{
    const QList<QPair<QString, int>> expected{{QStringLiteral("1 timme"), 60},
                                              {QStringLiteral("4 timmar"), 240},
                                              {QStringLiteral("8 timmar"), 480},
                                              {QStringLiteral("24 timmar"), 1440},
                                              {QStringLiteral("Tills vidare"), 0}};
    QCOMPARE(DndDialog::Presets, expected);
}

void TestDialogs::dndDialogLayout()
{
    QWidget parent;
    DndDialog dialog(QStringLiteral("web1"), &parent);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Stör ej – web1"));
    QCOMPARE(dialog.parentWidget(), &parent);

    auto *form = qobject_cast<QFormLayout *>(dialog.layout());
    QVERIFY(form);
    QCOMPARE(form->rowCount(), 3);
    QCOMPARE(formLabel(form, 0), QStringLiteral("Längd"));
    QCOMPARE(formLabel(form, 1), QStringLiteral("Anledning (valfri)"));
    auto *lengths = qobject_cast<QComboBox *>(form->itemAt(0, QFormLayout::FieldRole)->widget());
    auto *reason = qobject_cast<QLineEdit *>(form->itemAt(1, QFormLayout::FieldRole)->widget());
    QVERIFY(lengths && reason);
    QStringList shown;
    for (int i = 0; i < lengths->count(); ++i) {
        shown << lengths->itemText(i);
        QVERIFY(!lengths->itemData(i).isValid());
    }
    QCOMPARE(shown, QStringList({"1 timme", "4 timmar", "8 timmar", "24 timmar", "Tills vidare"}));
    QCOMPARE(lengths->currentIndex(), 0);
    QVERIFY(reason->text().isEmpty());
    // The buttons take the whole width of the last row.
    auto *buttons = qobject_cast<QDialogButtonBox *>(form->itemAt(2, QFormLayout::SpanningRole)->widget());
    QVERIFY(buttons);
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    DndDialog unnamed(QStringLiteral("?"), nullptr);
    QCOMPARE(unnamed.windowTitle(), QStringLiteral("Stör ej – ?"));
}

void TestDialogs::dndDialogAnswers_data()
{
    QTest::addColumn<int>("choice"); // -2: untouched
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("untouched: an hour, no reason") << -2 << QString() << 60 << QString();
    QTest::newRow("8 timmar") << 2 << QString() << 480 << QString();
    QTest::newRow("24 timmar") << 3 << QString() << 1440 << QString();
    QTest::newRow("until further notice") << 4 << QString() << 0 << QString();
    QTest::newRow("no choice at all") << -1 << QString() << 0 << QString();
    QTest::newRow("only spaces is no reason") << 1 << QStringLiteral("   ") << 240 << QString();
    QTest::newRow("reason without its spaces")
        << 1 << QStringLiteral("  byte av fläkt ") << 240 << QStringLiteral("byte av fläkt");
}

void TestDialogs::dndDialogAnswers()
{
    QFETCH(int, choice);
    QFETCH(QString, typed);
    QFETCH(int, minutes);
    QFETCH(QString, reason);
    DndDialog dialog(QStringLiteral("web1"), nullptr);
    auto *lengths = dialog.findChild<QComboBox *>();
    if (choice != -2)
        lengths->setCurrentIndex(choice);
    if (!typed.isEmpty())
        dialog.findChild<QLineEdit *>()->setText(typed);
    QCOMPARE(dialog.minutes(), minutes);
    QCOMPARE(dialog.reason(), reason);
}

void TestDialogs::dndDialogButtons_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("OK") << QStringLiteral("ok") << int(QDialog::Accepted);
    QTest::newRow("Cancel") << QStringLiteral("cancel") << int(QDialog::Rejected);
    QTest::newRow("window closed") << QStringLiteral("close") << int(QDialog::Rejected);
    QTest::newRow("Escape") << QStringLiteral("escape") << int(QDialog::Rejected);
}

void TestDialogs::dndDialogButtons()
{
    QFETCH(QString, how);
    QFETCH(int, result);
    QWidget parent;
    parent.show();
    DndDialog dialog(QStringLiteral("web1"), &parent);
    int exitCode = -1;
    const bool answered = answerDialog<DndDialog>(
        [how](DndDialog *shown) {
            auto *buttons = shown->findChild<QDialogButtonBox *>();
            if (how == QLatin1String("ok"))
                buttons->button(QDialogButtonBox::Ok)->click();
            else if (how == QLatin1String("cancel"))
                buttons->button(QDialogButtonBox::Cancel)->click();
            else if (how == QLatin1String("close"))
                shown->close();
            else
                QTest::keyClick(shown, Qt::Key_Escape);
        },
        [&] { exitCode = dialog.exec(); });
    QVERIFY(answered);
    QCOMPARE(exitCode, result);
}

void TestDialogs::ackComment_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("comment");
    QTest::newRow("comment without its spaces")
        << QStringLiteral("web1") << QStringLiteral("  tittar på det ") << true
        << QStringLiteral("tittar på det");
    QTest::newRow("empty comment confirmed") << QStringLiteral("web1") << QString() << true << QString();
    QTest::newRow("cancelled: nothing comes back")
        << QStringLiteral("web1") << QStringLiteral("inte detta") << false << QString();
    QTest::newRow("item without a name")
        << QStringLiteral("?") << QStringLiteral("ok") << true << QStringLiteral("ok");
}

void TestDialogs::ackComment()
{
    QFETCH(QString, name);
    QFETCH(QString, typed);
    QFETCH(bool, confirm);
    QFETCH(QString, comment);
    QWidget parent;
    parent.show();
    QString title;
    QString label;
    QString initial;
    QLineEdit::EchoMode echo = QLineEdit::Password;
    QWidget *shownParent = nullptr;
    bool ok = !confirm;
    QString answer;
    const bool answered = answerDialog<QInputDialog>(
        [&](QInputDialog *dialog) {
            title = dialog->windowTitle();
            label = dialog->labelText();
            initial = dialog->textValue();
            echo = dialog->textEchoMode();
            shownParent = dialog->parentWidget();
            dialog->findChild<QLineEdit *>()->setText(typed);
            if (confirm)
                dialog->accept();
            else
                dialog->reject();
        },
        [&] { answer = askAckComment(&parent, name, &ok); });
    QVERIFY(answered);
    QCOMPARE(title, QStringLiteral("Kvittera larm"));
    QCOMPARE(label, QStringLiteral("Kvittera %1.\nKommentar (valfri):").arg(name));
    QVERIFY(initial.isEmpty());
    QCOMPARE(echo, QLineEdit::Normal);
    QCOMPARE(shownParent, &parent);
    QCOMPARE(ok, confirm);
    QCOMPARE(answer, comment);
}

TEVRA_TEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
