#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "QuorvanEngine/Refs/Address.h"
#include "QuorvanEngine/Refs/Uri.h"

using namespace quorvan::engine;

TEST(AddressCanonical, RealWorldAddresses) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      // A shared link full of campaign and click tracking, parameters out of order.
      {"https://www.shop.example/products/lamp-42/?utm_source=newsletter&utm_medium=email&UTM_Campaign=spring&"
       "variant=3&gclid=EAIaIQobChMI&fbclid=IwAR0x&color=red&mc_eid=abc&_hsenc=p2AN&sessionid=9",
       "https://shop.example/products/lamp-42?color=red&variant=3"},
      {"https://news.example/story?id=7&PHPSESSID=abc&jsessionid=x&ref_src=twsrc", "https://news.example/story?id=7"},
      // Internationalised host names are lower-cased as Unicode text.
      {"https://BÜCHER.Example/Straße", "https://bücher.example/Straße"},
      {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example"},
      // Escapes: unreserved ones decode, others are upper-cased, malformed ones stay.
      {"https://host/a%2db%5F/%e2%82%ac?q=%41%2f", "https://host/a-b_/%E2%82%AC?q=A%2F"},
      // Ports, fragments, IPv6.
      {"http://host:80", "http://host"},
      {"https://host:8443/#", "https://host:8443"},
      {"https://host/doc#Section%7e2", "https://host/doc#Section~2"},
      {"http://[2001:DB8::1]/", "http://[2001:db8::1]"},
      {"https://host:99999/", std::nullopt},
      // Credentials never survive.
      {"https://alice:s3cret@Host.example/x", "https://host.example/x"},
      // Not web pages.
      {"mailto:ann@example.com", std::nullopt},
      {"file:///home/ann/x.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"https:///path", std::nullopt},
      {"", std::nullopt},
      // Escapes that decode to delimiters or blanks in the host name no host.
      {"https://evil.example%2F@good.example/", "https://good.example"},
      {"https://a%00b/", std::nullopt},
      {"https://a%3Ab/", std::nullopt},
      // Repeated and empty query items.
      {"https://host/s?q=b&q=a&&x", "https://host/s?q=a&q=b&x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Address::canonical(c.in), c.out) << c.in;
}

TEST(AddressCanonical, IsIdempotent) {
  for (const char* in : {"HTTP://WWW.Host:80/a/b/?utm_source=x&b=2&A=1#f", "https://host/%7e/%2f?b&a=",
                         "http://[::1]:3000/x?z=1&y"}) {
    auto once = Address::canonical(in);
    ASSERT_TRUE(once) << in;
    EXPECT_EQ(Address::canonical(*once), once) << in;
  }
}

TEST(UriParse, Components) {
  auto u = Uri::parse("https://ann:pw@Host.example:8080/a%20b/c?x=1&y#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->userInfo, "ann:pw");
  EXPECT_EQ(u->host, "Host.example");
  EXPECT_EQ(u->port, 8080u);
  EXPECT_EQ(u->path, "/a%20b/c");
  EXPECT_EQ(u->query, "x=1&y");
  EXPECT_EQ(u->fragment, "frag");

  auto m = Uri::parse("mailto:ann@example.com");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->host);
  EXPECT_EQ(m->path, "ann@example.com");

  EXPECT_FALSE(Uri::parse("git@host:org/repo"));   // "@" is no scheme character
  EXPECT_FALSE(Uri::parse("https://[::1/x"));      // unclosed literal
  EXPECT_FALSE(Uri::parse("https://host:12ab/"));  // port not a number
  EXPECT_FALSE(Uri::parse("a\tb"));
  auto rel = Uri::parse("/srv/repo.git");
  ASSERT_TRUE(rel);
  EXPECT_FALSE(rel->scheme);
}
