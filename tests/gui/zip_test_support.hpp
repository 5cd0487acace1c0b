#pragma once
// Reads one member of a zip archive written by a test (a slide deck); empty when the archive
// has no such member.
#include <zip.h>

#include <QString>
#include <stdexcept>
#include <string>

namespace coilwork::gui::testing {

inline std::string read_zip_entry(const QString& path, const char* name) {
  int error = 0;
  zip_t* archive = zip_open(path.toLocal8Bit().constData(), ZIP_RDONLY, &error);
  if (!archive) throw std::runtime_error("not a zip: " + path.toStdString());
  zip_stat_t st;
  zip_stat_init(&st);
  std::string out;
  if (zip_stat(archive, name, 0, &st) == 0) {
    zip_file_t* f = zip_fopen(archive, name, 0);
    out.resize(st.size);
    zip_fread(f, out.data(), st.size);
    zip_fclose(f);
  }
  zip_close(archive);
  return out;
}

}  // namespace coilwork::gui::testing
