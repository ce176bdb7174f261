#pragma once
// A speaker family as the registry sees it: an object that finds its devices, names the addresses
// it drives through a protocol of its own, lists its devices again after a regrouping and stops
// its connections at shutdown. Families that keep state between discoveries (a browser, a device
// connection) keep it in this object; the registry owns one object per family for its lifetime.
//
// Adding a family: a folder of its own under outputs/ (its Output and its Family) and one line in
// the family table (families.cpp).

#include "outputs/output.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::outputs {

class Family {
 public:
  virtual ~Family() = default;

  // The family's name in the registry's errors and threads ("dlna", "heos", ...).
  virtual std::string_view name() const = 0;

  // The devices that answer within `timeout` seconds. Gives up soon after `stop` is requested.
  // Throws on a failure that kept the whole search from running (its message becomes the
  // family's error).
  virtual std::vector<std::shared_ptr<Output>> discover(double timeout, std::stop_token stop) = 0;

  // Addresses of players this family drives through its own protocol beyond the devices it just
  // found (all the players of a HEOS system): a generic renderer at one of them is dropped.
  // May throw; the registry ignores the failure.
  virtual std::vector<std::string> native_addresses() { return {}; }

  // The family's devices listed anew after a regrouping, or nothing when the family has no
  // system to ask.
  virtual std::optional<std::vector<std::shared_ptr<Output>>> relist() { return std::nullopt; }

  // Closes what the family keeps open (connections, browsers). Called once, at shutdown, after
  // every search has ended.
  virtual void stop() {}
};

using Families = std::vector<std::shared_ptr<Family>>;

// One family's search alone: the devices that answer within `timeout` seconds.
using FamilySearch =
    std::function<std::vector<std::shared_ptr<Output>>(double timeout, std::stop_token stop)>;

// A family that keeps nothing between discoveries: its search is all it is.
class SearchFamily : public Family {
 public:
  SearchFamily(std::string name, FamilySearch search)
      : name_(std::move(name)), search_(std::move(search)) {}

  std::string_view name() const override { return name_; }
  std::vector<std::shared_ptr<Output>> discover(double timeout, std::stop_token stop) override {
    return search_(timeout, std::move(stop));
  }

 private:
  const std::string name_;
  const FamilySearch search_;
};

}  // namespace corvane::outputs
