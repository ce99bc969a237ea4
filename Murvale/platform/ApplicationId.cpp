/*
 * Gives the application id set at build time, or "Murvale" when that id was left empty.
 */
#include "ApplicationId.h"

#include "BuildConfig.h"

namespace Platform {

QString applicationId()
{
    const QString id = QStringLiteral(MURVALE_APP_ID);
    return id.isEmpty() ? QStringLiteral("Murvale") : id;
}

} // namespace Platform
