#pragma once
// Small input files written by the tests themselves: plain files, zip archives with chosen
// members (Office files), gzip streams and a minimal PDF page.
#include <zip.h>
#include <zlib.h>

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace batch_test {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tessarin-batch-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string p = file(name);
    std::ofstream out(p, std::ios::binary);
    out << bytes;
    return p;
  }

  // A zip archive holding the given members (name -> content).
  std::string zip(const std::string& name,
                  const std::map<std::string, std::string>& members) const {
    const std::string p = file(name);
    int error = 0;
    zip_t* za = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (za == nullptr) throw std::runtime_error("cannot create zip fixture");
    for (const auto& [member, content] : members) {
      zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
      if (src == nullptr || zip_file_add(za, member.c_str(), src, ZIP_FL_OVERWRITE) < 0)
        throw std::runtime_error("cannot add zip member");
    }
    if (zip_close(za) != 0) throw std::runtime_error("cannot write zip fixture");
    return p;
  }

  std::string gzip(const std::string& name, const std::string& content) const {
    const std::string p = file(name);
    gzFile gz = gzopen(p.c_str(), "wb");
    gzwrite(gz, content.data(), static_cast<unsigned>(content.size()));
    gzclose(gz);
    return p;
  }

 private:
  std::filesystem::path path_;
};

// A one-page PDF showing each line of `lines` (ASCII) in Helvetica.
inline std::string minimal_pdf(const std::vector<std::string>& lines) {
  std::string stream = "BT /F1 12 Tf 50 750 Td 14 TL\n";
  for (const auto& line : lines) stream += "(" + line + ") Tj T*\n";
  stream += "ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t off : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace batch_test
