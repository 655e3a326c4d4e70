/*
 * Installs the toolkit's Swedish catalogue once and then compares the texts that reach the user
 * with the expected Swedish. The texts are fetched in four ways: from a bare button box, from the
 * program's own dialogs, by a direct lookup in a theme's context, and from a line edit's context
 * menu. All tests rely on initTestCase(): if it fails, QtTest runs none of them.
 */
#include "dialogs.h"
#include "logindialog.h"
#include "testmain.h"
#include "translations.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <functional>
#include <memory>

// The toolkit's texts after start-up has installed its Swedish catalogue:
// what a user reads on standard buttons and in standard menus.
namespace {

using DialogFactory = std::function<QDialog *()>;

// The entry's text without the shortcut the menu shows after a tab.
QStringList menuTexts(const QMenu &menu)
{
    // An entry such as "Klipp &ut", a tab and a shortcut becomes "Klipp &ut"; one without a tab is
    // kept whole. Shortcuts can differ between platforms, so they stay out of the comparison.
    QStringList texts;
    const QList<QAction *> actions = menu.actions();
    for (const QAction *action : actions) {
        if (!action->isSeparator())
            texts.append(action->text().section(QLatin1Char('\t'), 0, 0));
    }
    return texts;
}

} // namespace

// Makes the enum usable as a column type for addColumn and QFETCH.
Q_DECLARE_METATYPE(QDialogButtonBox::StandardButton)

class TestTranslations : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void standardButtons_data();
    void standardButtons();
    void dialogButtons_data();
    void dialogButtons();
    void themeButtons_data();
    void themeButtons();
    void lineEditMenu();
};

void TestTranslations::initTestCase()
{
    QVERIFY(translations::installToolkitSwedish());
}

void TestTranslations::standardButtons_data()
{
    QTest::addColumn<QDialogButtonBox::StandardButton>("button");
    QTest::addColumn<QString>("text");
    // OK reads the same in both languages, so it is the other rows that show the catalogue is in
    // use.
    QTest::newRow("OK") << QDialogButtonBox::Ok << "OK";
    QTest::newRow("Cancel") << QDialogButtonBox::Cancel << "Avbryt";
    QTest::newRow("Close") << QDialogButtonBox::Close << "Stäng";
    QTest::newRow("Apply") << QDialogButtonBox::Apply << "Verkställ";
    QTest::newRow("Save") << QDialogButtonBox::Save << "Spara";
    QTest::newRow("Yes") << QDialogButtonBox::Yes << "&Ja";
    QTest::newRow("No") << QDialogButtonBox::No << "&Nej";
}

void TestTranslations::standardButtons()
{
    QFETCH(QDialogButtonBox::StandardButton, button);
    QFETCH(QString, text);
    QDialogButtonBox box(button);
    QCOMPARE(box.button(button)->text(), text);
}

void TestTranslations::dialogButtons_data()
{
    QTest::addColumn<DialogFactory>("make");
    // Created without a parent, each dialog belongs to the caller; dialogButtons() holds it in a
    // unique_ptr that deletes it together with its children.
    QTest::newRow("login") << DialogFactory([] { return new LoginDialog(nullptr); });
    QTest::newRow("do not disturb") << DialogFactory(
        [] { return new DndDialog(QStringLiteral("sw1"), nullptr); });
    QTest::newRow("settings") << DialogFactory([] { return new SettingsDialog(nullptr); });
}

// The program's own dialogs, each with OK and Cancel from the toolkit.
void TestTranslations::dialogButtons()
{
    QFETCH(DialogFactory, make);
    const std::unique_ptr<QDialog> dialog(make());
    auto *box = dialog->findChild<QDialogButtonBox *>();
    // The checks below dereference the box, so a dialog without one must end the test here.
    QVERIFY(box);
    QCOMPARE(box->button(QDialogButtonBox::Ok)->text(), QStringLiteral("OK"));
    QCOMPARE(box->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Avbryt"));
}

void TestTranslations::themeButtons_data()
{
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("swedish");
    // translate() returns the source text when it finds no entry, so this row would pass without a
    // catalogue; the three below would not.
    QTest::newRow("OK") << "&OK"
                        << "&OK";
    QTest::newRow("Cancel") << "&Cancel"
                            << "&Avbryt";
    QTest::newRow("Close") << "&Close"
                           << "&Stäng";
    QTest::newRow("Save") << "&Save"
                          << "&Spara";
}

// The GNOME desktop's theme gives its buttons texts of its own, with mnemonics.
void TestTranslations::themeButtons()
{
    QFETCH(QString, english);
    QFETCH(QString, swedish);
    // The context name is part of the lookup key: "&Cancel" under another context is a different
    // entry. The English text must therefore match the theme's source text exactly, mnemonic
    // included.
    QCOMPARE(QCoreApplication::translate("QGnomeTheme", english.toLatin1().constData()), swedish);
}

void TestTranslations::lineEditMenu()
{
    QLineEdit edit(QStringLiteral("text"));
    // The caller owns the menu that createStandardContextMenu() returns, hence the unique_ptr.
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    // The list pins the order as well as the words, and the mnemonic where an entry has one.
    QCOMPARE(menuTexts(*menu), QStringList({"&Ångra", "&Gör om", "Klipp &ut", "&Kopiera", "Klistra &in",
                                            "Ta bort", "Markera alla"}));
}

TEVRA_TEST_MAIN(TestTranslations)
#include "tst_translations.moc"
