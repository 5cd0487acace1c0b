#pragma once
// File-name rules shared by the save dialogs.
#include <QString>

namespace coilwork::gui {

// The path with the extension (".pptx") appended unless it already ends with it in any case.
inline QString with_forced_extension(const QString& path, const QString& extension) {
  return path.endsWith(extension, Qt::CaseInsensitive) ? path : path + extension;
}

}  // namespace coilwork::gui
