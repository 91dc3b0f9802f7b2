#pragma once
// The block of Zintra.exe a relay stamps as it serves the program
// (proto/program_stamp.hpp): zero as built.

#include <optional>

#include "proto/program_stamp.hpp"

namespace zintra::app {

// The stamp this copy of the program carries, if any.
std::optional<proto::ProgramStamp> programStamp();

}  // namespace zintra::app
