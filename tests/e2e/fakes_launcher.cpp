// The launcher as the end-to-end flows run it: the program's own start-up, shell and page, with
// two differences: its download client trusts the test CA and reaches the local fakes under the
// services' real host names, and it takes the disk to have just the room an install asks for (the
// games the flows install are a few megabytes; the test machine's disk may be nearly full).
// Built for the tests only; the shipped program has no such door.
//   KYV_E2E_CA_FILE     the test CA's certificate file
//   KYV_E2E_CONNECT_TO  curl connect-to entries ("host:443:127.0.0.1:port"), separated by ","
#include <sstream>
#include <string>

#include "../support/ample_space.hpp"
#include "program_main.hpp"

int main(int argc, char** argv) {
  return kyv::program_main(argc, argv, [](kyv::lib::StartOptions& start) {
    if (const auto ca = start.environment.get("KYV_E2E_CA_FILE")) start.downloader.extra_ca_file = *ca;
    start.free_space = kyv::test::ample_space();
    if (const auto routes = start.environment.get("KYV_E2E_CONNECT_TO")) {
      std::istringstream list(*routes);
      for (std::string entry; std::getline(list, entry, ',');) start.downloader.connect_to.push_back(entry);
    }
  });
}
