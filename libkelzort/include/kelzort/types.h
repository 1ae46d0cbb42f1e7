/* Every plain record and enumeration of the runtime; each domain also has a header of its own. */
#ifndef KELZORT_TYPES_H
#define KELZORT_TYPES_H

#include "kelzort/base_types.h"
#include "kelzort/configure_types.h"
#include "kelzort/device_types.h"
#include "kelzort/eth_types.h"
#include "kelzort/format_types.h"
#include "kelzort/info_types.h"
#include "kelzort/mipi_types.h"
#include "kelzort/notification_types.h"
#include "kelzort/power_types.h"
#include "kelzort/stream_types.h"
#include "kelzort/vstream_types.h"

#endif
