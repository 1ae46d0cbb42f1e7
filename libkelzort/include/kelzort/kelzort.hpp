// The simulated runtime's public interface.
#ifndef KELZORT_KELZORT_HPP
#define KELZORT_KELZORT_HPP

#include "kelzort/accumulator.hpp"
#include "kelzort/buffer.hpp"
#include "kelzort/configure_params.hpp"
#include "kelzort/defaults.hpp"
#include "kelzort/device.hpp"
#include "kelzort/dma_mapped_buffer.hpp"
#include "kelzort/expected.hpp"
#include "kelzort/infer_model.hpp"
#include "kelzort/infer_vstreams.hpp"
#include "kelzort/inference_types.h"
#include "kelzort/kelzort_common.hpp"
#include "kelzort/model_description.hpp"
#include "kelzort/network_group.hpp"
#include "kelzort/network_rate_limiter.hpp"
#include "kelzort/pipeline.hpp"
#include "kelzort/power_measurement.h"
#include "kelzort/qim.hpp"
#include "kelzort/status.h"
#include "kelzort/stream.hpp"
#include "kelzort/transform.hpp"
#include "kelzort/types.h"
#include "kelzort/vdevice.hpp"
#include "kelzort/vstream.hpp"

#endif
