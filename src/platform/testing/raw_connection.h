#pragma once
// Test support: a plain TCP connection to a local server, for requests no HTTP
// client would send (headers without their body, a byte at a time). Every read
// waits at most 30 s, so a server that never answers fails the test instead of
// hanging it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/socket_shim.h"

namespace quorvane::platform::testing {

class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
#ifdef _WIN32
    DWORD timeout = 30000;
#else
    timeval timeout{30, 0};
#endif
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { sock::Close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return connected_; }

  // False once the server has closed or reset the connection.
  bool Send(std::string_view bytes) {
    return sock::Send(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Reads until `marker` has arrived; what arrived, or what there was when the
  // connection ended or 30 s passed without a byte.
  std::string ReadUntil(std::string_view marker) {
    while (received_.find(marker) == std::string::npos) {
      if (!readSome()) break;
    }
    return received_;
  }

  // The status line and headers of the answer ("" when none came).
  std::string ReadHead() {
    std::string all = ReadUntil("\r\n\r\n");
    size_t end = all.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : all.substr(0, end + 4);
  }

  // The status code of the answer, 0 when none came.
  int ReadStatus() {
    std::string head = ReadHead();
    return head.starts_with("HTTP/1.1 ") ? std::stoi(head.substr(9, 3)) : 0;
  }

  // Reads until the server closes the connection; false when it stays open for
  // 30 s without sending anything.
  bool WaitClosed() {
    for (;;) {
      char buf[4096];
      ssize_t n = sock::Recv(fd_, buf, sizeof buf);
      if (n == 0) return true;
      if (n < 0) return connectionReset();
      received_.append(buf, static_cast<size_t>(n));
    }
  }

  const std::string& Received() const { return received_; }

 private:
  bool readSome() {
    char buf[4096];
    ssize_t n = sock::Recv(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    received_.append(buf, static_cast<size_t>(n));
    return true;
  }

  static bool connectionReset() {
#ifdef _WIN32
    return WSAGetLastError() == WSAECONNRESET;
#else
    return errno == ECONNRESET;
#endif
  }

  socket_t fd_;
  bool connected_ = false;
  std::string received_;
};

// Clients too slow to ever finish their requests: while it lives, each connection
// sends `bytes` once a round, the rounds `pace` apart. Ending it stops the rounds at
// once, without waiting one out.
class Trickle {
 public:
  Trickle(const std::vector<std::unique_ptr<RawConnection>>& connections, std::string bytes,
          std::chrono::milliseconds pace)
      : sender_([&connections, bytes = std::move(bytes), pace](std::stop_token stop) {
          std::mutex mu;
          std::condition_variable_any ended;
          std::unique_lock lock(mu);
          while (!stop.stop_requested()) {
            for (const auto& c : connections) c->Send(bytes);
            ended.wait_for(lock, stop, pace, [] { return false; });
          }
        }) {}

 private:
  std::jthread sender_;
};

}  // namespace quorvane::platform::testing
