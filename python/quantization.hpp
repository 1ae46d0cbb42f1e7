// Host-side quantization of numpy buffers with one stream's quantization parameters.
#ifndef PYKELZORT_QUANTIZATION_HPP
#define PYKELZORT_QUANTIZATION_HPP

#include "numpy_helpers.hpp"

#include "kelzort/types.h"

namespace kelzort {

// Converts count elements within one writeable buffer sized for the wider of the two element
// types.
void dequantize_output_buffer_in_place(NdArray buffer, const kelzo_format_type_t &src_type,
                                       const kelzo_format_type_t &dst_type, uint32_t count,
                                       const kelzo_quant_info_t &quant_info);
// Dequantizes count elements from src into a separate dst, which must be writeable.
void dequantize_output_buffer(NdArray src, NdArray dst, const kelzo_format_type_t &src_type,
                              const kelzo_format_type_t &dst_type, uint32_t count,
                              const kelzo_quant_info_t &quant_info);
// Clamps, scales and rounds count elements from src into dst.
void quantize_input_buffer(NdArray src, NdArray dst, const kelzo_format_type_t &src_type,
                           const kelzo_format_type_t &dst_type, uint32_t count, const kelzo_quant_info_t &quant_info);
// Whether any of the four quantization fields is nonzero.
bool is_qp_valid(const kelzo_quant_info_t &quant_info);

} // namespace kelzort

#endif
