// What AMD's OpenCL compilers declare for the heavy_hash kernel and clang alone
// does not: the cl_amd_media_ops extension. scripts/kernel-report passes this
// file with -include for AMD targets. amd_bitalign(a, b, c) is the low word of
// ((a << 32) | b) >> (c & 31), one v_alignbit_b32 per component.
#define cl_amd_media_ops 1

static inline __attribute__((overloadable, always_inline)) uint amd_bitalign(uint a, uint b, uint c) {
    return __builtin_amdgcn_alignbit(a, b, c);
}

static inline __attribute__((overloadable, always_inline)) uint2 amd_bitalign(uint2 a, uint2 b, uint2 c) {
    return (uint2)(__builtin_amdgcn_alignbit(a.x, b.x, c.x), __builtin_amdgcn_alignbit(a.y, b.y, c.y));
}
