#pragma once
// NIST P-256 arithmetic over OpenSSL, with SEC 1 encodings. Scalar
// multiplications run in constant time with respect to the scalar (OpenSSL's
// P-256 implementation with fixed windows and constant-time table look-ups);
// fixed points such as the generator get precomputed tables.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

struct ec_group_st;
struct ec_point_st;

namespace zintra::crypto {

// An integer modulo the group order, 32 bytes big-endian.
using Scalar = std::array<std::uint8_t, 32>;

struct GroupDeleter {
    void operator()(ec_group_st* g) const;
};
struct PointDeleter {
    void operator()(ec_point_st* p) const;
};

class Point {
public:
    explicit Point(ec_point_st* p) : p_(p) {}
    ec_point_st* get() const { return p_.get(); }
    bool isInfinity() const;

private:
    std::unique_ptr<ec_point_st, PointDeleter> p_;
};

enum class PointForms {
    UncompressedOnly,                 // 65 bytes starting with 0x04
    UncompressedCompressedInfinity,   // also 33-byte compressed and the single byte 0x00
};

// Decodes a SEC 1 encoding; coordinates must be below the field prime and the
// point on the curve. Hybrid forms (0x06, 0x07) are never accepted.
std::optional<Point> decodePoint(std::span<const std::uint8_t> bytes, PointForms forms);

// Uncompressed form (65 bytes), or the single byte 0x00 for the point at infinity.
std::vector<std::uint8_t> encodePoint(const Point& p);

// s mod n for a big-endian integer of any length.
Scalar reduceModOrder(std::span<const std::uint8_t> bigEndian);
// (n - s) mod n.
Scalar negateScalar(const Scalar& s);
// Uniform in [1, n).
Scalar randomNonZeroScalar();

// s·G.
Point mulGenerator(const Scalar& s);
// s·P for any point P.
Point mul(const Point& p, const Scalar& s);
Point add(const Point& a, const Point& b);

// A fixed point with its own precomputed multiples, for repeated s·P.
class FixedPoint {
public:
    // Nullopt when the encoding is not a valid point.
    static std::optional<FixedPoint> fromEncoding(std::span<const std::uint8_t> sec1);
    Point mul(const Scalar& s) const;

private:
    explicit FixedPoint(std::shared_ptr<ec_group_st> g) : group_(std::move(g)) {}
    std::shared_ptr<ec_group_st> group_;
};

}  // namespace zintra::crypto
