#include "versionnotice.h"

#include "version.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>

namespace {

const QString UnknownVersion = QStringLiteral("?");
// Announced versions remembered, so one is not announced twice; a server that
// reports a new version every poll must not make the memory grow for the run.
constexpr qsizetype MaxNotifiedVersions = 32;

bool isKnown(const QString &version)
{
    return !version.isEmpty() && version != UnknownVersion;
}

} // namespace

VersionNotice::VersionNotice(QWidget *parent) : VersionNotice(parent, appversion::clientVersion()) {}

VersionNotice::VersionNotice(QWidget *parent, const QString &clientVersion)
    : QMessageBox(parent), clientVersion(clientVersion.trimmed())
{
    setWindowTitle(QStringLiteral("Olika versioner av Tevra"));
    setIcon(QMessageBox::Information);
    setTextFormat(Qt::PlainText);
    downloadButton = addButton(QStringLiteral("Öppna nedladdningssidan"), QMessageBox::AcceptRole);
    QPushButton *continueButton = addButton(QStringLiteral("Fortsätt"), QMessageBox::RejectRole);
    setDefaultButton(continueButton);
    setEscapeButton(continueButton);
    connect(this, &QMessageBox::buttonClicked, this, &VersionNotice::onButtonClicked);
}

QString VersionNotice::downloadUrl()
{
    return QStringLiteral(TEVRA_DOWNLOAD_URL);
}

QString VersionNotice::downloadHost()
{
    return QStringLiteral(TEVRA_DOWNLOAD_HOST);
}

void VersionNotice::checkVersion(const QString &serverVersion)
{
    const QString version = appversion::serverVersion(serverVersion);
    if (!isKnown(version) || !isKnown(clientVersion))
        return;
    // A notice about a version the server no longer reports would be wrong.
    if (version != lastServerVersion)
        hide();
    lastServerVersion = version;
    if (version == clientVersion || notifiedVersions.contains(version))
        return;
    if (notifiedVersions.size() == MaxNotifiedVersions)
        notifiedVersions.removeFirst();
    notifiedVersions.append(version);
    setText(
        QStringLiteral("GUI-klienten har version %1 och servern har version %2.\n\n"
                       "Versionerna skiljer sig åt. Vill du öppna %3 för att hämta en uppdaterad klient?\n\n"
                       "Du kan också fortsätta med den nuvarande klienten.")
            .arg(clientVersion, version, downloadHost()));
    // Window-modal and returning at once: the status handler that brought
    // the version finishes, and later documents are shown as usual.
    open();
}

void VersionNotice::onButtonClicked(QAbstractButton *button)
{
    if (button == downloadButton)
        QDesktopServices::openUrl(QUrl(downloadUrl()));
}
