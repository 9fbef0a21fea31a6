#include "host/progress.hpp"

#include <nlohmann/json.hpp>

namespace sf::host {

std::string progress_json(const Progress& p) {
  nlohmann::ordered_json j;
  j["step"] = p.step;
  j["detail"] = p.detail;
  j["done"] = p.done ? nlohmann::ordered_json(*p.done) : nlohmann::ordered_json(nullptr);
  j["total"] = p.total ? nlohmann::ordered_json(*p.total) : nlohmann::ordered_json(nullptr);
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace sf::host
