// EC_GROUP_precompute_mult is marked deprecated in OpenSSL 3 but remains the
// way to give an arbitrary fixed point the fast constant-time table path.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "crypto/p256.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "crypto/context_lease.hpp"
#include "crypto/fatal.hpp"
#include "crypto/random.hpp"

namespace zintra::crypto {

void GroupDeleter::operator()(ec_group_st* g) const { EC_GROUP_free(g); }
void PointDeleter::operator()(ec_point_st* p) const { EC_POINT_free(p); }

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The scratch context of one operation (lives to the end of the expression
// that asked for it).
using Scratch = ContextLease<BN_CTX, BN_CTX_secure_new, BN_CTX_free>;
Scratch scratch() { return Scratch("BN_CTX_new"); }

Bn toBn(const Scalar& s) {
    Bn b(BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
    if (!b) fatal("BN_bin2bn");
    BN_set_flags(b.get(), BN_FLG_CONSTTIME);
    return b;
}

Scalar fromBn(const BIGNUM* b) {
    Scalar s{};
    if (BN_bn2binpad(b, s.data(), static_cast<int>(s.size())) != static_cast<int>(s.size())) fatal("BN_bn2binpad");
    return s;
}

// The curve and its order, built once and read-only afterwards.
struct Curve {
    std::unique_ptr<ec_group_st, GroupDeleter> group;
    Bn order;

    Curve() : group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)), order(BN_new()) {
        if (!group || !order || !EC_GROUP_get_order(group.get(), order.get(), nullptr)) fatal("curve set-up");
    }
};

const Curve& curve() {
    static const Curve c;
    return c;
}

Point newPoint(const EC_GROUP* g) {
    EC_POINT* p = EC_POINT_new(g);
    if (!p) fatal("EC_POINT_new");
    return Point(p);
}

}  // namespace

bool Point::isInfinity() const { return EC_POINT_is_at_infinity(curve().group.get(), p_.get()) == 1; }

std::optional<Point> decodePoint(std::span<const std::uint8_t> bytes, PointForms forms) {
    if (bytes.empty()) return std::nullopt;
    const std::uint8_t tag = bytes[0];
    const bool uncompressed = tag == 0x04 && bytes.size() == 65;
    const bool compressed = (tag == 0x02 || tag == 0x03) && bytes.size() == 33;
    const bool infinity = tag == 0x00 && bytes.size() == 1;
    if (!uncompressed && (forms == PointForms::UncompressedOnly || !(compressed || infinity))) {
        return std::nullopt;
    }
    const EC_GROUP* g = curve().group.get();
    Point p = newPoint(g);
    // Decoding checks that the coordinates are below the prime and the point is on the curve.
    if (EC_POINT_oct2point(g, p.get(), bytes.data(), bytes.size(), scratch()) != 1) return std::nullopt;
    return p;
}

std::vector<std::uint8_t> encodePoint(const Point& p) {
    if (p.isInfinity()) return {0x00};
    std::vector<std::uint8_t> out(65);
    if (EC_POINT_point2oct(curve().group.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(),
                           out.size(), scratch()) != out.size()) {
        fatal("EC_POINT_point2oct");
    }
    return out;
}

Scalar reduceModOrder(std::span<const std::uint8_t> bigEndian) {
    Bn v(BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), nullptr));
    Bn r(BN_new());
    if (!v || !r) fatal("BN_new");
    BN_set_flags(v.get(), BN_FLG_CONSTTIME);
    if (BN_nnmod(r.get(), v.get(), curve().order.get(), scratch()) != 1) fatal("BN_nnmod");
    return fromBn(r.get());
}

Scalar negateScalar(const Scalar& s) {
    Bn v = toBn(s);
    Bn r(BN_new());
    if (!r) fatal("BN_new");
    if (BN_mod_sub(r.get(), curve().order.get(), v.get(), curve().order.get(), scratch()) != 1) fatal("BN_mod_sub");
    return fromBn(r.get());
}

Scalar randomNonZeroScalar() {
    for (;;) {
        std::array<std::uint8_t, 48> wide{};
        secureRandom(wide);
        Scalar s = reduceModOrder(wide);
        std::uint8_t any = 0;
        for (auto b : s) any |= b;
        if (any != 0) return s;
    }
}

Point mulGenerator(const Scalar& s) {
    const EC_GROUP* g = curve().group.get();
    Point r = newPoint(g);
    Bn k = toBn(s);
    if (EC_POINT_mul(g, r.get(), k.get(), nullptr, nullptr, scratch()) != 1) fatal("EC_POINT_mul");
    return r;
}

Point mul(const Point& p, const Scalar& s) {
    const EC_GROUP* g = curve().group.get();
    Point r = newPoint(g);
    Bn k = toBn(s);
    if (EC_POINT_mul(g, r.get(), nullptr, p.get(), k.get(), scratch()) != 1) fatal("EC_POINT_mul");
    return r;
}

Point add(const Point& a, const Point& b) {
    const EC_GROUP* g = curve().group.get();
    Point r = newPoint(g);
    if (EC_POINT_add(g, r.get(), a.get(), b.get(), scratch()) != 1) fatal("EC_POINT_add");
    return r;
}

std::optional<FixedPoint> FixedPoint::fromEncoding(std::span<const std::uint8_t> sec1) {
    auto p = decodePoint(sec1, PointForms::UncompressedCompressedInfinity);
    if (!p || p->isInfinity()) return std::nullopt;
    EC_GROUP* g = EC_GROUP_dup(curve().group.get());
    if (!g) fatal("EC_GROUP_dup");
    FixedPoint fixed(std::shared_ptr<ec_group_st>(g, GroupDeleter{}));
    if (EC_GROUP_set_generator(g, p->get(), curve().order.get(), BN_value_one()) != 1 ||
        EC_GROUP_precompute_mult(g, scratch()) != 1) {
        fatal("fixed-point table");
    }
    return fixed;
}

Point FixedPoint::mul(const Scalar& s) const {
    Point r = newPoint(group_.get());
    Bn k = toBn(s);
    if (EC_POINT_mul(group_.get(), r.get(), k.get(), nullptr, nullptr, scratch()) != 1) fatal("EC_POINT_mul");
    return r;
}

}  // namespace zintra::crypto
