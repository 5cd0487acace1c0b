#pragma once
// How the legacy-workbook reader process hands its cells back. The third-party .xls
// decoder runs in a process of its own so that a malformed workbook which upsets it ends
// that process, never the application.
//
// Standard output, in host byte order: u32 row count, then per non-empty cell of the first
// worksheet u32 row, u32 column, u32 byte length and the cell's text (UTF-8 as the decoder
// gives it; numbers already formatted). Exit status 0 on success, XLS_EXIT_DECODER_BASE plus
// the decoder's (negated) error code when it refuses the file, XLS_EXIT_USAGE on a bad call.
#include <cstdint>

namespace coilwork::batch::xls {

inline constexpr int XLS_EXIT_USAGE = 2;
inline constexpr int XLS_EXIT_DECODER_BASE = 10;
inline constexpr int XLS_EXIT_DECODER_LAST = XLS_EXIT_DECODER_BASE + 60;

// Resource ceilings the reader process sets on itself. The largest legal sheet (65,536 rows
// by 256 columns) needs about 270 MB of cells in the decoder; a crafted size claim beyond
// what memory allows then fails quickly instead of paging through gigabytes.
inline constexpr std::uint64_t XLS_MEMORY_LIMIT_BYTES = 768ull << 20;
inline constexpr unsigned XLS_CPU_LIMIT_SECONDS = 60;
// How long the application waits for the reader before it stops it.
inline constexpr int XLS_WALL_LIMIT_SECONDS = 120;
// The most output the application accepts from it.
inline constexpr std::uint64_t XLS_OUTPUT_LIMIT_BYTES = 256ull << 20;

inline constexpr const char* XLS_READER_NAME = "tessarin-xls-reader";
// The reader's path for programs that do not keep it beside themselves.
inline constexpr const char* XLS_READER_ENV = "TESSARIN_XLS_READER";

}  // namespace coilwork::batch::xls
