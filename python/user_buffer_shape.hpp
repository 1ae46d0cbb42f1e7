// Dimensions of one host frame of a stream, by the order of its user buffer format.
#ifndef PYKELZORT_USER_BUFFER_SHAPE_HPP
#define PYKELZORT_USER_BUFFER_SHAPE_HPP

#include "kelzort/types.h"

#include <cstdint>
#include <vector>

namespace kelzort {

std::vector<uint32_t> get_user_buffer_shape(const kelzo_3d_image_shape_t &shape, const kelzo_nms_shape_t &nms_shape,
                                            const kelzo_format_t &format);

// The same for a virtual stream, whose info holds the geometry in one of its two readings.
inline std::vector<uint32_t> get_user_buffer_shape(const kelzo_vstream_info_t &info, const kelzo_format_t &format)
{
    return get_user_buffer_shape(info.shape, info.nms_shape, format);
}

} // namespace kelzort

#endif
