/*
 * Runs modal dialogs against a DialogAnswerer and checks both what the caller gets back and what
 * the answerer recorded. In each test the answerer is created and given its replies before a
 * dialog opens, because exec() blocks until something answers it. Replies are used up in the order
 * they were queued, and seen() gains one entry per dialog. Message boxes, QInputDialog calls and a
 * hand-made form are covered, the last with fields found by object name. Replies that cannot be
 * carried out are expected in problems().
 */
#include "dialoganswerer.h"
#include "testmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

using testsupport::DialogAnswerer;

namespace {

// A dialog of the kind the program's action and settings dialogs are.
struct FormDialog : QDialog
{
    FormDialog()
    {
        // The title is also the prefix of the messages in problems(), as problemsReported() shows.
        setWindowTitle(QStringLiteral("Formulär"));
        auto *layout = new QVBoxLayout(this);
        reason = new QComboBox(this);
        // Object names are the keys that Reply::set() is given, so renaming a field here breaks
        // fieldsByName() and problemsReported().
        reason->setObjectName(QStringLiteral("reason"));
        reason->addItems({QStringLiteral("1 timme"), QStringLiteral("2 timmar"), QStringLiteral("1 dag")});
        note = new QLineEdit(this);
        note->setObjectName(QStringLiteral("note"));
        sticky = new QCheckBox(this);
        sticky->setObjectName(QStringLiteral("sticky"));
        hours = new QSpinBox(this);
        hours->setObjectName(QStringLiteral("hours"));
        hours->setRange(0, 48);
        for (QWidget *field : {static_cast<QWidget *>(reason), static_cast<QWidget *>(note),
                               static_cast<QWidget *>(sticky), static_cast<QWidget *>(hours)})
            layout->addWidget(field);
    }

    // The fields are children of the dialog, which deletes them, so these pointers are valid only
    // while the form lives.
    QComboBox *reason;
    QLineEdit *note;
    QCheckBox *sticky;
    QSpinBox *hours;
};

} // namespace

class TestDialogAnswerer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void messageBoxes_data();
    void messageBoxes();
    void inputDialogs();
    void fieldsByName();
    void problemsReported();
};

void TestDialogAnswerer::messageBoxes_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<int>("answer");
    // Button sets and answers travel as int, the type exec() returns, and are turned back into
    // StandardButtons when the box is built.
    const int okOnly = int(QMessageBox::Ok);
    const int yesNo = int(QMessageBox::Yes | QMessageBox::No);
    const int okCancel = int(QMessageBox::Ok | QMessageBox::Cancel);
    QTest::newRow("OK box accepted") << okOnly << true << int(QMessageBox::Ok);
    QTest::newRow("question accepted says yes") << yesNo << true << int(QMessageBox::Yes);
    QTest::newRow("question rejected says no") << yesNo << false << int(QMessageBox::No);
    QTest::newRow("OK or cancel rejected cancels") << okCancel << false << int(QMessageBox::Cancel);
}

void TestDialogAnswerer::messageBoxes()
{
    QFETCH(int, buttons);
    QFETCH(bool, accept);
    QFETCH(int, answer);
    DialogAnswerer answerer;
    // Without this reply in place first, the box would not get the answer that the row is about.
    answerer.enqueue(accept ? DialogAnswerer::Reply::accepted() : DialogAnswerer::Reply::rejected());
    QMessageBox box(QMessageBox::Question, QStringLiteral("Tevra"), QStringLiteral("Säker?"),
                    QMessageBox::StandardButtons(buttons));
    QCOMPARE(box.exec(), answer);
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen()[0].title, QStringLiteral("Tevra"));
    QCOMPARE(answerer.seen()[0].text, QStringLiteral("Säker?"));
    QCOMPARE(answerer.seen()[0].icon, QMessageBox::Question);
}

void TestDialogAnswerer::inputDialogs()
{
    DialogAnswerer answerer;
    // Three replies for three calls: two texts, then a rejection. Swapping two of them would hand
    // a text to the wrong dialog.
    answerer.enqueue(DialogAnswerer::Reply::text(QStringLiteral("servern startas om")));
    answerer.enqueue(DialogAnswerer::Reply::text(QStringLiteral("1 dag")));
    answerer.enqueue(DialogAnswerer::Reply::rejected());

    bool ok = false;
    QCOMPARE(QInputDialog::getText(nullptr, QStringLiteral("Kvittera"), QStringLiteral("Kommentar:"),
                                   QLineEdit::Normal, QString(), &ok),
             QStringLiteral("servern startas om"));
    QVERIFY(ok);
    const QStringList periods{QStringLiteral("1 timme"), QStringLiteral("1 dag"), QStringLiteral("1 vecka")};
    QCOMPARE(QInputDialog::getItem(nullptr, QStringLiteral("Stör ej"), QStringLiteral("Hur länge:"), periods,
                                   0, false, &ok),
             QStringLiteral("1 dag"));
    QVERIFY(ok);
    // The returned text is left unchecked; the flag is what counts. It is still true from the call
    // before, so finding it false proves that this call wrote it.
    QInputDialog::getText(nullptr, QStringLiteral("Avbryts"), QStringLiteral("Text:"), QLineEdit::Normal,
                          QStringLiteral("förifylld"), &ok);
    QVERIFY(!ok);

    QCOMPARE(answerer.seen().size(), 3);
    QCOMPARE(answerer.seen()[0].text, QStringLiteral("Kommentar:"));
    QCOMPARE(answerer.seen()[1].title, QStringLiteral("Stör ej"));
    QCOMPARE(answerer.seen()[2].className, QStringLiteral("QInputDialog"));
    QVERIFY(answerer.problems().isEmpty());
}

void TestDialogAnswerer::fieldsByName()
{
    DialogAnswerer answerer;
    // One value per kind of field: an entry text, a line of text, a check mark and a number within
    // the 0 to 48 range of the spin box.
    answerer.enqueue(DialogAnswerer::Reply::accepted()
                         .set(QStringLiteral("reason"), QStringLiteral("2 timmar"))
                         .set(QStringLiteral("note"), QStringLiteral("planerat"))
                         .set(QStringLiteral("sticky"), true)
                         .set(QStringLiteral("hours"), 12));
    FormDialog form;
    QCOMPARE(form.exec(), int(QDialog::Accepted));
    QCOMPARE(form.reason->currentText(), QStringLiteral("2 timmar"));
    QCOMPARE(form.note->text(), QStringLiteral("planerat"));
    QVERIFY(form.sticky->isChecked());
    QCOMPARE(form.hours->value(), 12);
    QVERIFY(answerer.problems().isEmpty());

    // With no reply queued, a dialog is accepted as it stands.
    FormDialog untouched;
    QCOMPARE(untouched.exec(), int(QDialog::Accepted));
    QCOMPARE(untouched.reason->currentIndex(), 0);
    // The answerer is the same for both forms, so the first one counts here too.
    QCOMPARE(answerer.seen().size(), 2);
}

void TestDialogAnswerer::problemsReported()
{
    DialogAnswerer answerer;
    // Both settings fail: the combo box lacks the entry, and no child has the second name. The
    // rejection is still carried out, and the problems come in the order of the set() calls.
    answerer.enqueue(DialogAnswerer::Reply::rejected()
                         .set(QStringLiteral("reason"), QStringLiteral("1 år"))
                         .set(QStringLiteral("missing"), QStringLiteral("x")));
    FormDialog form;
    QCOMPARE(form.exec(), int(QDialog::Rejected));
    // An entry that is not found leaves the earlier selection alone.
    QCOMPARE(form.reason->currentIndex(), 0);
    QCOMPARE(answerer.problems(), (QStringList{QStringLiteral("Formulär: reason has no entry 1 år"),
                                               QStringLiteral("Formulär: no field named missing")}));
}

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// after it.
TEVRA_TEST_MAIN(TestDialogAnswerer)
#include "tst_dialoganswerer.moc"
