#include "bridge/function_table.hpp"

#include "util/log.hpp"
#include "util/utf8.hpp"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace corvane::bridge {
namespace {

std::string type_name(const std::type_info* type) {
  if (type == nullptr) return "exception";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(type->name());
}

}  // namespace

nlohmann::json error_record(std::string message) {
  nlohmann::json record = nlohmann::json::object();
  record["error"] = std::move(message);
  return record;
}

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::string text = e.what();
    return text.empty() ? type_name(&typeid(e)) : util::valid_utf8(text);
  } catch (...) {
    return type_name(abi::__cxa_current_exception_type());
  }
}

void FunctionTable::add(Function function) {
  if (function.name.empty() || function.name.front() == '_')
    throw std::logic_error("private or empty function name: " + function.name);
  bool optional_seen = false;
  for (const Param& param : function.params) {
    if (param.required && optional_seen)
      throw std::logic_error("required parameter after a default: " + function.name);
    optional_seen = optional_seen || !param.required;
  }
  const std::string name = function.name;
  if (!functions_.emplace(name, std::move(function)).second)
    throw std::logic_error("function registered twice: " + name);
}

void FunctionTable::add(std::string name, std::vector<Param> params, Body body,
                        Convention convention) {
  add(Function{std::move(name), std::move(params), std::move(body), convention});
}

std::vector<std::string> FunctionTable::names() const {
  std::vector<std::string> out;
  out.reserve(functions_.size());
  for (const auto& [name, function] : functions_) out.push_back(name);
  return out;
}

const Function* FunctionTable::find(std::string_view name) const {
  const auto it = functions_.find(name);
  return it == functions_.end() ? nullptr : &it->second;
}

nlohmann::json FunctionTable::call(const std::string& name, const nlohmann::json& args) const {
  const Function* function = find(name);
  if (function == nullptr) {
    // A protocol-level message: not translated.
    std::string message = "fonction inconnue : " + util::valid_utf8(name);
    log().warning("{} : {}", util::valid_utf8(name), message);
    return error_record(std::move(message));
  }
  if (function->convention == Convention::raw)
    return function->body(Args(function->name, function->params, args));
  try {
    return function->body(Args(function->name, function->params, args));
  } catch (...) {
    std::string message = failure_text(std::current_exception());
    log().warning("{} : {}", function->name, message);
    return error_record(std::move(message));
  }
}

}  // namespace corvane::bridge
