/*
 * Turns a verified update payload into an installer on disk and starts it. write_installer reads
 * the payload's kind from its leading bytes and gets the base folder from the platform's temporary
 * folder. A ZIP payload is extracted into a new update folder and its installer picked there; any
 * other payload is written as one .exe or .msi file. installer_launch_request builds the open-verb
 * request, and install_update chains the steps, runs the before-exit callback, starts the
 * installer and ends the process with code 0.
 */
#include "updater/install.h"

#include <cstdlib>

#include "support/utf8.h"
#include "updater/installer_args.h"

namespace corvelle::updater {
namespace {

// A missing platform and a failed temp_folder call both come back as io errors; the platform's own
// error text is carried over.
Result<std::filesystem::path, UpdateError> temp_base(const AvailableUpdate& update) {
  if (update.platform == nullptr) {
    return make_error(update_error(UpdateErrorKind::io, "the system temporary folder is unknown"));
  }
  auto folder = update.platform->temp_folder();
  if (folder.has_error())
    return make_error(update_error(UpdateErrorKind::io, folder.error().text()));
  return std::move(folder).value();
}

}  // namespace

Result<WindowsInstaller, UpdateError> write_installer(const AvailableUpdate& update,
                                                      const minisign::VerifiedUpdate& verified) {
  const std::span<const std::uint8_t> bytes = verified.bytes();
  const auto kind = payload_kind(bytes);
  // The kind is checked before any folder is made, so an unrecognised payload leaves nothing on
  // disk.
  if (!kind) return make_error(update_error(UpdateErrorKind::invalid_installer_format));
  auto base = temp_base(update);
  if (base.has_error()) return make_error(std::move(base).error());

  if (*kind == PayloadKind::zip_archive) {
    auto folder = make_update_temp_dir(base.value(), update.product_name, update.version);
    if (folder.has_error()) return make_error(std::move(folder).error());
    auto picked = extract_archive_installer(bytes, folder.value());
    if (picked.has_error()) return make_error(std::move(picked).error());
    WindowsInstaller installer;
    installer.kind = picked.value().kind;
    installer.path = folder.value() / picked.value().name;
    // Only msi installers get a quoted path, because msiexec takes the package as an argument,
    // while an nsis installer is started as the file itself.
    if (installer.kind == WindowsInstallerKind::msi)
      installer.quoted_path = quote_path(utf8::path_text(installer.path));
    return installer;
  }

  const bool msi = *kind == PayloadKind::windows_installer_package;
  auto written = write_installer_file(base.value(), update.product_name, update.version, bytes,
                                      msi ? ".msi" : ".exe");
  if (written.has_error()) return make_error(std::move(written).error());
  WindowsInstaller installer;
  installer.kind = msi ? WindowsInstallerKind::msi : WindowsInstallerKind::nsis;
  installer.path = written.value().path;
  if (msi) installer.quoted_path = quote_path(utf8::path_text(installer.path));
  // Only this branch sets temp_file, so a file extracted from an archive is not deleted by a
  // failed start.
  installer.temp_file.emplace(std::move(written.value().record));
  return installer;
}

platform::ShellExecuteRequest installer_launch_request(const AvailableUpdate& update,
                                                       const WindowsInstaller& installer) {
  platform::ShellExecuteRequest request;
  request.verb = "open";
  request.show_command = platform::SW_SHOW_COMMAND;
  if (installer.kind == WindowsInstallerKind::nsis) {
    request.file = utf8::path_text(installer.path);
    request.parameters =
        join_arguments(nsis_installer_arguments(update.install_mode, update.relaunch_after_install,
                                                update.launch_args, update.installer_args));
  } else {
    // When SYSTEMROOT is unset or not valid UTF-8, msiexec_path gives the bare name "msiexec.exe".
    request.file = msiexec_path(std::getenv("SYSTEMROOT"));
    request.parameters = join_arguments(
        msiexec_arguments(installer.quoted_path, update.install_mode, update.relaunch_after_install,
                          update.launch_args, update.installer_args));
  }
  return request;
}

Result<void, UpdateError> install_update(const AvailableUpdate& update,
                                         minisign::VerifiedUpdate bytes) {
  // The installer is written before the callback runs, so a failed write or extraction returns
  // without ever calling it.
  auto installer = write_installer(update, bytes);
  if (installer.has_error()) return make_error(std::move(installer).error());
  // From here on the shell's windows are hidden.
  if (update.before_exit) update.before_exit();
  if (update.platform == nullptr) {
    return make_error(update_error(UpdateErrorKind::io, "the installer cannot be started"));
  }
  const platform::ShellExecuteRequest request = installer_launch_request(update, installer.value());
  auto started = update.platform->shell_execute(request);
  if (started.has_error()) {
    // Dropping the record deletes a written installer file; the folder stays.
    return make_error(update_error(UpdateErrorKind::io, started.error().text()));
  }
  // The update's own exit callback runs first when it is set; the platform's exit_process then
  // ends the process with code 0.
  if (update.exit_process) update.exit_process(0);
  update.platform->exit_process(0);
}

}  // namespace corvelle::updater
