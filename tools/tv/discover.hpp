// Finds a computer that advertises the link over Bonjour (DNS-SD).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/service.hpp"

namespace zivav::tv {

struct Found {
    std::string host;
    std::uint16_t port = 0;
    std::string serverID;  // the TXT record's "id"
    std::string name;      // the advertised name: the computer's own
};

// The first computer that answers within `timeout` (the one whose serverID is
// `serverID`, when given), with an address to connect to; nullopt, with
// `error` set, when none does or mDNS cannot be reached.
std::optional<Found> discover(std::chrono::milliseconds timeout, std::string& error, const std::string& serverID = {});

// Keeps one browse open for as long as it lives: every computer that
// advertises, as computers come and go. `report` is called on the browser's
// own thread with the whole list, one entry per serverID (one computer may
// answer on several interfaces), at every change, or with why none can be
// found (the browse goes on: mDNS may come back).
class Browser {
  public:
    using Report = std::function<void(std::vector<Found> found, std::string error)>;
    explicit Browser(Report report);
    ~Browser();  // stops: no report once it returns
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zivav::tv
