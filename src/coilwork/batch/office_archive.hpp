#pragma once
// Reading members of an Office file (a zip archive) and walking their XML with element
// names compared without their namespace prefix.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace coilwork::batch {

class OfficeArchive {
 public:
  // Opens the archive; on failure returns nullptr and sets `error` to the archive's reason.
  static std::unique_ptr<OfficeArchive> open(const std::string& path, std::string& error);
  ~OfficeArchive();
  OfficeArchive(const OfficeArchive&) = delete;
  OfficeArchive& operator=(const OfficeArchive&) = delete;

  bool has(const std::string& member) const;
  std::vector<std::string> member_names() const;
  // The member's bytes. A member larger than MAX_MEMBER_BYTES is a TarnLabReadError;
  // a damaged member (bad data, CRC mismatch, encryption) an ordinary runtime error.
  std::string read(const std::string& member) const;
  // The member parsed as XML (whitespace-only text kept); malformed XML is a runtime error.
  std::unique_ptr<pugi::xml_document> read_xml(const std::string& member) const;

 private:
  OfficeArchive(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void* handle_;
  std::string name_;  // the file name, for messages
};

// The element name without its namespace prefix.
std::string_view local_name(const pugi::xml_node& node);

// Calls `visit` on every element below `root` in document order (no recursion, so deep
// documents cannot exhaust the stack).
template <typename Visit>
void for_each_element(const pugi::xml_node& root, Visit&& visit) {
  pugi::xml_node node = root.first_child();
  while (node && node != root) {
    if (node.type() == pugi::node_element) visit(node);
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && node != root && !node.next_sibling()) node = node.parent();
    if (node && node != root) node = node.next_sibling();
  }
}

// The concatenated texts of every descendant element named `name`, in document order.
std::string descendant_texts(const pugi::xml_node& root, std::string_view name);
// The text content held directly by the element (its text and CDATA children).
std::string own_text(const pugi::xml_node& node);

}  // namespace coilwork::batch
