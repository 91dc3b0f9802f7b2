#pragma once
// One rectangle the viewer can be shown, in physical pixels of the virtual
// screen (origin at the primary monitor's top-left corner).

#include <cstdint>

namespace zintra::util {
class JsonWriter;
}

namespace zintra::host {

struct Monitor {
    std::int64_t X = 0;
    std::int64_t Y = 0;
    std::int64_t W = 0;
    std::int64_t H = 0;
    bool Primary = false;
    bool All = false;  // the entry covering the whole desktop
    bool operator==(const Monitor&) const = default;
};

// {"X":..,"Y":..,"W":..,"H":..,"Primary":..} plus "All":true only when set.
void writeMonitor(util::JsonWriter& w, const Monitor& m);

}  // namespace zintra::host
