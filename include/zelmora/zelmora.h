/// \file
/// Zelmora: the whole public interface in one include.
#pragma once

#include "zelmora/version.h"

#include "zelmora/platform/application.h"
#include "zelmora/platform/atomic_shared.h"
#include "zelmora/platform/attributed_string.h"
#include "zelmora/platform/bluetooth_device.h"
#include "zelmora/platform/bundle.h"
#include "zelmora/platform/dictionary.h"
#include "zelmora/platform/error.h"
#include "zelmora/platform/exception.h"
#include "zelmora/platform/format.h"
#include "zelmora/platform/formatter.h"
#include "zelmora/platform/image.h"
#include "zelmora/platform/log.h"
#include "zelmora/platform/motion_sensor.h"
#include "zelmora/platform/notification_center.h"
#include "zelmora/platform/object.h"
#include "zelmora/platform/recycling_allocator.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/platform/text.h"
#include "zelmora/platform/time_text.h"
#include "zelmora/platform/view.h"

#include "zelmora/positioning/fix.h"
#include "zelmora/positioning/fix_request.h"
#include "zelmora/positioning/last_fix_file.h"
#include "zelmora/positioning/location_manager.h"
#include "zelmora/positioning/sky.h"

#include "zelmora/geodesy/batch.h"
#include "zelmora/geodesy/coordinate.h"
#include "zelmora/geodesy/exact.h"
#include "zelmora/geodesy/grid.h"

#include "zelmora/locations/coordinate_formatter.h"
#include "zelmora/locations/location.h"
#include "zelmora/locations/location_formatter.h"
#include "zelmora/locations/location_protocol.h"

#include "zelmora/map/cache.h"
#include "zelmora/map/map.h"
#include "zelmora/map/map_layer.h"
#include "zelmora/map/map_view.h"
#include "zelmora/map/svg.h"

#include "zelmora/reckoning/dead_reckoning.h"
#include "zelmora/reckoning/sms.h"

#include "zelmora/regions/geojson.h"
#include "zelmora/regions/monitor.h"
#include "zelmora/regions/region.h"

#include "zelmora/tracks/track.h"

#include "zelmora/sources/bluetooth_gps_source.h"
#include "zelmora/sources/core_location_source.h"
#include "zelmora/sources/location_source.h"

#include "zelmora/driver/zelmora.h"
