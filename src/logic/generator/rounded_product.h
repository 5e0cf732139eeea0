// A product rounded to double on its own, so that the addition after it is
// rounded separately: results must not depend on whether the compiler or
// the target would fuse a multiply-add.
#pragma once

namespace quendix {

inline double rounded_product(double a, double b) {
    double product = a * b;
    // An empty asm that claims to change the product makes the compiler
    // materialise it in a register, which rules out contracting it into a
    // fused multiply-add with a later addition; it emits no instruction.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm("" : "+x"(product));
#elif defined(__GNUC__) && defined(__aarch64__)
    asm("" : "+w"(product));
#else
    volatile double materialised = product;
    product = materialised;
#endif
    return product;
}

}  // namespace quendix
