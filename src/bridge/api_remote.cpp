// The computer's side of remote access: its status, the switch, pairing codes and revocation.

#include "bridge/api.hpp"
#include "bridge/areas.hpp"
#include "remote/remote_access.hpp"

#include "util/language.hpp"

#include <stdexcept>

namespace corvane::bridge {

void register_remote(FunctionTable& table, Api& api) {
  table.add("remote_status", {}, [&api](const Args&) { return api.remote().status(); });

  // The setting is saved first; a start that fails leaves it on (the next launch tries again) and
  // answers the failure, which the status keeps for the pages.
  table.add("set_remote", {arg("enabled")}, [&api](const Args& a) {
    remote::RemoteAccess& remote = api.remote();
    const bool enabled = a.flag("enabled");
    api.config().set("remote_enabled", enabled);
    if (!enabled) {
      remote.stop();
    } else {
      try {
        remote.start();
      } catch (const std::runtime_error& e) {
        return error_record(e.what());
      }
    }
    return remote.status();
  });

  // A new port for the phones: saved, and a running server moved to it. A port that cannot be
  // opened leaves the setting and the server as they were and answers the failure.
  table.add("set_remote_port", {arg("port")}, [&api](const Args& a) {
    remote::RemoteAccess& remote = api.remote();
    const std::int64_t port = a.id("port");
    if (port < 1 || port > 65535)
      return error_record(tr("Port invalide : {port}", {{"port", port}}));
    const auto before = api.config().get("remote_port");
    api.config().set("remote_port", port);
    if (remote.running()) {
      remote.stop();
      try {
        remote.start();
      } catch (const std::runtime_error& e) {
        api.config().set("remote_port", before);
        remote.start();
        return error_record(e.what());
      }
    }
    return remote.status();
  });

  table.add("remote_new_code", {}, [&api](const Args&) { return api.remote().new_code(); });

  table.add("remote_revoke", {arg("device_id")}, [&api](const Args& a) {
    remote::RemoteAccess& remote = api.remote();
    remote.revoke(a.text("device_id"));
    return remote.status();
  });
}

}  // namespace corvane::bridge
