/*
 * Builds an Updater from UpdaterOptions, then queries its endpoints for a release manifest and
 * turns a wanted one into an AvailableUpdate. new_updater_options and the set_/add_ helpers fill
 * the options, and build_updater fixes the endpoint list and the extract folder.
 * query_update_service asks each endpoint in order and copies the updater's network, install and
 * exit settings into the offered update. The two client-option builders give the manifest request
 * and the later download the same proxy and certificate rules; they differ only in time limit and
 * body bound.
 */
#include "updater/updater.h"

namespace corvelle::updater {
namespace {

UpdateError http_client_error(std::string message) {
  return update_error(UpdateErrorKind::http_client, std::move(message));
}

}  // namespace

UpdaterOptions new_updater_options(std::string product_name, semver::Version current_version,
                                   UpdaterSettings settings, platform::Platform& platform) {
  UpdaterOptions options;
  options.product_name = std::move(product_name);
  options.current_version = std::move(current_version);
  // Copied before the next line moves `settings`; read afterwards, it would see a moved-from
  // value.
  options.installer_args = settings.windows.installer_args;
  options.settings = std::move(settings);
  options.platform = &platform;
  return options;
}

UpdaterOptions& set_updater_target(UpdaterOptions& options, std::string target) {
  options.target = std::move(target);
  return options;
}

UpdaterOptions& set_updater_headers(UpdaterOptions& options, HeaderMap headers) {
  options.headers = std::move(headers);
  return options;
}

UpdaterOptions& add_updater_launch_arguments(UpdaterOptions& options,
                                             const std::vector<std::string>& arguments) {
  options.launch_args.insert(options.launch_args.end(), arguments.begin(), arguments.end());
  return options;
}

Result<Updater, UpdateError> build_updater(UpdaterOptions options) {
  // An endpoint override is moved out; otherwise the settings' list is copied, because the
  // settings are still read below.
  std::vector<url::UrlRecord> endpoints =
      options.endpoints ? std::move(*options.endpoints) : options.settings.endpoints;
  if (endpoints.empty()) return make_error(update_error(UpdateErrorKind::no_endpoints));

  std::filesystem::path executable;
  if (options.executable_path) {
    executable = *options.executable_path;
  } else {
    if (options.platform == nullptr) {
      return make_error(update_error(UpdateErrorKind::io, "the running program's path is unknown"));
    }
    auto path = options.platform->current_executable_path();
    if (path.has_error()) return make_error(update_error(UpdateErrorKind::io, path.error().text()));
    executable = std::move(path).value();
  }
  // The folder part of the path, with "\" or "/" as separator: the platform
  // layers speak Windows paths as well as POSIX ones. Cut from the path's
  // own characters, so that a name that is not Unicode text stays as it is.
  static constexpr std::filesystem::path::value_type SEPARATORS[] = {'/', '\\', 0};
  const std::filesystem::path::string_type& executable_text = executable.native();
  const std::size_t separator = executable_text.find_last_of(SEPARATORS);
  if (separator == std::filesystem::path::string_type::npos) {
    return make_error(update_error(UpdateErrorKind::no_extract_folder));
  }
  // Example: "/opt/corvelle/corvelle" gives "/opt/corvelle" and "C:\App\app.exe" gives "C:\App". A
  // separator at index 0, as in "/corvelle", keeps the root "/" instead of an empty path.
  std::filesystem::path extract_folder = executable_text.substr(0, separator == 0 ? 1 : separator);

  Updater updater;
  updater.product_name = std::move(options.product_name);
  updater.current_version = std::move(options.current_version);
  updater.endpoints = std::move(endpoints);
  updater.target = std::move(options.target);
  updater.arch = std::string(UPDATER_ARCH);
  updater.headers = std::move(options.headers);
  updater.request_time_limit = options.request_time_limit;
  updater.proxy = std::move(options.proxy);
  updater.proxy_use = options.proxy_use;
  // The two dangerous settings become checks here; the query uses them directly and the download
  // gets them through AvailableUpdate.
  updater.certificates = options.settings.dangerous_accept_invalid_certs
                             ? CertificateCheck::accept_invalid
                             : CertificateCheck::verify;
  updater.host_names = options.settings.dangerous_accept_invalid_hostnames
                           ? HostNameCheck::accept_invalid
                           : HostNameCheck::verify;
  updater.version_comparator = std::move(options.version_comparator);
  updater.installer_args = std::move(options.installer_args);
  updater.launch_args = std::move(options.launch_args);
  updater.relaunch_after_install = options.relaunch_after_install;
  updater.before_exit = std::move(options.before_exit);
  updater.install_mode = options.settings.windows.install_mode;
  updater.public_key = std::move(options.settings.pubkey);
  updater.extract_folder = std::move(extract_folder);
  updater.bundle = options.bundle;
  updater.platform = options.platform;
  updater.exit_process = std::move(options.exit_process);
  return updater;
}

namespace {

// The system's proxy applies only where neither a proxy is configured nor
// proxies are turned off.
std::optional<InternetSettingsProxy> system_proxy(platform::Platform* platform, ProxyUse use,
                                                  const std::optional<url::UrlRecord>& configured) {
  if (platform == nullptr || use != ProxyUse::system || configured) return std::nullopt;
  return read_internet_settings_proxy(*platform);
}

}  // namespace

HttpsClientOptions manifest_client_options(const Updater& updater) {
  HttpsClientOptions options;
  options.time_limit = updater.request_time_limit;
  options.proxy = updater.proxy;
  options.proxy_use = updater.proxy_use;
  options.internet_settings = system_proxy(updater.platform, updater.proxy_use, updater.proxy);
  options.certificates = updater.certificates;
  options.host_names = updater.host_names;
  options.body_limit = MANIFEST_SIZE_LIMIT;
  return options;
}

HttpsClientOptions download_client_options(const AvailableUpdate& update) {
  HttpsClientOptions options;
  options.time_limit = update.timeout;
  options.proxy = update.proxy;
  options.proxy_use = update.proxy_use;
  options.internet_settings = system_proxy(update.platform, update.proxy_use, update.proxy);
  options.certificates = update.certificates;
  options.host_names = update.host_names;
  options.body_limit = update.size_limit;
  return options;
}

asio::awaitable<QueryOutcome> query_update_service(const Updater& updater) {
  // 1. The request headers, with Accept "application/json" unless given.
  HeaderMap headers = updater.headers;
  // A copy, so adding Accept here leaves updater.headers, and the headers later copied into the
  // update, without it.
  if (!headers.contains("Accept")) headers.append("Accept", "application/json");
  // 2. The target text.
  const std::string target = updater.target.value_or(std::string(UPDATER_TARGET));
  const std::string installer_name(bundle_kind_name(updater.bundle));
  // 3. Nothing remembered yet.
  std::optional<UpdateError> remembered;
  std::optional<UpdateManifest> manifest;
  json::Value raw_manifest;

  // 4. Each endpoint in turn.
  for (const url::UrlRecord& endpoint : updater.endpoints) {
    // Each endpoint is a template filled per request with the current version, target, arch and
    // bundle name, then parsed again. A result that does not parse ends the whole query without
    // trying later endpoints.
    const std::string templated =
        template_endpoint(endpoint, updater.current_version, target, updater.arch, installer_name);
    auto request_url = url::parse(templated);
    if (request_url.has_error()) {
      co_return make_error(update_error(UpdateErrorKind::url, request_url.error().reason));
    }
    // A fresh client per endpoint; failing to build one ends the query at once rather than moving
    // on to the next endpoint.
    auto client = HttpsClient::build(manifest_client_options(updater));
    if (client.has_error()) co_return make_error(http_client_error(client.error().message));

    auto response = co_await client.value().get(request_url.value(), headers);
    if (response.has_error()) {
      // A transport failure is remembered and the next endpoint is tried; a later success clears
      // it.
      remembered = http_client_error(std::move(response).error().message);
      continue;
    }
    const unsigned status = response.value().status();
    // If every endpoint answers outside 2xx and none failed in another way, nothing is remembered
    // and the result is no_usable_manifest.
    if (status < 200 || status > 299) {
      continue;  // the response is dropped; the remembered error stays
    }
    // 204 means no update: the query ends without reading a body or trying further endpoints.
    if (status == 204) co_return std::optional<AvailableUpdate>();

    auto body = co_await response.value().read_all();
    if (body.has_error()) co_return make_error(http_client_error(std::move(body).error().message));
    const std::string_view text(reinterpret_cast<const char*>(body.value().data()),
                                body.value().size());
    auto document = parse_manifest_document(text);
    // Unlike a transport or manifest-rule failure, an unreadable body or invalid JSON ends the
    // query instead of trying the next endpoint.
    if (document.has_error()) {
      co_return make_error(http_client_error("the response body of " + response.value().url_text() +
                                             " is not valid JSON: " + document.error()));
    }
    auto read = read_update_manifest(document.value().value, document.value().duplicates);
    if (read.has_error()) {
      remembered = update_error(UpdateErrorKind::manifest, std::move(read).error());
      continue;
    }
    // Success clears any error from earlier endpoints, so one good endpoint outweighs failed ones;
    // the parsed manifest and its raw JSON are kept and the loop stops.
    remembered.reset();
    manifest = std::move(read).value();
    raw_manifest = std::move(document.value().value);
    break;
  }

  // 5. The outcome of the endpoints.
  if (remembered) co_return make_error(std::move(*remembered));
  if (!manifest) co_return make_error(update_error(UpdateErrorKind::no_usable_manifest));

  // 6. Wanted?
  const bool wanted = updater.version_comparator
                          ? updater.version_comparator(updater.current_version, *manifest)
                          : semver::version_greater(manifest->version, updater.current_version);

  // 7. The download URL and signature, whether or not the version is newer.
  auto entry = select_platform_entry(*manifest, updater.target, updater.arch,
                                     installer_kind_for(updater.bundle));
  if (entry.has_error()) co_return make_error(std::move(entry).error());

  // 8. The offered update.
  if (!wanted) co_return std::optional<AvailableUpdate>();
  // The update carries copies of the updater's settings, so the download and install need no
  // Updater afterwards; timeout stays none and size_limit stays INSTALLER_SIZE_LIMIT.
  AvailableUpdate update;
  update.version = manifest->version.to_string();
  update.current_version = updater.current_version.to_string();
  update.notes = manifest->notes;
  update.pub_date = manifest->pub_date;
  update.download_url = std::move(entry.value().first);
  update.signature = std::move(entry.value().second);
  update.target = target;
  update.raw_json = std::move(raw_manifest);
  update.product_name = updater.product_name;
  update.headers = updater.headers;
  update.proxy = updater.proxy;
  update.proxy_use = updater.proxy_use;
  update.certificates = updater.certificates;
  update.host_names = updater.host_names;
  update.install_mode = updater.install_mode;
  update.installer_args = updater.installer_args;
  update.launch_args = updater.launch_args;
  update.relaunch_after_install = updater.relaunch_after_install;
  update.public_key = updater.public_key;
  update.before_exit = updater.before_exit;
  update.extract_folder = updater.extract_folder;
  update.platform = updater.platform;
  update.exit_process = updater.exit_process;
  co_return std::optional<AvailableUpdate>(std::move(update));
}

}  // namespace corvelle::updater
