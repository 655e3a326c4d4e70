/*
 * Drives the settings dialog through its child widgets and checks what it shows, what saving
 * stores and what Cancel leaves alone. Starting values go in through the settings:: setters before
 * the dialog under test is built, because it has to pick them up on construction. Results are read
 * from the widgets, or from the INI file itself by stored() and settingsBytes(). Controls is the
 * link between the two sides: it looks the widgets up by object name, so those names are part of
 * what is tested.
 */
#include "dialogs.h"
#include "settings.h"
#include "testmain.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

namespace {

// Has to name the file the settings:: setters write. The "settings file with values" row of the
// Cancel test fails if the two drift apart, as it expects the file here after calling them.
QString settingsPath()
{
    return testsupport::configDir() + QStringLiteral("/Halvex/TevraGUI.ini");
}

// A missing or unreadable file and an empty one all give an empty array, so callers that care
// about the difference check QFile::exists() as well.
QByteArray settingsBytes()
{
    QFile file(settingsPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file as stored, not through the accessors, whose defaults would hide a value never written.
QVariant stored(const char *key)
{
    // An absent key gives an invalid QVariant, whose toString() is empty, so comparing it with
    // "false" or "0" fails. INI values come back as text, which is why the tests compare strings.
    QSettings file(settingsPath(), QSettings::IniFormat);
    return file.value(QLatin1String(key));
}

// The pointers belong to the dialog and must not be used after it is gone. findChild() gives null
// when the object name or the type does not match, so renaming a widget in the dialog breaks the
// tests here. The button box is looked up by type alone.
struct Controls
{
    explicit Controls(SettingsDialog &dialog)
        : softAlarm(dialog.findChild<QCheckBox *>(QStringLiteral("softAlarmBox")))
        , criticalOnly(dialog.findChild<QCheckBox *>(QStringLiteral("criticalOnlyBox")))
        , font(dialog.findChild<QFontComboBox *>(QStringLiteral("fontBox")))
        , fontSize(dialog.findChild<QSpinBox *>(QStringLiteral("fontSizeBox")))
        , refresh(dialog.findChild<QSpinBox *>(QStringLiteral("refreshBox")))
        , buttons(dialog.findChild<QDialogButtonBox *>())
    {}

    QCheckBox *softAlarm;
    QCheckBox *criticalOnly;
    QFontComboBox *font;
    QSpinBox *fontSize;
    QSpinBox *refresh;
    QDialogButtonBox *buttons;
};

// A family of the system other than `family`.
QString otherFamily(const QFontComboBox *box, const QString &family)
{
    // Takes the first row that differs: with rows A, B, C and family A it returns B. An empty box,
    // or one that holds nothing but the given family, gives an empty string.
    for (int row = 0; row < box->count(); ++row) {
        if (box->itemText(row) != family)
            return box->itemText(row);
    }
    return {};
}

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each data row too, so no row sees values an earlier one stored.
    void init() { testsupport::resetConfig(); }

    void settingsLayout();
    void settingsInitialValues_data();
    void settingsInitialValues();
    void settingsCancelWritesNothing_data();
    void settingsCancelWritesNothing();
    void settingsSaveWritesEveryValue();
    void settingsSaveWritesChanges();
};

void TestSettingsDialog::settingsLayout()
{
    SettingsDialog dialog(nullptr);
    Controls controls(dialog);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Inställningar – Tevra GUI"));
    auto *form = qobject_cast<QFormLayout *>(dialog.layout());
    QVERIFY(form);
    // Five labelled rows and the button row, which is row 5 counted from 0.
    QCOMPARE(form->rowCount(), 6);
    // The position in this list is the form row, so the order is checked along with the texts.
    const QList<QPair<QString, QWidget *>> rows{{"Larmtröskel", controls.softAlarm},
                                                {"Aviseringar", controls.criticalOnly},
                                                {"Font", controls.font},
                                                {"Fontstorlek", controls.fontSize},
                                                {"Uppdateringsintervall", controls.refresh}};
    for (int row = 0; row < rows.size(); ++row) {
        auto *label = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        QVERIFY(label);
        QCOMPARE(label->text(), rows[row].first);
        QCOMPARE(form->itemAt(row, QFormLayout::FieldRole)->widget(), rows[row].second);
        QCOMPARE(rows[row].second->parent(), &dialog);
    }
    QCOMPARE(form->itemAt(5, QFormLayout::SpanningRole)->widget(), controls.buttons);
    QCOMPARE(controls.buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(controls.softAlarm->text(),
             QStringLiteral("Larma redan vid mjuka larm (försök 1/3, innan mail skickas)"));
    QCOMPARE(controls.criticalOnly->text(), QStringLiteral("Avisera bara om nya kritiska larm"));
    // 0 is no real size: the box shows it as "Systemets standard", as the rows of
    // settingsInitialValues expect.
    QCOMPARE(controls.fontSize->minimum(), 0);
    QCOMPARE(controls.fontSize->maximum(), 24);
    QCOMPARE(controls.refresh->minimum(), 5);
    QCOMPARE(controls.refresh->maximum(), 300);

    // The buttons end the dialog as OK and Cancel do.
    dialog.show();
    controls.buttons->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    dialog.show();
    controls.buttons->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void TestSettingsDialog::settingsInitialValues_data()
{
    // The last two columns hold the whole text of the spin boxes, suffix included, while the int
    // columns hold the bare values.
    QTest::addColumn<bool>("soft");
    QTest::addColumn<bool>("criticalOnly");
    QTest::addColumn<int>("fontSize");
    QTest::addColumn<int>("refresh");
    QTest::addColumn<QString>("sizeShown");
    QTest::addColumn<QString>("refreshShown");
    QTest::newRow("defaults: system size, 15 s") << false << false << 0 << 15 << "Systemets standard"
                                                 << "15 s";
    QTest::newRow("stored values") << true << true << 13 << 60 << "13"
                                   << "60 s";
    // The two switches differ here, so a dialog that mixed them up would fail; in the other rows
    // they are equal.
    QTest::newRow("only critical notices, soft alarms off")
        << false << true << 0 << 15 << "Systemets standard"
        << "15 s";
    // Both numbers sit on a limit of their box, 24 as the largest size and 5 as the shortest
    // interval, so neither may be clamped.
    QTest::newRow("interval at its lowest") << false << false << 24 << 5 << "24"
                                            << "5 s";
}

void TestSettingsDialog::settingsInitialValues()
{
    QFETCH(bool, soft);
    QFETCH(bool, criticalOnly);
    QFETCH(int, fontSize);
    QFETCH(int, refresh);
    QFETCH(QString, sizeShown);
    QFETCH(QString, refreshShown);
    {
        // A family the box does not start on, so taking it over shows.
        SettingsDialog probe(nullptr);
        const QString family =
            otherFamily(Controls(probe).font, Controls(probe).font->currentFont().family());
        QVERIFY(!family.isEmpty());
        settings::setFont(family, fontSize);
    }
    settings::setAlarmOnSoft(soft);
    settings::setNotifyCriticalOnly(criticalOnly);
    settings::setRefreshSeconds(refresh);

    // Built after the setters have run; the probe above has already shown the family the box
    // starts on without a stored one.
    SettingsDialog dialog(nullptr);
    Controls controls(dialog);
    QCOMPARE(controls.softAlarm->isChecked(), soft);
    QCOMPARE(controls.criticalOnly->isChecked(), criticalOnly);
    QCOMPARE(controls.font->currentFont().family(), settings::fontFamily());
    QCOMPARE(controls.fontSize->value(), fontSize);
    QCOMPARE(controls.fontSize->text(), sizeShown);
    QCOMPARE(controls.refresh->value(), refresh);
    QCOMPARE(controls.refresh->text(), refreshShown);
}

void TestSettingsDialog::settingsCancelWritesNothing_data()
{
    QTest::addColumn<bool>("fileBefore");
    QTest::newRow("no settings file") << false;
    QTest::newRow("settings file with values") << true;
}

void TestSettingsDialog::settingsCancelWritesNothing()
{
    QFETCH(bool, fileBefore);
    if (fileBefore) {
        // The font and the critical-only switch stay unstored, so a Cancel that wrote their
        // defaults would change the bytes too.
        settings::setServerUrl(QStringLiteral("https://tevra.example.com"));
        settings::setRefreshSeconds(20);
        settings::setAlarmOnSoft(false);
    }
    // Taken before the dialog exists, so a write by its constructor would show as well.
    const QByteArray before = settingsBytes();
    QCOMPARE(QFile::exists(settingsPath()), fileBefore);
    {
        // The block destroys the dialog before the file is compared, which covers a write on
        // destruction.
        SettingsDialog dialog(nullptr);
        Controls controls(dialog);
        dialog.show();
        // Flipping the current state guarantees a change whatever the dialog started with.
        controls.softAlarm->setChecked(!controls.softAlarm->isChecked());
        controls.criticalOnly->setChecked(!controls.criticalOnly->isChecked());
        controls.font->setCurrentFont(
            QFont(otherFamily(controls.font, controls.font->currentFont().family())));
        controls.fontSize->setValue(17);
        controls.refresh->setValue(240);
        controls.buttons->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    QCOMPARE(QFile::exists(settingsPath()), fileBefore);
    QCOMPARE(settingsBytes(), before);
}

void TestSettingsDialog::settingsSaveWritesEveryValue()
{
    SettingsDialog dialog(nullptr);
    const QString initialFamily = Controls(dialog).font->currentFont().family();
    QVERIFY(!initialFamily.isEmpty());
    // Building the dialog must not create the file; otherwise the values below could not be
    // credited to save().
    QVERIFY(!QFile::exists(settingsPath()));
    // No control was touched, yet every value has to reach the file, including those equal to
    // their defaults.
    dialog.save();
    QCOMPARE(stored("alarm_on_soft").toString(), QStringLiteral("false"));
    QCOMPARE(stored("notify_critical_only").toString(), QStringLiteral("false"));
    QCOMPARE(stored("font_family").toString(), initialFamily);
    QCOMPARE(stored("font_size").toString(), QStringLiteral("0"));
    QCOMPARE(stored("refresh_seconds").toString(), QStringLiteral("15"));
}

void TestSettingsDialog::settingsSaveWritesChanges()
{
    // A value already stored, so save() has to replace 30 by 5 and not just fill in missing keys.
    settings::setRefreshSeconds(30);
    SettingsDialog dialog(nullptr);
    Controls controls(dialog);
    const QString family = otherFamily(controls.font, controls.font->currentFont().family());
    controls.softAlarm->setChecked(true);
    controls.criticalOnly->setChecked(true);
    controls.font->setCurrentFont(QFont(family));
    controls.fontSize->setValue(11);
    controls.refresh->setValue(5);
    dialog.save();
    QCOMPARE(stored("alarm_on_soft").toString(), QStringLiteral("true"));
    QCOMPARE(stored("notify_critical_only").toString(), QStringLiteral("true"));
    QCOMPARE(stored("font_family").toString(), family);
    QCOMPARE(stored("font_size").toString(), QStringLiteral("11"));
    QCOMPARE(stored("refresh_seconds").toString(), QStringLiteral("5"));
    // The accessors must also read the stored text "true" back as a bool.
    QVERIFY(settings::alarmOnSoft());
    QVERIFY(settings::notifyCriticalOnly());
}

TEVRA_TEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
