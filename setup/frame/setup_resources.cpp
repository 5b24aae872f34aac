/*
 * Registers the resource bundle named setup with Qt's resource system.
 */
#include "setup_resources.h"

#include <QtGlobal>

void initSetupResources()
{
    Q_INIT_RESOURCE(setup);
}
