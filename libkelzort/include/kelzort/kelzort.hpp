// The simulated runtime's public interface.
#ifndef KELZORT_KELZORT_HPP
#define KELZORT_KELZORT_HPP

#include "kelzort/status.h"
#include "kelzort/types.h"
#include "kelzort/expected.hpp"
#include "kelzort/buffer.hpp"
#include "kelzort/device.hpp"
#include "kelzort/power_measurement.h"
#include "kelzort/model_description.hpp"
#include "kelzort/qim.hpp"
#include "kelzort/kelzort_common.hpp"
#include "kelzort/defaults.hpp"
#include "kelzort/configure_params.hpp"
#include "kelzort/network_rate_limiter.hpp"
#include "kelzort/inference_types.h"
#include "kelzort/accumulator.hpp"
#include "kelzort/stream.hpp"
#include "kelzort/network_group.hpp"
#include "kelzort/pipeline.hpp"
#include "kelzort/transform.hpp"
#include "kelzort/vstream.hpp"
#include "kelzort/infer_vstreams.hpp"
#include "kelzort/dma_mapped_buffer.hpp"
#include "kelzort/infer_model.hpp"
#include "kelzort/vdevice.hpp"

#endif
