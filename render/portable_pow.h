// x^y with the same bits on every machine.
//
// The C library's pow differs between platforms and even between CPUs of
// one platform (some pick a fused multiply-add variant at run time), so the
// shading highlight would not be reproducible with it. PortablePow uses
// only IEEE double additions and multiplications (no FMA; build with
// -ffp-contract=off) and constant tables, and so gives identical results
// wherever doubles are IEEE binary64 with round-to-nearest.
//
// Accuracy: the logarithm and the exponential are carried in double-double
// precision, so the result is the correctly rounded x^y except where the
// exact value lies within about 2^-60 relative of a rounding boundary.
#ifndef VELMORA_PORTABLE_POW_H
#define VELMORA_PORTABLE_POW_H

namespace velmora {

// Defined for every input; the shading uses base 0..1 and exponent >= 0.
// pow(x, 0) = 1 (x NaN too), pow(1, y) = 1, pow(0, y > 0) = 0,
// pow(x < 1, inf) = 0. Negative bases give NaN.
double PortablePow(double x, double y);

// exp(th + tl) for |tl| <= ulp(th), rounded once: PortablePow's last step,
// for the vector kernels' rare lanes near underflow.
double PowExpScaled(double th, double tl);

}  // namespace velmora

#endif
