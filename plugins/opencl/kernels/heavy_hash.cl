// heavy_hash: one work item tests one nonce of the Zelvo proof of work.
//
// Stages per nonce: Keccak-f[1600] over powP XOR (nine header words, nonce),
// the product of the 64 nibbles of its first 32 bytes with the job's 64 x 64
// matrix XORed back into those bytes, then one keyed BLAKE3 compression. Every
// nonce whose value is strictly below the target is reported through
// final_nonce, as far as its room goes (report() below).
//
// Switches (all passed as build options by the host, never set here):
//   PACKED_MATRIX=1                the matrix two entries a byte, 32 bytes a row
//                                  (else one entry a byte, 64 bytes a row)
//   __FORCE_AMD_V_DOT8_U32_U4__=1  the packed matrix, and v_dot8_u32_u4 on AMD
//                                  devices that the list below does not name
//   OPENCL_PLATFORM_AMD            amd_bitalign; with the device's name (__gfxNNNN__)
//                                  v_bfi_b32, v_xor3_b32 and v_dot8_u32_u4 where it has them
//   NVIDIA_CUDA, __COMPUTE_MAJOR__, __COMPUTE_MINOR__
//                                  PTX shf, lop3 and prmt (5.0 and up), dp4a (6.1 and up)
//   PAL                            nonce index from group id and local id
//   RESULT_SLOTS                   nonces final_nonce has room for (the host passes its own)
//
// Every vendor instruction sits in one small helper with a portable twin of the
// same meaning (funnel, xor3, chi, mad16x2, dot_step, spread_nibbles, put_nibble),
// so that the build without vendor switches runs the structure and the data layout
// of the vendor builds. A build may bring its own definition of an instruction
// wrapper (amd_bitalign, v_bfi_b32, v_xor3_b32, v_pk_mad_u16, v_dot8_u32_u4,
// shf_r_wrap_b32, lop3_b32, prmt_b32, bfi_b32, dp4a): the tests run the vendor
// structures so on processor OpenCL implementations.
//
// Two bodies share the hashing code. On GPUs every work item hashes its own
// nonce; nothing in it is a private array indexed at run time (a GPU would keep
// such an array in scratch memory) and every loop is unrolled. On processor-class
// devices (PROCESSOR_DEVICE) one work item in sixteen hashes the nonces of its
// block, eight and sixteen at a time in vector types, which their compilers map
// onto the widest registers; the nonces tested and the report are the same.
// The sections below are the stages by which scripts/kernel-report counts the
// instructions a GPU compiler makes of this file. It is longer than our other
// sources because the host builds the kernel from this one text.

#pragma OPENCL EXTENSION cl_amd_media_ops : enable

#if __OPENCL_VERSION__ <= CL_VERSION_1_1
#define STATIC
#else
#define STATIC static
#endif

// Helpers are inlined whatever their size: a call left in a kernel costs GPUs
// registers and stack, and some compilers keep large helpers out of line.
#define INLINE inline __attribute__((always_inline))

typedef uchar uint8_t;
typedef char int8_t;
typedef ushort uint16_t;
typedef short int16_t;
typedef uint uint32_t;
typedef int int32_t;
typedef ulong uint64_t;
typedef long int64_t;

// Processor-class devices (PoCL and other processor runtimes) compile for their
// host architecture. Their work-group vectorisers run one work item per vector
// element only where nothing in the work item has side effects, and then only as
// wide as the compiler prefers (often half the registers), so there the kernel
// vectorises by itself. The GPU vendors' switches keep the per-item body, and so
// does a build that defines PROCESSOR_DEVICE as 0: on a processor only the tests
// do either.
#ifndef PROCESSOR_DEVICE
#if (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || \
     defined(__powerpc64__) || defined(__riscv)) &&                                           \
    !defined(OPENCL_PLATFORM_AMD) && !defined(NVIDIA_CUDA) && defined(cl_khr_fp64)
#define PROCESSOR_DEVICE 1
#else
#define PROCESSOR_DEVICE 0
#endif
#endif
#if PROCESSOR_DEVICE
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#endif

// What the device's instruction set offers, from the vendor switches.
#if defined(OPENCL_PLATFORM_AMD) &&                                                                    \
    (defined(__gfx1010__) || defined(__gfx1011__) || defined(__gfx1012__) || defined(__gfx1013__) ||   \
     defined(__gfx1030__) || defined(__gfx1031__) || defined(__gfx1032__) || defined(__gfx1033__) ||   \
     defined(__gfx1034__) || defined(__gfx1035__) || defined(__gfx1036__) || defined(__gfx1100__) ||   \
     defined(__gfx1101__) || defined(__gfx1102__) || defined(__gfx1103__) || defined(__gfx1150__) ||   \
     defined(__gfx1151__) || defined(__gfx1152__) || defined(__gfx1200__) || defined(__gfx1201__))
#define AMD_RDNA 1  // v_xor3_b32
#else
#define AMD_RDNA 0
#endif
#if defined(OPENCL_PLATFORM_AMD) &&                                                                    \
    (defined(__FORCE_AMD_V_DOT8_U32_U4__) || defined(__gfx906__) || defined(__gfx908__) ||             \
     defined(__gfx90a__) || defined(__gfx940__) || defined(__gfx941__) || defined(__gfx942__) ||       \
     defined(__gfx1011__) || defined(__gfx1012__) || defined(__gfx1030__) || defined(__gfx1031__) ||   \
     defined(__gfx1032__) || defined(__gfx1033__) || defined(__gfx1034__) || defined(__gfx1035__) ||   \
     defined(__gfx1036__) || defined(__gfx1100__) || defined(__gfx1101__) || defined(__gfx1102__) ||   \
     defined(__gfx1103__) || defined(__gfx1150__) || defined(__gfx1151__) || defined(__gfx1152__) ||   \
     defined(__gfx1200__) || defined(__gfx1201__))
#define AMD_DOT8 1  // v_dot8_u32_u4
#else
#define AMD_DOT8 0
#endif
#if defined(OPENCL_PLATFORM_AMD) && (AMD_RDNA || defined(__gfx900__) || defined(__gfx902__) ||                  \
                                     defined(__gfx904__) || defined(__gfx906__) || defined(__gfx908__) ||        \
                                     defined(__gfx909__) || defined(__gfx90a__) || defined(__gfx90c__) ||        \
                                     defined(__gfx940__) || defined(__gfx941__) || defined(__gfx942__))
#define AMD_PACKED_MATH 1  // v_pk_mad_u16
#else
#define AMD_PACKED_MATH 0
#endif
#if defined(NVIDIA_CUDA) && __COMPUTE_MAJOR__ >= 5
#define NVIDIA_PTX 1  // shf, lop3, prmt, bfi
#else
#define NVIDIA_PTX 0
#endif
#if defined(NVIDIA_CUDA) && (__COMPUTE_MAJOR__ > 6 || (__COMPUTE_MAJOR__ == 6 && __COMPUTE_MINOR__ >= 1))
#define NVIDIA_DP4A 1  // dp4a
#else
#define NVIDIA_DP4A 0
#endif

// Inline assembly: clang knows only the __asm__ spelling in OpenCL C, NVIDIA's
// documentation writes asm.
#ifdef __clang__
#define ASM __asm__
#else
#define ASM asm
#endif

// An instruction of three 32-bit operands as the function name(a, b, c); the
// operands' register class is "v" on AMD, "r" in PTX.
#define INSTRUCTION3(name, registers, text)                                                \
    STATIC INLINE uint name(const uint a, const uint b, const uint c) {                    \
        uint d;                                                                            \
        ASM(text : "=" registers(d) : registers(a), registers(b), registers(c));            \
        return d;                                                                          \
    }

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

#if PROCESSOR_DEVICE
// Eight nonces at once, one 64-bit lane per element; nonce_t holds the nonces
// (also the shape of the result's words). Processor compilers pick their own
// three-input instructions.
typedef ulong8 lane_t;
typedef ulong8 nonce_t;
#define TO_LANE(v) ((ulong8)(v))
#define FROM_LANE(v) (v)
STATIC INLINE lane_t rol(const lane_t a, const uint r) { return (a << r) | (a >> (64 - r)); }
STATIC INLINE lane_t lane_xor(const lane_t a, const lane_t b) { return a ^ b; }
STATIC INLINE lane_t lane_xor3(const lane_t a, const lane_t b, const lane_t c) { return a ^ b ^ c; }
STATIC INLINE lane_t lane_chi(const lane_t a, const lane_t b, const lane_t c) { return a ^ (~b & c); }
#else
// A lane as two 32-bit halves: GPUs work on 32-bit registers and none has a
// 64-bit rotation, but each has a funnel shift. A structure rather than a uint2:
// compilers see two scalars from the start, with no vector to take apart and put
// together around every operation.
typedef struct {
    uint lo, hi;
} lane_t;
typedef ulong nonce_t;
STATIC INLINE lane_t halves(const uint lo, const uint hi) {
    lane_t l;
    l.lo = lo;
    l.hi = hi;
    return l;
}
#define TO_LANE(v) halves((uint)(ulong)(v), (uint)((ulong)(v) >> 32))
#define FROM_LANE(v) ((ulong)(v).hi << 32 | (v).lo)

#if NVIDIA_PTX && !defined(shf_r_wrap_b32)
// shf_r_wrap_b32(lo, hi, s): the low word of (hi:lo) >> s.
INSTRUCTION3(shf_r_wrap_b32, "r", "shf.r.wrap.b32 %0, %1, %2, %3;")
#endif
#if NVIDIA_PTX && !defined(lop3_b32)
// The table is an immediate of the instruction: one function per table used.
#define lop3_b32(a, b, c, table) lop3_##table(a, b, c)
INSTRUCTION3(lop3_0x96, "r", "lop3.b32 %0, %1, %2, %3, 0x96;")
INSTRUCTION3(lop3_0xD2, "r", "lop3.b32 %0, %1, %2, %3, 0xD2;")
#endif
// No compiler built-ins select these two; AMD's compilers take the assembly.
#if defined(OPENCL_PLATFORM_AMD) && !defined(v_bfi_b32)
// v_bfi_b32(mask, a, b): a where mask is set, b elsewhere.
INSTRUCTION3(v_bfi_b32, "v", "v_bfi_b32 %0, %1, %2, %3")
#endif
#if AMD_RDNA && !defined(v_xor3_b32)
INSTRUCTION3(v_xor3_b32, "v", "v_xor3_b32 %0, %1, %2, %3")
#endif

// The low word of (hi:lo) >> s, for 0 < s < 32.
STATIC INLINE uint funnel(const uint hi, const uint lo, const uint s) {
#if defined(OPENCL_PLATFORM_AMD)
    return amd_bitalign(hi, lo, s);
#elif NVIDIA_PTX
    return shf_r_wrap_b32(lo, hi, s);
#else
    return (lo >> s) | (hi << (32 - s));
#endif
}

// a ^ b ^ c in one instruction where there is one.
STATIC INLINE uint xor3(const uint a, const uint b, const uint c) {
#if AMD_RDNA
    return v_xor3_b32(a, b, c);
#elif NVIDIA_PTX
    return lop3_b32(a, b, c, 0x96);
#else
    return a ^ b ^ c;
#endif
}

// Keccak's chi on one word: a ^ (~b & c). Where b is set that is a, elsewhere
// a ^ c: one select after one XOR on AMD, one lop3 on NVIDIA.
STATIC INLINE uint chi(const uint a, const uint b, const uint c) {
#if defined(OPENCL_PLATFORM_AMD)
    return a ^ v_bfi_b32(b, 0, c);
#elif NVIDIA_PTX
    return lop3_b32(a, b, c, 0xD2);
#else
    return a ^ (~b & c);
#endif
}

// Rotation left by r (0 < r < 64), two funnel shifts.
STATIC INLINE lane_t rol(const lane_t a, const uint r) {
    if (r == 32) return halves(a.hi, a.lo);
    if (r < 32) return halves(funnel(a.lo, a.hi, 32 - r), funnel(a.hi, a.lo, 32 - r));
    return halves(funnel(a.hi, a.lo, 64 - r), funnel(a.lo, a.hi, 64 - r));
}

STATIC INLINE lane_t lane_xor(const lane_t a, const lane_t b) { return halves(a.lo ^ b.lo, a.hi ^ b.hi); }
STATIC INLINE lane_t lane_xor3(const lane_t a, const lane_t b, const lane_t c) {
    return halves(xor3(a.lo, b.lo, c.lo), xor3(a.hi, b.hi, c.hi));
}
STATIC INLINE lane_t lane_chi(const lane_t a, const lane_t b, const lane_t c) {
    return halves(chi(a.lo, b.lo, c.lo), chi(a.hi, b.hi, c.hi));
}
#endif

// Unrolling helpers: every index below is a constant after expansion, so the 25
// lanes stay in registers.
#define REPEAT6(e) e e e e e e
#define REPEAT24(e) REPEAT6(e e e e)
#define REPEAT23(e) REPEAT6(e e e) e e e e e
#define REPEAT5(e) e e e e e
#define FOR5(v, s, e) \
    v = 0;            \
    REPEAT5(e; v += s;)

// One full round: theta with each lane taking C[x - 1] and the rotated C[x + 1]
// in one three-input XOR, rho and pi, chi, iota.
STATIC INLINE void keccak_round(lane_t *a, const uint64_t rc) {
    lane_t c[5], b[5];
    lane_t t;
    uint8_t x, y;
    FOR5(x, 1, c[x] = lane_xor3(lane_xor3(a[x], a[x + 5], a[x + 10]), a[x + 15], a[x + 20]);)
    FOR5(x, 1, t = rol(c[(x + 1) % 5], 1); FOR5(y, 5, a[y + x] = lane_xor3(a[y + x], c[(x + 4) % 5], t);))
    t = a[1];
    x = 0;
    REPEAT24(b[0] = a[pi[x]]; a[pi[x]] = rol(t, rho[x]); t = b[0]; x++;)
    FOR5(y, 5, FOR5(x, 1, b[x] = a[y + x];) FOR5(x, 1, a[y + x] = lane_chi(b[x], b[(x + 1) % 5], b[(x + 2) % 5]);))
    a[0] = lane_xor(a[0], TO_LANE(rc));
}

// Keccak-f[1600] in place. The last round computes only what lanes 0 to 3 of
// the result need; the other lanes are left stale. For GPU targets the rounds are
// expanded, so that the round constants become immediates and the permutation one
// block of straight-line code: clang unrolls a loop of them only in part, as it
// cannot weigh the assembly in them. The processor body unrolls them too. Other
// compilers get a loop to unroll as they see fit: the processor implementations
// that run the GPU body in the tests compile it several times faster so.
STATIC INLINE void keccakf(lane_t *a) {
#if defined(__AMDGCN__) || defined(__NVPTX__)
    int i = 0;
    REPEAT23(keccak_round(a, RC[i]); i++;)
#elif PROCESSOR_DEVICE
#pragma unroll
    for (int i = 0; i < 23; i++) keccak_round(a, RC[i]);
#else
    for (int i = 0; i < 23; i++) keccak_round(a, RC[i]);
#endif
    // Round 24: theta for every column, rho and pi only into lanes 1 to 4 (lane 0
    // moves without rotation), chi for lanes 0 to 3, iota.
    lane_t c[5];
    uint8_t x;
    FOR5(x, 1, c[x] = lane_xor3(lane_xor3(a[x], a[x + 5], a[x + 10]), a[x + 15], a[x + 20]);)
    const lane_t c0 = lane_xor3(a[0], c[4], rol(c[1], 1));
    const lane_t c1 = rol(lane_xor3(a[6], c[0], rol(c[2], 1)), 44);
    const lane_t c2 = rol(lane_xor3(a[12], c[1], rol(c[3], 1)), 43);
    const lane_t c3 = rol(lane_xor3(a[18], c[2], rol(c[4], 1)), 21);
    const lane_t c4 = rol(lane_xor3(a[24], c[3], rol(c[0], 1)), 14);
    a[0] = lane_xor(lane_chi(c0, c1, c2), TO_LANE(RC[23]));
    a[1] = lane_chi(c1, c2, c3);
    a[2] = lane_chi(c2, c3, c4);
    a[3] = lane_chi(c3, c4, c0);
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

// Lanes 0 to 3 of Keccak-f[1600](powP XOR the ten input words: the nine header
// words, then the nonce) into out.
STATIC INLINE void hash(__constant const uint64_t *restrict header, const nonce_t nonce, nonce_t *out) {
    lane_t a[25];
#pragma unroll
    for (int i = 0; i < 9; i++) a[i] = TO_LANE(powP[i] ^ header[i]);
    a[9] = TO_LANE(powP[9] ^ nonce);
#pragma unroll
    for (int i = 10; i < 25; i++) a[i] = TO_LANE(powP[i]);
    keccakf(a);
#pragma unroll
    for (int i = 0; i < 4; i++) out[i] = FROM_LANE(a[i]);
}

/* ---------------------------------------------------------------- matrix product */

#define QUARTER_MATRIX_SIZE 16

// The layout the host uploads: two entries a byte (row r at byte 32r, byte k of
// a row (M(r, 2k) << 4) | M(r, 2k + 1), the pairing of the hash's own nibbles),
// or one a byte (row r at byte 64r).
#ifndef PACKED_MATRIX
#if defined(__FORCE_AMD_V_DOT8_U32_U4__) && __FORCE_AMD_V_DOT8_U32_U4__ == 1
#define PACKED_MATRIX 1
#else
#define PACKED_MATRIX 0
#endif
#endif
#if PACKED_MATRIX
#define ROW_BYTES 32
#else
#define ROW_BYTES 64
#endif
#define ROW_WORDS (ROW_BYTES / 4)

#define NIBBLE_MASK 0x0F0F0F0FU

#if AMD_DOT8 && !defined(v_dot8_u32_u4)
#define v_dot8_u32_u4(a, b, c) __builtin_amdgcn_udot8((a), (b), (c), false)
#endif
#if AMD_PACKED_MATH && !defined(v_pk_mad_u16)
// The first factor is the matrix's, the same in every work item, so a scalar
// register (clang 14 does not fuse the multiply and the add by itself).
STATIC INLINE ushort2 v_pk_mad_u16(const ushort2 uniform, const ushort2 b, const ushort2 c) {
    uint d;
    ASM("v_pk_mad_u16 %0, %1, %2, %3" : "=v"(d) : "s"(as_uint(uniform)), "v"(as_uint(b)), "v"(as_uint(c)));
    return as_ushort2(d);
}
#endif
#if NVIDIA_DP4A && !defined(dp4a)
// dp4a(a, b, c): c plus the products of the four bytes of a and b.
INSTRUCTION3(dp4a, "r", "dp4a.u32.u32 %0, %1, %2, %3;")
#endif
#if NVIDIA_PTX && !defined(prmt_b32)
// prmt_b32(a, b, selector): byte k is byte (nibble k of the selector) of b:a.
INSTRUCTION3(prmt_b32, "r", "prmt.b32 %0, %1, %2, %3;")
#endif
#if NVIDIA_PTX && !defined(bfi_b32)
STATIC INLINE uint bfi_b32(const uint a, const uint b, const uint position, const uint length) {
    uint d;
    ASM("bfi.b32 %0, %1, %2, %3, %4;" : "=r"(d) : "r"(a), "r"(b), "r"(position), "r"(length));
    return d;
}
#endif

// m * v + acc on two 16-bit lanes; m is the matrix's.
STATIC INLINE ushort2 mad16x2(const ushort2 m, const ushort2 v, const ushort2 acc) {
#if AMD_PACKED_MATH
    return v_pk_mad_u16(m, v, acc);
#else
    return m * v + acc;
#endif
}

// dot_step(acc, m, v): acc plus the products of the entries of one matrix word
// m with the nibbles of one vector word v, in the accumulator acc_t; acc_sum
// gives the sum. A row is ROW_WORDS steps; its sum is at most 64 * 15 * 15 = 14400.
#if PACKED_MATRIX && AMD_DOT8
// Eight nibble products per instruction, the matrix word straight from a scalar
// register.
typedef uint acc_t;
STATIC INLINE acc_t dot_step(const acc_t acc, const uint m, const uint v) { return v_dot8_u32_u4(m, v, acc); }
#elif PACKED_MATRIX && NVIDIA_DP4A
// Four byte products per dp4a: the low nibbles of the packed words, then the high.
typedef uint acc_t;
STATIC INLINE acc_t dot_step(const acc_t acc, const uint m, const uint v) {
    return dp4a((m >> 4) & NIBBLE_MASK, (v >> 4) & NIBBLE_MASK, dp4a(m & NIBBLE_MASK, v & NIBBLE_MASK, acc));
}
#elif PACKED_MATRIX
// 16-bit multiply-adds on two lanes at a time (packed instructions on AMD): the
// nibbles at bit s of each half of both words. The vector's share is the same in
// every row and computed once; a lane adds at most 32 products of 15 x 15.
typedef ushort2 acc_t;
#define NIBBLE_PAIRS(x, s) as_ushort2(((x) >> (s)) & 0x000F000FU)
STATIC INLINE acc_t dot_step(acc_t acc, const uint m, const uint v) {
    acc = mad16x2(NIBBLE_PAIRS(m, 0), NIBBLE_PAIRS(v, 0), acc);
    acc = mad16x2(NIBBLE_PAIRS(m, 4), NIBBLE_PAIRS(v, 4), acc);
    acc = mad16x2(NIBBLE_PAIRS(m, 8), NIBBLE_PAIRS(v, 8), acc);
    return mad16x2(NIBBLE_PAIRS(m, 12), NIBBLE_PAIRS(v, 12), acc);
}
#elif NVIDIA_DP4A
// Four byte products per instruction.
typedef uint acc_t;
STATIC INLINE acc_t dot_step(const acc_t acc, const uint m, const uint v) { return dp4a(m, v, acc); }
#else
// 16-bit multiply-adds on two lanes: bytes 0 and 2, then 1 and 3.
typedef ushort2 acc_t;
#define BYTE_PAIRS(x, s) as_ushort2(((x) >> (s)) & 0x00FF00FFU)
STATIC INLINE acc_t dot_step(acc_t acc, const uint m, const uint v) {
    acc = mad16x2(BYTE_PAIRS(m, 0), BYTE_PAIRS(v, 0), acc);
    return mad16x2(BYTE_PAIRS(m, 8), BYTE_PAIRS(v, 8), acc);
}
#endif

STATIC INLINE uint acc_sum(const acc_t acc) {
#if (PACKED_MATRIX && (AMD_DOT8 || NVIDIA_DP4A)) || (!PACKED_MATRIX && NVIDIA_DP4A)
    return acc;
#else
    return (uint)acc.x + acc.y;
#endif
}

// One matrix row times the vector. The row is read sixteen bytes at a time: one
// load instruction for four words where a device loads them one by one.
STATIC INLINE uint32_t amul4bit(__constant const uint4 *row, const uint32_t *vec) {
    acc_t acc = 0;
#pragma unroll
    for (int i = 0; i < ROW_WORDS / 4; i++) {
        const uint4 m = row[i];
        acc = dot_step(acc, m.x, vec[4 * i]);
        acc = dot_step(acc, m.y, vec[4 * i + 1]);
        acc = dot_step(acc, m.z, vec[4 * i + 2]);
        acc = dot_step(acc, m.w, vec[4 * i + 3]);
    }
    return acc_sum(acc);
}

// The unpacked vector from a hash word (bytes 4k to 4k + 3): its eight nibbles,
// each byte's high nibble first, one a byte, in two words.
STATIC INLINE uint2 spread_nibbles(const uint w) {
    const uint low = w & NIBBLE_MASK, high = (w >> 4) & NIBBLE_MASK;
#if NVIDIA_PTX
    return (uint2)(prmt_b32(high, low, 0x5140), prmt_b32(high, low, 0x7362));
#else
    return (uint2)((high & 0xFF) | (low & 0xFF) << 8 | (high & 0xFF00) << 8 | (low & 0xFF00) << 16,
                   (high >> 16 & 0xFF) | (low >> 8 & 0xFF00) | (high & 0xFF000000) >> 8 | (low & 0xFF000000));
#endif
}

// bits with bits 10 to 13 of a row's sum (the sum is below 2^14) as the nibble
// at `position`.
STATIC INLINE uint put_nibble(const uint bits, const uint sum, const uint position) {
#if NVIDIA_PTX
    return bfi_b32(sum >> 10, bits, position, 4);
#else
    return bits | (sum >> 10) << position;
#endif
}

// The hash XOR the product bits as eight 32-bit words, row by row through amul4bit:
// output byte i takes rows 2i (high nibble) and 2i + 1 (low nibble).
STATIC INLINE void mix_rows(__constant const uint8_t *restrict matrix, const uint64_t *h, uint32_t *out) {
    uint32_t words[8];
#pragma unroll
    for (int k = 0; k < 8; k++) words[k] = (uint32_t)(h[k / 2] >> (32 * (k % 2)));
    uint32_t vec[ROW_WORDS];
#pragma unroll
    for (int k = 0; k < 8; k++) {
#if PACKED_MATRIX
        // Byte i already holds v[2i] high and v[2i + 1] low, like the packed rows.
        vec[k] = words[k];
#else
        const uint2 spread = spread_nibbles(words[k]);
        vec[2 * k] = spread.x;
        vec[2 * k + 1] = spread.y;
#endif
    }
    __constant const uint4 *rows = (__constant const uint4 *)matrix;
#pragma unroll
    for (int k = 0; k < 8; k++) {
        uint32_t bits = 0;
#pragma unroll
        for (int b = 0; b < 4; b++) {
            const int row = 8 * k + 2 * b;
            bits = put_nibble(bits, amul4bit(rows + row * ROW_WORDS / 4, vec), 8 * b + 4);
            bits = put_nibble(bits, amul4bit(rows + (row + 1) * ROW_WORDS / 4, vec), 8 * b);
        }
        out[k] = words[k] ^ bits;
    }
}

/* ---------------------------------------------------------------- BLAKE3 */

// A 32-bit word of the compression, or sixteen of them for sixteen nonces.
#if PROCESSOR_DEVICE
typedef uint16 word_t;
#else
typedef uint word_t;
#endif

#define B3_ROTR(x, n) (((x) >> (n)) | ((x) << (32 - (n))))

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
// keyed hash) with the key "ZelvoHeavyHash" filled up with zero bytes. Input and
// output are eight little-endian 32-bit words.
STATIC INLINE void zelvo_heavy_hash(const word_t *in, word_t *out) {
    // Message words 8 to 15 are zero; the compiler folds them away.
    const word_t m[16] = {in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], 0, 0, 0, 0, 0, 0, 0, 0};
    word_t s0 = 0x766c655a, s1 = 0x6165486f, s2 = 0x61487976, s3 = 0x00006873;
    word_t s4 = 0, s5 = 0, s6 = 0, s7 = 0;
    word_t s8 = 0x6A09E667, s9 = 0xBB67AE85, s10 = 0x3C6EF372, s11 = 0xA54FF53A;
    word_t s12 = 0, s13 = 0, s14 = 32, s15 = 27;

    B3_ROUND(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    B3_ROUND(2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8);
    B3_ROUND(3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1);
    B3_ROUND(10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6);
    B3_ROUND(12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4);
    B3_ROUND(9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7);
    B3_ROUND(11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13);

    out[0] = s0 ^ s8;
    out[1] = s1 ^ s9;
    out[2] = s2 ^ s10;
    out[3] = s3 ^ s11;
    out[4] = s4 ^ s12;
    out[5] = s5 ^ s13;
    out[6] = s6 ^ s14;
    out[7] = s7 ^ s15;
}

/* ---------------------------------------------------------------- xoshiro256** */

STATIC INLINE uint64_t rotl(const uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Output of the work item's generator; its state advances in place.
STATIC INLINE uint64_t xoshiro256_next(__global ulong4 *s) {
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

/* ---------------------------------------------------------------- xoshiro seeding */

#define CHACHA_QUARTER(a, b, c, d) \
    do {                           \
        a += b;                    \
        d = rotate(d ^ a, 16U);    \
        c += d;                    \
        b = rotate(b ^ c, 12U);    \
        a += b;                    \
        d = rotate(d ^ a, 8U);     \
        c += d;                    \
        b = rotate(b ^ c, 7U);     \
    } while (0)

// The first 32 bytes of block `block` of the ChaCha20 keystream under `key`
// (64-bit block counter in words 12 and 13, stream 0 in words 14 and 15), read as
// four little-endian words: one xoshiro256** state (xoshiro_seed below).
STATIC INLINE ulong4 chacha_state(const uint8 key, const ulong block) {
    const uint in[16] = {0x61707865U, 0x3320646eU, 0x79622d32U, 0x6b206574U, key.s0, key.s1, key.s2, key.s3,
                         key.s4,      key.s5,      key.s6,      key.s7,      (uint)block, (uint)(block >> 32), 0U, 0U};
    uint x[16];
#pragma unroll
    for (int i = 0; i < 16; i++) x[i] = in[i];
#pragma unroll
    for (int round = 0; round < 10; round++) {
        CHACHA_QUARTER(x[0], x[4], x[8], x[12]);
        CHACHA_QUARTER(x[1], x[5], x[9], x[13]);
        CHACHA_QUARTER(x[2], x[6], x[10], x[14]);
        CHACHA_QUARTER(x[3], x[7], x[11], x[15]);
        CHACHA_QUARTER(x[0], x[5], x[10], x[15]);
        CHACHA_QUARTER(x[1], x[6], x[11], x[12]);
        CHACHA_QUARTER(x[2], x[7], x[8], x[13]);
        CHACHA_QUARTER(x[3], x[4], x[9], x[14]);
    }
    ulong words[4];
#pragma unroll
    for (int w = 0; w < 4; w++) words[w] = (ulong)(x[2 * w] + in[2 * w]) | (ulong)(x[2 * w + 1] + in[2 * w + 1]) << 32;
    return (ulong4)(words[0], words[1], words[2], words[3]);
}

/* ---------------------------------------------------------------- nonce */

#define RANDOM_TYPE_LEAN 0
#define RANDOM_TYPE_XOSHIRO 1

// The work item's nonce: the lean base XOR its index, or the next output of its
// own xoshiro256** state; then the mask and the fixed bits.
STATIC INLINE uint64_t next_nonce(const int nonceId, const uint8_t random_type, __global void *random_state,
                                  const ulong nonce_mask, const ulong nonce_fixed) {
    uint64_t nonce;
    if (random_type == RANDOM_TYPE_LEAN) {
        nonce = ((__global const uint64_t *)random_state)[0] ^ (uint64_t)(int64_t)nonceId;
    } else {
        nonce = xoshiro256_next(((__global ulong4 *)random_state) + nonceId);
    }
    return (nonce & nonce_mask) | nonce_fixed;
}

/* ---------------------------------------------------------------- target */

// Whether a value (eight 32-bit words, least significant first) may be below the
// target: its top word is not above the target's. Almost every value fails here,
// so the exact comparison runs only in the work items left.
STATIC INLINE bool top_word_admits(const uint32_t *value, __constant const uint32_t *restrict target) {
    return value[7] <= target[7];
}

/* ---------------------------------------------------------------- share */

// X < Y for 256-bit numbers held as eight 32-bit words, least significant first,
// the words of X as word_t. From the lowest word up: below where the word is
// below, or where it is equal and the words under it are below; selects, no
// branches. Non-zero (in every element of a vector) means below.
#define LT_U256(X, Y, below)                                                \
    do {                                                                    \
        below = 0;                                                          \
        _Pragma("unroll") for (int k_ = 0; k_ < 8; k_++) below =            \
            ((X)[k_] < (Y)[k_]) | (((X)[k_] == (Y)[k_]) & (below));         \
    } while (0)

#if !PROCESSOR_DEVICE
STATIC INLINE bool below_target(const uint32_t *value, __constant const uint32_t *restrict target) {
    int below;
    LT_U256(value, target, below);
    return below;
}
#endif

#ifndef RESULT_SLOTS
#define RESULT_SLOTS 256
#endif

// Every winner of the launch: final_nonce holds the number of winners in the low
// 32 bits of word 0 (cleared by the host before the launch) and the first
// RESULT_SLOTS of their nonces in words 1 on, in no order. The 32-bit increment
// works on every OpenCL 1.1+ device; winners beyond the room are only counted.
STATIC INLINE void report(__global volatile uint64_t *final_nonce, const uint64_t nonce) {
    const uint slot = atomic_inc((__global volatile uint *)final_nonce);
    if (slot < RESULT_SLOTS) final_nonce[1 + slot] = nonce;
}

#if PROCESSOR_DEVICE
/* ------------------------------------------------- sixteen nonces at a time on processors */

// Work item 16b hashes the nonces of work items 16b to 16b + 15 (Keccak and the
// product eight at a time in ulong8 and double8, BLAKE3 sixteen at a time in
// uint16) and reports those below the target; the other work items only help to
// build the matrix columns. The nonces, the advance of every
// xoshiro state by one step and the report are as if each work item did its own.
#define BLOCK 16

// The product in doubles: one double holds the sums of three rows in 14-bit
// fields (a sum is at most 14400 < 2^14; three fields fill 42 bits, exact in a
// double), so one fused multiply-add adds nibble j times column j of three rows,
// for eight nonces at once (a vector multiply of 64-bit integers is several times
// slower). Every value stays an exact integer, whatever the math options. The 22
// sums per nonce stay in registers.
#define SUMS 22
#if PACKED_MATRIX
#define ENTRY(r, j) ((ulong)(matrix[32 * (r) + (j) / 2] >> (((j)&1) ? 0 : 4) & 0x0F))
#else
#define ENTRY(r, j) ((ulong)matrix[64 * (r) + (j)])
#endif
// Column j of rows 3a to 3a + 2; the last sum has row 63 alone.
#define COLUMN(a, j)                                                                       \
    ((double)(ENTRY(3 * (a), j) | (3 * (a) + 1 < 64 ? ENTRY(3 * (a) + 1, j) << 14 : 0) | \
              (3 * (a) + 2 < 64 ? ENTRY(3 * (a) + 2, j) << 28 : 0)))

// Column j of sum a at columns[64 * a + j], filled by the whole work group.
STATIC INLINE void fill_columns(__constant const uint8_t *restrict matrix, __local double *columns) {
    for (uint i = get_local_id(0); i < SUMS * 64; i += get_local_size(0)) columns[i] = COLUMN(i / 64, i % 64);
}

// Bits 10 to 13 of row r's sum.
#define SUM_BITS(r) ((t[(r) / 3] >> (14 * ((r) % 3) + 10)) & 0x0F)

// The hash XOR the product bits as eight 32-bit words, for eight nonces.
STATIC INLINE void mix_columns(__local const double *columns, const ulong8 *h, uint8 *out) {
    double8 s[SUMS];
#pragma unroll
    for (int a = 0; a < SUMS; a++) s[a] = 0;
#pragma unroll
    for (int w = 0; w < 4; w++) {
        // A loop, not unrolled: it keeps one column at a time, with every sum in a
        // register; fully unrolled, compilers finish one sum after another and
        // spill the nibbles.
#pragma unroll 1
        for (uint c = 0; c < 16; c++) {
            // Nibble 16w + c: byte c / 2 of the word, its high nibble first.
            const double8 v = convert_double8((h[w] >> (8 * (c / 2) + 4 * (~c & 1))) & 0x0F);
            __local const double *column = columns + 16 * w + c;
#pragma unroll
            for (int a = 0; a < SUMS; a++) s[a] = fma(v, (double8)(column[64 * a]), s[a]);
        }
    }
    ulong8 t[SUMS];
#pragma unroll
    for (int a = 0; a < SUMS; a++) t[a] = convert_ulong8(s[a]);
#pragma unroll
    for (int k = 0; k < 8; k++) {
        ulong8 bits = 0;
#pragma unroll
        for (int b = 0; b < 4; b++) bits |= (SUM_BITS(8 * k + 2 * b) << 4 | SUM_BITS(8 * k + 2 * b + 1)) << (8 * b);
        out[k] = convert_uint8((h[k / 2] >> (32 * (k % 2))) ^ bits);
    }
}

// The nonce index of the work item with this global id.
STATIC INLINE int nonce_index(const size_t id, const ulong local_size) {
#ifdef PAL
    const size_t size = get_local_size(0);
    return (int)((id / size) * local_size + id % size);
#else
    return (int)id;
#endif
}

// The values of BLOCK nonces: word k of the value of nonces[m] is element m of
// value[k].
STATIC INLINE void block_values(__constant const uint64_t *restrict header, __local const double *columns,
                                const uint64_t *nonces, uint16 *value) {
    uint8 mixed[2][8];
    // Not unrolled: two permutations side by side would not fit the registers.
#pragma unroll 1
    for (int part = 0; part < 2; part++) {
        const uint64_t *n = nonces + 8 * part;
        ulong8 h[4];
        hash(header, (ulong8)(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]), h);
        mix_columns(columns, h, mixed[part]);
    }
    uint16 words[8];
#pragma unroll
    for (int k = 0; k < 8; k++) words[k] = (uint16)(mixed[0][k], mixed[1][k]);
    zelvo_heavy_hash(words, value);
}

// Hashes the block of work items from `first` (at most BLOCK, fewer at the end of
// the launch) and reports every nonce among them whose value is below the target.
STATIC INLINE void hash_block(const size_t first, const ulong local_size, const ulong nonce_mask,
                              const ulong nonce_fixed, __constant const uint64_t *restrict header,
                              __local const double *columns, __constant const uint32_t *restrict target,
                              const uint8_t random_type, __global void *restrict random_state,
                              __global volatile uint64_t *restrict final_nonce) {
    const size_t count = min(get_global_size(0) - first, (size_t)BLOCK);
    uint64_t nonces[BLOCK];
#pragma unroll
    for (int m = 0; m < BLOCK; m++) {
        nonces[m] = m < count ? next_nonce(nonce_index(first + m, local_size), random_type, random_state, nonce_mask,
                                           nonce_fixed)
                              : 0;
    }
    uint16 value[8];
    block_values(header, columns, nonces, value);
    union {
        int16 vector;
        int element[BLOCK];
    } below;
    LT_U256(value, target, below.vector);
#pragma unroll
    for (int m = 0; m < BLOCK; m++) {
        if (m < count && below.element[m]) report(final_nonce, nonces[m]);
    }
}

// heavy_hash_check on processors: work item 16b hashes indices 16b to 16b + 15
// (those below count).
STATIC INLINE void check_block(const ulong base, const ulong count, __constant const uint64_t *restrict header,
                               __local const double *columns, __global volatile uint *restrict check) {
    const size_t first = get_global_id(0);
    if (first % BLOCK != 0 || first >= count) return;
    const ulong in_range = min(count - first, (ulong)BLOCK);
    uint64_t nonces[BLOCK];
#pragma unroll
    for (int m = 0; m < BLOCK; m++) nonces[m] = base + first + m;
    union {
        uint16 vector[8];
        uint element[8][BLOCK];
    } value;
    block_values(header, columns, nonces, value.vector);
#pragma unroll
    for (int k = 0; k < 8; k++) {
        uint sum = 0;
#pragma unroll
        for (int m = 0; m < BLOCK; m++) sum ^= m < in_range ? value.element[k][m] : 0;
        atomic_xor(check + k, sum);
    }
}
#else
/* ------------------------------------------------- one nonce per work item on GPUs */

// heavy_hash_check on GPUs: work item i hashes index i, with the stages spelled
// as in heavy_hash (through a shared helper, compilers schedule heavy_hash
// differently). The work group XORs its values into group_sum first, so that the
// global words see one atomic per word and work group. No loop: a loop around the
// hash lets compilers hoist the matrix reads out of it, into more scalar registers
// than there are.
STATIC INLINE void check_item(const ulong base, const ulong count, __constant const uint64_t *restrict header,
                              __constant const uint8_t *restrict matrix, __local volatile uint *group_sum,
                              __global volatile uint *restrict check) {
    const size_t i = get_global_id(0);
    uint32_t value[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (i < count) {
        uint64_t h[4];
        hash(header, base + i, h);
        uint32_t mixed[8];
        mix_rows(matrix, h, mixed);
        zelvo_heavy_hash(mixed, value);
    }
    // Cleared only now: nothing of it is live across the hash. Work item 0 alone
    // clears and hands on the eight words, so any group size works and no loop
    // stays in the kernel.
    const bool first = get_local_id(0) == 0;
    if (first) {
#pragma unroll
        for (int k = 0; k < 8; k++) group_sum[k] = 0;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (i < count) {
#pragma unroll
        for (int k = 0; k < 8; k++) atomic_xor(group_sum + k, value[k]);
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (first) {
#pragma unroll
        for (int k = 0; k < 8; k++) atomic_xor(check + k, group_sum[k]);
    }
}
#endif

/* ---------------------------------------------------------------- entries */

__kernel void heavy_hash(const ulong local_size, const ulong nonce_mask, const ulong nonce_fixed,
                         __constant const uint64_t *restrict hash_header,
                         __constant const uint8_t *restrict matrix,
                         __constant const ulong4 *restrict target, const uint8_t random_type,
                         __global void *restrict random_state, __global volatile uint64_t *restrict final_nonce,
                         __global volatile ulong4 *restrict final_hash) {
#if PROCESSOR_DEVICE
    __local double columns[SUMS * 64];
    fill_columns(matrix, columns);
    barrier(CLK_LOCAL_MEM_FENCE);
    const size_t id = get_global_id(0);
    if (id % BLOCK == 0)
        hash_block(id, local_size, nonce_mask, nonce_fixed, hash_header, columns, (__constant const uint32_t *)target,
                   random_type, random_state, final_nonce);
#else
#ifdef PAL
    const int nonceId = (int)(get_group_id(0) * local_size + get_local_id(0));
#else
    const int nonceId = (int)get_global_id(0);
#endif
    const uint64_t nonce = next_nonce(nonceId, random_type, random_state, nonce_mask, nonce_fixed);
    uint64_t h[4];
    hash(hash_header, nonce, h);
    uint32_t mixed[8];
    mix_rows(matrix, h, mixed);
    uint32_t value[8];
    zelvo_heavy_hash(mixed, value);
    __constant const uint32_t *target_words = (__constant const uint32_t *)target;
    if (top_word_admits(value, target_words) && below_target(value, target_words)) report(final_nonce, nonce);
#endif
}

// The benchmark's proof that the device hashes right: work item i hashes the nonce
// base + i when i is below count (the global size must be at least count) and the
// XOR of all these values goes into check (eight 32-bit words, least significant
// first; the host clears them before the launch). No target, no nonce generation.
__kernel void heavy_hash_check(const ulong base, const ulong count, __constant const uint64_t *restrict hash_header,
                               __constant const uint8_t *restrict matrix, __global volatile uint *restrict check) {
#if PROCESSOR_DEVICE
    __local double columns[SUMS * 64];
    fill_columns(matrix, columns);
    barrier(CLK_LOCAL_MEM_FENCE);
    check_block(base, count, hash_header, columns, check);
#else
    __local volatile uint group_sum[8];
    check_item(base, count, hash_header, matrix, group_sum, check);
#endif
}

// Work item i's xoshiro256** state: ChaCha20 block first + i under `key`
// (chacha_state). The host draws the key from its random source, so every work
// item starts at a point of its own drawn from it, all in one launch whatever
// their number.
__kernel void xoshiro_seed(__global ulong4 *restrict states, const uint8 key, const ulong first) {
    states[get_global_id(0)] = chacha_state(key, first + get_global_id(0));
}
