// quorvane-service-standin [port]
//
// Serves a stand-in for the maker's service on 127.0.0.1 so the launcher can be
// tried end to end: start it, then run the launcher with
// QUORVANE_SERVICE_URL=http://127.0.0.1:<port>. The port comes from the argument,
// else QUORVANE_STANDIN_PORT, else the system picks one; the first line on stdout
// names the address.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "standin.h"

int main(int argc, char** argv) {
  const char* portText = argc > 1 ? argv[1] : std::getenv("QUORVANE_STANDIN_PORT");
  char* end = nullptr;
  long port = portText != nullptr ? std::strtol(portText, &end, 10) : 0;
  if (portText != nullptr && (*end != '\0' || port < 0 || port > 65535)) {
    std::fprintf(stderr, "usage: %s [port]\n", argv[0]);
    return 2;
  }

  quorvane::standin::Standin standin;
  httplib::Server server;
  standin.Install(server);
  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                        : (server.bind_to_port("127.0.0.1", static_cast<int>(port)) ? static_cast<int>(port) : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%ld\n", port);
    return 1;
  }
  std::printf("Quorvane service stand-in: http://127.0.0.1:%d\n", bound);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
