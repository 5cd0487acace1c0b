#pragma once
// Brand palette and artwork loaders (application mark and icon, glyphs, wordmarks,
// file-type icons); they live with the SVG files they read.
#include "coilwork/gui/app/assets/assets.hpp"
