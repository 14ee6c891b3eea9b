// heavy_hash: one work item tests one nonce of the Zelvo proof of work.
//
// Stages per nonce: Keccak-f[1600] over powP XOR (nine header words, nonce),
// the product of the 64 nibbles of its first 32 bytes with the job's 64 x 64
// matrix XORed back into those bytes, then one keyed BLAKE3 compression. A value
// strictly below the target is reported through final_nonce; exactly one
// qualifying work item per launch wins the report.
//
// Switches (all passed as build options by the host, never set here):
//   OPENCL_PLATFORM_AMD            lanes as two 32-bit halves, rotations with amd_bitalign
//   __gfxNNNN__ / OFFLINE          AMD integer dot-product instructions
//   NVIDIA_CUDA, __COMPUTE_MAJOR__, __COMPUTE_MINOR__
//                                  dp4a dot products (compute capability 6.1 and up)
//   __FORCE_AMD_V_DOT8_U32_U4__=1  packed matrix: two entries per byte, 32 bytes a row
//   PAL                            nonce index from group id and local id

#pragma OPENCL EXTENSION cl_amd_media_ops : enable

#if __OPENCL_VERSION__ <= CL_VERSION_1_1
#define STATIC
#else
#define STATIC static
#endif

typedef uchar uint8_t;
typedef char int8_t;
typedef ushort uint16_t;
typedef short int16_t;
typedef uint uint32_t;
typedef int int32_t;
typedef ulong uint64_t;
typedef long int64_t;

/* ---------------------------------------------------------------- Keccak */

STATIC __constant const uint8_t rho[24] = {
    1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14, 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};

STATIC __constant const uint8_t pi[24] = {
    10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

STATIC __constant const uint64_t RC[24] = {
    0x0000000000000001UL, 0x0000000000008082UL, 0x800000000000808aUL, 0x8000000080008000UL,
    0x000000000000808bUL, 0x0000000080000001UL, 0x8000000080008081UL, 0x8000000000008009UL,
    0x000000000000008aUL, 0x0000000000000088UL, 0x0000000080008009UL, 0x000000008000000aUL,
    0x000000008000808bUL, 0x800000000000008bUL, 0x8000000000008089UL, 0x8000000000008003UL,
    0x8000000000008002UL, 0x8000000000000080UL, 0x000000000000800aUL, 0x800000008000000aUL,
    0x8000000080008081UL, 0x8000000000008080UL, 0x0000000080000001UL, 0x8000000080008008UL};

#ifdef OPENCL_PLATFORM_AMD
// A lane as two 32-bit halves (x low, y high): AMD hardware has no 64-bit
// rotate, but amd_bitalign funnels two words in one instruction.
typedef uint2 lane_t;
#define TO_LANE(v) as_uint2((ulong)(v))
#define FROM_LANE(v) as_ulong(v)
STATIC inline lane_t rol(const lane_t a, const uint r) {
    if (r <= 32) return amd_bitalign(a.xy, a.yx, (uint2)(32 - r));
    return amd_bitalign(a.yx, a.xy, (uint2)(64 - r));
}
#else
typedef ulong lane_t;
#define TO_LANE(v) ((ulong)(v))
#define FROM_LANE(v) (v)
#define rol(a, r) (((a) << (r)) | ((a) >> (64 - (r))))
#endif

// Unrolling helpers: every index below is a constant after expansion, so the 25
// lanes stay in registers.
#define REPEAT6(e) e e e e e e
#define REPEAT24(e) REPEAT6(e e e e)
#define REPEAT5(e) e e e e e
#define FOR5(v, s, e) \
    v = 0;            \
    REPEAT5(e; v += s;)

// Keccak-f[1600] in place. The last round computes only what lanes 0 to 3 of
// the result need; the other lanes are left stale.
STATIC inline void keccakf(lane_t *a) {
    lane_t b[5];
    lane_t t;
    uint8_t x, y;
#if defined(cl_amd_media_ops)
#pragma unroll
#endif
    for (int i = 0; i < 23; i++) {
        // Theta
        FOR5(x, 1, b[x] = 0; FOR5(y, 5, b[x] ^= a[x + y];))
        FOR5(x, 1, FOR5(y, 5, a[y + x] ^= b[(x + 4) % 5] ^ rol(b[(x + 1) % 5], 1);))
        // Rho and pi
        t = a[1];
        x = 0;
        REPEAT24(b[0] = a[pi[x]]; a[pi[x]] = rol(t, rho[x]); t = b[0]; x++;)
        // Chi
        FOR5(y, 5, FOR5(x, 1, b[x] = a[y + x];) FOR5(x, 1, a[y + x] = b[x] ^ ((~b[(x + 1) % 5]) & b[(x + 2) % 5]);))
        // Iota
        a[0] ^= TO_LANE(RC[i]);
    }
    // Round 24: theta for every column, rho and pi only into lanes 1 to 4 (lane 0
    // moves without rotation), chi for lanes 0 to 3, iota.
    FOR5(x, 1, b[x] = 0; FOR5(y, 5, b[x] ^= a[x + y];))
    lane_t d0 = b[4] ^ rol(b[1], 1);
    lane_t d1 = b[0] ^ rol(b[2], 1);
    lane_t d2 = b[1] ^ rol(b[3], 1);
    lane_t d3 = b[2] ^ rol(b[4], 1);
    lane_t d4 = b[3] ^ rol(b[0], 1);
    lane_t c0 = a[0] ^ d0;
    lane_t c1 = rol(a[6] ^ d1, 44);
    lane_t c2 = rol(a[12] ^ d2, 43);
    lane_t c3 = rol(a[18] ^ d3, 21);
    lane_t c4 = rol(a[24] ^ d4, 14);
    a[0] = c0 ^ ((~c1) & c2) ^ TO_LANE(RC[23]);
    a[1] = c1 ^ ((~c2) & c3);
    a[2] = c2 ^ ((~c3) & c4);
    a[3] = c3 ^ ((~c4) & c0);
}

// The fixed initial state of the proof of work.
STATIC __constant const uint64_t powP[25] = {
    0x113cff0da1f6d83dUL, 0x29bf8855b7027e3cUL, 0x1e5f2e720efb44d2UL, 0x1ba5a4a3f59869a0UL,
    0x7b2fafca875e2d65UL, 0x4aef61d629dce246UL, 0x183a981ead415b10UL, 0x776bf60c789bc29cUL,
    0xf8ebf13388663140UL, 0x2e651c3c43285ff0UL, 0x0f96070540f14a0aUL, 0x44e367875b299152UL,
    0xec70f1a425b13715UL, 0xe6c85d8f82e9da89UL, 0xb21a601f85b4b223UL, 0x3485549064a36a46UL,
    0x0f06dd1c7a2f851aUL, 0xc1a2021d563bb142UL, 0xba1de5e4451668e4UL, 0xd102574105095f8dUL,
    0x89ca4e849bcecf4aUL, 0x48b09427a8742edbUL, 0xb1fcce9ce78b5272UL, 0x5d1129cf82afa5bcUL,
    0x02b97c786f824383UL};

// Lanes 0 to 3 of Keccak-f[1600](powP XOR the ten input words).
STATIC inline ulong4 hash(const uint64_t *input) {
    lane_t a[25];
#pragma unroll
    for (int i = 0; i < 10; i++) a[i] = TO_LANE(powP[i] ^ input[i]);
#pragma unroll
    for (int i = 10; i < 25; i++) a[i] = TO_LANE(powP[i]);
    keccakf(a);
    return (ulong4)(FROM_LANE(a[0]), FROM_LANE(a[1]), FROM_LANE(a[2]), FROM_LANE(a[3]));
}

/* ---------------------------------------------------------------- BLAKE3 */

#define B3_ROTR(x, n) (((uint)(x) >> (n)) | ((uint)(x) << (32 - (n))))

#define B3_G(a, b, c, d, mx, my)          \
    do {                                  \
        a = a + b + (mx);                 \
        d = B3_ROTR(d ^ a, 16);           \
        c = c + d;                        \
        b = B3_ROTR(b ^ c, 12);           \
        a = a + b + (my);                 \
        d = B3_ROTR(d ^ a, 8);            \
        c = c + d;                        \
        b = B3_ROTR(b ^ c, 7);            \
    } while (0)

// One round with the message words in the order the message permutation has
// brought them to by this round.
#define B3_ROUND(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15) \
    do {                                                                             \
        B3_G(s0, s4, s8, s12, m[m0], m[m1]);                                         \
        B3_G(s1, s5, s9, s13, m[m2], m[m3]);                                         \
        B3_G(s2, s6, s10, s14, m[m4], m[m5]);                                        \
        B3_G(s3, s7, s11, s15, m[m6], m[m7]);                                        \
        B3_G(s0, s5, s10, s15, m[m8], m[m9]);                                        \
        B3_G(s1, s6, s11, s12, m[m10], m[m11]);                                      \
        B3_G(s2, s7, s8, s13, m[m12], m[m13]);                                       \
        B3_G(s3, s4, s9, s14, m[m14], m[m15]);                                       \
    } while (0)

// Keyed BLAKE3 of 32 bytes: a single compression (chunk start, chunk end, root,
// keyed hash) with the key "ZelvoHeavyHash" filled up with zero bytes.
STATIC inline ulong4 zelvo_heavy_hash(const ulong4 input) {
    // Message words 8 to 15 are zero; the compiler folds them away.
    const uint m[16] = {(uint)input.x, (uint)(input.x >> 32), (uint)input.y, (uint)(input.y >> 32),
                        (uint)input.z, (uint)(input.z >> 32), (uint)input.w, (uint)(input.w >> 32),
                        0, 0, 0, 0, 0, 0, 0, 0};
    uint s0 = 0x766c655a, s1 = 0x6165486f, s2 = 0x61487976, s3 = 0x00006873;
    uint s4 = 0, s5 = 0, s6 = 0, s7 = 0;
    uint s8 = 0x6A09E667, s9 = 0xBB67AE85, s10 = 0x3C6EF372, s11 = 0xA54FF53A;
    uint s12 = 0, s13 = 0, s14 = 32, s15 = 27;

    B3_ROUND(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    B3_ROUND(2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8);
    B3_ROUND(3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1);
    B3_ROUND(10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6);
    B3_ROUND(12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4);
    B3_ROUND(9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7);
    B3_ROUND(11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13);

    return (ulong4)(((ulong)(s1 ^ s9) << 32) | (s0 ^ s8), ((ulong)(s3 ^ s11) << 32) | (s2 ^ s10),
                    ((ulong)(s5 ^ s13) << 32) | (s4 ^ s12), ((ulong)(s7 ^ s15) << 32) | (s6 ^ s14));
}

/* ---------------------------------------------------------------- xoshiro256** */

STATIC inline uint64_t rotl(const uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Output of the work item's generator; its state advances in place.
STATIC inline uint64_t xoshiro256_next(__global ulong4 *s) {
    const uint64_t result = rotl(s->y * 5, 7) * 9;
    const uint64_t t = s->y << 17;
    s->z ^= s->x;
    s->w ^= s->y;
    s->y ^= s->z;
    s->x ^= s->w;
    s->z ^= t;
    s->w = rotl(s->w, 45);
    return result;
}

/* ---------------------------------------------------------------- kernel */

typedef union _Hash {
    ulong4 hash;
    uint8_t bytes[32];
} Hash;

#define QUARTER_MATRIX_SIZE 16
#define RANDOM_TYPE_LEAN 0
#define RANDOM_TYPE_XOSHIRO 1

// X < Y for 256-bit numbers held as ulong4, w the most significant word.
#define LT_U256(X, Y)                                                                              \
    ((X).w != (Y).w ? (X).w < (Y).w                                                                \
                    : (X).z != (Y).z ? (X).z < (Y).z : (X).y != (Y).y ? (X).y < (Y).y : (X).x < (Y).x)

// Four consecutive words; spelled out rather than vload4, which some compilers
// keep as a call.
#define LOAD4(p, i) ((uint4)((p)[4 * (i)], (p)[4 * (i) + 1], (p)[4 * (i) + 2], (p)[4 * (i) + 3]))

// amul4bit: one matrix row times the nibble vector. Every variant returns the
// same sum (at most 64 * 15 * 15 = 14400).
#if defined(NVIDIA_CUDA) && (__COMPUTE_MAJOR__ > 6 || (__COMPUTE_MAJOR__ == 6 && __COMPUTE_MINOR__ >= 1))
#define AMUL_WORDS QUARTER_MATRIX_SIZE
// dp4a adds four byte products per instruction.
STATIC inline uint32_t amul4bit(__constant const uint32_t *row, const uint32_t *vec) {
    uint32_t res = 0;
#pragma unroll
    for (int i = 0; i < QUARTER_MATRIX_SIZE; i++) {
        asm("dp4a.u32.u32 %0, %1, %2, %3;" : "=r"(res) : "r"(row[i]), "r"(vec[i]), "r"(res));
    }
    return res;
}
#elif (defined(OFFLINE) && (defined(__gfx906__) || defined(__gfx908__))) || defined(__gfx1011__) || \
    defined(__gfx1012__) || defined(__gfx1030__) || defined(__gfx1031__) || defined(__gfx1032__) || \
    defined(__gfx1034__)
#if defined(__FORCE_AMD_V_DOT8_U32_U4__)
#define AMUL_WORDS (QUARTER_MATRIX_SIZE / 2)
// v_dot8_u32_u4 adds eight nibble products per instruction; the packed row and
// the packed vector pair their nibbles the same way.
STATIC inline uint32_t amul4bit(__constant const uint32_t *row, const uint32_t *vec) {
    uint32_t res = 0;
    for (int i = 0; i < QUARTER_MATRIX_SIZE / 2; i++) {
        __asm__("v_dot8_u32_u4 %0, %1, %2, %3" : "=v"(res) : "v"(row[i]), "v"(vec[i]), "v"(res));
    }
    return res;
}
#else
#define AMUL_WORDS QUARTER_MATRIX_SIZE
// v_dot4_u32_u8 adds four byte products per instruction.
STATIC inline uint32_t amul4bit(__constant const uint32_t *row, const uint32_t *vec) {
    uint32_t res = 0;
    for (int i = 0; i < QUARTER_MATRIX_SIZE; i++) {
        __asm__("v_dot4_u32_u8 %0, %1, %2, %3" : "=v"(res) : "v"(row[i]), "v"(vec[i]), "v"(res));
    }
    return res;
}
#endif
#elif defined(__FORCE_AMD_V_DOT8_U32_U4__) && __FORCE_AMD_V_DOT8_U32_U4__ == 1
#define AMUL_WORDS (QUARTER_MATRIX_SIZE / 2)
// Packed row and vector: per byte, low nibble times low nibble plus high times
// high, gathered in 16-bit lanes (at most 2 x 2 x 225 a lane), then added pairwise.
STATIC inline uint32_t amul4bit(__constant const uint32_t *row, const uint32_t *vec) {
    ushort16 acc = (ushort16)(0);
    for (int i = 0; i < QUARTER_MATRIX_SIZE / 8; i++) {
        const ushort16 a = convert_ushort16(as_uchar16(LOAD4(row, i)));
        const ushort16 b = convert_ushort16(as_uchar16(LOAD4(vec, i)));
        acc += (a & (ushort)0x0F) * (b & (ushort)0x0F) + (a >> (ushort)4) * (b >> (ushort)4);
    }
    const ushort8 a8 = acc.lo + acc.hi;
    const ushort4 a4 = a8.lo + a8.hi;
    return (uint32_t)(a4.x + a4.y) + (uint32_t)(a4.z + a4.w);
}
#else
#define AMUL_WORDS QUARTER_MATRIX_SIZE
// Unpacked row and vector, one entry per byte: sixteen 16-bit lanes gather four
// byte products each (at most 900), then the lanes are added pairwise. Wide
// lanes let processor-class devices multiply a whole row in a few instructions.
STATIC inline uint32_t amul4bit(__constant const uint32_t *row, const uint32_t *vec) {
    ushort16 acc = (ushort16)(0);
    for (int i = 0; i < QUARTER_MATRIX_SIZE / 4; i++) {
        const uint4 r = LOAD4(row, i);
        const uint4 v = LOAD4(vec, i);
        acc += convert_ushort16(as_uchar16(r)) * convert_ushort16(as_uchar16(v));
    }
    const ushort8 a8 = acc.lo + acc.hi;
    const ushort4 a4 = a8.lo + a8.hi;
    return (uint32_t)(a4.x + a4.y) + (uint32_t)(a4.z + a4.w);
}
#endif

#if defined(__FORCE_AMD_V_DOT8_U32_U4__) && __FORCE_AMD_V_DOT8_U32_U4__ == 1
#define PACKED_MATRIX 1
#define ROW_BYTES 32
#else
#define PACKED_MATRIX 0
#define ROW_BYTES 64
#endif

__kernel void heavy_hash(const ulong local_size, const ulong nonce_mask, const ulong nonce_fixed,
                         __constant const uint64_t *restrict hash_header,
                         __constant const uint8_t *restrict matrix,
                         __constant const ulong4 *restrict target, const uint8_t random_type,
                         __global void *restrict random_state, __global volatile uint64_t *restrict final_nonce,
                         __global volatile ulong4 *restrict final_hash) {
#ifdef PAL
    const int nonceId = (int)(get_group_id(0) * local_size + get_local_id(0));
#else
    const int nonceId = (int)get_global_id(0);
#endif

    uint64_t nonce;
    if (random_type == RANDOM_TYPE_LEAN) {
        nonce = ((__global const uint64_t *)random_state)[0] ^ (uint64_t)(int64_t)nonceId;
    } else {
        nonce = xoshiro256_next(((__global ulong4 *)random_state) + nonceId);
    }
    nonce = (nonce & nonce_mask) | nonce_fixed;

    uint64_t input[10];
#pragma unroll
    for (int i = 0; i < 9; i++) input[i] = hash_header[i];
    input[9] = nonce;

    Hash hash_;
    hash_.hash = hash(input);

    // The vector the rows are multiplied with, as 32-bit words.
    uint32_t vec[AMUL_WORDS];
#if PACKED_MATRIX
    // Byte i already holds v[2i] high and v[2i + 1] low, like the packed rows.
    const uint8 words = as_uint8(hash_.hash);
    vec[0] = words.s0; vec[1] = words.s1; vec[2] = words.s2; vec[3] = words.s3;
    vec[4] = words.s4; vec[5] = words.s5; vec[6] = words.s6; vec[7] = words.s7;
#else
    // 64 nibbles, high nibble of each byte first.
#if defined(NVIDIA_CUDA)
#pragma unroll
#endif
    for (int i = 0; i < QUARTER_MATRIX_SIZE; i++) {
        const uint8_t b0 = hash_.bytes[2 * i], b1 = hash_.bytes[2 * i + 1];
        vec[i] = (uint32_t)(b0 >> 4) | ((uint32_t)(b0 & 0x0F) << 8) | ((uint32_t)(b1 >> 4) << 16) |
                 ((uint32_t)(b1 & 0x0F) << 24);
    }
#endif

    Hash product;
#if defined(NVIDIA_CUDA) || (defined(__FORCE_AMD_V_DOT8_U32_U4__) && __FORCE_AMD_V_DOT8_U32_U4__ == 1)
#pragma unroll
#endif
    for (int i = 0; i < 32; i++) {
        __constant const uint32_t *row = (__constant const uint32_t *)(matrix + 2 * i * ROW_BYTES);
        uint32_t p1 = amul4bit(row, vec);
        uint32_t p2 = amul4bit(row + ROW_BYTES / 4, vec);
        p1 >>= 10;
        p2 >>= 10;
        product.bytes[i] = hash_.bytes[i] ^ (uint8_t)((p1 << 4) | p2);
    }

    const ulong4 value = zelvo_heavy_hash(product.hash);

    if (LT_U256(value, *target)) {
        // One winner per launch: the 32-bit exchange works on every OpenCL 1.1+ device.
        if (atomic_cmpxchg((__global volatile int *)(final_nonce + 1), 0, 1) == 0) {
            final_nonce[0] = nonce;
        }
    }
}
