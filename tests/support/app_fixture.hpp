// Test support for the Qt layer: a controller on a temporary home with the
// real scanner and the real server on a free loopback port, its preferences
// in a file of the test's own, a login item that counts what it is asked,
// and a record of the log.
#pragma once

#include <QSettings>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/controller.hpp"
#include "server/server.hpp"
#include "support/ports.hpp"
#include "support/temp_home.hpp"

namespace zivav::testing {

// The real XDG login item, counting registrations; fails them when told to.
class CountingLoginItem : public LoginItem {
  public:
    CountingLoginItem(int& registrations, bool fail)
        : inner_(makeXdgAutostartItem("/usr/bin/zivav-areri")), registrations_(registrations), fail_(fail) {}
    bool enabled() const override { return inner_->enabled(); }
    std::optional<std::string> registerItem() override {
        ++registrations_;
        if (fail_) return "not permitted";
        return inner_->registerItem();
    }
    std::optional<std::string> unregisterItem() override { return inner_->unregisterItem(); }

  private:
    std::unique_ptr<LoginItem> inner_;
    int& registrations_;
    bool fail_;
};

class AppFixture {
  public:
    std::string settingsPath() const { return home.path() + "/settings.ini"; }

    ControllerOptions options(std::uint16_t port = freePort()) {
        ControllerOptions o;
        o.log = [this](std::string_view line) {
            std::lock_guard guard(logMutex);
            logged.emplace_back(line);
        };
        ServerOptions server;
        server.port = port;
        server.advertise = false;
        server.serverName = "Test Mac";
        server.storePath = home.path() + "/pairings.json";
        server.log = o.log;
        server.controlPath = controlPath;
        o.server = std::make_unique<TavroServer>(onQtMainThread(std::move(server)));
        o.folders = home.folders();
        o.settings = std::make_unique<QSettings>(QString::fromStdString(settingsPath()), QSettings::IniFormat);
        o.loginItem = std::make_unique<CountingLoginItem>(registrations, failLogin);
        o.clock = [this] { return now; };
        o.startTimer = false;
        return o;
    }

    std::vector<std::string> log() {
        std::lock_guard guard(logMutex);
        return logged;
    }

    TempHome home;
    // Where the server listens for the terminal tools and hooks; "": nowhere.
    std::string controlPath;
    TimePoint now = currentTime();
    int registrations = 0;
    bool failLogin = false;
    std::mutex logMutex;
    std::vector<std::string> logged;
};

}  // namespace zivav::testing
