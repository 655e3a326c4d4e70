#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

const QString CatalogueName = QStringLiteral("qt_sv");
const char *const ButtonBoxContext = "QDialogButtonBox";

// The standard buttons' texts moved from the button box to the platform
// themes after the Swedish catalogue was written; it still has them under
// the button box, so the themes' texts are looked up there too.
class ToolkitTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        const QString text = QTranslator::translate(context, sourceText, disambiguation, n);
        if (!text.isEmpty() || !isThemeContext(context))
            return text;
        return QTranslator::translate(ButtonBoxContext, sourceText, disambiguation, n);
    }

private:
    static bool isThemeContext(const char *context)
    {
        const QLatin1String name(context);
        return name == QLatin1String("QPlatformTheme") || name == QLatin1String("QGnomeTheme");
    }
};

} // namespace

namespace translations {

bool installToolkitSwedish()
{
    auto *translator = new ToolkitTranslator(QCoreApplication::instance());
    if (!translator->load(CatalogueName, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace translations
