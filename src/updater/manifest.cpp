/*
 * Reads the update manifest from a response body's JSON and picks the download that fits this
 * program. parse_manifest_document keeps the member names given twice, and read_update_manifest
 * checks them by JSON Pointer; read_platform_map and read_platform_entry apply the same check to
 * the nested "platforms" object. select_platform_entry works on the finished UpdateManifest.
 * Without "platforms" it relies on read_update_manifest having already refused a manifest that
 * lacks a top-level url or signature. template_endpoint stands apart and fills the placeholders of
 * the endpoint URL.
 */
#include "updater/manifest.h"

#include <array>

#include "support/percent_encoding.h"
#include "support/trace.h"

namespace corvelle::updater {
namespace {

struct FieldKey {
  std::string_view key;
  ManifestField field;
};
// Seven keys for six fields, because "name" and "version" both map to ManifestField::version.
// manifest_field_index scans this table in order, and a key missing from it is skipped.
constexpr std::array<FieldKey, 7> FIELD_KEYS = {{
    {"version", ManifestField::version},
    {"name", ManifestField::version},
    {"notes", ManifestField::notes},
    {"pub_date", ManifestField::pub_date},
    {"platforms", ManifestField::platforms},
    {"url", ManifestField::url},
    {"signature", ManifestField::signature},
}};

const std::set<std::string>& duplicates_at(const DuplicateMembers& duplicates,
                                           const std::string& pointer) {
  // A static empty set, so the function can return a reference for pointers that have no
  // duplicates, and the reference stays valid after the call.
  static const std::set<std::string> none;
  auto it = duplicates.find(pointer);
  return it == duplicates.end() ? none : it->second;
}

std::string duplicate_text(std::string_view field) { return json::duplicate_field(field).message; }

// A JSON null and an absent field both come out as an empty optional (callers pass absent fields
// as null). Any other non-string value is an error carrying json::read's message.
Result<std::optional<std::string>, std::string> read_optional_text(const json::Value& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = json::read<std::string>(value);
  if (text.has_error()) return make_error(std::move(text).error().message);
  return std::optional<std::string>(std::move(text).value());
}

Result<url::UrlRecord, std::string> read_absolute_url(const json::Value& value) {
  auto text = json::read<std::string>(value);
  if (text.has_error()) return make_error(std::move(text).error().message);
  auto parsed = url::parse(text.value());
  if (parsed.has_error()) {
    // The error quotes the raw JSON value through dump() and the parser's reason, so the text
    // shows exactly what was refused.
    return make_error("invalid value: string " + value.dump() + ", expected an absolute URL (" +
                      parsed.error().reason + ")");
  }
  return std::move(parsed).value();
}

Result<std::optional<url::UrlRecord>, std::string> read_optional_url(const json::Value& value) {
  if (value.is_null()) return std::optional<url::UrlRecord>();
  auto parsed = read_absolute_url(value);
  if (parsed.has_error()) return make_error(std::move(parsed).error());
  return std::optional<url::UrlRecord>(std::move(parsed).value());
}

// Only "url" and "signature" are looked at in the object form. Other members are ignored. In the
// array form the first element is the URL and the second the signature.
Result<PlatformEntry, std::string> read_platform_entry(const json::Value& value,
                                                       const DuplicateMembers& duplicates,
                                                       const std::string& pointer) {
  const json::Value* url_value = nullptr;
  const json::Value* signature_value = nullptr;
  if (value.is_array()) {
    if (value.size() != 2) {
      return make_error("invalid length " + std::to_string(value.size()) +
                        ", expected a platform entry (url, signature)");
    }
    url_value = &value[0];
    signature_value = &value[1];
  } else if (value.is_object()) {
    // Repetitions are checked before reading. The document keeps only the last value of a repeated
    // name, so it could not reveal them by itself.
    const auto& repeated = duplicates_at(duplicates, pointer);
    for (std::string_view key : {"url", "signature"}) {
      if (repeated.contains(std::string(key))) return make_error(duplicate_text(key));
    }
    auto object = json::Object::from(value);
    url_value = object.value().find("url");
    signature_value = object.value().find("signature");
    if (url_value == nullptr) return make_error(json::missing_field("url").message);
    if (signature_value == nullptr) return make_error(json::missing_field("signature").message);
  } else {
    return make_error(
        json::invalid_type(value, "a platform entry (an object or an array)").message);
  }
  // The URL is checked before the signature, so when both are bad the URL's error is the one
  // reported.
  auto url_record = read_absolute_url(*url_value);
  if (url_record.has_error()) return make_error(std::move(url_record).error());
  auto signature = json::read<std::string>(*signature_value);
  if (signature.has_error()) return make_error(std::move(signature).error().message);
  return PlatformEntry{std::move(url_record).value(), std::move(signature).value()};
}

UpdateError platform_key_missing(std::string_view key) {
  return update_error(UpdateErrorKind::platform_key_missing, std::string(key));
}

}  // namespace

std::optional<ManifestField> manifest_field_index(std::string_view key) {
  for (const FieldKey& entry : FIELD_KEYS) {
    if (entry.key == key) return entry.field;
  }
  return std::nullopt;
}

std::string_view manifest_field_name(ManifestField field) {
  switch (field) {
    case ManifestField::version:
      return "version";
    case ManifestField::notes:
      return "notes";
    case ManifestField::pub_date:
      return "pub_date";
    case ManifestField::platforms:
      return "platforms";
    case ManifestField::url:
      return "url";
    case ManifestField::signature:
      return "signature";
  }
  // Reached only for a value outside the enumerators. The switch covers every named field.
  return "version";
}

Result<ManifestDocument, std::string> parse_manifest_document(std::string_view text) {
  auto document = json::parse_strict_keeping_duplicates(text);
  if (document.has_error()) return make_error(std::move(document).error().message);
  return ManifestDocument{std::move(document.value().value),
                          std::move(document.value().duplicates)};
}

Result<semver::Version, std::string> read_manifest_version(const json::Value& value) {
  auto text = json::read<std::string>(value);
  if (text.has_error()) return make_error(std::move(text).error().message);
  std::string_view version = text.value();
  while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  auto parsed = semver::parse_version(version);
  if (parsed.has_error()) return make_error(std::move(parsed).error());
  return std::move(parsed).value();
}

Result<std::map<std::string, PlatformEntry>, std::string> read_platform_map(
    const json::Value& value, const DuplicateMembers& duplicates, std::string_view pointer) {
  auto object = json::Object::from(value, "a map of platforms");
  if (object.has_error()) return make_error(std::move(object).error().message);
  std::map<std::string, PlatformEntry> platforms;
  for (const auto& [key, entry_value] : object.value().members()) {
    // Builds the entry's pointer so it matches the keys of DuplicateMembers. With the default
    // pointer, key "windows-x86_64" gives "/platforms/windows-x86_64".
    const std::string entry_pointer = std::string(pointer) + "/" + json::pointer_token(key);
    auto entry = read_platform_entry(entry_value, duplicates, entry_pointer);
    if (entry.has_error()) return make_error(std::move(entry).error());
    platforms.emplace(key, std::move(entry).value());
  }
  return platforms;
}

Result<UpdateManifest, std::string> read_update_manifest(const json::Value& value,
                                                         const DuplicateMembers& duplicates) {
  // Gather the six fields' values from either form.
  std::array<const json::Value*, 6> fields{};
  // Indexes by the enum's value. The array form depends on this, because its elements must come in
  // the enum's order: version, notes, pub_date, platforms, url, signature.
  const auto slot = [&fields](ManifestField field) -> const json::Value*& {
    return fields[static_cast<std::size_t>(field)];
  };
  if (value.is_object()) {
    // "" is the pointer of the top-level object, where duplicate field names are recorded.
    const auto& repeated = duplicates_at(duplicates, "");
    for (const auto& [key, member] : value.items()) {
      const auto field = manifest_field_index(key);
      if (!field) continue;  // skipped with its value
      // The second test catches a field reached through both of its names. For example, "name" and
      // "version" given together are refused, and the error names "version" even if "name" came
      // second.
      if (repeated.contains(key) || slot(*field) != nullptr) {
        return make_error(duplicate_text(manifest_field_name(*field)));
      }
      slot(*field) = &member;
    }
  } else if (value.is_array()) {
    // The array form has no optional tail. All six positions are required, and null stands for an
    // absent value.
    if (value.size() != fields.size()) {
      return make_error("invalid length " + std::to_string(value.size()) +
                        ", expected an update manifest of 6 elements");
    }
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = &value[i];
  } else {
    return make_error(
        json::invalid_type(value, "an update manifest (an object or an array of 6 elements)")
            .message);
  }

  UpdateManifest manifest;
  const json::Value* version = slot(ManifestField::version);
  if (version == nullptr) return make_error(json::missing_field("version").message);
  auto parsed_version = read_manifest_version(*version);
  if (parsed_version.has_error()) return make_error(std::move(parsed_version).error());
  manifest.version = std::move(parsed_version).value();

  // A local null that outlives every read below. or_null maps an absent field onto it, so absent
  // fields and explicit nulls follow the same path.
  const json::Value null_value;
  const auto or_null = [&null_value](const json::Value* v) -> const json::Value& {
    return v != nullptr ? *v : null_value;
  };
  auto notes = read_optional_text(or_null(slot(ManifestField::notes)));
  if (notes.has_error()) return make_error(std::move(notes).error());
  manifest.notes = std::move(notes).value();

  // Only the text is read here. The RFC 3339 parse comes after url and signature, so their errors
  // are reported before a bad date.
  auto pub_date = read_optional_text(or_null(slot(ManifestField::pub_date)));
  if (pub_date.has_error()) return make_error(std::move(pub_date).error());

  // A null "platforms" is treated like an absent one, so the url and signature checks below then
  // apply.
  if (const json::Value* platforms = slot(ManifestField::platforms);
      platforms != nullptr && !platforms->is_null()) {
    // In the array form the entries' pointers start at "/3".
    const std::string pointer = value.is_object() ? "/platforms" : "/3";
    auto map = read_platform_map(*platforms, duplicates, pointer);
    if (map.has_error()) return make_error(std::move(map).error());
    manifest.platforms = std::move(map).value();
  }

  auto download_url = read_optional_url(or_null(slot(ManifestField::url)));
  if (download_url.has_error()) return make_error(std::move(download_url).error());
  manifest.url = std::move(download_url).value();

  auto signature = read_optional_text(or_null(slot(ManifestField::signature)));
  if (signature.has_error()) return make_error(std::move(signature).error());
  manifest.signature = std::move(signature).value();

  if (pub_date.value()) {
    auto date = rfc3339::parse_date_time(*pub_date.value());
    if (date.has_error()) return make_error("invalid value for `pub_date`: " + date.error());
    manifest.pub_date = std::move(date).value();
  }
  // With "platforms" present, the top-level url and signature stay optional, though they were
  // still validated above when given.
  if (!manifest.platforms) {
    if (!manifest.url)
      return make_error(std::string("the `url` field was not set on the updater response"));
    if (!manifest.signature) {
      return make_error(std::string("the `signature` field was not set on the updater response"));
    }
  }
  return manifest;
}

std::string_view installer_kind_name(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::appimage:
      return "appimage";
    case InstallerKind::deb:
      return "deb";
    case InstallerKind::rpm:
      return "rpm";
    case InstallerKind::app:
      return "app";
    case InstallerKind::msi:
      return "msi";
    case InstallerKind::nsis:
      return "nsis";
  }
  // Reached only for a value outside the enumerators.
  return "nsis";
}

// BundleKind has no app case here, so this function never yields InstallerKind::app.
std::optional<InstallerKind> installer_kind_for(std::optional<BundleKind> bundle) {
  if (!bundle) return std::nullopt;
  switch (*bundle) {
    case BundleKind::deb:
      return InstallerKind::deb;
    case BundleKind::rpm:
      return InstallerKind::rpm;
    case BundleKind::appimage:
      return InstallerKind::appimage;
    case BundleKind::msi:
      return InstallerKind::msi;
    case BundleKind::nsis:
      return InstallerKind::nsis;
  }
  return std::nullopt;
}

// Most specific key first. For example, target "windows", arch "x86_64" and nsis give
// ["windows-x86_64-nsis", "windows-x86_64"]; without an installer kind, only "windows-x86_64".
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::optional<InstallerKind> installer) {
  std::vector<std::string> keys;
  const std::string base = std::string(target) + "-" + std::string(arch);
  if (installer) keys.push_back(base + "-" + std::string(installer_kind_name(*installer)));
  keys.push_back(base);
  return keys;
}

Result<url::UrlRecord, UpdateError> manifest_download_url(const UpdateManifest& manifest,
                                                          std::string_view key) {
  // A manifest without "platforms" fails the same way as a missing key: platform_key_missing,
  // naming the key asked for.
  if (manifest.platforms) {
    auto it = manifest.platforms->find(std::string(key));
    if (it != manifest.platforms->end()) return it->second.url;
  }
  return make_error(platform_key_missing(key));
}

Result<std::string, UpdateError> manifest_signature(const UpdateManifest& manifest,
                                                    std::string_view key) {
  if (manifest.platforms) {
    auto it = manifest.platforms->find(std::string(key));
    if (it != manifest.platforms->end()) return it->second.signature;
  }
  return make_error(platform_key_missing(key));
}

Result<std::pair<url::UrlRecord, std::string>, UpdateError> select_platform_entry(
    const UpdateManifest& manifest, const std::optional<std::string>& configured_target,
    std::string_view arch, std::optional<InstallerKind> installer) {
  // Dereferences without checking. This is sound only for manifests from read_update_manifest,
  // which refuses a manifest without "platforms" that lacks either value.
  if (!manifest.platforms) return std::pair(*manifest.url, *manifest.signature);
  // A configured target is tried alone, with no fallback to the built-in keys. A missing key
  // reports the URL lookup's error.
  if (configured_target) {
    auto download_url = manifest_download_url(manifest, *configured_target);
    if (download_url.has_error()) return make_error(std::move(download_url).error());
    auto signature = manifest_signature(manifest, *configured_target);
    if (signature.has_error()) return make_error(std::move(signature).error());
    return std::pair(std::move(download_url).value(), std::move(signature).value());
  }
  const std::vector<std::string> keys = platform_keys(UPDATER_TARGET, arch, installer);
  // Every PlatformEntry holds both values, so the two lookups for one key succeed or fail
  // together. The first key found wins.
  for (const std::string& key : keys) {
    auto download_url = manifest_download_url(manifest, key);
    auto signature = manifest_signature(manifest, key);
    if (download_url.ok() && signature.ok()) {
      return std::pair(std::move(download_url).value(), std::move(signature).value());
    }
  }
  // The error lists every key tried, so the caller can see which names the manifest lacked.
  return make_error(
      update_error(UpdateErrorKind::all_platform_keys_missing, quoted_list(keys)));
}

std::string template_endpoint(const url::UrlRecord& endpoint,
                              const semver::Version& current_version, std::string_view target,
                              std::string_view arch, std::string_view installer_name) {
  const std::string version =
      percent::percent_encode(current_version.to_string(), percent::VERSION_ENCODE_SET);
  std::string text = endpoint.serialize();
  // Builds a new string instead of editing in place. The search resumes after each match in the
  // old text, so an inserted value is not rescanned in the same pass. Later passes still scan it.
  const auto replace_all = [&text](std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
      const std::size_t at = text.find(from, start);
      if (at == std::string::npos) break;
      out.append(text, start, at - start);
      out += to;
      start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    text = std::move(out);
  };
  // "%7B" and "%7D" are the percent-encoded braces, so these four passes cover placeholders that
  // appear encoded in the serialized URL. The plain forms follow for the text left as is.
  replace_all("%7B%7Bcurrent_version%7D%7D", version);
  replace_all("%7B%7Btarget%7D%7D", target);
  replace_all("%7B%7Barch%7D%7D", arch);
  replace_all("%7B%7Bbundle_type%7D%7D", installer_name);
  replace_all("{{current_version}}", version);
  replace_all("{{target}}", target);
  replace_all("{{arch}}", arch);
  replace_all("{{bundle_type}}", installer_name);
  return text;
}

}  // namespace corvelle::updater
