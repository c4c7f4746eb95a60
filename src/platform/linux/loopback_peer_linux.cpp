// The peer of an accepted connection is another socket on this machine; its row in
// the kernel's table (its own end first) names the uid that owns it. Only an
// established socket counts: one its process has closed is listed under uid 0
// while it lingers.

#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string>

#include "platform/fs.h"
#include "platform/linux/proc_net_tcp.h"
#include "platform/loopback_peer.h"

namespace quorvane::platform {
namespace {

constexpr std::string_view kEstablished = "01";

// The next field of a table line, separated by spaces.
std::string_view nextField(std::string_view& line) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  size_t end = std::min(line.find(' '), line.size());
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

template <class T>
bool parseHex(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90" (tcp) or 32 hex digits and the port (tcp6). The kernel prints
// each 32-bit word of the address as it holds it in memory, so parsing a word and
// storing it back natively gives the address's bytes in network order.
std::optional<TcpEndpoint> parseEndpoint(std::string_view text, bool v6) {
  const size_t words = v6 ? 4 : 1;
  if (text.size() != words * 8 + 5 || text[words * 8] != ':') return std::nullopt;
  std::array<std::uint32_t, 4> raw{};
  for (size_t i = 0; i < words; ++i) {
    if (!parseHex(text.substr(i * 8, 8), raw[i])) return std::nullopt;
  }
  std::uint16_t port = 0;
  if (!parseHex(text.substr(words * 8 + 1), port)) return std::nullopt;
  if (!v6) return TcpEndpointV4(raw[0], port);
  TcpEndpoint e;
  std::memcpy(e.address.data(), raw.data(), e.address.size());
  e.port = port;
  return e;
}

std::optional<TcpEndpoint> endpointOf(int sock, bool peer) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return std::nullopt;
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    return TcpEndpointV4(a->sin_addr.s_addr, ntohs(a->sin_port));
  }
  if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    TcpEndpoint e;
    std::memcpy(e.address.data(), &a->sin6_addr, e.address.size());
    e.port = ntohs(a->sin6_port);
    return e;
  }
  return std::nullopt;
}

}  // namespace

TcpEndpoint TcpEndpointV4(std::uint32_t networkOrderAddress, std::uint16_t port) {
  TcpEndpoint e;
  e.address[10] = 0xff;
  e.address[11] = 0xff;
  std::memcpy(e.address.data() + 12, &networkOrderAddress, 4);
  e.port = port;
  return e;
}

std::optional<unsigned> EstablishedSocketOwner(std::string_view table, bool v6, const TcpEndpoint& local,
                                               const TcpEndpoint& remote) {
  // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
  for (size_t start = 0; start < table.size();) {
    size_t end = std::min(table.find('\n', start), table.size());
    std::string_view line = table.substr(start, end - start);
    start = end + 1;
    nextField(line);  // the slot number, or the heading
    std::optional<TcpEndpoint> own = parseEndpoint(nextField(line), v6);
    std::optional<TcpEndpoint> peer = parseEndpoint(nextField(line), v6);
    std::string_view state = nextField(line);
    if (!own || !peer || *own != local || *peer != remote || state != kEstablished) continue;
    for (int skip = 0; skip < 3; ++skip) nextField(line);
    std::string_view uidText = nextField(line);
    unsigned uid = 0;
    auto [p, ec] = std::from_chars(uidText.data(), uidText.data() + uidText.size(), uid);
    if (uidText.empty() || ec != std::errc() || p != uidText.data() + uidText.size()) continue;
    return uid;
  }
  return std::nullopt;
}

bool PeerIsThisUser(socket_t sock) {
  std::optional<TcpEndpoint> ours = endpointOf(sock, false);
  std::optional<TcpEndpoint> theirs = endpointOf(sock, true);
  if (!ours || !theirs) return false;
  // The peer's row lists its own end first: our peer is its local end.
  for (auto [file, v6] : {std::pair{"/proc/net/tcp", false}, std::pair{"/proc/net/tcp6", true}}) {
    Expected<std::string> table = ReadFile(file, size_t{256} << 20);
    if (!table) continue;
    if (std::optional<unsigned> owner = EstablishedSocketOwner(*table, v6, *theirs, *ours)) return *owner == ::getuid();
  }
  return false;
}

}  // namespace quorvane::platform
