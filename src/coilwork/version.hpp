#pragma once
// The program version: shown in titles, the splash and About box, and compared by the updater.
namespace coilwork {
inline constexpr const char* VERSION = "0.6.7";
}  // namespace coilwork
