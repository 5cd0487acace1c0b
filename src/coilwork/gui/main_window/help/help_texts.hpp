#pragma once
// The built-in help documents, rich text (HTML) compiled into the program: the user manual in
// English and in Chinese, and the acknowledgements. The Help menu shows them.

namespace coilwork::gui {

extern const char* const USER_MANUAL_EN;
extern const char* const USER_MANUAL_ZH;
extern const char* const ACKNOWLEDGEMENTS;

}  // namespace coilwork::gui
