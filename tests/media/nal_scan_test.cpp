#include "media/nal_scan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zintra::media {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Bytes = std::vector<std::uint8_t>;

TEST(NalTypes, ListsUnitsAfterFourAndThreeByteStartCodes) {
    const Bytes chunk = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0xAA,  // SPS
                         0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,        // PPS
                         0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21};    // IDR slice
    EXPECT_THAT(nalTypes(chunk), ElementsAre(7, 8, 5));
}

TEST(NalTypes, KeepsOnlyTheLowFiveBits) {
    EXPECT_THAT(nalTypes(Bytes{0, 0, 1, 0x41, 0x9A, 0, 0, 1, 0xE1}), ElementsAre(1, 1));
}

TEST(NalTypes, NothingWithoutAByteAfterTheStartCode) {
    EXPECT_THAT(nalTypes(Bytes{}), IsEmpty());
    EXPECT_THAT(nalTypes(Bytes{0, 0, 1}), IsEmpty());
    EXPECT_THAT(nalTypes(Bytes{0, 0, 0, 1}), IsEmpty());
    EXPECT_THAT(nalTypes(Bytes{0x65, 0, 0, 1, 0x41, 0, 0, 0, 1}), ElementsAre(1));
}

TEST(NalTypes, ScanningResumesAfterTheHeaderByte) {
    // The header byte 0x00 (type 0) is followed by 00 01: not a start code,
    // since the scan goes on after the header, not at it.
    EXPECT_THAT(nalTypes(Bytes{0, 0, 1, 0x00, 0x00, 0x01, 0x65}), ElementsAre(0));
}

TEST(CodecString, ComesFromTheFirstSequenceParameterSet) {
    EXPECT_EQ(codecString(Bytes{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0xDA, 0x01}), "avc1.42C01F");
    EXPECT_EQ(codecString(Bytes{0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x27, 0x64, 0x00, 0x28, 0xAC, 0,
                                0, 1, 0x67, 0x4D, 0x40, 0x1E, 0}),
              "avc1.640028");
}

TEST(CodecString, EmptyWithoutACompleteSequenceParameterSet) {
    EXPECT_EQ(codecString(Bytes{0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21, 0x0F}), "");
    EXPECT_EQ(codecString(Bytes{}), "");
    // The set starts within the last 7 bytes: 00 00 01 67 42 C0 1F is 7 long.
    EXPECT_EQ(codecString(Bytes{0, 0, 1, 0x67, 0x42, 0xC0, 0x1F}), "");
    EXPECT_EQ(codecString(Bytes{0xAA, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F}), "");
    EXPECT_EQ(codecString(Bytes{0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0x00}), "avc1.42C01F");
}

}  // namespace
}  // namespace zintra::media
