// SPAKE2 Finish, in both roles, on an arbitrary peer message. The states are
// built from fixed scalars so that each run costs one Finish.
#include "fuzz_input.hpp"
#include "spake2/spake2.hpp"

#include <cstdlib>

namespace {

zintra::spake2::State fixedState(zintra::spake2::Role role) {
    static const auto stateA = zintra::spake2::Start(zintra::spake2::Role::A, "fuzz", "1234");
    static const auto stateB = zintra::spake2::Start(zintra::spake2::Role::B, "fuzz", "1234");
    const auto& s = role == zintra::spake2::Role::A ? stateA.value() : stateB.value();
    return zintra::spake2::State(s.role(), s.context(), s.x(), s.w(), s.Message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto peer = zintra::fuzz::bytes(data, size);
    for (auto role : {zintra::spake2::Role::A, zintra::spake2::Role::B}) {
        (void)zintra::spake2::Finish(fixedState(role), peer);
    }
    return 0;
}
