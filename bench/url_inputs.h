// The URL parsing benchmarks' inputs: every input of the web-platform-tests
// URL data (urltestdata.json, with its base where it has one), a set of
// typical application URLs, and inputs grouped by the host and path forms
// that pages produce (each kind timed on its own).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvelle::bench {

struct UrlInput {
  std::string text;
  std::string base;  // empty: none
};

inline std::vector<UrlInput> wpt_url_inputs(const std::string& wpt_dir) {
  std::ifstream in(wpt_dir + "/urltestdata.json");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<UrlInput> inputs;
  const nlohmann::json data = nlohmann::json::parse(text.str(), nullptr, false);
  if (!data.is_array()) return inputs;
  for (const auto& test : data) {
    if (!test.is_object()) continue;
    inputs.push_back({test["input"].get<std::string>(),
                      test["base"].is_string() ? test["base"].get<std::string>() : ""});
  }
  return inputs;
}

inline std::vector<UrlInput> application_url_inputs() {
  return {
      {"https://app.example.com/", ""},
      {"https://app.example.com/dashboard/projects/42/settings?tab=members&sort=name#invite", ""},
      {"https://app.example.com/search?q=quarterly%20report&page=3", ""},
      {"https://cdn.example-static.net/assets/app.3f9a1c.js", ""},
      {"https://login.example.com/oauth/authorize?client_id=abc123&redirect_uri=https%3A%2F%2Fapp.example.com%2Fcb"
       "&response_type=code&scope=openid%20profile&state=xyz",
       ""},
      {"https://app.example.com:8443/api/v2/items/7f0c/attachments?limit=50", ""},
      {"http://localhost:3000/dev/", ""},
      {"https://docs.example.org/guide/getting-started.html#installation", ""},
      {"data:text/html;charset=utf-8,%3C!DOCTYPE%20html%3E%3Chtml%3E%3Cbody%3EOffline%3C%2Fbody%3E%3C%2Fhtml%3E",
       ""},
      {"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==",
       ""},
      {"mailto:support@example.com?subject=Feedback&body=Hello%20there", ""},
      {"corvelle://open/projects/42?view=board", ""},
      {"corvelle://invite/ABCD-1234", ""},
      {"corvelle:settings", ""},
      {"/dashboard/projects/43", "https://app.example.com/dashboard/projects/42"},
      {"../members?sort=role", "https://app.example.com/dashboard/projects/42/settings"},
      {"?page=4", "https://app.example.com/search?q=report&page=3"},
      {"#section-2", "https://docs.example.org/guide/getting-started.html"},
      {"https://b\xC3\xBC" "cher.example/katalog", ""},
      {"https://[2001:db8::1]:8080/status", ""},
  };
}

// A named group of inputs of one form.
struct UrlKind {
  std::string key;  // for the command line
  std::string name;
  std::vector<UrlInput> inputs;
};

inline std::vector<UrlKind> url_inputs_by_kind() {
  return {
      {"ipv4", "IPv4 hosts",
       {
           {"http://192.168.0.1/", ""},
           {"http://127.0.0.1:8080/health", ""},
           {"https://10.0.0.254/api/v1/status?verbose=1", ""},
           {"http://172.16.254.1/index.html", ""},
           {"https://8.8.8.8/", ""},
           {"http://192.168.1.100:3000/dashboard", ""},
           {"http://0.0.0.0/", ""},
           {"ws://10.1.2.3:9000/socket", ""},
           {"http://255.255.255.255/broadcast", ""},
           {"http://0x7f.0.0.1/", ""},
           {"http://3232235777/", ""},
           {"http://192.168.0.1./printer", ""},
       }},
      {"ipv6", "IPv6 hosts",
       {
           {"http://[::1]/", ""},
           {"https://[2001:db8::1]:8443/status", ""},
           {"http://[2001:0db8:0000:0000:0000:ff00:0042:8329]/", ""},
           {"https://[fe80::1ff:fe23:4567:890a]/index.html", ""},
           {"http://[::ffff:192.168.1.1]/", ""},
           {"https://[2001:db8:85a3::8a2e:370:7334]/api?x=1", ""},
           {"http://[0:0:0:0:0:0:0:1]:8080/", ""},
           {"ws://[::1]:9229/devtools", ""},
           {"http://[2001:DB8::ABCD]/", ""},
           {"https://[64:ff9b::c000:221]/", ""},
       }},
      {"capitals", "hosts in capitals",
       {
           {"HTTPS://WWW.EXAMPLE.COM/", ""},
           {"https://App.Example.com/dashboard", ""},
           {"http://EXAMPLE.ORG/Index.html", ""},
           {"https://Login.Example.COM/oauth/authorize?client_id=ABC", ""},
           {"https://CDN.Example-Static.NET/assets/App.JS", ""},
           {"HTTP://LOCALHOST:3000/", ""},
           {"https://Docs.Example.Org/Guide/Getting-Started.html#Install", ""},
           {"Https://Mail.Example.Com/u/0/", ""},
           {"https://WWW.Example.CO.UK/shop", ""},
           {"WSS://Stream.Example.com/live", ""},
       }},
      {"userinfo", "user information and ports",
       {
           {"https://user:pass@example.com:8443/", ""},
           {"ftp://anonymous@ftp.example.org:2121/pub/readme.txt", ""},
           {"http://admin:s3cr%40t@router.local:8080/setup", ""},
           {"https://alice@git.example.com/repo.git", ""},
           {"http://user:@example.com:81/", ""},
           {"https://deploy:token123@registry.example.io:5000/v2/", ""},
           {"http://example.com:8080/", ""},
           {"https://example.com:443/default-port", ""},
           {"http://u%20ser:p%3Ass@example.net:9090/path?x=1", ""},
           {"wss://bot:key@chat.example.com:8443/ws", ""},
       }},
      {"dots", "dot segments",
       {
           {"https://example.com/a/b/../c/./d", ""},
           {"http://example.com/./x/../../y/", ""},
           {"https://example.com/docs/guide/../api/./index.html", ""},
           {"https://example.com/a/b/c/../../d", ""},
           {"https://example.com/%2e%2E/assets/./app.js", ""},
           {"http://example.com/static/../../../etc/passwd", ""},
           {"https://example.com/a/./b/./c/.", ""},
           {"https://example.com/a/b/..", ""},
           {"https://Example.COM/Shop/../Cart/./Items", ""},
           {"HTTPS://CDN.EXAMPLE.NET/v2/../v3/./lib/../dist/app.js", ""},
       }},
      {"long-path", "long paths (20 and more segments)",
       {
           {"https://example.com/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z", ""},
           {"https://repo.example.org/org/project/blob/main/src/components/forms/inputs/text/"
            "validation/rules/length/minimum/tests/unit/cases/edge/empty/string/spec.ts",
            ""},
           {"https://storage.example.com/bucket/2024/01/15/region/eu-west-1/account/1234567890/"
            "service/logs/app/web/instance/i-0abc123/shard/07/part/00042/data.json.gz",
            ""},
           {"https://example.com/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/19/20/21/22", ""},
           {"https://docs.example.net/en-US/docs/Web/API/Document/Object/Model/Events/Handlers/"
            "Reference/Global/Attributes/Elements/Nodes/Lists/Collections/Live/Static/Index",
            ""},
           {"https://cdn.example.com/a/very/long/path/with/many/segments/that/keep/going/and/going/"
            "until/it/reaches/more/than/twenty/of/them/file.png",
            ""},
       }},
      {"query", "percent-encoded queries",
       {
           {"https://example.com/search?q=caf%C3%A9%20cr%C3%A8me&lang=fr", ""},
           {"https://example.com/search?q=hello world&x=\"quoted\"", ""},
           {"https://example.com/?redirect=https%3A%2F%2Fapp.example.com%2Fcallback%3Fa%3D1%26b%3D2", ""},
           {"https://maps.example.com/?q=M\xC3\xBCnchen Hauptbahnhof&z=12", ""},
           {"https://example.com/api?filter=%7B%22status%22%3A%22open%22%7D&sort=-created", ""},
           {"https://example.com/?emoji=\xF0\x9F\x98\x80&tag=<b>&it's=ok", ""},
           {"https://shop.example.com/list?category=Kleidung%20%26%20Schuhe&price=10-50", ""},
           {"https://example.com/a?x=%zz&y=%&z=100%25", ""},
       }},
      {"non-ascii", "non-ASCII hosts",
       {
           {"https://b\xC3\xBC" "cher.example/katalog", ""},
           {"https://m\xC3\xBCnchen.example/", ""},
           {"https://\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/", ""},
           {"https://xn--bcher-kva.example/katalog", ""},
           {"https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.example/", ""},
           {"https://caf\xC3\xA9.example.fr/menu", ""},
           {"https://STRA\xC3\x9F" "E.example/", ""},
           {"https://\xEF\xBC\xA5\xEF\xBC\xB8.example/", ""},
       }},
      {"relative", "relative references against a base",
       {
           {"/dashboard/projects/43", "https://app.example.com/dashboard/projects/42"},
           {"../members?sort=role", "https://app.example.com/dashboard/projects/42/settings"},
           {"?page=4", "https://app.example.com/search?q=report&page=3"},
           {"#section-2", "https://docs.example.org/guide/getting-started.html"},
           {"images/logo.png", "https://www.example.com/about/team.html"},
           {"//cdn.example.net/lib.js", "https://www.example.com/"},
           {"./styles/main.css", "https://www.example.com/app/index.html"},
           {"../../up/two", "https://example.com/a/b/c/d"},
           {"page2.html#top", "https://example.com/docs/page1.html?x=1"},
           {"https://other.example/absolute", "https://example.com/base"},
       }},
  };
}

}  // namespace corvelle::bench
