#include "stamp_block.hpp"

#include <array>
#include <cstdint>

namespace zintra::app {
namespace {

struct StampBlock {
    std::uint8_t marker[proto::kStampMarker.size()];
    std::uint8_t area[proto::kStampAreaSize];
};

constexpr StampBlock blockAsBuilt() {
    StampBlock b{};
    for (std::size_t i = 0; i < proto::kStampMarker.size(); ++i) b.marker[i] = proto::kStampMarker[i];
    return b;
}

// volatile: the area is read as the file holds it, never folded into the
// zeros it was built with. The marker occurs nowhere else in the program.
[[gnu::used]] const volatile StampBlock stampBlock = blockAsBuilt();

}  // namespace

std::optional<proto::ProgramStamp> programStamp() {
    std::array<std::uint8_t, proto::kStampAreaSize> area{};
    for (std::size_t i = 0; i < area.size(); ++i) area[i] = stampBlock.area[i];
    return proto::decodeStamp(area);
}

}  // namespace zintra::app
