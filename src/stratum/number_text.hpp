// Float texts: the difficulty as logs and diagnostics show it, and as the wire
// carries it.
#pragma once

#include <string>

namespace zelvo::stratum {

// The shortest decimal that reads back as the same float; ".0" after whole numbers;
// exponent form (1e20, 1.5e-5) when the magnitude is at least 1e16 or below 1e-4 and
// not zero; "NaN", "inf", "-inf" for the others. Used in logs and diagnostics.
std::string format_f32(float value);

// The same digits as written on the wire: plain up to 13 integer digits and down to
// 0.00000d, exponent form beyond; "null" when not finite.
std::string format_f32_json(float value);

}  // namespace zelvo::stratum
