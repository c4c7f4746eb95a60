/*
 * Runs Parse over one table of URLs and compares each outcome, flattened to a single line of text,
 * with the expected one. Accepted URLs and refused ones share the table and the comparison, so a
 * row pins down either the exact parts or the exact error text, and a change of wording fails here
 * as well.
 */
#include "common/url.h"

#include <gtest/gtest.h>

namespace quorvane::url {
namespace {

// Each case as libcurl's URL API (7.88) reads it, so that what the launcher accepts
// to open or send stays what it accepted before the parser was its own.
TEST(URLParse, PartsAndErrorsAsLibcurlReadsThem) {
  struct Case {
    const char* url;
    const char* want;  // "scheme|user|password|host|port" (- for absent), or the error
  } cases[] = {
      {"https://docs.python.org/3/", "https|-|-|docs.python.org|"},
      {"HTTPS://Example.com:08443/x?y#z", "https|-|-|Example.com|8443"},
      {"https://user:pw@example.com/", "https|user|pw|example.com|"},
      {"https://google.com@evil.example/", "https|google.com|-|evil.example|"},
      {"https://@example.com/", "https||-|example.com|"},
      {"https://a?b@c/", "https|-|-|a|"},
      {"https://a#b@c/", "https|-|-|a|"},
      {"https:///path-only", "https|-|-|path-only|"},
      {"https:/x.com/a", "https|-|-|x.com|"},
      {"https://example.com:/", "https|-|-|example.com|"},
      {"https://example.com:0/", "https|-|-|example.com|0"},
      {"foo://host/x", "foo|-|-|host|"},
      {"h+t.t-p://x", "h+t.t-p|-|-|x|"},
      {"http://münchen.de/ä?ü", "http|-|-|münchen.de|"},
      {"https://exa%41mple.com/", "https|-|-|exaAmple.com|"},
      {"https://ex%41%zz.com/", "https|-|-|exA%zz.com|"},
      {"https://0x7f.1/", "https|-|-|127.0.0.1|"},
      {"https://1.2.3/", "https|-|-|1.2.0.3|"},
      {"https://4294967295/", "https|-|-|255.255.255.255|"},
      {"https://4294967296/", "https|-|-|4294967296|"},
      {"https://08.1.1.1/", "https|-|-|08.1.1.1|"},
      {"https://1.2.3.4./", "https|-|-|1.2.3.4.|"},
      {"https://[::1]:80/", "https|-|-|[::1]|80"},
      {"https://[0:0:0:0:0:ffff:192.168.1.1]/", "https|-|-|[::ffff:192.168.1.1]|"},
      {"https://[1:0:0:2:0:0:0:3]/", "https|-|-|[1:0:0:2::3]|"},
      {"https://[FE80::1%25eth0]/", "https|-|-|[FE80::1]|"},
      {"file:///etc/passwd", "file|-|-||"},
      {"file://localhost/x", "file|-|-||"},

      {"", "Bad scheme"},
      {"example.com/path", "Bad scheme"},
      {"https:x.com/a", "Unsupported number of slashes following scheme"},
      {"https:////x.com/a", "Unsupported number of slashes following scheme"},
      {"mailto:someone@example.com", "Unsupported number of slashes following scheme"},
      {"https://", "No host part in the URL"},
      {"https://u:p@:80/", "No host part in the URL"},
      {"http://bad host", "Bad hostname"},
      {"https://a@b@c/", "Bad hostname"},
      {"https://a\\b/c", "Bad hostname"},
      {"https://ex%20ample.com/", "Bad hostname"},
      {"https://ex%2fample.com/", "Bad hostname"},
      {"https://u v@x.com/", "Bad user"},
      {"https://u:p v@x.com/", "Bad password"},
      {"https://[::1/", "Bad IPv6 address"},
      {"https://[1::2::3]/", "Bad IPv6 address"},
      {"https://[::01.2.3.4]/", "Bad IPv6 address"},
      {"https://example.com:65536/", "Port number was not a decimal number between 0 and 65535"},
      {"https://a.com:80:90/", "Port number was not a decimal number between 0 and 65535"},
      {"https://[::1]x/", "Port number was not a decimal number between 0 and 65535"},
      {"http://ex.com/a b", "Bad path"},
      {"http://ex.com/a?b\x01", "Bad query"},
      {"http://ex.com/a#b c", "Bad fragment"},
      {"file://host/etc/x", "Bad file:// URL"},
  };
  for (const Case& c : cases) {
    // The text goes in as a C string, so a row ends at its first zero byte and cannot test one
    // inside a URL.
    Expected<Parts> p = Parse(c.url);
    // A wrongly refused URL puts its error text into got, so the failure message shows why it was
    // refused.
    std::string got =
        p ? p->scheme + "|" + p->user.value_or("-") + "|" + p->password.value_or("-") + "|" + p->host + "|" + p->port
          : p.error().Text();
    // EXPECT, not ASSERT, lets the remaining rows run after a mismatch; the URL names the row that
    // failed.
    EXPECT_EQ(got, c.want) << c.url;
  }
}

}  // namespace
}  // namespace quorvane::url
