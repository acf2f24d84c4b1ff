// kyv-talma-launcher: the launcher's state, then the window shell with the page, the core's
// command dispatcher behind the page's bridge (program_main.hpp).
#include "program_main.hpp"

int main(int argc, char** argv) { return kyv::program_main(argc, argv); }
