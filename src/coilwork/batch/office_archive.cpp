#include "coilwork/batch/office_archive.hpp"

#include <zip.h>

#include <stdexcept>

#include "coilwork/batch/tarnlab_io.hpp"

namespace coilwork::batch {
namespace {

zip_t* as_zip(void* handle) { return static_cast<zip_t*>(handle); }

}  // namespace

std::unique_ptr<OfficeArchive> OfficeArchive::open(const std::string& path, std::string& error) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    error = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return nullptr;
  }
  return std::unique_ptr<OfficeArchive>(new OfficeArchive(za, file_name_of(path)));
}

OfficeArchive::~OfficeArchive() { zip_discard(as_zip(handle_)); }

bool OfficeArchive::has(const std::string& member) const {
  return zip_name_locate(as_zip(handle_), member.c_str(), 0) >= 0;
}

std::vector<std::string> OfficeArchive::member_names() const {
  std::vector<std::string> names;
  const zip_int64_t n = zip_get_num_entries(as_zip(handle_), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(as_zip(handle_), static_cast<zip_uint64_t>(i), 0);
    if (name != nullptr) names.emplace_back(name);
  }
  return names;
}

std::string OfficeArchive::read(const std::string& member) const {
  zip_t* za = as_zip(handle_);
  const zip_int64_t index = zip_name_locate(za, member.c_str(), 0);
  if (index < 0) throw std::runtime_error(name_ + " has no member " + member);
  const auto too_large = [&] {
    return TarnLabReadError(name_ + ": " + member + " is too large to read (more than " +
                            std::to_string(MAX_MEMBER_BYTES >> 20) + " MiB)");
  };
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
      (st.valid & ZIP_STAT_SIZE) && st.size > MAX_MEMBER_BYTES)
    throw too_large();
  zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
  if (zf == nullptr)
    throw std::runtime_error("cannot open " + member + " in " + name_ + ": " +
                             zip_error_strerror(zip_get_error(za)));
  std::string data;
  char buffer[1 << 16];
  for (;;) {
    const zip_int64_t got = zip_fread(zf, buffer, sizeof buffer);
    if (got < 0) {
      const std::string reason = zip_error_strerror(zip_file_get_error(zf));
      zip_fclose(zf);
      throw std::runtime_error("cannot read " + member + " in " + name_ + ": " + reason);
    }
    if (got == 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
    if (data.size() > MAX_MEMBER_BYTES) {
      zip_fclose(zf);
      throw too_large();
    }
  }
  zip_fclose(zf);
  return data;
}

std::unique_ptr<pugi::xml_document> OfficeArchive::read_xml(const std::string& member) const {
  const std::string data = read(member);
  auto doc = std::make_unique<pugi::xml_document>();
  const pugi::xml_parse_result result =
      doc->load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  if (!result)
    throw std::runtime_error("malformed XML in " + member + " of " + name_ + ": " +
                             result.description() + " at offset " + std::to_string(result.offset));
  return doc;
}

std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string own_text(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  return out;
}

std::string descendant_texts(const pugi::xml_node& root, std::string_view name) {
  std::string out;
  for_each_element(root, [&](const pugi::xml_node& el) {
    if (local_name(el) == name) out += own_text(el);
  });
  return out;
}

}  // namespace coilwork::batch
