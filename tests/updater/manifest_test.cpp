// The manifest's rules, platform keys, endpoint templating, version order,
// the settings with the start-up rule, and the bundle kind marker.
#include "updater/manifest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "config/built_in_context.h"
#include "fixtures.h"
#include "updater/bundle_kind.h"
#include "updater/updater_settings.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvelle::updater {
namespace {

namespace fs = std::filesystem;

// Runs the two stages a caller uses: parse the text into a document that also records duplicate
// keys, then read the manifest from that document. Only parse failures get the "JSON: " prefix, so
// RefusedManifests can check that each refusal came from the reading stage and not from the
// parser.
Result<UpdateManifest, std::string> read_text(std::string_view text) {
  auto document = parse_manifest_document(text);
  if (document.has_error()) return make_error("JSON: " + document.error());
  return read_update_manifest(document.value().value, document.value().duplicates);
}

// One well-formed platforms map with a single windows-x86_64 entry, so that cases built with
// with_platforms differ only in their top-level fields.
constexpr std::string_view PLATFORMS =
    R"("platforms": {"windows-x86_64": {"url": "https://dl.test/a.exe", "signature": "c2ln"}})";

// Wraps the given fields in braces and appends PLATFORMS after a comma, so the fields must be
// non-empty key-value text; e.g. "version": "1.5.0" becomes {"version": "1.5.0", "platforms":
// {...}}.
std::string with_platforms(std::string_view fields) {
  return "{" + std::string(fields) + ", " + std::string(PLATFORMS) + "}";
}

TEST(ManifestRules, AcceptedManifests) {
  struct Case {
    std::string text;
    // The version text expected after reading; an empty string marks the one case that must fail
    // instead.
    std::string version;
  };
  // The cases show what reading allows. A run of lowercase leading v's is stripped ("vv1.5.0"
  // reads as 1.5.0), and "name" stands in for "version". Null notes and pub_date are allowed, and
  // pub_date accepts a space or another letter between date and time, fractional seconds and an
  // offset. Top-level url and signature may replace platforms. The six-element array form and a
  // two-element platform array are accepted, as is whitespace around the document.
  const Case cases[] = {
      {with_platforms(R"("version": "1.5.0")"), "1.5.0"},
      {with_platforms(R"("version": "vv1.5.0")"), "1.5.0"},
      {with_platforms(R"("name": "v2.0.0-rc.1+b7")"), "2.0.0-rc.1+b7"},
      {with_platforms(R"("version": "1.5.0", "notes": null, "pub_date": null, "url": 5)"), ""},
      {with_platforms(R"("version": "1.5.0", "pub_date": "2026-01-02 03:04:05Z")"), "1.5.0"},
      {with_platforms(R"("version": "1.5.0", "pub_date": "2026-01-02x03:04:05.25+01:00")"),
       "1.5.0"},
      {R"({"version": "1.5.0", "url": "https://dl.test/a.exe", "signature": "c2ln"})", "1.5.0"},
      {R"(["1.5.0", "notes", null, null, "https://dl.test/a.exe", "c2ln"])", "1.5.0"},
      {R"({"version": "1.5.0", "platforms": {"windows-x86_64": ["https://dl.test/a.exe", "c2ln"]}})",
       "1.5.0"},
      // Unknown keys are skipped, also when given twice.
      {with_platforms(R"("version": "1.5.0", "extra": 1, "extra": {"a": [1, 2]})"), "1.5.0"},
      {"  " + with_platforms(R"("version": "1.5.0")") + "\n\t ", "1.5.0"},
  };
  for (const Case& c : cases) {
    auto manifest = read_text(c.text);
    if (c.version.empty()) {
      // A top-level "url" of the wrong type is still an error: the fields are
      // read even when "platforms" makes them unused.
      ASSERT_TRUE(manifest.has_error()) << c.text;
      EXPECT_EQ(manifest.error(), "invalid type: integer `5`, expected a string");
      continue;
    }
    ASSERT_TRUE(manifest.ok()) << c.text << ": " << manifest.error();
    // The comparison goes through to_string, so prerelease and build metadata such as "-rc.1+b7"
    // must survive reading unchanged.
    EXPECT_EQ(manifest.value().version.to_string(), c.version) << c.text;
  }
}

TEST(ManifestRules, RefusedManifests) {
  struct Case {
    std::string text;
    std::string error;
  };
  // An empty error means only that some reading error must occur. A capital "V" is not stripped,
  // unlike the lowercase v's that AcceptedManifests accepts. "name" and "version" count as one
  // field, so giving both is a duplicate of `version`. Duplicates are caught inside platform
  // entries too. Without platforms, top-level url and signature are each required. The array form
  // needs exactly 6 elements, and a relative URL is refused.
  const Case cases[] = {
      {with_platforms(R"("version": "V1.5.0")"), ""},  // SemVer's own text
      {with_platforms(R"("name": "1.5.0", "version": "1.5.0")"), "duplicate field `version`"},
      {with_platforms(R"("version": "1.5.0", "version": "1.6.0")"), "duplicate field `version`"},
      {with_platforms(R"("version": "1.5.0", "notes": "a", "notes": "b")"),
       "duplicate field `notes`"},
      {R"({"version": "1.5.0", "platforms": {"windows-x86_64": {"url": "https://a.test/x", "url": "https://b.test/x", "signature": "s"}}})",
       "duplicate field `url`"},
      {R"({"version": "1.5.0", "signature": "c2ln"})",
       "the `url` field was not set on the updater response"},
      {R"({"version": "1.5.0", "url": "https://dl.test/a.exe"})",
       "the `signature` field was not set on the updater response"},
      {with_platforms(R"("version": "1.5.0", "notes": 5)"),
       "invalid type: integer `5`, expected a string"},
      {with_platforms(R"("version": 15)"), "invalid type: integer `15`, expected a string"},
      {std::string("{") + std::string(PLATFORMS) + "}", "missing field `version`"},
      {R"({"version": "1.5.0", "platforms": {"windows-x86_64": {"url": "https://dl.test/a.exe"}}})",
       "missing field `signature`"},
      {R"({"version": "1.5.0", "platforms": {"windows-x86_64": ["https://dl.test/a.exe"]}})",
       "invalid length 1, expected a platform entry (url, signature)"},
      {R"({"version": "1.5.0", "platforms": []})",
       "invalid type: array, expected a map of platforms"},
      {R"({"version": "1.5.0", "url": "/relative", "signature": "s"})", ""},
      {R"(["1.5.0", null, null, null, "https://dl.test/a.exe"])",
       "invalid length 5, expected an update manifest of 6 elements"},
      {R"("1.5.0")",
       "invalid type: string \"1.5.0\", expected an update manifest (an object or an array of 6 "
       "elements)"},
  };
  for (const Case& c : cases) {
    auto manifest = read_text(c.text);
    ASSERT_TRUE(manifest.has_error()) << c.text;
    if (!c.error.empty()) {
      EXPECT_EQ(manifest.error(), c.error) << c.text;
    }
    // Every input here is valid JSON, including those with duplicate keys, which the parser
    // records rather than rejects, so no error may carry the parser's "JSON: " prefix.
    EXPECT_FALSE(manifest.error().starts_with("JSON: ")) << c.text << ": " << manifest.error();
  }
}

TEST(ManifestRules, PubDateNeedsSeconds) {
  // A pub_date without seconds is refused with an error naming the field; the same time with
  // seconds reads into a pub_date whose year field is set.
  auto manifest =
      read_text(with_platforms(R"("version": "1.5.0", "pub_date": "2026-01-02T03:04Z")"));
  ASSERT_TRUE(manifest.has_error());
  EXPECT_TRUE(manifest.error().starts_with("invalid value for `pub_date`: ")) << manifest.error();
  auto good =
      read_text(with_platforms(R"("version": "1.5.0", "pub_date": "2026-01-02T03:04:05Z")"));
  ASSERT_TRUE(good.ok());
  ASSERT_TRUE(good.value().pub_date.has_value());
  EXPECT_EQ(good.value().pub_date->year, 2026);
}

TEST(ManifestRules, NotJson) {
  // The inputs are empty text, an unterminated object, trailing text, a trailing comma, extra
  // bytes before the object, and a comment; each must fail to parse.
  for (std::string_view text : {"", "{", "{\"version\": \"1.0.0\"} x", "{\"version\": \"1.0.0\",}",
                                "\xEF\xBB\xBF{}", "// c\n{}"}) {
    EXPECT_TRUE(parse_manifest_document(text).has_error()) << text;
  }
  // Duplicates recorded where they are.
  auto document = parse_manifest_document(R"({"a": 1, "a": 2, "p": {"k": {"u": 1, "u": 2}}})");
  ASSERT_TRUE(document.ok()) << document.error();
  EXPECT_EQ(document.value().value["a"], 2);
  EXPECT_EQ(document.value().duplicates.at(""), std::set<std::string>{"a"});
  EXPECT_EQ(document.value().duplicates.at("/p/k"), std::set<std::string>{"u"});
  // Still strict after a duplicate.
  EXPECT_TRUE(parse_manifest_document(R"({"a": 1, "a": 2} trailing)").has_error());
  EXPECT_TRUE(parse_manifest_document(R"({"a": 1, "a": 1e400})").has_error());
}

TEST(ManifestRules, FieldIndex) {
  // Mapping "name" to the same field as "version" is what makes giving both a duplicate; the
  // lookup is exact, so "Version" and "platform" give nullopt.
  EXPECT_EQ(manifest_field_index("version"), ManifestField::version);
  EXPECT_EQ(manifest_field_index("name"), ManifestField::version);
  EXPECT_EQ(manifest_field_index("pub_date"), ManifestField::pub_date);
  EXPECT_EQ(manifest_field_index("Version"), std::nullopt);
  EXPECT_EQ(manifest_field_index("platform"), std::nullopt);
}

UpdateManifest manifest_with(std::vector<std::string> keys) {
  UpdateManifest manifest;
  manifest.version = semver::parse_version("1.0.0").value();
  // Makes the platforms map present even for an empty key list, so that case exercises an empty
  // map rather than the top-level url path.
  manifest.platforms.emplace();
  for (const std::string& key : keys) {
    manifest.platforms->emplace(
        key, PlatformEntry{url::parse("https://dl.test/" + key).value(), "sig-" + key});
  }
  return manifest;
}

TEST(PlatformEntry, KeysInOrderOfPreference) {
  // Keys are tried most specific first: with an installer kind, "<target>-<arch>-<kind>" and then
  // "<target>-<arch>"; without one, only the latter.
  EXPECT_EQ(platform_keys("windows", "x86_64", InstallerKind::nsis),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platform_keys("windows", "x86_64", std::nullopt),
            (std::vector<std::string>{"windows-x86_64"}));
  EXPECT_EQ(installer_kind_for(BundleKind::nsis), InstallerKind::nsis);
  EXPECT_EQ(installer_kind_for(std::nullopt), std::nullopt);

  // The second argument is nullopt, so there is no custom target. The result's second element is
  // the signature. With only the plain key present, a request for nsis falls back to it.
  auto plain = select_platform_entry(manifest_with({"windows-x86_64"}), std::nullopt, "x86_64",
                                     InstallerKind::nsis);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value().second, "sig-windows-x86_64");

  // With both keys present, the -nsis entry wins even though it was inserted second.
  auto preferred = select_platform_entry(manifest_with({"windows-x86_64", "windows-x86_64-nsis"}),
                                         std::nullopt, "x86_64", InstallerKind::nsis);
  ASSERT_TRUE(preferred.ok());
  EXPECT_EQ(preferred.value().second, "sig-windows-x86_64-nsis");

  // An entry for another kind (msi), a key differing only in case, and an empty map all fail, and
  // the error lists every key tried, in order of preference.
  for (auto keys : {std::vector<std::string>{"windows-x86_64-msi"},
                    std::vector<std::string>{"Windows-x86_64"}, std::vector<std::string>{}}) {
    auto missing =
        select_platform_entry(manifest_with(keys), std::nullopt, "x86_64", InstallerKind::nsis);
    ASSERT_TRUE(missing.has_error());
    EXPECT_EQ(updater_error_text(missing.error()),
              "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
              "found in the response `platforms` object");
  }

  // A custom target is looked up as an exact key and replaces the fallback list: when "custom" is
  // missing, the plain windows-x86_64 entry is not used even though it exists.
  auto targeted = select_platform_entry(manifest_with({"custom", "windows-x86_64"}),
                                        std::string("custom"), "x86_64", InstallerKind::nsis);
  ASSERT_TRUE(targeted.ok());
  EXPECT_EQ(targeted.value().second, "sig-custom");
  auto target_missing = select_platform_entry(manifest_with({"windows-x86_64"}),
                                              std::string("custom"), "x86_64", InstallerKind::nsis);
  ASSERT_TRUE(target_missing.has_error());
  EXPECT_EQ(updater_error_text(target_missing.error()),
            "the platform `custom` was not found in the response `platforms` object");

  // With no platforms map, the top-level url and signature are used directly.
  UpdateManifest top_level;
  top_level.url = url::parse("https://dl.test/top.exe").value();
  top_level.signature = "top";
  auto top = select_platform_entry(top_level, std::nullopt, "x86_64", InstallerKind::nsis);
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top.value().second, "top");
}

TEST(EndpointTemplate, PlaceholdersInPathAndQuery) {
  struct Case {
    std::string endpoint;
    std::string version;
    std::string expected;
  };
  // Placeholders may repeat and may appear in the path, the query and the fragment.
  // {{current_version}} is percent-encoded where needed, e.g. "1.4.0+7" becomes 1.4.0%2B7. An
  // endpoint without placeholders comes back unchanged.
  const Case cases[] = {
      {"https://corvelle.test/u/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}",
       "1.4.0+7", "https://corvelle.test/u/windows/x86_64/1.4.0%2B7?b=nsis"},
      {"https://corvelle.test/downloads/latest.json", "1.4.0",
       "https://corvelle.test/downloads/latest.json"},
      {"https://corvelle.test/{{current_version}}/{{current_version}}", "2.0.0-rc.1",
       "https://corvelle.test/2.0.0-rc.1/2.0.0-rc.1"},
      {"https://corvelle.test/x?v={{current_version}}&t={{target}}#{{arch}}", "1.0.0+a.b",
       "https://corvelle.test/x?v=1.0.0%2Ba.b&t=windows#x86_64"},
  };
  for (const Case& c : cases) {
    auto endpoint = url::parse(c.endpoint);
    ASSERT_TRUE(endpoint.ok()) << c.endpoint;
    EXPECT_EQ(template_endpoint(endpoint.value(), semver::parse_version(c.version).value(),
                                "windows", "x86_64", "nsis"),
              c.expected);
  }
}

TEST(VersionOrder, UpdateIsOfferedOnlyForNewerVersions) {
  struct Case {
    std::string_view offered;
    std::string_view running;
    bool newer;
  };
  // Build metadata counts here. 1.4.0+1 is newer than 1.4.0, and build numbers compare
  // numerically, so +10 beats +9 even though "10" < "9" as text. A release beats its prerelease,
  // an equal version is not newer, and a plain version is not newer than the same one with +1.
  const Case cases[] = {
      {"1.4.0+1", "1.4.0", true},     {"1.4.0", "1.4.0-beta", true}, {"1.4.0", "1.4.0", false},
      {"1.3.9", "1.4.0", false},      {"1.4.0+2", "1.4.0+1", true},  {"1.4.0+10", "1.4.0+9", true},
      {"1.4.0-beta", "1.4.0", false}, {"2.0.0", "1.99.99", true},    {"1.4.0", "1.4.0+1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(semver::version_greater(semver::parse_version(c.offered).value(),
                                      semver::parse_version(c.running).value()),
              c.newer)
        << c.offered << " vs " << c.running;
  }
}

TEST(UpdaterSettings, ShippedSettingsPassTheStartUpRule) {
  // Reads the settings the build ships, so a change to them that breaks reading or the https
  // start-up rule fails here.
  auto settings = read_updater_settings(updater_plugin_settings());
  ASSERT_TRUE(settings.ok()) << settings.error();
  ASSERT_EQ(settings.value().endpoints.size(), 1u);
  EXPECT_EQ(settings.value().endpoints[0].href(), update_endpoint_url_text());
  EXPECT_EQ(settings.value().windows.install_mode, InstallMode::passive);
  EXPECT_TRUE(settings.value().windows.installer_args.empty());
  EXPECT_FALSE(settings.value().dangerous_accept_invalid_certs);
  EXPECT_FALSE(settings.value().dangerous_accept_invalid_hostnames);
  EXPECT_TRUE(check_endpoints_secure(settings.value()).ok());
}

TEST(UpdaterSettings, StartUpRuleAndBrokenSettings) {
  // One http endpoint among https ones is enough for check_endpoints_secure to fail, yet reading
  // succeeds: the rule is a separate step after read_updater_settings.
  auto insecure = read_updater_settings(
      {{"endpoints", {"https://a.test/m.json", "http://b.test/m.json"}}, {"pubkey", "k"}});
  ASSERT_TRUE(insecure.ok());
  auto rule = check_endpoints_secure(insecure.value());
  ASSERT_TRUE(rule.has_error());
  EXPECT_EQ(updater_error_text(rule.error()),
            "The configured updater endpoint must use a secure protocol like `https`.");

  // dangerousInsecureTransportProtocol lets the same kind of http endpoint pass the rule.
  auto relaxed = read_updater_settings({{"endpoints", {"http://b.test/m.json"}},
                                        {"pubkey", "k"},
                                        {"dangerousInsecureTransportProtocol", true}});
  ASSERT_TRUE(relaxed.ok());
  EXPECT_TRUE(check_endpoints_secure(relaxed.value()).ok());

  struct Case {
    nlohmann::json settings;
    std::string error;
  };
  // pubkey is required, and its absence is reported even next to an empty endpoints array.
  // installMode accepts only the three named variants. endpoints must be an array and installer
  // args must be strings. A null root is refused.
  const Case cases[] = {
      {{{"endpoints", nlohmann::json::array()}}, "missing field `pubkey`"},
      {{{"pubkey", "k"}, {"windows", {{"installMode", "silent"}}}},
       "unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive`"},
      {{{"pubkey", "k"}, {"endpoints", "https://a.test"}},
       "invalid type: string \"https://a.test\", expected an array"},
      {{{"pubkey", "k"}, {"windows", {{"installerArgs", {1}}}}},
       "invalid type: integer `1`, expected a string"},
      {nullptr, "invalid type: null, expected the updater settings (an object)"},
  };
  for (const Case& c : cases) {
    auto read = read_updater_settings(c.settings);
    ASSERT_TRUE(read.has_error()) << c.settings.dump();
    EXPECT_EQ(read.error(), c.error);
  }
  auto bad_url = read_updater_settings({{"pubkey", "k"}, {"endpoints", {"not a url"}}});
  ASSERT_TRUE(bad_url.has_error());
  // Only the start of the error is fixed by this test; any text after "expected a URL" may vary.
  EXPECT_TRUE(bad_url.error().starts_with("invalid value: string \"not a url\", expected a URL"));
}

TEST(BundleKind, ThisBuildIsMarkedNsis) {
  // This build is marked nsis, and the name of no kind (nullopt) is "unknown".
  EXPECT_EQ(bundle_kind(), BundleKind::nsis);
  EXPECT_EQ(bundle_kind_name(bundle_kind()), "nsis");
  EXPECT_EQ(bundle_kind_name(std::nullopt), "unknown");
  // For each kind, the marker text has the fixed size BUNDLE_KIND_MARKER_SIZE and reads back as
  // that kind, and the kind's name reads back through bundle_kind_from_name.
  for (auto kind : {BundleKind::deb, BundleKind::rpm, BundleKind::appimage, BundleKind::msi,
                    BundleKind::nsis}) {
    const std::string marker = bundle_kind_marker_text(kind);
    EXPECT_EQ(marker.size(), BUNDLE_KIND_MARKER_SIZE);
    EXPECT_EQ(bundle_kind_from_marker(marker), kind);
    EXPECT_EQ(bundle_kind_from_name(bundle_kind_name(kind)), kind);
  }
  // The marker for no kind reads back as nullopt, as do a near-miss text with trailing underscores
  // and text that is not a marker at all.
  EXPECT_EQ(bundle_kind_from_marker(bundle_kind_marker_text(std::nullopt)), std::nullopt);
  EXPECT_EQ(bundle_kind_from_marker("CORVELLE_BUNDLE_KIND=nsis__"), std::nullopt);
  EXPECT_EQ(bundle_kind_from_marker("garbage"), std::nullopt);
}

TEST(BundleKind, MarkingAProgramFile) {
  // The test program holds its marker exactly once.
#ifdef _WIN32
  wchar_t self_name[MAX_PATH];
  // GetModuleFileNameW returns 0 on failure; on success self_name holds the running test program's
  // path, as /proc/self/exe does below.
  ASSERT_GT(GetModuleFileNameW(nullptr, self_name, MAX_PATH), 0u);
  std::ifstream self(fs::path(self_name), std::ios::binary);
#else
  std::ifstream self("/proc/self/exe", std::ios::binary);
#endif
  // Read in one piece: byte by byte, a sanitizer build's program (well over
  // 100 MB) takes most of a minute.
  self.seekg(0, std::ios::end);
  // tellg at the end gives the file size, and the vector is sized to it before seeking back to the
  // start.
  std::vector<char> bytes(static_cast<std::size_t>(self.tellg()));
  self.seekg(0);
  self.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream's state after the read turns a short or failed read into a test failure, rather
  // than searching a partly filled buffer.
  ASSERT_TRUE(self) << "cannot read the test program";
  EXPECT_TRUE(find_bundle_kind_marker(bytes).ok());

  // The tool rewrites the marker of a copy of itself, which then reads it.
  testing::TempFolder folder;
#ifdef _WIN32
  const fs::path tool = fs::path(CORVELLE_BINARY_DIR) / "bin/mark-bundle-kind.exe";
  const fs::path copy = folder.path() / "marked.exe";
#else
  const fs::path tool = fs::path(CORVELLE_BINARY_DIR) / "bin/mark-bundle-kind";
  const fs::path copy = folder.path() / "marked";
#endif
  // The tool runs its own marker logic on the copy, so rewriting the copy leaves the built tool as
  // it was for later runs.
  fs::copy_file(tool, copy);
  std::string output;
  // --print reports the copy's own marker, which starts as nsis.
  ASSERT_EQ(testing::run_program({copy.string(), "--print"}, &output), 0);
  EXPECT_EQ(output, "nsis\n");
  // Each kind is written and then read back by the copy itself; writing "none" leaves no kind,
  // which prints as "unknown".
  for (std::string_view kind : {"msi", "none", "appimage"}) {
    ASSERT_EQ(testing::run_program({tool.string(), copy.string(), std::string(kind)}), 0) << kind;
    ASSERT_EQ(testing::run_program({copy.string(), "--print"}, &output), 0);
    EXPECT_EQ(output, std::string(kind == "none" ? "unknown" : kind) + "\n");
  }
  // An unknown kind name is refused with a nonzero exit.
  EXPECT_NE(testing::run_program({tool.string(), copy.string(), "zip"}), 0);
  const fs::path no_marker = folder.path() / "plain";
  testing::write_text(no_marker, "no marker in here");
  // A file with no marker is refused with exit code 1 specifically.
  EXPECT_EQ(testing::run_program({tool.string(), no_marker.string(), "msi"}), 1);
}

}  // namespace
}  // namespace corvelle::updater
