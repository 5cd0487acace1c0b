// libFuzzer target for the XML inside office files. A mutated archive almost always fails
// its CRC or directory check, so mutating whole .xlsx/.docx files rarely reaches the XML
// readers. Here the input holds the members' XML, separated by a NUL byte, and the harness
// zips them (stored, so the bytes reach the reader unchanged) before load_records reads the
// result as a workbook or a Word document.
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "coilwork/batch/tarnlab_io.hpp"

#ifndef FUZZ_OFFICE_KIND
#error "FUZZ_OFFICE_KIND must be 0 (workbook) or 1 (Word document)"
#endif

namespace {

constexpr std::array<const char*, 3> kWorkbookMembers = {"xl/worksheets/sheet1.xml",
                                                         "xl/sharedStrings.xml", "xl/workbook.xml"};
constexpr std::array<const char*, 1> kDocumentMembers = {"word/document.xml"};

std::vector<std::string_view> split_members(std::string_view data, std::size_t most) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < most) {
    const auto cut = data.find('\0');
    if (cut == std::string_view::npos) break;
    parts.push_back(data.substr(0, cut));
    data.remove_prefix(cut + 1);
  }
  parts.push_back(data);
  return parts;
}

bool write_archive(const std::string& path, const std::vector<std::string_view>& parts,
                   const char* const* names) {
  int err = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (archive == nullptr) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    zip_source_t* source = zip_source_buffer(archive, parts[i].data(), parts[i].size(), 0);
    if (source == nullptr) break;
    const zip_int64_t index = zip_file_add(archive, names[i], source, ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      break;
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  return zip_close(archive) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool workbook = FUZZ_OFFICE_KIND == 0;
  static const std::string path = "/tmp/tessarin-fuzz-" + std::to_string(::getpid()) +
                                  (workbook ? "-book.xlsx" : "-document.docx");
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto parts = workbook ? split_members(bytes, kWorkbookMembers.size())
                              : split_members(bytes, kDocumentMembers.size());
  const bool written =
      write_archive(path, parts, workbook ? kWorkbookMembers.data() : kDocumentMembers.data());
  if (written) {
    try {
      (void)coilwork::batch::load_records(path);
    } catch (const std::exception&) {}
  }
  std::remove(path.c_str());
  return 0;
}
