// Reads the first worksheet of a legacy .xls workbook and writes its cells to standard
// output (format in coilwork/batch/xls_protocol.hpp). Started by the batch readers, one
// process per file, so that a hostile workbook cannot harm the program that asked.
#include <freexl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "coilwork/batch/xls_protocol.hpp"

// AddressSanitizer maps terabytes of shadow memory up front, so an address-space ceiling
// would starve a sanitized build of every later allocation.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceLimit = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSpaceLimit = false;
#else
constexpr bool kAddressSpaceLimit = true;
#endif
#else
constexpr bool kAddressSpaceLimit = true;
#endif

namespace {

using namespace coilwork::batch::xls;

void limit(int resource, rlim_t value) {
  rlimit r{value, value};
  setrlimit(resource, &r);
}

bool put_u32(std::FILE* out, std::uint32_t v) { return std::fwrite(&v, sizeof v, 1, out) == 1; }

std::string cell_text(const FreeXL_CellValue& cell) {
  switch (cell.type) {
    case FREEXL_CELL_INT:
      return std::to_string(cell.value.int_value);
    // Numbers as a spreadsheet writes them: 12, 0.5 (no ".0" on whole numbers).
    case FREEXL_CELL_DOUBLE:
      return fmt::format("{}", cell.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
      return cell.value.text_value != nullptr ? std::string(cell.value.text_value) : std::string();
    default:
      return {};
  }
}

int decoder_failure(int code) {
  const int status = XLS_EXIT_DECODER_BASE - code;
  return status > XLS_EXIT_DECODER_BASE && status <= XLS_EXIT_DECODER_LAST ? status
                                                                           : XLS_EXIT_DECODER_LAST;
}

int read_workbook(const char* path) {
  const void* handle = nullptr;
  int rc = freexl_open(path, &handle);
  // The decoder wants its handle closed even after a failed open.
  struct Close {
    const void*& h;
    ~Close() {
      if (h) freexl_close(h);
    }
  } close{handle};
  if (rc != FREEXL_OK) return decoder_failure(rc);
  if ((rc = freexl_select_active_worksheet(handle, 0)) != FREEXL_OK) return decoder_failure(rc);
  unsigned int rows = 0;
  unsigned short columns = 0;
  if ((rc = freexl_worksheet_dimensions(handle, &rows, &columns)) != FREEXL_OK)
    return decoder_failure(rc);

  std::FILE* out = stdout;
  if (!put_u32(out, rows)) return 1;
  for (unsigned int r = 0; r < rows; ++r) {
    for (unsigned short c = 0; c < columns; ++c) {
      FreeXL_CellValue cell;
      if ((rc = freexl_get_cell_value(handle, r, c, &cell)) != FREEXL_OK)
        return decoder_failure(rc);
      const std::string text = cell_text(cell);
      if (text.empty()) continue;
      if (!put_u32(out, r) || !put_u32(out, c) ||
          !put_u32(out, static_cast<std::uint32_t>(text.size())) ||
          std::fwrite(text.data(), 1, text.size(), out) != text.size())
        return 1;
    }
  }
  return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s WORKBOOK.xls\n", argv[0]);
    return XLS_EXIT_USAGE;
  }
  if (kAddressSpaceLimit) limit(RLIMIT_AS, XLS_MEMORY_LIMIT_BYTES);
  limit(RLIMIT_CPU, XLS_CPU_LIMIT_SECONDS);
  limit(RLIMIT_CORE, 0);
  return read_workbook(argv[1]);
}
