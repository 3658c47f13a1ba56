// The updater of one update check: its options, how it is built, the query
// of the update endpoints, and the offered update it yields.
#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/json.h"
#include "support/result.h"
#include "support/rfc3339.h"
#include "support/semver.h"
#include "support/url.h"
#include "updater/bundle_kind.h"
#include "updater/https_client.h"
#include "updater/installer_args.h"
#include "updater/manifest.h"
#include "updater/update_error.h"
#include "updater/updater_settings.h"

namespace corvelle::updater {

// The bound of a manifest body: a manifest names a few installers with their
// signatures and release notes, a few kilobytes; 1 MiB is far above any real
// one.
inline constexpr std::uint64_t MANIFEST_SIZE_LIMIT = std::uint64_t{1} << 20;
// The bound of an installer download, which is held in memory whole: 1 GiB,
// far above the shell's installer (a few MiB, a few hundred with a bundled web
// engine).
inline constexpr std::uint64_t INSTALLER_SIZE_LIMIT = std::uint64_t{1} << 30;

// Decides whether the manifest's version is wanted, given the running one.
using VersionComparator =
    std::function<bool(const semver::Version& current, const UpdateManifest& manifest)>;
// Runs before the installer starts (the framework's release_resources_before_exit).
using BeforeExitCallback = std::function<void()>;
// Ends the process with the exit code; never returns.
using ProcessExit = std::function<void(int exit_code)>;

struct UpdaterOptions {
  std::string product_name;
  semver::Version current_version;
  UpdaterSettings settings;
  std::optional<std::string> target;
  std::optional<std::vector<url::UrlRecord>> endpoints;  // overrides the settings' endpoints
  std::optional<std::filesystem::path> executable_path;
  HeaderMap headers;
  std::optional<std::chrono::nanoseconds> request_time_limit;
  std::optional<url::UrlRecord> proxy;
  ProxyUse proxy_use = ProxyUse::system;  // ProxyUse::none: the no-proxy flag
  std::vector<std::string> installer_args;
  std::vector<std::string> launch_args;
  Relaunch relaunch_after_install = Relaunch::yes;
  VersionComparator version_comparator;
  BeforeExitCallback before_exit;

  // What the installer step asks of the system: the temporary folder, the
  // open-verb start and the running program's path; and how the process
  // ends once the installer has started (default: the platform's exit).
  platform::Platform* platform = nullptr;
  ProcessExit exit_process;
  // The packaging kind the program is marked with.
  std::optional<BundleKind> bundle = bundle_kind();
};

// Options with the defaults: the installer arguments start as the settings'
// "installerArgs", relaunch on, nothing else set.
[[nodiscard]] UpdaterOptions new_updater_options(std::string product_name,
                                                 semver::Version current_version,
                                                 UpdaterSettings settings,
                                                 platform::Platform& platform);
UpdaterOptions& set_updater_target(UpdaterOptions& options, std::string target);
UpdaterOptions& set_updater_headers(UpdaterOptions& options, HeaderMap headers);
UpdaterOptions& add_updater_launch_arguments(UpdaterOptions& options,
                                             const std::vector<std::string>& arguments);

struct Updater {
  std::string product_name;
  semver::Version current_version;
  std::vector<url::UrlRecord> endpoints;  // never empty
  std::optional<std::string> target;
  std::string arch;
  HeaderMap headers;
  std::optional<std::chrono::nanoseconds> request_time_limit;
  std::optional<url::UrlRecord> proxy;
  ProxyUse proxy_use = ProxyUse::system;
  CertificateCheck certificates = CertificateCheck::verify;
  HostNameCheck host_names = HostNameCheck::verify;
  VersionComparator version_comparator;
  std::vector<std::string> installer_args;
  std::vector<std::string> launch_args;
  Relaunch relaunch_after_install = Relaunch::yes;
  BeforeExitCallback before_exit;
  InstallMode install_mode = InstallMode::passive;
  std::string public_key;
  std::filesystem::path extract_folder;  // the running program's folder
  std::optional<BundleKind> bundle;
  platform::Platform* platform = nullptr;
  ProcessExit exit_process;
};

// Takes the endpoint override or the settings' endpoints (an empty list:
// "Updater does not have any endpoints set."), the executable path or the
// running program's (an I/O error when it cannot be found) and its folder.
[[nodiscard]] Result<Updater, UpdateError> build_updater(UpdaterOptions options);

// A newer version that the query found.
struct AvailableUpdate {
  std::string version;          // SemVer text, leading "v" removed
  std::string current_version;  // the running version, SemVer text
  std::optional<std::string> notes;
  std::optional<rfc3339::DateTime> pub_date;
  url::UrlRecord download_url;
  std::string signature;  // base64 of the minisign signature file
  std::string target;     // the configured target, else "windows"
  json::Value raw_json;   // the whole manifest as received

  std::string product_name;
  HeaderMap headers;
  std::optional<url::UrlRecord> proxy;
  ProxyUse proxy_use = ProxyUse::system;
  CertificateCheck certificates = CertificateCheck::verify;
  HostNameCheck host_names = HostNameCheck::verify;
  InstallMode install_mode = InstallMode::passive;
  std::vector<std::string> installer_args;
  std::vector<std::string> launch_args;
  Relaunch relaunch_after_install = Relaunch::yes;
  std::string public_key;
  BeforeExitCallback before_exit;
  std::filesystem::path extract_folder;
  // Always none: the download has no time limit.
  std::optional<std::chrono::nanoseconds> timeout;
  // The most bytes the installer may have (INSTALLER_SIZE_LIMIT).
  std::uint64_t size_limit = INSTALLER_SIZE_LIMIT;
  platform::Platform* platform = nullptr;
  ProcessExit exit_process;
};

// An update, or none when no newer version is offered.
using QueryOutcome = Result<std::optional<AvailableUpdate>, UpdateError>;

// Asks each endpoint in turn for the manifest (see the source for the steps)
// and decides whether its version is newer than the running one.
[[nodiscard]] asio::awaitable<QueryOutcome> query_update_service(const Updater& updater);

// The client options of the updater's requests (without the time limit for
// the download), with the body bounds MANIFEST_SIZE_LIMIT and the update's
// size_limit.
[[nodiscard]] HttpsClientOptions manifest_client_options(const Updater& updater);
[[nodiscard]] HttpsClientOptions download_client_options(const AvailableUpdate& update);

}  // namespace corvelle::updater
