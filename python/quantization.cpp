/*
 * Converts numpy buffers between quantized integer and float element types on the host.
 * Dequantizing maps each x to (x - zp) * scale and truncates toward zero for integer destinations.
 * Quantizing clamps x to [limvals_min, limvals_max], maps it to x / scale + zp and rounds half to
 * even. Each public entry first picks a typed loop for its (source, destination) type pair,
 * raising for pairs not listed, then checks the arrays and runs the loop. The loops convert 2048
 * values at a time through store_block, whose SSE2 and scalar paths give the same results.
 * Misaligned or overlapping arrays are converted one element at a time, and in-place
 * dequantization runs backward so wider results never overwrite source elements not yet read.
 */
#include "quantization.hpp"

#include "exceptions.hpp"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace py = pybind11;

namespace kelzort {
namespace {

// Scale 1 and zero point 0 make the conversion a plain cast; quantize_loop then also skips the
// clamp to the limits.
bool is_identity(const kelzo_quant_info_t &q) { return (1.0f == q.qp_scale) && (0.0f == q.qp_zp); }

// Any type other than FLOAT32 and UINT16 counts as one byte, so the size checks treat an unlisted
// type as one byte per element.
size_t element_size(kelzo_format_type_t type)
{
    return (KELZO_FORMAT_TYPE_FLOAT32 == type) ? 4 : ((KELZO_FORMAT_TYPE_UINT16 == type) ? 2 : 1);
}

// Low bits of the value truncated to a signed 32-bit integer. Values beyond that range and NaN become INT32_MIN
// first, as the processor's own conversion (the vector loops) makes them: one result on every path.
template <typename D>
inline D store(float value)
{
    // The bits below 32 of INT32_MIN are all zero, so NaN or out-of-range values become 0 in both
    // uint8 and uint16. In-range values wrap: 300.0f becomes 300, stored as 44 in uint8, and -1.0f
    // becomes 0xFFFFFFFF, stored as 255.
    if constexpr (std::is_same<D, float>::value) {
        return value;
    } else {
        if (!((value >= -2147483648.0f) && (value < 2147483648.0f))) {
            return static_cast<D>(0x80000000u);
        }
        return static_cast<D>(static_cast<uint32_t>(static_cast<int32_t>(value)));
    }
}

// Nearest integer, halfway cases to even (the rounding mode is round-to-nearest while this runs).
inline float round_half_even(float value)
{
    const float magnitude = std::fabs(value);
    // Adding 2^23 pushes the value where float spacing is 1, so the sum is rounded to an integer
    // in the current mode. For example, 2.5 + 8388608 ties to the even 8388610, giving 2, and 3.5
    // gives 4. Magnitudes of 2^23 and above are already whole.
    const float rounded = (magnitude < 8388608.0f) ? ((magnitude + 8388608.0f) - 8388608.0f) : magnitude;
    return std::copysign(rounded, value);
}

// Stores n floats as D: floats as they are; integers as the low bits of the signed 32-bit conversion, truncated
// toward zero or rounded to nearest (halfway to even, the rounding mode being round-to-nearest). Out-of-range and
// NaN values become INT32_MIN before their low bits are kept, so every value has a defined result.
template <typename D, bool ROUND>
void store_block(const float *__restrict values, D *__restrict dst, size_t n)
{
    if constexpr (std::is_same<D, float>::value) {
        std::memcpy(dst, values, n * sizeof(float));
    } else {
        size_t i = 0;
#ifdef __SSE2__
        const auto convert = [&](size_t at) {
            const __m128 v = _mm_loadu_ps(values + at);
            // These conversions return 0x80000000 for NaN and out-of-range lanes, which matches
            // store's scalar rule. The rounding variant follows the current MXCSR mode, and
            // quantize_copying sets that mode to nearest.
            return ROUND ? _mm_cvtps_epi32(v) : _mm_cvttps_epi32(v);
        };
        if constexpr (std::is_same<D, uint8_t>::value) {
            // Masking to 0..255 keeps both packs from saturating, so each lane reaches the output
            // as exactly its low byte.
            const __m128i low_byte = _mm_set1_epi32(0xFF);
            for (; i + 16 <= n; i += 16) {
                const __m128i a = _mm_and_si128(convert(i), low_byte);
                const __m128i b = _mm_and_si128(convert(i + 4), low_byte);
                const __m128i c = _mm_and_si128(convert(i + 8), low_byte);
                const __m128i d = _mm_and_si128(convert(i + 12), low_byte);
                const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), packed);
            }
        } else {
            for (; i + 8 <= n; i += 8) {
                // Sign-extend the low 16 bits so the saturating pack keeps them exactly.
                const __m128i a = _mm_srai_epi32(_mm_slli_epi32(convert(i), 16), 16);
                const __m128i b = _mm_srai_epi32(_mm_slli_epi32(convert(i + 4), 16), 16);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packs_epi32(a, b));
            }
        }
        // The fewer than 16 (uint8) or 8 (uint16) trailing values go through the scalar forms of
        // the same two conversions.
        for (; i < n; ++i) {
            const __m128 v = _mm_set_ss(values[i]);
            dst[i] = static_cast<D>(static_cast<uint32_t>(ROUND ? _mm_cvtss_si32(v) : _mm_cvttss_si32(v)));
        }
#else
        for (; i < n; ++i) {
            dst[i] = store<D>(ROUND ? round_half_even(values[i]) : values[i]);
        }
#endif
    }
}

// One block of floats takes 8 KB of stack; dequantize_in_place holds two blocks at a time.
constexpr size_t BLOCK = 2048;

template <typename S, typename D>
inline D dequantize_one(S x, float zp, float scale)
{
    return store<D>((static_cast<float>(x) - zp) * scale);
}

template <typename S, typename D>
void dequantize_loop(const S *__restrict src, D *__restrict dst, size_t count, const kelzo_quant_info_t &q)
{
    // Only same-width or wider destinations are selected for dequantizing, so this cast never
    // narrows, for example uint8 zero-extended to uint16.
    if (is_identity(q)) {
        for (size_t i = 0; i < count; ++i) {
            dst[i] = static_cast<D>(src[i]);
        }
        return;
    }
    const float zp = q.qp_zp;
    const float scale = q.qp_scale;
    if constexpr (std::is_same<D, float>::value) {
        for (size_t i = 0; i < count; ++i) {
            dst[i] = (static_cast<float>(src[i]) - zp) * scale;
        }
        return;
    }
    float values[BLOCK];
    // Integer destinations truncate toward zero. For example, uint8 130 with zp 128 and scale 0.75
    // gives 1.5, stored as 1.
    for (size_t begin = 0; begin < count; begin += BLOCK) {
        const size_t n = std::min(BLOCK, count - begin);
        for (size_t i = 0; i < n; ++i) {
            values[i] = (static_cast<float>(src[begin + i]) - zp) * scale;
        }
        store_block<D, false>(values, dst + begin, n);
    }
}

bool overlaps(const void *a, size_t a_bytes, const void *b, size_t b_bytes)
{
    const auto a0 = reinterpret_cast<uintptr_t>(a);
    const auto b0 = reinterpret_cast<uintptr_t>(b);
    // The half-open byte ranges intersect only when each one starts before the other ends; a
    // zero-length range never overlaps.
    return (a0 < b0 + b_bytes) && (b0 < a0 + a_bytes);
}

// The typed loops need separate arrays, each aligned for its element type (numpy arrays need not be).
template <typename S, typename D>
bool typed_loop_fits(const void *src, const void *dst, size_t count)
{
    const bool aligned =
        (0 == reinterpret_cast<uintptr_t>(src) % alignof(S)) && (0 == reinterpret_cast<uintptr_t>(dst) % alignof(D));
    // The __restrict loops need the arrays not to overlap, and the typed pointers need alignment
    // for their element types.
    return aligned && !overlaps(src, count * sizeof(S), dst, count * sizeof(D));
}

template <typename S, typename D>
void dequantize_copying(const void *src, void *dst, size_t count, const kelzo_quant_info_t &q)
{
    if (typed_loop_fits<S, D>(src, dst, count)) {
        dequantize_loop<S, D>(static_cast<const S *>(src), static_cast<D *>(dst), count, q);
        return;
    }
    // Shared or misaligned memory: element by element from the start, through a copy of each source element.
    const auto *in = static_cast<const unsigned char *>(src);
    auto *out = static_cast<unsigned char *>(dst);
    const bool identity = is_identity(q);
    // Each source element is copied into a local before its result is written, so a misaligned
    // address is never read through a typed pointer.
    for (size_t i = 0; i < count; ++i) {
        S x;
        std::memcpy(&x, in + i * sizeof(S), sizeof(S));
        const D y = identity ? static_cast<D>(x) : dequantize_one<S, D>(x, q.qp_zp, q.qp_scale);
        std::memcpy(out + i * sizeof(D), &y, sizeof(D));
    }
}

template <typename S, typename D>
void dequantize_in_place(void *buffer, size_t count, const kelzo_quant_info_t &q)
{
    // With the same type and identity parameters, every element is already its own result.
    if (std::is_same<S, D>::value && is_identity(q)) {
        return;
    }
    // From the last element down, one block at a time: a block's source elements are copied aside before its
    // (equal or wider) results are written, and every element above the block is already converted.
    S block[BLOCK];
    auto *bytes = static_cast<unsigned char *>(buffer);
    size_t end = count;
    while (end > 0) {
        // Blocks run from the end. For example, 3000 elements run first as begin 952 with n 2048,
        // then as begin 0 with n 952. Because sizeof(D) >= sizeof(S), begin*sizeof(D) >=
        // begin*sizeof(S), so lower unread elements stay intact.
        const size_t begin = (end > BLOCK) ? (end - BLOCK) : 0;
        const size_t n = end - begin;
        std::memcpy(block, bytes + begin * sizeof(S), n * sizeof(S));
        D converted[BLOCK];
        dequantize_loop<S, D>(block, converted, n, q);
        std::memcpy(bytes + begin * sizeof(D), converted, n * sizeof(D));
        end = begin;
    }
}

template <typename S, typename D>
void quantize_loop(const S *__restrict src, D *__restrict dst, size_t count, const kelzo_quant_info_t &q)
{
    const bool identity = is_identity(q);
    const float zp = q.qp_zp;
    const float scale = q.qp_scale;
    const float low = q.limvals_min;
    const float high = q.limvals_max;
    float values[BLOCK];
    for (size_t begin = 0; begin < count; begin += BLOCK) {
        const size_t n = std::min(BLOCK, count - begin);
        if (identity) {
            for (size_t i = 0; i < n; ++i) {
                values[i] = static_cast<float>(src[begin + i]);
            }
        } else {
            for (size_t i = 0; i < n; ++i) {
                float x = static_cast<float>(src[begin + i]);
                // NaN fails both comparisons and passes through unclamped; store then turns it
                // into 0. With limits, 1.0 at scale 0.5 and zp 10 becomes 12.
                x = (x >= high) ? high : ((low > x) ? low : x);
                values[i] = x / scale + zp;
            }
        }
        store_block<D, true>(values, dst + begin, n);
    }
}

template <typename S, typename D>
void quantize_copying(const void *src, void *dst, size_t count, const kelzo_quant_info_t &q)
{
    // Both the SSE rounding conversion and round_half_even depend on the current mode, so nearest
    // is forced here and the caller's mode is put back afterwards.
    const int saved_mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    if (typed_loop_fits<S, D>(src, dst, count)) {
        quantize_loop<S, D>(static_cast<const S *>(src), static_cast<D *>(dst), count, q);
    } else {
        const auto *in = static_cast<const unsigned char *>(src);
        auto *out = static_cast<unsigned char *>(dst);
        for (size_t i = 0; i < count; ++i) {
            S x;
            std::memcpy(&x, in + i * sizeof(S), sizeof(S));
            D y;
            // Each element runs as a one-element loop on locals, which are aligned and separate,
            // so it gets the same clamp and rounding as the typed path.
            quantize_loop<S, D>(&x, &y, 1, q);
            std::memcpy(out + i * sizeof(D), &y, sizeof(D));
        }
    }
    std::fesetround(saved_mode);
}

[[noreturn]] void unsupported(const char *prefix, kelzo_format_type_t dst_type)
{
    // The destination's name is looked up first: AUTO raises "Invalid format type." with nothing written.
    const std::string name = get_dtype_name(dst_type);
    refuse_with_status(prefix + name, KELZO_INVALID_ARGUMENT);
}

[[noreturn]] void unsupported_source(const char *prefix, kelzo_format_type_t src_type)
{
    // The source type has no name lookup here; its integer value appears in the message.
    refuse_with_status(prefix + std::to_string(static_cast<int>(src_type)), KELZO_INVALID_ARGUMENT);
}

using CopyingLoop = void (*)(const void *, void *, size_t, const kelzo_quant_info_t &);
using InPlaceLoop = void (*)(void *, size_t, const kelzo_quant_info_t &);

// Pick supplies either the copying or the in-place loop for a type pair, and both share one table
// of allowed pairs. Each destination is the same as or wider than its source. Any other pair
// raises KELZO_INVALID_ARGUMENT, and the raising calls never return, so no case falls through.
template <template <typename, typename> class Pick>
typename Pick<uint8_t, uint8_t>::type select_dequantize(kelzo_format_type_t src_type, kelzo_format_type_t dst_type)
{
    switch (src_type) {
    case KELZO_FORMAT_TYPE_UINT8:
        switch (dst_type) {
        case KELZO_FORMAT_TYPE_UINT8:
            return Pick<uint8_t, uint8_t>::value;
        case KELZO_FORMAT_TYPE_UINT16:
            return Pick<uint8_t, uint16_t>::value;
        case KELZO_FORMAT_TYPE_FLOAT32:
            return Pick<uint8_t, float>::value;
        default:
            unsupported("Output quantization isn't supported from src format type uint8 to dst format type = ",
                        dst_type);
        }
    case KELZO_FORMAT_TYPE_UINT16:
        switch (dst_type) {
        case KELZO_FORMAT_TYPE_UINT16:
            return Pick<uint16_t, uint16_t>::value;
        case KELZO_FORMAT_TYPE_FLOAT32:
            return Pick<uint16_t, float>::value;
        default:
            unsupported("Output quantization isn't supported from src dormat type uint16 to dst format type = ",
                        dst_type);
        }
    case KELZO_FORMAT_TYPE_FLOAT32:
        switch (dst_type) {
        case KELZO_FORMAT_TYPE_FLOAT32:
            return Pick<float, float>::value;
        default:
            unsupported("Output quantization isn't supported from src format type float32 to dst format type = ",
                        dst_type);
        }
    default:
        unsupported_source("Unsupported src format type = ", src_type);
    }
}

template <typename S, typename D>
struct PickDequantizeCopying {
    using type = CopyingLoop;
    static constexpr CopyingLoop value = &dequantize_copying<S, D>;
};

template <typename S, typename D>
struct PickDequantizeInPlace {
    using type = InPlaceLoop;
    static constexpr InPlaceLoop value = &dequantize_in_place<S, D>;
};

// Quantizing allows destinations equal to or narrower than the source: uint8 to uint8, uint16 to
// uint8 or uint16, and float32 to uint8 or uint16. Other pairs raise KELZO_INVALID_ARGUMENT.
CopyingLoop select_quantize(kelzo_format_type_t src_type, kelzo_format_type_t dst_type)
{
    switch (src_type) {
    case KELZO_FORMAT_TYPE_UINT8:
        switch (dst_type) {
        case KELZO_FORMAT_TYPE_UINT8:
            return &quantize_copying<uint8_t, uint8_t>;
        default:
            unsupported("Input quantization isn't supported from src format type uint8 to dst format type = ",
                        dst_type);
        }
    case KELZO_FORMAT_TYPE_UINT16:
        switch (dst_type) {
        case KELZO_FORMAT_TYPE_UINT8:
            return &quantize_copying<uint16_t, uint8_t>;
        case KELZO_FORMAT_TYPE_UINT16:
            return &quantize_copying<uint16_t, uint16_t>;
        default:
            unsupported("Input quantization isn't supported from src format type uint16 to dst format type = ",
                        dst_type);
        }
    case KELZO_FORMAT_TYPE_FLOAT32:
        switch (dst_type) {
        case KELZO_FORMAT_TYPE_UINT8:
            return &quantize_copying<float, uint8_t>;
        case KELZO_FORMAT_TYPE_UINT16:
            return &quantize_copying<float, uint16_t>;
        default:
            unsupported("Input quantization isn't supported from src format type float32 to dst format type = ",
                        dst_type);
        }
    default:
        unsupported_source("Input quantization isn't supported for src format type = ", src_type);
    }
}

// Both arrays writeable (destination checked first), then both laid out as one block large enough for count.
void check_two_arrays(const py::array &src, const py::array &dst, kelzo_format_type_t src_type,
                      kelzo_format_type_t dst_type, uint32_t count)
{
    require_writeable(dst);
    require_writeable(src);
    // Widening count before multiplying keeps the byte count from wrapping. For example, 2^32 - 1
    // float32 elements need almost 16 GiB.
    require_flat_bytes(dst, size_t(count) * element_size(dst_type), "destination array");
    require_flat_bytes(src, size_t(count) * element_size(src_type), "source array");
}

} // namespace

void dequantize_output_buffer_in_place(NdArray buffer, const kelzo_format_type_t &src_type,
                                       const kelzo_format_type_t &dst_type, uint32_t count,
                                       const kelzo_quant_info_t &quant_info)
{
    const kelzo_quant_info_t q = quant_info;
    // The type pair is checked before the array, so an unsupported pair raises even when the
    // buffer is also unfit.
    const InPlaceLoop loop = select_dequantize<PickDequantizeInPlace>(src_type, dst_type);
    require_writeable(buffer.array);
    // One buffer holds both the source and the results, so it must fit the wider of the two. For
    // example, 100 uint8 elements dequantized to float32 need 400 bytes.
    require_flat_bytes(buffer.array, size_t(count) * std::max(element_size(src_type), element_size(dst_type)), "array");
    loop(buffer.array.mutable_data(), count, q);
}

void dequantize_output_buffer(NdArray src, NdArray dst, const kelzo_format_type_t &src_type,
                              const kelzo_format_type_t &dst_type, uint32_t count, const kelzo_quant_info_t &quant_info)
{
    const kelzo_quant_info_t q = quant_info;
    const CopyingLoop loop = select_dequantize<PickDequantizeCopying>(src_type, dst_type);
    // The same order as in place: type pair first, then both arrays.
    check_two_arrays(src.array, dst.array, src_type, dst_type, count);
    loop(src.array.data(), dst.array.mutable_data(), count, q);
}

void quantize_input_buffer(NdArray src, NdArray dst, const kelzo_format_type_t &src_type,
                           const kelzo_format_type_t &dst_type, uint32_t count, const kelzo_quant_info_t &quant_info)
{
    const kelzo_quant_info_t q = quant_info;
    // Quantizing has its own table of allowed pairs, checked before the arrays.
    const CopyingLoop loop = select_quantize(src_type, dst_type);
    check_two_arrays(src.array, dst.array, src_type, dst_type, count);
    loop(src.array.data(), dst.array.mutable_data(), count, q);
}

bool is_qp_valid(const kelzo_quant_info_t &q)
{
    // False only when zero point, scale and both limits are all zero.
    return (0.0f != q.qp_zp) || (0.0f != q.qp_scale) || (0.0f != q.limvals_min) || (0.0f != q.limvals_max);
}

} // namespace kelzort
