#include "ProgramIcon.h"

#include "ApplicationId.h"

QIcon programIcon()
{
    // Installed under the application id; a run from the build folder has only its own copy.
    return QIcon::fromTheme(Platform::applicationId(), QIcon(QStringLiteral(":/icons/murvale.svg")));
}
