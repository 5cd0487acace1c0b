// The Tessarin desktop application: everything happens in launch().
#include "coilwork/gui/app/app.hpp"

int main(int argc, char** argv) { return coilwork::gui::launch(argc, argv); }
