/*
 * Loads two Tahoma files into Qt's font database, then registers the families Qt tries, in order,
 * when a requested face is missing.
 */
#include "app/fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

void installFontStandIns()
{
    // Wine's Tahoma lies outside the folders fontconfig scans.
    for (const char* path : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
        QFontDatabase::addApplicationFont(QString::fromLatin1(path));

    QFont::insertSubstitutions(QStringLiteral("宋体"), {QStringLiteral("AR PL UMing CN"),
                                                      QStringLiteral("AR PL UMing TW"),
                                                      QStringLiteral("Noto Serif CJK SC")});
    // DejaVu Sans serves where Tahoma could not be loaded above; a failed load is not reported.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
}
