// Two vectors handled as one lane. Code written over a lane type (the BLAKE3
// compression) then runs two independent instances instruction by instruction,
// which a chain-bound computation needs to keep the vector units busy: one
// compression alone mostly waits for its own previous result.
//
// `Tag` is a type of the instruction-set file that uses this, declared in its
// anonymous namespace, so that every instantiation stays in the file built with
// that set's flags.
#pragma once

namespace zelvo::pow::simd {

template <class V, class Tag>
struct Twin {
    V lo;
    V hi;

    friend Twin operator+(Twin a, Twin b) { return {a.lo + b.lo, a.hi + b.hi}; }
    friend Twin operator^(Twin a, Twin b) { return {a.lo ^ b.lo, a.hi ^ b.hi}; }

    // Rotations through the instruction set's own (`Rot::rotr<N>` on V).
    template <class Rot>
    struct Rotations {
        template <int N>
        static Twin rotr(Twin x) {
            return {Rot::template rotr<N>(x.lo), Rot::template rotr<N>(x.hi)};
        }
    };
};

}  // namespace zelvo::pow::simd
