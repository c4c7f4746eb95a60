#pragma once
// The kernel's table of TCP sockets as /proc/net/tcp and /proc/net/tcp6 print it.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::platform {

// One end of a connection; IPv4 addresses as IPv4-mapped IPv6 (::ffff:a.b.c.d), in
// network byte order.
struct TcpEndpoint {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  bool operator==(const TcpEndpoint&) const = default;
};

TcpEndpoint TcpEndpointV4(std::uint32_t networkOrderAddress, std::uint16_t port);

// The owner uid of the established socket whose own end is `local` and whose peer
// is `remote`, read from the text of /proc/net/tcp (`v6` false) or tcp6. Lines that
// cannot be read are skipped; nullopt when no such socket is listed.
std::optional<unsigned> EstablishedSocketOwner(std::string_view table, bool v6, const TcpEndpoint& local,
                                               const TcpEndpoint& remote);

}  // namespace quorvane::platform
