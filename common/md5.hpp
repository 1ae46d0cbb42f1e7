// MD5 message digest (RFC 1321).
#ifndef KELZORT_COMMON_MD5_HPP
#define KELZORT_COMMON_MD5_HPP

#include <cstddef>
#include <cstdint>

static constexpr size_t MD5_DIGEST_LENGTH = 16;
typedef uint8_t MD5_SUM_t[MD5_DIGEST_LENGTH];

struct Md5Context {
    uint32_t lo, hi; // byte count: low 29 bits and the rest
    uint32_t a, b, c, d;
    uint8_t buffer[64];
    uint32_t block[16];
};

void md5_init(Md5Context *ctx);
void md5_update(Md5Context *ctx, const void *data, size_t size);
// Writes the digest and wipes the context.
void md5_final(MD5_SUM_t result, Md5Context *ctx);

#endif
