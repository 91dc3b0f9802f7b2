// Applies every vector in tests/vectors/stream2 (generated and hand-written)
// with the reference decoder.

#include "media/update_decoder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zintra::media {
namespace {

// Reads two hex digits per byte; an odd trailing digit is ignored.
std::vector<std::uint8_t> unhex(const std::string& text) {
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(std::stoi(text.substr(i * 2, 2), nullptr, 16));
    }
    return out;
}

std::vector<std::filesystem::path> vectorFiles() {
    std::vector<std::filesystem::path> files;
    // Only .json files count. directory_iterator order is unspecified, so sorting gives a stable
    // run order and stable failure output.
    for (const auto& entry : std::filesystem::directory_iterator(ZINTRA_STREAM2_VECTORS)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Stream2Vectors, EveryVectorDecodesToItsExpectedPicture) {
    const auto files = vectorFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream in(path);
        const auto j = nlohmann::json::parse(in);
        const int w = j.at("width"), h = j.at("height");
        UpdateDecoder decoder;
        decoder.reset(w, h);
        // Keeps each JPEG the decoder meets, for the optional jpegFiles comparison below.
        decoder.recordJpegFiles(true);
        ASSERT_TRUE(decoder.setPicture(unhex(j.at("initial"))).ok());
        for (const auto& m : j.at("messages")) {
            // An object entry is not a message. It must carry reset true, and it resets the
            // decoder's streams before the following messages.
            if (m.is_object()) {
                ASSERT_TRUE(m.value("reset", false));
                decoder.resetStreams();
                continue;
            }
            auto applied = decoder.apply(unhex(m.get<std::string>()));
            ASSERT_TRUE(applied.ok()) << applied.message();
        }
        const auto expected = unhex(j.at("expected"));
        ASSERT_EQ(expected.size(), decoder.rgba().size());
        // The tolerance is per byte and defaults to 0, which means exact. Bytes promote to int
        // before subtracting, so expected 200 against 197 gives 3.
        const int tolerance = j.value("expectedTolerance", 0);
        int worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            worst = std::max(worst, std::abs(expected[i] - decoder.rgba()[i]));
        }
        EXPECT_LE(worst, tolerance);
        if (j.contains("jpegFiles")) {
            // The counts must match before each recorded file is compared byte for byte.
            ASSERT_EQ(j["jpegFiles"].size(), decoder.jpegFiles().size());
            for (std::size_t i = 0; i < decoder.jpegFiles().size(); ++i) {
                EXPECT_EQ(unhex(j["jpegFiles"][i]), decoder.jpegFiles()[i]) << "jpeg " << i;
            }
        }
    }
}

}  // namespace
}  // namespace zintra::media
