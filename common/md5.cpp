/*
 * Computes an MD5 digest incrementally. md5_init loads the starting state, md5_update gathers
 * bytes in the context's 64-byte buffer and hands each complete block to transform, and md5_final
 * pads the tail, appends the bit length and hashes the last block or blocks. Between calls, lo and
 * hi hold the message length and buffer holds the partial block, so the calls must go init,
 * update, final on one context. md5_final wipes the context, so another digest needs md5_init
 * again.
 */
#include "common/md5.hpp"

#include <cstring>

namespace {

inline uint32_t f(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t g(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t i(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Every call site passes a bits value between 4 and 23, so neither shift is by 32.
inline uint32_t rotate_left(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// One step adds the round function, the message word and the constant to a, rotates the result and
// adds b. The callers rotate the roles of a..d between steps instead of moving the values.
template <typename Fn>
inline void step(Fn fn, uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s)
{
    a += fn(b, c, d) + x + t;
    a = rotate_left(a, s);
    a += b;
}

// Processes whole 64-byte blocks; returns the position after the last one.
const uint8_t *transform(Md5Context *ctx, const uint8_t *ptr, size_t size)
{
    uint32_t a = ctx->a, b = ctx->b, c = ctx->c, d = ctx->d;
    uint32_t *x = ctx->block;
    do {
        // The state at the start of the block is kept so it can be added back after the four
        // rounds.
        const uint32_t saved_a = a, saved_b = b, saved_c = c, saved_d = d;
        for (int n = 0; n < 16; n++) {
            // Words are assembled little-endian byte by byte, so the result depends neither on
            // host byte order nor on the alignment of ptr.
            x[n] = static_cast<uint32_t>(ptr[n * 4]) | (static_cast<uint32_t>(ptr[n * 4 + 1]) << 8) |
                   (static_cast<uint32_t>(ptr[n * 4 + 2]) << 16) | (static_cast<uint32_t>(ptr[n * 4 + 3]) << 24);
        }

        // clang-format off: the rounds stay laid out two steps a row
        step(f, a, b, c, d, x[0], 0xd76aa478, 7);
        step(f, d, a, b, c, x[1], 0xe8c7b756, 12);
        step(f, c, d, a, b, x[2], 0x242070db, 17);
        step(f, b, c, d, a, x[3], 0xc1bdceee, 22);
        step(f, a, b, c, d, x[4], 0xf57c0faf, 7);
        step(f, d, a, b, c, x[5], 0x4787c62a, 12);
        step(f, c, d, a, b, x[6], 0xa8304613, 17);
        step(f, b, c, d, a, x[7], 0xfd469501, 22);
        step(f, a, b, c, d, x[8], 0x698098d8, 7);
        step(f, d, a, b, c, x[9], 0x8b44f7af, 12);
        step(f, c, d, a, b, x[10], 0xffff5bb1, 17);
        step(f, b, c, d, a, x[11], 0x895cd7be, 22);
        step(f, a, b, c, d, x[12], 0x6b901122, 7);
        step(f, d, a, b, c, x[13], 0xfd987193, 12);
        step(f, c, d, a, b, x[14], 0xa679438e, 17);
        step(f, b, c, d, a, x[15], 0x49b40821, 22);

        step(g, a, b, c, d, x[1], 0xf61e2562, 5);
        step(g, d, a, b, c, x[6], 0xc040b340, 9);
        step(g, c, d, a, b, x[11], 0x265e5a51, 14);
        step(g, b, c, d, a, x[0], 0xe9b6c7aa, 20);
        step(g, a, b, c, d, x[5], 0xd62f105d, 5);
        step(g, d, a, b, c, x[10], 0x02441453, 9);
        step(g, c, d, a, b, x[15], 0xd8a1e681, 14);
        step(g, b, c, d, a, x[4], 0xe7d3fbc8, 20);
        step(g, a, b, c, d, x[9], 0x21e1cde6, 5);
        step(g, d, a, b, c, x[14], 0xc33707d6, 9);
        step(g, c, d, a, b, x[3], 0xf4d50d87, 14);
        step(g, b, c, d, a, x[8], 0x455a14ed, 20);
        step(g, a, b, c, d, x[13], 0xa9e3e905, 5);
        step(g, d, a, b, c, x[2], 0xfcefa3f8, 9);
        step(g, c, d, a, b, x[7], 0x676f02d9, 14);
        step(g, b, c, d, a, x[12], 0x8d2a4c8a, 20);

        step(h, a, b, c, d, x[5], 0xfffa3942, 4);
        step(h, d, a, b, c, x[8], 0x8771f681, 11);
        step(h, c, d, a, b, x[11], 0x6d9d6122, 16);
        step(h, b, c, d, a, x[14], 0xfde5380c, 23);
        step(h, a, b, c, d, x[1], 0xa4beea44, 4);
        step(h, d, a, b, c, x[4], 0x4bdecfa9, 11);
        step(h, c, d, a, b, x[7], 0xf6bb4b60, 16);
        step(h, b, c, d, a, x[10], 0xbebfbc70, 23);
        step(h, a, b, c, d, x[13], 0x289b7ec6, 4);
        step(h, d, a, b, c, x[0], 0xeaa127fa, 11);
        step(h, c, d, a, b, x[3], 0xd4ef3085, 16);
        step(h, b, c, d, a, x[6], 0x04881d05, 23);
        step(h, a, b, c, d, x[9], 0xd9d4d039, 4);
        step(h, d, a, b, c, x[12], 0xe6db99e5, 11);
        step(h, c, d, a, b, x[15], 0x1fa27cf8, 16);
        step(h, b, c, d, a, x[2], 0xc4ac5665, 23);

        step(i, a, b, c, d, x[0], 0xf4292244, 6);
        step(i, d, a, b, c, x[7], 0x432aff97, 10);
        step(i, c, d, a, b, x[14], 0xab9423a7, 15);
        step(i, b, c, d, a, x[5], 0xfc93a039, 21);
        step(i, a, b, c, d, x[12], 0x655b59c3, 6);
        step(i, d, a, b, c, x[3], 0x8f0ccc92, 10);
        step(i, c, d, a, b, x[10], 0xffeff47d, 15);
        step(i, b, c, d, a, x[1], 0x85845dd1, 21);
        step(i, a, b, c, d, x[8], 0x6fa87e4f, 6);
        step(i, d, a, b, c, x[15], 0xfe2ce6e0, 10);
        step(i, c, d, a, b, x[6], 0xa3014314, 15);
        step(i, b, c, d, a, x[13], 0x4e0811a1, 21);
        step(i, a, b, c, d, x[4], 0xf7537e82, 6);
        step(i, d, a, b, c, x[11], 0xbd3af235, 10);
        step(i, c, d, a, b, x[2], 0x2ad7d2bb, 15);
        step(i, b, c, d, a, x[9], 0xeb86d391, 21);
        // clang-format on

        a += saved_a;
        b += saved_b;
        c += saved_c;
        d += saved_d;
        // Callers pass a multiple of 64, so taking 64 per block reaches 0 exactly.
        ptr += 64;
    } while (size -= 64);

    ctx->a = a;
    ctx->b = b;
    ctx->c = c;
    ctx->d = d;
    return ptr;
}

void put_le32(uint8_t *out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

} // namespace

void md5_init(Md5Context *ctx)
{
    ctx->a = 0x67452301;
    ctx->b = 0xefcdab89;
    ctx->c = 0x98badcfe;
    ctx->d = 0x10325476;
    ctx->lo = 0;
    ctx->hi = 0;
}

void md5_update(Md5Context *ctx, const void *data, size_t size)
{
    if ((nullptr == data) || (0 == size)) {
        return;
    }
    const uint8_t *ptr = static_cast<const uint8_t *>(data);

    const uint32_t saved_lo = ctx->lo;
    // lo keeps only 29 bits of the byte count, and a wrap past them carries into hi: lo 0x1fffffff
    // plus 1 byte gives lo 0 and hi 1.
    ctx->lo = (saved_lo + static_cast<uint32_t>(size)) & 0x1fffffff;
    if (ctx->lo < saved_lo) {
        ctx->hi++;
    }
    // hi counts units of 2^29 bytes, which are 2^32 bits. Once md5_final shifts lo left by 3, hi
    // is exactly the high word of the bit length.
    ctx->hi += static_cast<uint32_t>(static_cast<uint64_t>(size) >> 29);

    // The bytes already waiting in buffer are known from the old count. New bytes first top them
    // up to a full block, or simply join them when they cannot fill one.
    const size_t used = saved_lo & 0x3f;
    if (used) {
        const size_t available = 64 - used;
        if (size < available) {
            std::memcpy(&ctx->buffer[used], ptr, size);
            return;
        }
        std::memcpy(&ctx->buffer[used], ptr, available);
        ptr += available;
        size -= available;
        transform(ctx, ctx->buffer, 64);
    }
    if (size >= 64) {
        ptr = transform(ctx, ptr, size & ~static_cast<size_t>(0x3f));
        size &= 0x3f;
    }
    std::memcpy(ctx->buffer, ptr, size);
}

void md5_final(MD5_SUM_t result, Md5Context *ctx)
{
    size_t used = ctx->lo & 0x3f;
    // The 0x80 byte always fits, because at most 63 bytes wait. If fewer than 8 bytes then remain
    // for the length, the padded block is hashed and a zero block carrying the length follows: 56
    // waiting bytes leave 7, so two blocks are hashed.
    ctx->buffer[used++] = 0x80;
    size_t available = 64 - used;
    if (available < 8) {
        std::memset(&ctx->buffer[used], 0, available);
        transform(ctx, ctx->buffer, 64);
        used = 0;
        available = 64;
    }
    std::memset(&ctx->buffer[used], 0, available - 8);

    // The byte count becomes the bit count. Bits shifted out of the 29-bit field are already in
    // hi.
    ctx->lo <<= 3;
    put_le32(&ctx->buffer[56], ctx->lo);
    put_le32(&ctx->buffer[60], ctx->hi);
    transform(ctx, ctx->buffer, 64);

    put_le32(&result[0], ctx->a);
    put_le32(&result[4], ctx->b);
    put_le32(&result[8], ctx->c);
    put_le32(&result[12], ctx->d);

    std::memset(ctx, 0, sizeof(*ctx));
}
