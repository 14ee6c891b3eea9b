// What AMD's OpenCL compilers declare for the heavy_hash kernel and clang alone
// does not: the cl_amd_media_ops extension. scripts/kernel-report passes this
// file with -include for AMD targets. amd_bitalign(a, b, c) is the low word of
// ((a << 32) | b) >> (c & 31), one v_alignbit_b32; the kernel uses it on 32-bit
// words only. A macro, so that its instructions count on the kernel's own lines.
#define cl_amd_media_ops 1
#define amd_bitalign(a, b, c) __builtin_amdgcn_alignbit((a), (b), (c))
